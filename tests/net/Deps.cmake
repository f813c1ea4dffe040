# The tests answer host hooks through a subclass of the player; the library has no type information,
# so neither may the tests that subclass it.
target_compile_options(test_${name} PRIVATE -fno-rtti)
# The XML tests compare trees with libxml2's.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(test_${name} PRIVATE PkgConfig::LIBXML2)
