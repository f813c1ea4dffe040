# libpng, giflib and libjpeg-turbo decode the same files beside the player's decoders; the test helpers
# that write and read them with those libraries are shared with the tests.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/bitmap/ImageFiles.cpp)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/bitmap)
target_link_libraries(bench_${name} PRIVATE PkgConfig::PNG gif)
