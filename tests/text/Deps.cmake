# The tests make the player's hash tables, whose classes carry no type information in the library.
target_compile_options(test_${name} PRIVATE -fno-rtti)
