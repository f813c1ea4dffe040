# libxml2 builds a tree and expat parses with empty callbacks from the same bytes beside the player's
# parser; libxml2 also prints its tree beside the player's toString.
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(bench_${name} PRIVATE PkgConfig::LIBXML2 PkgConfig::EXPAT)
