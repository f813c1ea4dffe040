// The settings movie (GetSO, LogDomain, GetSetting, SetSetting and Commit over the shared object
// "settings") and the settings-panel movie, written with the action assembler. The panel asks its
// questions (the camera and microphone, more local storage for a domain, one domain reaching another)
// with Allow and Deny buttons, also on the keys A, D and Escape, and shows the settings page (the
// domain's storage) with an OK button, also on Enter and Escape. The build embeds both compressed in the
// library.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx::builder {

// The panel's own geometry in its pixels (the panel is placed unscaled), named so that tests press its
// buttons where a person would.
struct PanelBox {
    int x, y, width, height;
};
struct PanelButtonColours {
    uint32_t up, over, down;  // 0xRRGGBB
};
constexpr int kPanelMovieWidth = 215, kPanelMovieHeight = 138;
constexpr PanelBox kPrivacyPanelBox{0, 0, kPanelMovieWidth, kPanelMovieHeight};
constexpr PanelBox kPrivacyAllowButton{30, 96, 70, 28};
constexpr PanelBox kPrivacyDenyButton{115, 96, 70, 28};
constexpr PanelBox kPanelOkButton{72, 96, 70, 28};
constexpr uint32_t kPanelBackgroundColour = 0xF2F2F2, kPanelBorderColour = 0x606060;
constexpr PanelButtonColours kAllowButtonColours{0x2E6FC8, 0x3F82E0, 0x1F5599};
constexpr PanelButtonColours kDenyButtonColours{0x7A7A7A, 0x8E8E8E, 0x5C5C5C};

std::vector<uint8_t> BuildSettingsMovie();
std::vector<uint8_t> BuildSettingsPanelMovie();

}  // namespace tvx::builder
