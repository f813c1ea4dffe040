// Editing a placed field as a person does through the player's calls: caret commands, the mouse (drags,
// double-clicks, Shift-clicks, links), keys (maximum length, restrict, paste, overwrite, the lead-byte
// path), automatic scrolling, auto-size and the scroll notification.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FieldRig.h"
#include "host/PlatformContext.h"
#include "player/KeyEvent.h"
#include "player/UrlRequest.h"
#include "script/ActionList.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx {
namespace {

using testing::RigCodes;

// A player whose Shift key the test holds.
class ShiftPlayer : public CorePlayer {
public:
    bool shift = false;
    bool IsShiftHeld() override { return shift; }
};

constexpr int32_t kAdvance = 200;  // twips per character: 10 pixels
constexpr int32_t kLineHeight = 1000;

// One editable field placed at depth 1, 40 twips (2 pixels) of frame inset, characters 10 pixels wide
// and lines 50 pixels high at the field's unit matrix (twips to pixels).
struct EditRig {
    ShiftPlayer player;
    MovieStream& level = *player.rootLevel;
    TextFieldEngine* f = nullptr;

    explicit EditRig(int version = 8, uint16_t extraFlags = 0x0020, int32_t width = 40000, int32_t height = 20000,
                     std::vector<uint16_t> codes = RigCodes(), const std::string& variable = "") {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        movie.AddTag(48, builder::FontBody(builder::FixedAdvanceFont(1, "Mono", codes, kAdvance, 800, 200, 48)));
        builder::EditTextFields field;
        field.id = 2;
        field.bounds = builder::RectDesc{0, width, 0, height};
        field.flags = static_cast<uint16_t>(0x0001 | 0x0100 | extraFlags);
        field.fontId = 1;
        field.height = 1024;
        field.variable = variable;
        movie.AddTag(kTagEditText, builder::EditTextBody(field));
        builder::AddPlace(movie, {.depth = 1, .character = 2, .name = "t"});
        movie.ShowFrame();
        bytes = movie.Build();
        level.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        level.Finish();
        player.movieStarted = true;
        for (DisplayObject* c = level.owner->firstChild; c; c = c->nextSibling) {
            if (c->depth == 1) f = c->props->textField;
        }
        // As the first drawing leaves it: the view two pixels inside the frame.
        if (f) f->SetFrame(f->autoSizeRect);
    }
    void Set(const std::u16string& text) {
        f->SetSelection(0, f->textLength, true);
        f->ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()), false);
    }
    std::u16string Text() const {
        int32_t n = 0;
        uint16_t* units = f->GetPlainText(&n);
        std::u16string s(reinterpret_cast<char16_t*>(units), static_cast<size_t>(n));
        FreeMemory(units);
        return s;
    }
    bool Key(uint32_t code, bool shift = false, bool control = false) {
        return f->HandleKey(KeyEventFromMovieCode(code, true, shift, control));
    }
    bool Type(const std::u16string& text) {
        bool any = false;
        for (char16_t c : text) any = f->HandleKey(KeyEventFromMovieCode(c, false)) || any;
        return any;
    }
    // Window pixels of a character's left edge plus dx, and of line j's middle.
    static int32_t X(int32_t character, int32_t dx = 3) { return 2 + character * kAdvance / 20 + dx; }
    static int32_t Y(int32_t line) { return 2 + line * kLineHeight / 20 + 20; }
    std::vector<uint8_t> bytes;
};

std::string Sel(const TextFieldEngine* f) {
    return std::to_string(f->selectionBegin) + "," + std::to_string(f->selectionEnd);
}

