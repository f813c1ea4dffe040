# The loading tests answer host hooks through a subclass of the player; the library has no type
# information, so neither may the tests that subclass it.
target_compile_options(test_${name} PRIVATE -fno-rtti)
# loadSound loads lame-made MP3 files (the encoder and the decoder oracle of the sound tests).
target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sound/Mp3Corpus.cpp)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
target_link_libraries(test_${name} PRIVATE PkgConfig::MPG123)
# The field image test writes its PNG with libpng.
target_sources(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/bitmap/ImageFiles.cpp)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(test_${name} PRIVATE PkgConfig::PNG gif)
