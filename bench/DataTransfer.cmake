# libcurl parses the same URLs and unescapes the same reply beside the player.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CURL)
target_compile_options(bench_${name} PRIVATE -fno-rtti)
