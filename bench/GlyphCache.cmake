# DejaVu Sans comes through FreeType (the library's own dependency); the font helper lives with the tests.
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests)
