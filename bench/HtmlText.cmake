# libxml2's HTML parser reads the same bytes beside the field's markup reader.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(bench_${name} PRIVATE PkgConfig::LIBXML2)
