# libcurl's URL parser resolves the same relative URL beside the player's own.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CURL)