TEST(FieldEditing, CaretCommands) {
    // "ab cd-ef gh" / "second line" / "third": lines start at 0, 12 and 24.
    struct Case {
        int32_t begin, end;
        uint32_t key;
        bool shift, control;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, kKeyRight, false, true, "2,2"},     // word right stops before the space
        {2, 2, kKeyRight, false, true, "5,5"},     // over the space, stops before the hyphen
        {5, 5, kKeyRight, false, true, "8,8"},     // over the hyphen
        {3, 3, kKeyLeft, false, true, "0,0"},      // word left from a word's start: the previous word's
        {6, 6, kKeyLeft, false, true, "3,3"},      // over the hyphen
        {2, 5, kKeyLeft, false, false, "2,2"},     // a selection collapses to its lower end
        {5, 2, kKeyRight, false, false, "5,5"},    // and to its higher end
        {3, 3, kKeyLeft, true, false, "3,2"},      // Shift keeps the begin
        {0, 0, kKeyLeft, false, false, "0,0"},
        {14, 14, kKeyHome, false, false, "12,12"},
        {14, 14, kKeyEnd, false, false, "23,23"},  // before the line end
        {14, 14, kKeyHome, false, true, "0,0"},
        {14, 14, kKeyEnd, false, true, "29,29"},
        {14, 14, kKeyEnd, true, false, "14,23"},
        {14, 14, kKeyUp, false, false, "2,2"},     // the offset in the line stays
        {2, 2, kKeyUp, false, false, "0,0"},       // above the first line
        {2, 2, kKeyDown, false, false, "14,14"},
        {20, 20, kKeyDown, false, false, "29,29"}, // clamped to the shorter line
        {26, 26, kKeyDown, false, false, "29,29"}, // below the last line: the text's end
    };
    EditRig rig;
    rig.Set(u"ab cd-ef gh\nsecond line\nthird");
    ASSERT_EQ(rig.f->textLength, 29);
    for (const Case& c : cases) {
        rig.f->SetSelection(c.begin, c.end, true);
        EXPECT_FALSE(rig.Key(c.key, c.shift, c.control));
        EXPECT_EQ(Sel(rig.f), c.expected) << "from " << c.begin << "," << c.end << " key " << c.key
                                          << (c.shift ? " shift" : "") << (c.control ? " control" : "");
    }
}

TEST(FieldEditing, PageKeysAtTheFirstAndLastLines) {
    // A view of two lines over ten: lines start at 0, 3, 6, ... ("l0\n").
    EditRig rig(8, 0x0020, 40000, 2080);
    std::u16string text;
    for (int i = 0; i < 10; ++i) text += u"l" + std::u16string(1, static_cast<char16_t>('0' + i)) + (i < 9 ? u"\n" : u"");
    rig.Set(text);
    TextFieldEngine* f = rig.f;
    ASSERT_EQ(f->CountVisibleLines(), 2);
    f->SetSelection(1, 1);
    rig.Key(kKeyPageUp);
    EXPECT_EQ(Sel(f), "0,0") << "above the first line";
    EXPECT_EQ(f->scroll, 0);
    rig.Key(kKeyPageDown);
    EXPECT_EQ(Sel(f), "6,6") << "two lines down, offset kept";
    EXPECT_EQ(f->scroll, 2);
    f->SetSelection(25, 25);
    rig.Key(kKeyPageDown);
    EXPECT_EQ(Sel(f), "29,29") << "past the last line: the end";
    EXPECT_EQ(f->scroll, f->GetMaxScroll());
    f->SetSelection(13, 13);
    f->scroll = 4;
    rig.Key(kKeyPageUp, false, true);
    EXPECT_EQ(f->scroll, 2);
    EXPECT_EQ(Sel(f), "6,6") << "with the flag: the first visible line's start";
    rig.Key(kKeyPageDown, false, true);
    EXPECT_EQ(f->scroll, 4);
    EXPECT_EQ(Sel(f), "17,17") << "with the flag: the last visible line's end";
}

