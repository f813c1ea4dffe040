# The paint scene helper lives with the tests.
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/render)
