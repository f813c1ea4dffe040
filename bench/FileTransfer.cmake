# The loopback server of the tests receives both uploads; curl's command-line program is the peer.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/HttpTestServer.cpp)
target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_${name} PRIVATE OpenSSL::SSL)
target_compile_options(bench_${name} PRIVATE -fno-rtti)