TEST(FieldEditing, MouseDragDoubleClickAndShiftClick) {
    EditRig rig;
    rig.Set(u"hello world-wide x");
    TextFieldEngine* f = rig.f;
    // Press at 'e' (left half: caret before it), drag to the right half of 'o', release there.
    f->HandleMouse(EditRig::X(1), EditRig::Y(0), 0);
    EXPECT_EQ(Sel(f), "1,1");
    EXPECT_TRUE(f->mouseSelecting);
    f->HandleMouse(EditRig::X(4, 7), EditRig::Y(0), 1);
    f->HandleMouse(EditRig::X(4, 7), EditRig::Y(0), 2);
    EXPECT_EQ(Sel(f), "1,5");
    EXPECT_FALSE(f->mouseSelecting);
    // A move without a press selects nothing.
    f->HandleMouse(EditRig::X(8), EditRig::Y(0), 1);
    EXPECT_EQ(Sel(f), "1,5");
    // Shift-click extends from the begin.
    rig.player.shift = true;
    f->HandleMouse(EditRig::X(9), EditRig::Y(0), 0);
    f->HandleMouse(EditRig::X(9), EditRig::Y(0), 2);
    EXPECT_EQ(Sel(f), "1,9");
    rig.player.shift = false;
    // Two presses at one point: the second selects the word, without the space after it.
    f->lastEventPoint = Point{-1, -1};
    f->HandleMouse(EditRig::X(2), EditRig::Y(0), 0);
    f->HandleMouse(EditRig::X(2), EditRig::Y(0), 2);
    f->HandleMouse(EditRig::X(2), EditRig::Y(0), 0);
    EXPECT_EQ(Sel(f), "0,5");
    f->HandleMouse(EditRig::X(2), EditRig::Y(0), 2);
    EXPECT_EQ(Sel(f), "0,5") << "the release after a double-click keeps the word";
    // The first part of a hyphenated word, without the hyphen.
    f->HandleMouse(EditRig::X(7), EditRig::Y(0), 0);
    f->HandleMouse(EditRig::X(7), EditRig::Y(0), 2);
    f->HandleMouse(EditRig::X(7), EditRig::Y(0), 0);
    EXPECT_EQ(Sel(f), "6,11");
    f->HandleMouse(EditRig::X(7), EditRig::Y(0), 2);
    // A press whose last press lies on the other side of the clock's wrap is no double-click.
    f->HandleMouse(EditRig::X(13), EditRig::Y(0), 0);
    f->HandleMouse(EditRig::X(13), EditRig::Y(0), 2);
    f->lastMouseTime = (PlayerMilliseconds() + 0x40000000) & 0x7FFFFFFF;
    f->HandleMouse(EditRig::X(13), EditRig::Y(0), 0);
    EXPECT_EQ(Sel(f), "13,13");
    f->HandleMouse(EditRig::X(13), EditRig::Y(0), 2);
}

TEST(FieldEditing, LinksFollowClicksThatMoveAtMostFourPixels) {
    EditRig rig(8, 0x0020 | 0x0200);
    TextFieldEngine* f = rig.f;
    f->currentFormat.SetUrl("http://example.test/a", true);
    rig.Set(u"link");
    auto queued = [&] {
        int n = 0;
        for (UrlRequest* r = rig.player.urlQueueHead; r; r = r->next) ++n;
        return n;
    };
    for (int32_t moved : {4, 5}) {
        const int before = queued();
        f->HandleMouse(EditRig::X(1), EditRig::Y(0), 0);
        f->HandleMouse(EditRig::X(1) + moved, EditRig::Y(0), 1);
        f->HandleMouse(EditRig::X(1) + moved, EditRig::Y(0), 2);
        EXPECT_EQ(queued() - before, moved <= 4 ? 1 : 0) << moved << " pixels";
    }
    ASSERT_NE(rig.player.urlQueueHead, nullptr);
    EXPECT_STREQ(rig.player.urlQueueHead->url, "http://example.test/a");
    EXPECT_STREQ(rig.player.urlQueueHead->target, "_self");
}

