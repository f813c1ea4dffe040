# Cairo fills and strokes the drawn scene beside the player's replay of it.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_${name} PRIVATE PkgConfig::CAIRO)
