# The example movie test reads examples/ from the source tree.
target_compile_definitions(test_${name} PRIVATE TVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
