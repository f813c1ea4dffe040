# libmpg123 decodes the same file beside the player's decoder; the lame corpus helpers are the tests'.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound/Mp3Corpus.cpp)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound)
target_link_libraries(bench_${name} PRIVATE PkgConfig::MPG123)