// An image inside a link answers the link's href and target wherever the pointer went between press and
// release; an image outside links hides the link of the text it covers.
TEST(FieldEditing, ImagesAnswerTheirOwnLinks) {
    EditRig rig(8, 0x0020 | 0x0200);
    TextFieldEngine* f = rig.f;
    f->SetText(R"(<a href="http://example.test/text">over</a>)"
               R"(<a href="http://example.test/pic" target="side"><img src="a.png" width="40" height="30"></a>)"
               R"(<img src="b.png" width="40" height="30" align="right"><a href="http://example.test/text">under</a>)",
               true);
    ASSERT_TRUE(f->images && f->images->next);
    // Each image's box: its size plus 8 pixels of space each way, at the view's left or right edge.
    const int32_t left = f->ToDeviceUnits(f->view.xmin, false), right = f->ToDeviceUnits(f->view.xmax, false);
    const int32_t top = f->ToDeviceUnits(f->view.ymin, true), inside = f->ToDeviceUnits(200, false);
    const Point onFirst{left + inside, top + f->images->y + inside};
    const Point onSecond{right - inside, top + f->images->next->y + inside};
    char* target = nullptr;
    char* url = f->LinkAtPoint(onFirst.x, onFirst.y, &target);
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "http://example.test/pic");
    EXPECT_STREQ(target, "side");
    FreeMemory(url);
    FreeMemory(target);
    EXPECT_EQ(f->LinkAtPoint(onSecond.x, onSecond.y, &target), nullptr) << "an image outside a link";
    url = f->LinkAtPoint(left + inside, top + inside, &target);
    ASSERT_NE(url, nullptr) << "the text of the first line";
    EXPECT_STREQ(url, "http://example.test/text");
    EXPECT_EQ(target, nullptr);
    FreeMemory(url);
    // A click on the image follows its link though the pointer moved well beyond four units.
    Point press, release;
    f->matrix.TransformPoint(onFirst, &press);
    f->matrix.TransformPoint(Point{onFirst.x + 3 * inside, onFirst.y + inside}, &release);
    ASSERT_GT(std::abs(release.x - press.x), 4);
    f->HandleMouse(press.x, press.y, 0);
    f->HandleMouse(release.x, release.y, 1);
    f->HandleMouse(release.x, release.y, 2);
    std::vector<std::string> followed;
    for (UrlRequest* r = rig.player.urlQueueHead; r; r = r->next) {
        if (std::string(r->url).rfind("http:", 0) == 0) followed.push_back(std::string(r->url) + " " + r->target);
    }
    EXPECT_EQ(followed, std::vector<std::string>{"http://example.test/pic side"}) << "beside the images' own loads";
}

TEST(FieldEditing, AutomaticScrollingAtMostTenTimesASecond) {
    EditRig rig(8, 0x0020, 40000, 2080);
    std::u16string text;
    for (int i = 0; i < 10; ++i) text += u"line\n";
    rig.Set(text);
    TextFieldEngine* f = rig.f;
    f->SetSelection(0, 0);
    f->HandleMouse(EditRig::X(1), EditRig::Y(0), 0);
    f->HandleMouse(EditRig::X(1), 500, 1);  // far below the view
    const int32_t first = f->scroll;
    f->lastAutoScrollTime = PlayerMilliseconds() - 1000;
    f->AutoScrollWhileSelecting();
    EXPECT_EQ(f->scroll, first + 1);
    f->AutoScrollWhileSelecting();
    EXPECT_EQ(f->scroll, first + 1) << "within 100 ms";
    f->lastAutoScrollTime = PlayerMilliseconds() - 100;
    f->AutoScrollWhileSelecting();
    EXPECT_EQ(f->scroll, first + 2);
    EXPECT_GT(f->selectionEnd, 0) << "the drag goes on at the pointer";
}

