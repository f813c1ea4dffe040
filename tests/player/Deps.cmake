# Tests derive from library classes with virtual functions; the library has no type information.
target_compile_options(test_${name} PRIVATE -fno-rtti)
