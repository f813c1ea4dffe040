#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "SettingsMovies.h"

#include <string>

#include "ActionAssembler.h"
#include "ButtonTags.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TagWriter.h"
#include "TimelineTags.h"

namespace tvx::builder {

namespace {

// A function stored on the movie's root, as native code calls it.
void DefineOnRoot(ActionAssembler& a, const char* name, const std::vector<std::string>& params,
                  const std::string& words) {
    EmitWords(a, std::string("$this '") + name + "'");
    EmitFunction(a, params, words);
    a.Op("setMember");
}

// The settings object, its domain table and one domain's table made when missing; r1 holds the table
// the caller reads or writes (the global one when the domain is null).
const char* const kDomainTable =
    "0 $this 'GetSO' call .data >r1 $domain null == if:global "
    "r1 .domains typeOf 'object' == if:hasd r1 'domains' 0 makeObject set L:hasd r1 .domains >r1 "
    "r1 $domain getMember typeOf 'object' == if:hasdom r1 $domain 0 makeObject set L:hasdom "
    "r1 $domain getMember >r1 L:global ";

std::vector<uint8_t> Wrap(const ActionAssembler& a, int width, int height) {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(width, height);
    movie.AddTag(69, TagWriter().U32(0));
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.BuildUncompressed();
}

}  // namespace

std::vector<uint8_t> BuildSettingsMovie() {
    ActionAssembler a;
    DefineOnRoot(a, "GetSO", {},
                 "@so typeOf 'object' == if:have "
                 "^so '/support/tavroplayer/sys' 'settings' 2 $SharedObject 'getLocal' call set L:have @so ret");
    DefineOnRoot(a, "LogDomain", {"domain"}, std::string(kDomainTable) + "undefined ret");
    DefineOnRoot(a, "GetSetting", {"domain", "key"},
                 "0 $this 'GetSO' call .data >r1 $domain null == if:global "
                 "r1 .domains >r1 r1 typeOf 'object' == ! if:none "
                 "r1 $domain getMember >r1 r1 typeOf 'object' == ! if:none "
                 "L:global r1 $key getMember ret L:none undefined ret");
    DefineOnRoot(a, "SetSetting", {"domain", "key", "value", "override"},
                 std::string(kDomainTable) +
                     "$override if:store r1 $key getMember typeOf 'undefined' == if:store undefined ret "
                     "L:store r1 $key $value set undefined ret");
    DefineOnRoot(a, "Commit", {"domain"}, "0 0 $this 'GetSO' call 'flush' call ret");
    // Settings written by a later player are read by this one as they are.
    EmitWords(a, "$this 'settingsVersion' 1 set");
    return Wrap(a, 1, 1);
}

namespace {

Rgba Colour(uint32_t rgb) { return Rgba{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255}; }

void AddBox(MovieBuilder& movie, uint16_t id, const PanelBox& box, uint32_t rgb) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(Colour(rgb))};
    const int32_t x0 = box.x * 20, y0 = box.y * 20, x1 = (box.x + box.width) * 20, y1 = (box.y + box.height) * 20;
    s.records = PolygonRecords({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{x0, x1, y0, y1}, s));
}

// A read-only line of text in the system's sans font, centred in the box unless aligned left.
void AddLabel(MovieBuilder& movie, uint16_t id, const PanelBox& box, const std::string& text, uint32_t rgb,
              bool wrap = false, int size = 12, bool left = false) {
    EditTextFields f;
    f.id = id;
    f.bounds = RectDesc{box.x * 20, (box.x + box.width) * 20, box.y * 20, (box.y + box.height) * 20};
    // font, colour, read-only, text, layout, no selection (and word wrap over several lines when asked)
    f.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x2000 | 0x1000 | (wrap ? 0x0060 : 0);
    f.fontId = 1;
    f.height = uint16_t(size * 20);
    f.red = uint8_t(rgb >> 16), f.green = uint8_t(rgb >> 8), f.blue = uint8_t(rgb);
    f.align = left ? 0 : 2;
    f.text = text;
    movie.AddTag(37, EditTextBody(f));
}

// Action bytes without their end action, as a button's condition record takes them.
std::vector<uint8_t> ButtonActions(const std::string& words) {
    ActionAssembler a;
    EmitWords(a, words);
    std::vector<uint8_t> bytes = a.Build();
    bytes.pop_back();
    return bytes;
}

