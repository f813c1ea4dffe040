# The tests subclass the decoder base; the library has no type information, so neither may they.
target_compile_options(test_${name} PRIVATE -fno-rtti)
# The window tests run the tvxplayer program itself and read its window's pixels from the X server.
add_dependencies(test_${name} tvxplayer)
target_compile_definitions(test_${name} PRIVATE TVXPLAYER_PATH="$<TARGET_FILE:tvxplayer>"
                           LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/host/lsan-system-libraries.supp")
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_${name} PRIVATE PkgConfig::X11)
