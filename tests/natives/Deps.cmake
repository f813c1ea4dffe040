# The tests answer host hooks through a subclass of the player; the library has no type information,
# so neither may the tests that subclass it.
target_compile_options(test_${name} PRIVATE -fno-rtti)
# pixman composites the same premultiplied surfaces as BitmapData's copies, as an independent oracle.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(test_${name} PRIVATE PkgConfig::PIXMAN)
