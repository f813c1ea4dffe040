# The content test is timed beside Cairo's in-fill test; the scenes use the shape helpers of the tests.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CAIRO)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/shapes)
target_compile_options(bench_${name} PRIVATE -fno-rtti)
