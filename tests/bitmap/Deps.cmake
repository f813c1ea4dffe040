# libpng and giflib decode the same files as the player's own decoders (and write them), as
# independent oracles; libjpeg-turbo, which the library links already, writes and reads JPEG.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(test_${name} PRIVATE PkgConfig::PNG gif)
# pixman composites a bitmap over the stage as the player's direct copy of attached bitmaps does.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(test_${name} PRIVATE PkgConfig::PIXMAN)
