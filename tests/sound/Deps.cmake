# libmpg123 is the independent oracle for MPEG audio frame headers.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(test_${name} PRIVATE PkgConfig::MPG123)
