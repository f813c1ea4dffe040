# The chooser is shown by the program itself started as its dialog child; the benchmark watches an X server
# of its own for the windows.
target_compile_definitions(bench_${name} PRIVATE TVXPLAYER_PATH="$<TARGET_FILE:tvxplayer>")
add_dependencies(bench_${name} tvxplayer)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(bench_${name} PRIVATE PkgConfig::X11)
target_compile_options(bench_${name} PRIVATE -fno-rtti)
