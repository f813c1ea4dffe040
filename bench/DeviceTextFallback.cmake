# Pango with Cairo lays out and draws the same strings beside the device fonts.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
target_link_libraries(bench_${name} PRIVATE PkgConfig::PANGOCAIRO)
