# These tests run the tvxplayer program itself, and read its window's pixels from the X server.
add_dependencies(test_${name} tvxplayer)
target_compile_definitions(test_${name} PRIVATE TVXPLAYER_PATH="$<TARGET_FILE:tvxplayer>"
                           LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/tests/host/lsan-system-libraries.supp")
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(test_${name} PRIVATE PkgConfig::X11)
# Tests derive from library classes with virtual functions; the library has no type information.
target_compile_options(test_${name} PRIVATE -fno-rtti)
# The mouse tests drive the pointer through the XTest extension.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(test_${name} PRIVATE PkgConfig::XTST)
# The window tests compare pictures with the reference image libraries decoding the same files.
target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/bitmap/ImageFiles.cpp)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(test_${name} PRIVATE PkgConfig::PNG gif)
# An MP3 file is made by lame and decoded by libmpg123 for the MP3 window test.
target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound/Mp3Corpus.cpp)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(test_${name} PRIVATE PkgConfig::MPG123)
# The input-method window test serves the player's window system as the desktop's input-method daemon,
# over the message bus library.
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
target_link_libraries(test_${name} PRIVATE PkgConfig::DBUS)
# The first-launch tests start the player from the checkout, as `make run` does.
target_compile_definitions(test_${name} PRIVATE TVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# What the dialog child shows, as the GTK module of tests/host/widgetdump lists it.
if(NOT TARGET tvxtest_widgetdump)
  add_library(tvxtest_widgetdump MODULE ${CMAKE_SOURCE_DIR}/tests/host/widgetdump/WidgetDump.c)
  target_link_libraries(tvxtest_widgetdump PRIVATE PkgConfig::GTK3)
endif()
add_dependencies(test_${name} tvxtest_widgetdump)
target_compile_definitions(test_${name} PRIVATE WIDGET_DUMP_MODULE="$<TARGET_FILE:tvxtest_widgetdump>")
