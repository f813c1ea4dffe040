# Cairo measures and wraps the same text beside the field engine; the field rig lives with the tests.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CAIRO)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/text ${CMAKE_SOURCE_DIR}/tests)
