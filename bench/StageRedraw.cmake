# The stage is filled with shapes made by the shape scene helpers of the tests (which include Cairo's header).
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CAIRO)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/shapes)
