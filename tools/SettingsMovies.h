// The settings movie (GetSO, LogDomain, GetSetting, SetSetting and Commit over the shared object
// "settings") and the first settings-panel movie, written with the action assembler. The build embeds
// both compressed in the library.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx::builder {

std::vector<uint8_t> BuildSettingsMovie();
std::vector<uint8_t> BuildSettingsPanelMovie();

}  // namespace tvx::builder
