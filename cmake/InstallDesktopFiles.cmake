# Run by `cmake --install`: the installed program writes its .desktop entry (naming where it is
# installed), MIME package and icons under PREFIX/share; the desktop's caches are refreshed unless the
# files go to a staging DESTDIR. TVX_BINDIR and TVX_DATADIR are set by the install rule.
set(program "${CMAKE_INSTALL_PREFIX}/${TVX_BINDIR}/tvxplayer")
set(share "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TVX_DATADIR}")
set(update "")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  set(update --no-update)
endif()
execute_process(COMMAND "$ENV{DESTDIR}${program}" --install-desktop-files "${share}" "${program}" ${update}
                RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "the desktop files could not be written under ${share}")
endif()
message(STATUS "Desktop files: ${share}/applications/tvxplayer.desktop, mime/packages/tvxplayer.xml, icons/hicolor")
