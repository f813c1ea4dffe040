# The suite's own chunk-stream server receives what the movie publishes.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/ChunkWire.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/TestAmf.cpp ${CMAKE_SOURCE_DIR}/tests/support/ChunkTestServer.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/TcpTestServer.cpp)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