// The choice goes to the root's Answer, which turns it into the answer the question asked for.
std::vector<uint8_t> AnswerActions(const char* choice) {
    return ButtonActions(std::string("'") + choice + "' 1 $_root 'Answer' call pop");
}

struct ButtonLook {
    PanelButtonColours colours;
    uint32_t text = 0xFFFFFF;
    int size = 12;
};

// A button of the box's size running the actions on a click (release inside) and on each of its keys;
// its shapes take the ids from firstShape on.
void AddButton(MovieBuilder& movie, uint16_t id, uint16_t firstShape, const PanelBox& box, const char* label,
               const ButtonLook& look, const std::vector<uint8_t>& actions, const std::vector<uint8_t>& keys = {}) {
    const PanelBox local{0, 0, box.width, box.height};
    AddBox(movie, firstShape, local, look.colours.up);
    AddBox(movie, uint16_t(firstShape + 1), local, look.colours.over);
    AddBox(movie, uint16_t(firstShape + 2), local, look.colours.down);
    AddLabel(movie, uint16_t(firstShape + 3), PanelBox{0, (box.height - look.size - 4) / 2, box.width, look.size + 6},
             label, look.text, false, look.size);
    std::vector<ButtonConditionDesc> conditions = {{0x008, actions}};
    for (uint8_t key : keys) conditions.push_back({uint16_t(key << 9), actions});
    movie.AddTag(34, Button2Body(id, false,
                                 {{.states = 0x01 | 0x08, .character = firstShape, .depth = 1},
                                  {.states = 0x02, .character = uint16_t(firstShape + 1), .depth = 2},
                                  {.states = 0x04, .character = uint16_t(firstShape + 2), .depth = 3},
                                  {.states = 0x07, .character = uint16_t(firstShape + 3), .depth = 4}},
                                 conditions));
}

void AddAnswerButton(MovieBuilder& movie, uint16_t id, uint16_t firstShape, const PanelBox& box, const char* label,
                     const PanelButtonColours& colours, const char* answer, const std::vector<uint8_t>& keys) {
    AddButton(movie, id, firstShape, box, label, ButtonLook{colours}, AnswerActions(answer), keys);
}

MatrixDesc At(const PanelBox& box) { return MatrixDesc::Translate(box.x * 20, box.y * 20); }
MatrixDesc At(int x, int y) { return MatrixDesc::Translate(x * 20, y * 20); }

// A one-frame clip of the given places.
void AddGroup(MovieBuilder& movie, uint16_t id, const std::vector<PlaceDesc>& places) {
    MovieBuilder tags;
    for (const PlaceDesc& p : places) AddPlace(tags, p);
    tags.ShowFrame();
    AddSprite(movie, id, tags);
}

// A clip holding one box at its origin, one pixel wide unless given: scripts stretch it by its _xscale.
void AddBar(MovieBuilder& movie, uint16_t shape, uint16_t id, int height, uint32_t rgb, int width = 1) {
    AddBox(movie, shape, PanelBox{0, 0, width, height}, rgb);
    AddGroup(movie, id, {{.depth = 1, .character = shape}});
}

