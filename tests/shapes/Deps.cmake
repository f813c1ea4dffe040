# Cairo is the rasterizer's independent oracle in tests.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(test_${name} PRIVATE PkgConfig::CAIRO)
