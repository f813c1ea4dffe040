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

// The settings page (the panel shown without a question) has four tabs: privacy (the camera and
// microphone answer for the domain, and whether it is remembered), local storage (what the domain keeps,
// and how much it may keep), the microphone (which
// one, its gain and a level meter) and the camera (which one). The tab it opens with is the "panel"
// setting. Changes are stored at once and told to the player; OK (Enter, Escape) closes the page.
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
// The settings page: the tabs in the order of their numbers, the mark under the chosen one, and the
// controls of each tab, in panel pixels.
constexpr PanelBox kPanelTabs[4] = {{2, 2, 48, 16}, {51, 2, 48, 16}, {100, 2, 62, 16}, {163, 2, 48, 16}};
constexpr int kPanelTabMarkY = 18, kPanelTabMarkHeight = 3;
constexpr PanelBox kPanelPageText{8, 21, 199, 72};  // tall enough for the storage tab's question
constexpr PanelBox kPanelPrivacyAllow{30, 57, 70, 18};
constexpr PanelBox kPanelPrivacyDeny{115, 57, 70, 18};
constexpr PanelBox kPanelRemember{30, 79, 12, 12};  // the box; its label beside it answers clicks too
constexpr PanelBox kPanelRememberTick{33, 82, 6, 6};
constexpr PanelBox kPanelPreviousDevice{8, 40, 20, 18};
constexpr PanelBox kPanelDeviceName{30, 40, 155, 18};
constexpr PanelBox kPanelNextDevice{187, 40, 20, 18};
constexpr int kPanelLimitRowDrop = 18;  // the storage page shows the domain's limit in the device row, lower
// A limit below what the domain keeps is asked for first: Delete lowers it and deletes, Cancel keeps both.
constexpr PanelBox kPanelDeleteButton{30, 96, 70, 28};
constexpr PanelBox kPanelCancelButton{115, 96, 70, 28};
constexpr PanelBox kPanelMeter{30, 60, 155, 4};      // the microphone's level, 1.55 pixels a unit
constexpr PanelBox kPanelGainDown{8, 68, 20, 18};
constexpr PanelBox kPanelGainBar{30, 74, 100, 6};    // the gain, a pixel a unit
constexpr PanelBox kPanelGainUp{132, 68, 20, 18};
constexpr PanelBox kPanelGainText{154, 68, 53, 18};
constexpr int kPanelGainStep = 10;
constexpr uint32_t kPanelTabColour = 0xDCDCDC, kPanelTabMarkColour = 0x2E6FC8, kPanelMeterColour = 0x404040,
                   kPanelLevelColour = 0x20C020, kPanelGainBackColour = 0xC0C0C0, kPanelGainColour = 0x2E6FC8,
                   kPanelTickColour = 0x202020, kPanelFieldColour = 0xFFFFFF;
constexpr PanelButtonColours kTabColours{kPanelTabColour, 0xE8E8E8, 0xC8C8C8};
constexpr uint32_t kPanelBackgroundColour = 0xF2F2F2, kPanelBorderColour = 0x606060;
constexpr PanelButtonColours kAllowButtonColours{0x2E6FC8, 0x3F82E0, 0x1F5599};
constexpr PanelButtonColours kDenyButtonColours{0x7A7A7A, 0x8E8E8E, 0x5C5C5C};

std::vector<uint8_t> BuildSettingsMovie();
std::vector<uint8_t> BuildSettingsPanelMovie();

}  // namespace tvx::builder