// The settings page's script, on the panel's root. The settings live in the settings movie's shared
// object, which the panel opens as its own (the same player-owned domain and path): Table finds the
// global table (domain null) or a domain's, Get and Put read and write one setting, and each change the
// player must act on is told to it through AlertResponse by the setting's name (the panel stays).
void DefineSettingsPage(ActionAssembler& a) {
    DefineOnRoot(a, "GetSO", {},
                 "@so typeOf 'object' == if:have "
                 "^so '/support/tavroplayer/sys' 'settings' 2 $SharedObject 'getLocal' call set L:have @so ret");
    DefineOnRoot(a, "Table", {"domain"}, std::string(kDomainTable) + "r1 ret");
    DefineOnRoot(a, "Get", {"domain", "key"}, "$domain 1 $this 'Table' call $key getMember ret");
    DefineOnRoot(a, "Put", {"domain", "key", "value"}, "$domain 1 $this 'Table' call $key $value set undefined ret");
    DefineOnRoot(a, "IndexOf", {"value", "list"},
                 "0 >r1 L:scan r1 $list .length < ! if:none $list r1 getMember $value strictEquals if:found "
                 "r1 1 + >r1 jmp:scan L:found r1 ret L:none 0 1 - ret");
    // Show(tab): the tab's mark, and its page.
    DefineOnRoot(a, "Show", {"n"},
                 "$n >r1 $this 'page' r1 set $this 'lower' undefined set "
                 "$tabs .mark '_x' " + std::to_string(kPanelTabs[3].x) + " " + std::to_string(kPanelTabs[2].x) + " " +
                     std::to_string(kPanelTabs[1].x) + " " + std::to_string(kPanelTabs[0].x) +
                     " 4 makeArray r1 getMember set "
                 "$tabs .mark '_xscale' " + std::to_string(kPanelTabs[3].width) + " " +
                     std::to_string(kPanelTabs[2].width) + " " + std::to_string(kPanelTabs[1].width) + " " +
                     std::to_string(kPanelTabs[0].width) +
                     " 4 makeArray r1 getMember 100 * set "
                 "$privacy '_visible' r1 0 == set 0 $this 'Refresh' call pop undefined ret");
    // Refresh(): the page's text and controls from the settings as they stand.
    DefineOnRoot(a, "Refresh", {},
                 "@page >r1 $inputState .domain >r2 $device '_visible' false set $device '_y' 0 set "
                 "$mic '_visible' false set $confirm '_visible' false set $ok '_visible' true set "
                 "r1 0 == ! if:n0 "
                 "$pageText 'text' 'Camera~and~microphone~for~' r2 + ':~' + "
                 "'allow' r2 2 $this 'Get' call if:yes 'not~allowed.' jmp:said L:yes 'allowed.' L:said + set "
                 "$privacy .tick '_visible' 'always' r2 2 $this 'Get' call ! ! set undefined ret "
                 "L:n0 r1 1 == ! if:n1 @lower typeOf 'undefined' == ! if:asking "
                 "$pageText 'text' 'Local~storage~of~' r2 + ':~' + $inputState .kcurrent + '~KB~in~use;~it~may~keep:' + "
                 "set $device '_visible' true set $device '_y' " + std::to_string(kPanelLimitRowDrop) + " set "
                 "$device .name 'text' 'klimit' r2 2 $this 'Get' call 1 $this 'LimitText' call set undefined ret "
                 "L:asking $pageText 'text' 'Local~storage:~delete~the~' $inputState .kcurrent + '~KB~that~' + r2 + "
                 "'~keeps~on~this~computer,~to~lower~its~limit~to~' + @lower 1 $this 'LimitText' call + '?' + set "
                 "$confirm '_visible' true set $ok '_visible' false set undefined ret "
                 "L:n1 r1 2 == if:m $Camera .names >r3 'defaultcamera' >r4 'No~camera~was~found.' >r5 "
                 "'Camera:' >r6 jmp:dev "
                 "L:m $Microphone .names >r3 'defaultmicrophone' >r4 'No~microphone~was~found.' >r5 'Microphone:' >r6 "
                 "L:dev r3 typeOf 'object' == ! if:none r3 .length 0 > if:some "
                 "L:none $pageText 'text' r5 set undefined ret "
                 "L:some $pageText 'text' r6 set $device '_visible' true set "
                 "r4 null 2 $this 'Get' call >r7 "
                 "$device .name 'text' r3 r7 2 $this 'IndexOf' call 0 < if:unset r7 jmp:named "
                 "L:unset 'System~default' L:named set "
                 "r1 2 == ! if:done $mic '_visible' true set "
                 "'gain' null 2 $this 'Get' call toNumber >r7 "
                 "$mic .value 'text' 'Gain~' r7 + set $mic .bar '_xscale' r7 100 * set "
                 "L:done undefined ret");
    // LimitText(k): a domain's storage limit in KB as the page shows it.
    DefineOnRoot(a, "LimitText", {"k"},
                 "$k 0 1 - strictEquals if:none $k 0 2 - strictEquals if:all $k '~KB' + ret "
                 "L:none 'None' ret L:all 'No~limit' ret");
    // Pick(step): the next or previous device of the page's kind becomes the default; on the storage
    // page, the next or previous limit of the domain (none, 10, 100, 1000 and 10000 KB, no limit). A
    // limit below what the domain keeps would delete it all: the page asks first (Lower, Keep).
    DefineOnRoot(a, "Pick", {"step"},
                 "null >r6 @page 1 == if:s @page 2 == if:m $Camera .names >r3 'defaultcamera' >r4 jmp:go "
                 "L:m $Microphone .names >r3 'defaultmicrophone' >r4 jmp:go "
                 "L:s 0 2 - 10000 1000 100 10 0 1 - 6 makeArray >r3 'klimit' >r4 $inputState .domain >r6 "
                 "L:go r3 typeOf 'object' == ! if:end r3 .length >r5 r5 0 > ! if:end "
                 "r3 r4 r6 2 $this 'Get' call 2 $this 'IndexOf' call >r1 "
                 "r1 0 < ! if:known $step 0 > if:first r5 1 - >r1 jmp:put L:first 0 >r1 jmp:put "
                 "L:known r1 $step + r5 + r5 modulo >r1 "
                 "L:put r3 r1 getMember >r2 @page 1 == ! if:store r2 1 $this 'Deletes' call ! if:store "
                 "$this 'lower' r2 set 0 $this 'Refresh' call pop undefined ret "
                 "L:store r2 r4 r6 3 $this 'Put' call pop $this 'AlertResponse' r4 set "
                 "0 $this 'Refresh' call pop L:end undefined ret");
    // Stored(): KB the domain keeps, on disk and not yet flushed, as the player counts it now.
    DefineOnRoot(a, "Stored", {},
                 "'query' 'kcurrent' 1 makeObject >r1 $this 'AlertResponse' r1 set r1 .response >r2 "
                 "r2 typeOf 'number' == ! if:kept $inputState 'kcurrent' r2 set L:kept $inputState .kcurrent ret");
    // Deletes(k): whether a limit of k KB (-1 none, -2 no limit) is below what the domain keeps.
    DefineOnRoot(a, "Deletes", {"k"},
                 "$k 0 2 - strictEquals if:no 0 $this 'Stored' call >r1 $k 0 1 - strictEquals if:none "
                 "r1 $k > ret L:none r1 0 > ret L:no false ret");
    // Lower(): the person confirmed: the limit asked about is stored, and the player deletes what it keeps.
    DefineOnRoot(a, "Lower", {},
                 "@lower 'klimit' $inputState .domain 3 $this 'Put' call pop $this 'lower' undefined set "
                 "$this 'AlertResponse' 'klimit' set 0 $this 'Refresh' call pop undefined ret");
    // Keep(): the person declined: the limit and what the domain keeps stay.
    DefineOnRoot(a, "Keep", {}, "$this 'lower' undefined set 0 $this 'Refresh' call pop undefined ret");
    // Gain(step): the microphone's gain, kept within 0..100.
    DefineOnRoot(a, "Gain", {"step"},
                 "'gain' null 2 $this 'Get' call toNumber >r1 r1 r1 == if:number 50 >r1 L:number "
                 "r1 $step + >r1 r1 0 < ! if:low 0 >r1 L:low r1 100 > ! if:high 100 >r1 L:high "
                 "r1 'gain' null 3 $this 'Put' call pop $this 'AlertResponse' 'gain' set "
                 "0 $this 'Refresh' call pop undefined ret");
    // SetAllow(flag): the domain's camera and microphone answer.
    DefineOnRoot(a, "SetAllow", {"flag"},
                 "$flag 'allow' $inputState .domain 3 $this 'Put' call pop $this 'AlertResponse' 'allow' set "
                 "0 $this 'Refresh' call pop undefined ret");
    // Remember(): whether that answer holds in later runs.
    DefineOnRoot(a, "Remember", {},
                 "'always' $inputState .domain 2 $this 'Get' call ! 'always' $inputState .domain 3 $this 'Put' call pop "
                 "0 $this 'Refresh' call pop undefined ret");
    // Tab(n): shows the tab, and the next panel opens with it.
    DefineOnRoot(a, "Tab", {"n"}, "$n 1 $this 'Show' call pop $n 'panel' null 3 $this 'Put' call pop undefined ret");
    // Meter(): each frame of the microphone's page, its level as the player measures it (-1: not running).
    DefineOnRoot(a, "Meter", {},
                 "@page 2 == ! if:end $mic ._visible ! if:end "
                 "'query' 'defaultmicrophone' 1 makeObject >r1 $this 'AlertResponse' r1 set r1 .response >r2 "
                 "r2 typeOf 'number' == ! if:zero r2 0 < if:zero jmp:show L:zero 0 >r2 "
                 "L:show $mic .level '_xscale' r2 155 * set L:end undefined ret");
}