TEST(FieldEditing, KeyScripts) {
    {
        SCOPED_TRACE("maximum length, also when a script put more in");
        EditRig rig;
        rig.f->maxChars = 5;
        EXPECT_TRUE(rig.Type(u"Hello!"));
        EXPECT_EQ(rig.Text(), u"Hello");
        rig.Set(u"abcdefgh");
        rig.f->SetSelection(8, 8);
        rig.Type(u"x");
        EXPECT_EQ(rig.Text(), u"abcdefgh");
        rig.f->SetSelection(2, 4);
        rig.Type(u"x");
        EXPECT_EQ(rig.Text(), u"abefgh") << "the selection goes, nothing comes past the limit";
    }
    {
        SCOPED_TRACE("paste to the limit, line ends of single-line fields dropped");
        EditRig rig(8, 0);
        rig.f->maxChars = 6;
        rig.player.CopyTextToClipboard("one\ntwo\nthree", 8);
        EXPECT_TRUE(rig.Key(kKeyPaste));
        EXPECT_EQ(rig.Text(), u"onetwo");
    }
    {
        SCOPED_TRACE("restrict both ways");
        EditRig rig;
        rig.f->SetRestrictText("a-z");
        rig.Type(u"A1b");
        EXPECT_EQ(rig.Text(), u"ab");
        rig.f->SetRestrictText("A-Z");
        rig.Type(u"c");
        EXPECT_EQ(rig.Text(), u"abC");
        rig.Set(u"xyz");
        EXPECT_EQ(rig.Text(), u"xyz") << "text from scripts passes";
    }
    {
        SCOPED_TRACE("a font with capitals only");
        std::vector<uint16_t> capitals;
        for (uint16_t c = 'A'; c <= 'Z'; ++c) capitals.push_back(c);
        EditRig rig(8, 0x0020, 40000, 20000, capitals);
        rig.Type(u"b1\u00E9");
        EXPECT_EQ(rig.Text(), u"B");
    }
    {
        SCOPED_TRACE("Enter, Backspace at 0, Delete, overwrite at a line end");
        EditRig single(8, 0);
        EXPECT_TRUE(single.Key(kKeyEnter));
        EXPECT_EQ(single.Text(), u"");
        EXPECT_TRUE(single.Key(kKeyBackspace));
        EXPECT_EQ(Sel(single.f), "0,0");
        EditRig rig;
        rig.Set(u"ab\ncd");
        rig.f->SetSelection(1, 1);
        PlatformContext* host = rig.player.Host();
        ASSERT_NE(host, nullptr);
        rig.Key(kKeyInsert);
        EXPECT_EQ(host->insertMode, 0);
        rig.Type(u"XYZ");
        rig.Key(kKeyInsert);
        EXPECT_EQ(host->insertMode, 1);
        EXPECT_EQ(rig.Text(), u"aXYZ\rcd") << "b is overwritten, the line end is not";
        rig.f->SetSelection(0, 0);
        rig.Key(kKeyDelete);
        EXPECT_EQ(rig.Text(), u"XYZ\rcd");
        EXPECT_TRUE(rig.Key(kKeyEnter));
        EXPECT_EQ(rig.Text(), u"\rXYZ\rcd");
        EXPECT_EQ(rig.f->lineCount, 3);
    }
    {
        SCOPED_TRACE("a double-byte pair typed as two keys in an old movie");
        EditRig rig(5, 0x0020);
        rig.f->flags &= ~kFieldEmbedFonts;
        rig.f->pendingLeadByte = 0x81;
        rig.Type(u"\x40");
        EXPECT_EQ(rig.Text(), u"\u8140");
        EXPECT_EQ(rig.f->pendingLeadByte, -1);
    }
    {
        SCOPED_TRACE("cut and copy, not from password fields");
        EditRig rig;
        rig.Set(u"secret");
        rig.f->SetSelection(0, 3);
        rig.Key(kKeyCopy);
        EXPECT_STREQ(rig.player.PasteTextFromClipboard(8), "sec");
        rig.Key(kKeyCut);
        EXPECT_EQ(rig.Text(), u"ret");
        rig.f->flags |= kFieldPassword;
        rig.player.CopyTextToClipboard("-", 8);
        rig.f->SetSelection(0, 3);
        rig.Key(kKeyCopy);
        rig.Key(kKeyCut);
        EXPECT_STREQ(rig.player.PasteTextFromClipboard(8), "-");
        EXPECT_EQ(rig.Text(), u"ret");
        EXPECT_EQ(rig.f->GetEditMenuState(), 0x20u | 0x10u | 0x8u);
    }
}

