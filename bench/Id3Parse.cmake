# libid3tag parses the same tag beside the player's reader.
pkg_check_modules(ID3TAG REQUIRED IMPORTED_TARGET id3tag)
target_link_libraries(bench_${name} PRIVATE PkgConfig::ID3TAG ZLIB::ZLIB)
