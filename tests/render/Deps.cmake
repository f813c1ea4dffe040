# Cairo is the rasterizer's independent oracle in tests.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(test_${name} PRIVATE PkgConfig::CAIRO)
# The tests subclass the pixel source of video frames; the library has no type information, so neither
# may the tests that subclass it.
target_compile_options(test_${name} PRIVATE -fno-rtti)