// A character beyond the basic plane typed (its two units as two keys) or pasted (the movie's text holds its
// units as three bytes each) goes in whole or not at all: the limit refuses a pair it has room for only
// half of, and what a person types or pastes over a selection, or at a caret, that a script left between
// the halves of a pair takes the pair whole. A script's own insertion still works on units.
TEST(FieldEditing, PairsGoInWhole) {
    const std::u16string face = u"\U0001F600";
    const char* faceText = "\xED\xA0\xBD\xED\xB8\x80";
    struct Case {
        const char* name;
        std::u16string start;
        int32_t begin, end;
        uint16_t maxChars;
        std::u16string typed;     // key by key; empty: pasted
        std::string pasted;
        std::u16string expected;
    };
    const Case cases[] = {
        {"typed with room for one unit", u"ab", 2, 2, 3, face, "", u"ab"},
        {"pasted with room for one unit", u"ab", 2, 2, 3, u"", faceText, u"ab"},
        {"a longer paste to the limit", u"", 0, 0, 3, u"", std::string("xy") + faceText + "z", u"xy"},
        {"typed with room for it", u"a", 1, 1, 3, face, "", u"a" + face},
        {"a letter at the limit", u"ab", 2, 2, 3, u"c", "", u"abc"},
        {"typed over a selection ending inside", u"a" + face + u"b", 0, 2, 0, u"z", "", u"zb"},
        {"typed over a selection starting inside", u"a" + face + u"b", 4, 2, 0, u"z", "", u"az"},
        {"pasted over a selection ending inside", u"a" + face + u"b", 0, 2, 0, u"", "q", u"qb"},
        {"typed at a caret inside", u"a" + face + u"b", 2, 2, 0, u"z", "", u"az" + face + u"b"},
        {"a lone low half", u"a", 1, 1, 0, u"\xDE00", "", u"a"},
        {"a high half followed by a letter", u"a", 1, 1, 0, u"\xD83Dx", "", u"ax"},
    };
    for (bool password : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (password ? " (password)" : ""));
            EditRig rig(8, password ? 0x0010 : 0);
            rig.f->flags &= ~kFieldEmbedFonts;
            rig.Set(c.start);
            rig.f->maxChars = c.maxChars;
            rig.f->SetSelection(c.begin, c.end, true);
            if (!c.typed.empty()) {
                rig.Type(c.typed);
            } else {
                rig.player.CopyTextToClipboard(c.pasted.c_str(), 8);
                rig.Key(kKeyPaste);
            }
            EXPECT_EQ(rig.Text(), c.expected);
        }
    }
    EditRig rig(8, 0);
    rig.f->flags &= ~kFieldEmbedFonts;
    rig.Set(u"a" + face + u"b");
    rig.f->SetSelection(0, 2, true);
    rig.f->InsertText("z", 1, false);
    EXPECT_EQ(rig.Text(), u"z\xDE00" u"b") << "a script's insertion replaces the units it selected";
}

// The clear key (the edit menu's Delete) takes whole characters, as Cut and the Delete key do: a selection a
// script set over one half of a pair, or ending or starting inside one, takes the pair with it.
TEST(FieldEditing, TheClearKeyTakesPairsWhole) {
    const std::u16string text = u"a\U0001F600b";
    struct Case {
        int32_t begin, end;
        std::u16string expected;
    };
    for (const Case& c : {Case{1, 2, u"ab"}, Case{2, 3, u"ab"}, Case{0, 2, u"b"}, Case{4, 2, u"a"}, Case{0, 1, text.substr(1)}}) {
        SCOPED_TRACE(std::to_string(c.begin) + "," + std::to_string(c.end));
        EditRig rig(8, 0);
        rig.Set(text);
        rig.f->SetSelection(c.begin, c.end, true);
        EXPECT_TRUE(rig.Key(kKeyClear));
        EXPECT_EQ(rig.Text(), c.expected);
    }
}

