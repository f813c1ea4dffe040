# The loading tests answer host hooks through a subclass of the player; the library has no type
# information, so neither may the tests that subclass it.
target_compile_options(test_${name} PRIVATE -fno-rtti)
