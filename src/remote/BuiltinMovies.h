// The settings movie and the settings-panel movie, assembled at build time from tools/SettingsMovies.cpp:
// each one zlib stream that inflates to an uncompressed movie.
#pragma once
#include <cstdint>

namespace tvx {

extern const uint8_t kBuiltinSettingsMovie[];
extern const uint32_t kBuiltinSettingsMovieSize;
extern const uint32_t kBuiltinSettingsMovieInflatedSize;
extern const uint8_t kBuiltinPanelMovie[];
extern const uint32_t kBuiltinPanelMovieSize;
extern const uint32_t kBuiltinPanelMovieInflatedSize;

}  // namespace tvx
