# libmpg123 is the independent oracle for MPEG audio frame headers and decoded MP3 sound.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(test_${name} PRIVATE PkgConfig::MPG123)
# The tests subclass the mixer's wave output; the library has no type information, so neither may they.
target_compile_options(test_${name} PRIVATE -fno-rtti)
# One test runs the tvxplayer program itself on an MP3 file.
add_dependencies(test_${name} tvxplayer)
target_compile_definitions(test_${name} PRIVATE TVXPLAYER_PATH="$<TARGET_FILE:tvxplayer>")
# libsamplerate's best sinc converter is the oracle of the MP3 source's rate conversion.
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
target_link_libraries(test_${name} PRIVATE PkgConfig::SAMPLERATE)
