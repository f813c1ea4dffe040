# The streams are written by the tests' VP6-style writer.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/Vp6Writer.cpp)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
