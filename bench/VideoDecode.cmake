# libswscale converts the same YUV pictures to BGRA beside the player's conversion.
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(bench_${name} PRIVATE PkgConfig::SWSCALE)
# The decoder of the drawing benchmark subclasses the library's decoder base, which has no type information.
target_compile_options(bench_${name} PRIVATE -fno-rtti)