// The settings page's parts: the tabs with their mark, the page's text, the privacy answer, a device's
// name between its previous and next buttons, the microphone's level and gain, and the storage tab's
// question before a lower limit deletes.
void AddSettingsPage(MovieBuilder& movie) {
    const ButtonLook tab{kTabColours, 0x202020, 10};
    const ButtonLook small{kDenyButtonColours, 0xFFFFFF, 11};
    const char* const tabNames[4] = {"Privacy", "Storage", "Microphone", "Camera"};
    std::vector<PlaceDesc> tabs;
    for (int k = 0; k < 4; ++k) {
        const uint16_t id = uint16_t(50 + 10 * k);
        AddButton(movie, id, uint16_t(id + 1), kPanelTabs[k], tabNames[k], tab,
                  ButtonActions(std::to_string(k) + " 1 $_root 'Tab' call pop"));
        tabs.push_back({.depth = uint16_t(1 + k), .character = id, .matrix = At(kPanelTabs[k])});
    }
    AddBar(movie, 90, 91, kPanelTabMarkHeight, kPanelTabMarkColour);
    tabs.push_back({.depth = 5, .character = 91, .matrix = At(kPanelTabs[0].x, kPanelTabMarkY), .name = "mark"});
    AddGroup(movie, 92, tabs);
    AddLabel(movie, 93, kPanelPageText, "", 0x202020, true, 11);

    // The privacy answer: Allow, Deny and the Remember box (its label takes clicks too).
    AddButton(movie, 160, 161, kPanelPrivacyAllow, "Allow", ButtonLook{kAllowButtonColours, 0xFFFFFF, 11},
              ButtonActions("true 1 $_root 'SetAllow' call pop"));
    AddButton(movie, 170, 171, kPanelPrivacyDeny, "Deny", small, ButtonActions("false 1 $_root 'SetAllow' call pop"));
    AddBox(movie, 180, PanelBox{0, 0, kPanelRemember.width, kPanelRemember.height}, kPanelBorderColour);
    AddBox(movie, 181, PanelBox{1, 1, kPanelRemember.width - 2, kPanelRemember.height - 2}, kPanelFieldColour);
    AddBox(movie, 182, PanelBox{0, 0, 100, kPanelRemember.height}, kPanelFieldColour);
    const std::vector<uint8_t> remember = ButtonActions("0 $_root 'Remember' call pop");
    movie.AddTag(34, Button2Body(183, false,
                                 {{.states = 0x07, .character = 180, .depth = 1},
                                  {.states = 0x07, .character = 181, .depth = 2},
                                  {.states = 0x08, .character = 182, .depth = 3}},
                                 {{0x008, remember}}));
    AddBar(movie, 184, 185, kPanelRememberTick.height, kPanelTickColour, kPanelRememberTick.width);
    AddLabel(movie, 186, PanelBox{kPanelRemember.x + 16, kPanelRemember.y - 3, 100, 17}, "Remember", 0x202020, false,
             11, true);
    AddGroup(movie, 187, {{.depth = 1, .character = 160, .matrix = At(kPanelPrivacyAllow)},
                          {.depth = 2, .character = 170, .matrix = At(kPanelPrivacyDeny)},
                          {.depth = 3, .character = 183, .matrix = At(kPanelRemember)},
                          {.depth = 4, .character = 185, .matrix = At(kPanelRememberTick), .name = "tick"},
                          {.depth = 5, .character = 186}});

    // A device: its name between the previous and next buttons.
    AddBox(movie, 100, PanelBox{0, 0, kPanelDeviceName.width, kPanelDeviceName.height}, kPanelBorderColour);
    AddBox(movie, 101, PanelBox{1, 1, kPanelDeviceName.width - 2, kPanelDeviceName.height - 2}, kPanelFieldColour);
    AddLabel(movie, 102, PanelBox{2, 1, kPanelDeviceName.width - 4, kPanelDeviceName.height - 2}, "", 0x202020, false, 11);
    AddButton(movie, 110, 111, kPanelPreviousDevice, "<", small, ButtonActions("0 1 - 1 $_root 'Pick' call pop"));
    AddButton(movie, 120, 121, kPanelNextDevice, ">", small, ButtonActions("1 1 $_root 'Pick' call pop"));
    AddGroup(movie, 125, {{.depth = 1, .character = 110, .matrix = At(kPanelPreviousDevice)},
                          {.depth = 2, .character = 100, .matrix = At(kPanelDeviceName)},
                          {.depth = 3, .character = 101, .matrix = At(kPanelDeviceName)},
                          {.depth = 4, .character = 102, .matrix = At(kPanelDeviceName), .name = "name"},
                          {.depth = 5, .character = 120, .matrix = At(kPanelNextDevice)}});

    // The microphone: its level, and its gain between the down and up buttons.
    AddBox(movie, 130, PanelBox{0, 0, kPanelMeter.width, kPanelMeter.height}, kPanelMeterColour);
    AddBar(movie, 131, 132, kPanelMeter.height, kPanelLevelColour);
    AddBox(movie, 133, PanelBox{0, 0, kPanelGainBar.width, kPanelGainBar.height}, kPanelGainBackColour);
    AddBar(movie, 134, 135, kPanelGainBar.height, kPanelGainColour);
    AddButton(movie, 140, 141, kPanelGainDown, "-", small,
              ButtonActions("0 " + std::to_string(kPanelGainStep) + " - 1 $_root 'Gain' call pop"));
    AddButton(movie, 150, 151, kPanelGainUp, "+", small,
              ButtonActions(std::to_string(kPanelGainStep) + " 1 $_root 'Gain' call pop"));
    AddLabel(movie, 155, PanelBox{0, 0, kPanelGainText.width, kPanelGainText.height}, "", 0x202020, false, 11, true);
    AddGroup(movie, 156, {{.depth = 1, .character = 130, .matrix = At(kPanelMeter)},
                          {.depth = 2, .character = 132, .matrix = At(kPanelMeter), .name = "level"},
                          {.depth = 3, .character = 140, .matrix = At(kPanelGainDown)},
                          {.depth = 4, .character = 133, .matrix = At(kPanelGainBar)},
                          {.depth = 5, .character = 135, .matrix = At(kPanelGainBar), .name = "bar"},
                          {.depth = 6, .character = 150, .matrix = At(kPanelGainUp)},
                          {.depth = 7, .character = 155, .matrix = At(kPanelGainText), .name = "value"}});

    AddButton(movie, 190, 191, kPanelDeleteButton, "Delete", ButtonLook{kAllowButtonColours},
              ButtonActions("0 $_root 'Lower' call pop"));
    AddButton(movie, 200, 201, kPanelCancelButton, "Cancel", ButtonLook{kDenyButtonColours},
              ButtonActions("0 $_root 'Keep' call pop"));
    AddGroup(movie, 205, {{.depth = 1, .character = 190, .matrix = At(kPanelDeleteButton)},
                          {.depth = 2, .character = 200, .matrix = At(kPanelCancelButton)}});
}

}  // namespace