// In overwrite mode a typed character takes the place of one whole character, either of them a pair or
// not, and the limit counts what the text becomes. The restrict set (a set of UTF-16 units) and the
// embedded font's glyphs keep a pair only when both its units pass, else drop it whole. Each used to
// work unit by unit and leave half a pair in the field.
TEST(FieldEditing, PairsAreOverwrittenAndFilteredWhole) {
    const std::u16string face = u"\U0001F600";
    const char* faceText = "\xED\xA0\xBD\xED\xB8\x80";
    const std::u16string afb = u"a" + face + u"b";
    // The embedded font of a case: none, or the rig's codes and these.
    const std::vector<uint16_t> device, noHalves, highHalf = {0xD83D}, bothHalves = {0xD83D, 0xDE00};
    struct Case {
        const char* name;
        std::u16string start;
        int32_t caret;
        bool overwrite;
        uint16_t maxChars;
        const char* allowed;  // the restrict value; null: none
        const std::vector<uint16_t>* font;
        std::u16string typed;  // key by key; empty: pasted
        std::string pasted;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a letter over a pair", afb, 1, true, 0, nullptr, &device, u"z", "", u"azb"},
        {"a pair over a letter", afb, 0, true, 0, nullptr, &device, face, "", face + face + u"b"},
        // Another pair, so that a text left as it was shows.
        {"a pair over a pair", u"a" + face + face, 1, true, 0, nullptr, &device, u"\U0001F601", "",
         u"a\U0001F601" + face},
        {"letters over all", afb, 0, true, 0, nullptr, &device, u"xyz", "", u"xyz"},
        {"letters past the end", afb, 1, true, 0, nullptr, &device, u"xyz", "", u"axyz"},
        {"pasted over a pair", afb, 1, true, 0, nullptr, &device, u"", "q", u"aqb"},
        {"pasted pairs over letters", u"abc", 0, true, 0, nullptr, &device, u"", std::string(faceText) + faceText,
         face + face + u"c"},
        {"a pair over a letter at the limit", u"abc", 0, true, 3, nullptr, &device, face, "", u"abc"},
        {"letters over a pair at the limit", u"a" + face, 0, true, 3, nullptr, &device, u"xyz", "", u"xyz"},
        {"a letter over a pair at the limit", u"a" + face, 1, true, 3, nullptr, &device, u"z", "", u"az"},
        {"restrict to high halves", u"", 0, false, 0, "a-z\xED\xA0\x80-\xED\xAF\xBF", &device, u"x" + face, "",
         u"x"},
        {"restrict to low halves", u"", 0, false, 0, "a-z\xED\xB0\x80-\xED\xBF\xBF", &device, u"", faceText, u""},
        {"restrict to both halves", u"", 0, false, 0, "\xED\xA0\x80-\xED\xBF\xBF", &device, face, "", face},
        {"restrict to all but small letters", u"", 0, false, 0, "^a-z", &device, u"x" + face, "", u"X" + face},
        {"restrict to letters", u"", 0, false, 0, "a-z", &device, u"x" + face, "", u"x"},
        {"a font with no half", u"", 0, false, 0, nullptr, &noHalves, u"x" + face, "", u"x"},
        {"a font with the high half", u"", 0, false, 0, nullptr, &highHalf, u"x" + face, "", u"x"},
        {"pasted in a font with the high half", u"", 0, false, 0, nullptr, &highHalf, u"", faceText, u""},
        {"a font with both halves", u"", 0, false, 0, nullptr, &bothHalves, u"x" + face, "", u"x" + face},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> codes = testing::RigCodes();
        codes.insert(codes.end(), c.font->begin(), c.font->end());
        EditRig rig(8, 0, 40000, 20000, codes);
        if (c.font == &device) rig.f->flags &= ~kFieldEmbedFonts;
        rig.Set(c.start);
        rig.f->maxChars = c.maxChars;
        if (c.allowed) rig.f->SetRestrictText(c.allowed);
        rig.f->SetSelection(c.caret, c.caret, true);
        rig.player.Host()->insertMode = c.overwrite ? 0 : 1;
        if (!c.typed.empty()) {
            rig.Type(c.typed);
        } else {
            rig.player.CopyTextToClipboard(c.pasted.c_str(), 8);
            rig.Key(kKeyPaste);
        }
        rig.player.Host()->insertMode = 1;
        EXPECT_EQ(rig.Text(), c.expected);
    }
}

TEST(FieldEditing, HugePasteIsBoundedAndKeepsTheSelectionInRange) {
    EditRig rig(8, 0x0020 | 0x0040);
    std::string text(1000000, 'a');
    for (size_t i = 37; i < text.size(); i += 101) text[i] = ' ';
    rig.player.CopyTextToClipboard(text.c_str(), 8);
    rig.Key(kKeyPaste);
    EXPECT_EQ(rig.f->textLength, 1000000);
    EXPECT_EQ(rig.f->selectionEnd, 1000000);
    rig.Key(kKeyLeft, true, true);
    EXPECT_LE(rig.f->selectionEnd, rig.f->textLength);
}

TEST(FieldEditing, AutoSizeKeepsItsEdge) {
    struct Case {
        int32_t mode;
        bool wrap;
        int32_t xmax;
        Rect expected;
    };
    // "abc" is 600 twips wide; the frame adds 40 twips on each side: 680.
    const Case cases[] = {
        {1, false, 1001, Rect{0, 680, 0, 1080}},
        {2, false, 1001, Rect{160, 840, 0, 1080}},  // centre 500, half 340
        {2, false, 1003, Rect{161, 841, 0, 1080}},  // centre 501
        {3, false, 1001, Rect{321, 1001, 0, 1080}},
        {1, true, 1001, Rect{0, 1001, 0, 1080}},    // wrapping fields keep their width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.wrap);
        EditRig rig(8, static_cast<uint16_t>(0x0008 | (c.wrap ? 0x0040 : 0)), c.xmax, 4000);
        rig.Set(u"abc");
        rig.f->SetAutoSize(c.mode);
        const Rect* r = rig.f->ApplyAutoSize();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->xmin, c.expected.xmin);
        EXPECT_EQ(r->xmax, c.expected.xmax);
        EXPECT_EQ(r->ymin, c.expected.ymin);
        EXPECT_EQ(r->ymax, c.expected.ymax);
        EXPECT_TRUE(rig.f->autoSizeValid);
        rig.Type(u"x");
        EXPECT_TRUE(rig.f->autoSizeValid) << "read-only fields take no typing";
    }
}

