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

// A read-only line of text in the system's sans font, centred in the box.
void AddLabel(MovieBuilder& movie, uint16_t id, const PanelBox& box, const std::string& text, uint32_t rgb,
              bool wrap = false) {
    EditTextFields f;
    f.id = id;
    f.bounds = RectDesc{box.x * 20, (box.x + box.width) * 20, box.y * 20, (box.y + box.height) * 20};
    // font, colour, read-only, text, layout, no selection (and word wrap over several lines when asked)
    f.flags = 0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x2000 | 0x1000 | (wrap ? 0x0060 : 0);
    f.fontId = 1;
    f.height = 12 * 20;
    f.red = uint8_t(rgb >> 16), f.green = uint8_t(rgb >> 8), f.blue = uint8_t(rgb);
    f.align = 2;
    f.text = text;
    movie.AddTag(37, EditTextBody(f));
}

// Action bytes without their end action, as a button's condition record takes them: the choice goes to
// the root's Answer, which turns it into the answer the question asked for.
std::vector<uint8_t> AnswerActions(const char* choice) {
    ActionAssembler a;
    EmitWords(a, std::string("'") + choice + "' 1 $_root 'Answer' call pop");
    std::vector<uint8_t> bytes = a.Build();
    bytes.pop_back();
    return bytes;
}

// A button answering the question on a click (release inside) and on each of its keys.
void AddAnswerButton(MovieBuilder& movie, uint16_t id, uint16_t firstShape, const PanelBox& box, const char* label,
                     const PanelButtonColours& colours, const char* answer, const std::vector<uint8_t>& keys) {
    const PanelBox local{0, 0, box.width, box.height};
    AddBox(movie, firstShape, local, colours.up);
    AddBox(movie, uint16_t(firstShape + 1), local, colours.over);
    AddBox(movie, uint16_t(firstShape + 2), local, colours.down);
    AddLabel(movie, uint16_t(firstShape + 3), PanelBox{0, (box.height - 16) / 2, box.width, 18}, label, 0xFFFFFF);
    const std::vector<uint8_t> actions = AnswerActions(answer);
    std::vector<ButtonConditionDesc> conditions = {{0x008, actions}};
    for (uint8_t key : keys) conditions.push_back({uint16_t(key << 9), actions});
    movie.AddTag(34, Button2Body(id, false,
                                 {{.states = 0x01 | 0x08, .character = firstShape, .depth = 1},
                                  {.states = 0x02, .character = uint16_t(firstShape + 1), .depth = 2},
                                  {.states = 0x04, .character = uint16_t(firstShape + 2), .depth = 3},
                                  {.states = 0x07, .character = uint16_t(firstShape + 3), .depth = 4}},
                                 conditions));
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

    // Frame 1 asks to be placed and defines Answer; frame 2 asks the question (or shows the settings page)
    // with the buttons it needs. Answer takes the button's choice ("allow", "deny", "ok") and gives the
    // player the answer the question wants: privacy 1 or 0; storage the new limit in KB (the smallest of
    // 10, 100, 1000 and 10000 that holds the request, else -2 for no limit) or "ok" to keep the old one;
    // one domain reaching another "allow" or "deny"; the settings page "ok". Choices a question does not
    // offer (a key of a hidden button) are ignored.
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
    AddPlace(movie, {.depth = 1, .character = 10});
    AddPlace(movie, {.depth = 2, .character = 11});
    AddPlace(movie, {.depth = 3, .character = 12, .name = "question"});
    AddPlace(movie, {.depth = 4, .character = 20,
                     .matrix = MatrixDesc::Translate(kPrivacyAllowButton.x * 20, kPrivacyAllowButton.y * 20),
                     .name = "allow"});
    AddPlace(movie, {.depth = 5, .character = 30,
                     .matrix = MatrixDesc::Translate(kPrivacyDenyButton.x * 20, kPrivacyDenyButton.y * 20),
                     .name = "deny"});
    AddPlace(movie, {.depth = 6, .character = 40,
                     .matrix = MatrixDesc::Translate(kPanelOkButton.x * 20, kPanelOkButton.y * 20), .name = "ok"});
    ActionAssembler second;
    EmitWords(second,
              "$inputState .mode >r1 "
              "r1 2 == if:privacy r1 1 == if:storage r1 5 == if:reach "
              "$question 'text' 'Local~storage~of~' $inputState .domain + ':~' + $inputState .kcurrent + '~KB~in~use.' + set "
              "$allow '_visible' false set $deny '_visible' false set jmp:end "
              "L:privacy $question 'text' 'Privacy:~allow~' $inputState .domain + "
              "'~to~use~your~camera~and~microphone?' + set jmp:question "
              "L:storage $question 'text' 'Local~storage:~allow~' $inputState .domain + '~to~keep~' + "
              "$inputState .krequest + '~KB~on~this~computer?' + set jmp:question "
              "L:reach $question 'text' 'Allow~' $inputState .accessorDomain + '~to~reach~' + "
              "$inputState .providerDomain + '?' + set "
              "L:question $ok '_visible' false set L:end");
    second.Op("stop");
    movie.AddTag(12, second.Build());
    movie.ShowFrame();
    return movie.BuildUncompressed();
}

}  // namespace tvx::builder