std::vector<uint8_t> BuildSettingsPanelMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kPanelMovieWidth, kPanelMovieHeight);
    movie.AddTag(69, TagWriter().U32(0));
    // The system's sans font: a name and no outlines, so text is drawn with the device's glyphs.
    FontDesc sans;
    sans.id = 1;
    sans.name = "_sans";
    movie.AddTag(sans.code, FontBody(sans));

    // Frame 1 asks to be placed and defines Answer and the settings page's functions; frame 2 asks the
    // question (or shows the settings page) with the buttons it needs. Answer takes the button's choice
    // ("allow", "deny", "ok") and gives the player the answer the question wants: privacy 1 or 0; storage
    // the new limit in KB (the smallest of 10, 100, 1000 and 10000 that holds the request, else -2 for no
    // limit) or "ok" to keep the old one; one domain reaching another "allow" or "deny"; the settings page
    // "ok". Choices a question does not offer (a key of a hidden button) are ignored.
    ActionAssembler first;
    EmitWords(first, "$this 'AlertResponse' 'layout' set");
    DefineOnRoot(first, "Answer", {"choice"},
                 "$inputState .mode >r2 "
                 "r2 2 == ! if:notprivacy "
                 "$choice 'allow' == if:pallow $choice 'deny' == if:pdeny undefined ret "
                 "L:pallow $_root 'AlertResponse' 1 set undefined ret "
                 "L:pdeny $_root 'AlertResponse' 0 set undefined ret "
                 "L:notprivacy r2 1 == ! if:notstorage "
                 "$choice 'deny' == if:sdeny $choice 'allow' == ! if:ignore "
                 "10 >r3 L:tier r3 $inputState .krequest < ! if:sallow r3 10000 < ! if:nolimit "
                 "r3 10 * >r3 jmp:tier L:nolimit 0 2 - >r3 "
                 "L:sallow $_root 'AlertResponse' r3 set undefined ret "
                 "L:sdeny $_root 'AlertResponse' 'ok' set undefined ret "
                 "L:notstorage r2 5 == ! if:page "
                 "$choice 'ok' == if:ignore $_root 'AlertResponse' $choice set undefined ret "
                 "L:page $choice 'ok' == ! if:ignore $_root 'AlertResponse' 'ok' set "
                 "L:ignore undefined ret");
    DefineSettingsPage(first);
    first.GotoFrame(1).Op("stop");
    movie.AddTag(12, first.Build());
    movie.ShowFrame();

    AddBox(movie, 10, kPrivacyPanelBox, kPanelBorderColour);
    AddBox(movie, 11, PanelBox{kPrivacyPanelBox.x + 1, kPrivacyPanelBox.y + 1, kPrivacyPanelBox.width - 2,
                               kPrivacyPanelBox.height - 2},
           kPanelBackgroundColour);
    AddLabel(movie, 12, PanelBox{8, 10, kPanelMovieWidth - 16, 70}, "", 0x202020, true);
    // Allow: the A key too; Deny: the D and Escape keys, so the keyboard can refuse as quickly as it allows.
    AddAnswerButton(movie, 20, 21, kPrivacyAllowButton, "Allow", kAllowButtonColours, "allow", {'a', 'A'});
    AddAnswerButton(movie, 30, 31, kPrivacyDenyButton, "Deny", kDenyButtonColours, "deny", {'d', 'D', 19});
    AddAnswerButton(movie, 40, 41, kPanelOkButton, "OK", kAllowButtonColours, "ok", {13, 19});
    AddSettingsPage(movie);
    AddPlace(movie, {.depth = 1, .character = 10});
    AddPlace(movie, {.depth = 2, .character = 11});
    AddPlace(movie, {.depth = 3, .character = 12, .name = "question"});
    AddPlace(movie, {.depth = 4, .character = 20, .matrix = At(kPrivacyAllowButton), .name = "allow"});
    AddPlace(movie, {.depth = 5, .character = 30, .matrix = At(kPrivacyDenyButton), .name = "deny"});
    AddPlace(movie, {.depth = 6, .character = 40, .matrix = At(kPanelOkButton), .name = "ok"});
    AddPlace(movie, {.depth = 7, .character = 92, .name = "tabs"});
    AddPlace(movie, {.depth = 8, .character = 93, .name = "pageText"});
    AddPlace(movie, {.depth = 9, .character = 187, .name = "privacy"});
    AddPlace(movie, {.depth = 10, .character = 125, .name = "device"});
    AddPlace(movie, {.depth = 11, .character = 156, .name = "mic"});
    AddPlace(movie, {.depth = 12, .character = 205, .name = "confirm"});
    ActionAssembler second;
    EmitWords(second,
              "$inputState .mode >r1 r1 0 == if:page r1 3 == if:page "
              "$tabs '_visible' false set $pageText '_visible' false set $privacy '_visible' false set "
              "$device '_visible' false set $mic '_visible' false set $confirm '_visible' false set "
              "r1 2 == if:privacy r1 1 == if:storage "
              "$question 'text' 'Allow~' $inputState .accessorDomain + '~to~reach~' + "
              "$inputState .providerDomain + '?' + set jmp:question "
              "L:privacy $question 'text' 'Privacy:~allow~' $inputState .domain + "
              "'~to~use~your~camera~and~microphone?' + set jmp:question "
              "L:storage $question 'text' 'Local~storage:~allow~' $inputState .domain + '~to~keep~' + "
              "$inputState .krequest + '~KB~on~this~computer?' + set "
              "L:question $ok '_visible' false set jmp:end "
              // The settings page, on the tab of the "panel" setting (the first one when it names none).
              "L:page $question '_visible' false set $allow '_visible' false set $deny '_visible' false set "
              "'panel' null 2 $this 'Get' call >r2 "
              "r2 typeOf 'number' == ! if:first r2 0 < if:first r2 3 > if:first jmp:tab L:first 0 >r2 "
              "L:tab r2 1 $this 'Show' call pop "
              "$this 'onEnterFrame'");
    EmitFunction(second, {}, "0 $_root 'Meter' call pop");
    EmitWords(second, "set L:end");
    second.Op("stop");
    movie.AddTag(12, second.Build());
    movie.ShowFrame();
    return movie.BuildUncompressed();
}

}  // namespace tvx::builder
