# Cairo draws the same paths into a PDF beside the player's vector pages; the scene helpers live with the tests.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CAIRO)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/shapes)