// Typing past the right edge of a single-line field scrolls it; an auto-sized one grows to the text
// instead, so no key may scroll it in the meantime (scripts and scroll events would see a jump that the
// next display update takes back).
TEST(FieldEditing, TypingIntoAnAutoSizedFieldNeverScrollsItSideways) {
    for (int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        EditRig rig(8, 0, 1000, 4000);
        rig.f->SetAutoSize(mode);
        ASSERT_NE(rig.f->ApplyAutoSize(), nullptr);
        int32_t widest = 0;
        for (int i = 0; i < 12; ++i) {
            rig.Type(u"x");
            widest = std::max(widest, rig.f->hscroll);
            if (mode != 0) {
                ASSERT_EQ(rig.f->hscroll, 0) << "after key " << i;
            }
        }
        if (mode == 0) {
            EXPECT_GT(widest, 0) << "a field of fixed size scrolls to the caret";
        }
        ASSERT_NE(rig.f->ApplyAutoSize(), nullptr);
        if (mode != 0) {
            EXPECT_EQ(rig.f->hscroll, 0);
        }
    }
}

TEST(FieldEditing, ScrollChangesQueueOneScrollerEventPerDisplayUpdate) {
    EditRig rig(8, 0x0020, 40000, 2080);
    std::u16string text;
    for (int i = 0; i < 10; ++i) text += u"line\n";
    rig.Set(text);
    TextFieldEngine* f = rig.f;
    f->scrollEventPending = false;
    f->NotifyScrollChange();
    f->scrollEventPending = false;  // as a display update leaves it
    auto queued = [&] {
        int n = 0;
        for (ActionBlock* b = rig.player.MainList()->First(); b; b = b->next) ++n;
        return n;
    };
    const int before = queued();
    f->SetScroll(2);
    EXPECT_TRUE(f->NotifyScrollChange());
    f->SetScroll(3);
    EXPECT_TRUE(f->NotifyScrollChange());
    EXPECT_FALSE(f->NotifyScrollChange()) << "nothing changed since";
    EXPECT_EQ(queued() - before, 1);
    f->scrollEventPending = false;
    f->SetScroll(1);
    f->NotifyScrollChange();
    EXPECT_EQ(queued() - before, 2);
}

TEST(FieldEditing, FocusComesBackAfterARebuild) {
    EditRig rig(8, 0x0020, 40000, 2080, RigCodes(), "v");
    std::u16string text;
    for (int i = 0; i < 10; ++i) text += u"line\n";
    rig.Set(text);
    rig.f->UpdateVariable();
    TextFieldEngine* f = rig.f;
    DisplayObject* instance = f->instance;
    rig.player.focusedTextField = instance;
    f->SetSelection(7, 12);
    f->SetScroll(2);
    rig.player.savedTextFocus.Save(&rig.player);
    // As a rebuild leaves it: the field lost its focus, selection and scrolling, and synchronises anew.
    rig.player.focusedTextField = nullptr;
    f->SetSelection(0, 0);
    f->scroll = 0;
    f->SyncVariable();
    EXPECT_EQ(rig.player.focusedTextField, instance);
    EXPECT_EQ(Sel(f), "7,12");
    EXPECT_EQ(f->scroll, 2);
    EXPECT_EQ(rig.player.savedTextFocus.variablePath, nullptr) << "taken back once";
    // A field bound elsewhere takes nothing.
    rig.player.focusedTextField = instance;
    rig.player.savedTextFocus.Save(&rig.player);
    rig.player.focusedTextField = nullptr;
    f->SetVariableName("w");
    EXPECT_EQ(rig.player.focusedTextField, nullptr);
}

}  // namespace
}  // namespace tvx
