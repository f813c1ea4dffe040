# The tests subclass the decoder base; the library has no type information, so neither may they.
target_compile_options(test_${name} PRIVATE -fno-rtti)
