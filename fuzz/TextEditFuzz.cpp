// One input field of a placed edit text driven as a person and a script would: key records (characters
// and the field's key codes with Shift and Control), mouse presses, moves and releases, and property
// writes (maxChars, restrict, scroll, hscroll, word wrap, multiline, password, read-only, insert mode),
// with a drawing now and then. After every step the selection lies in [0, length], the lines hold every
// character, and the scroll positions stay in their ranges.
//
// Input: byte 0 picks the movie version (bits 0-1: 5, 6, 7, 8) and the starting flags (bits 2-4: word
// wrap, multiline, embedded outlines); then records of three bytes: an operation byte and two argument
// bytes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers name only some fields

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "KeptPlayer.h"
#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/KeyEvent.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "text/TextFieldEngine.h"

namespace {

constexpr int kSize = 64;
constexpr int kInputsPerPlayer = 1000;

class Player : public tvx::CorePlayer {
public:
    bool shift = false;
    void GetViewRect(tvx::Rect* out) override { *out = tvx::Rect{0, kSize, 0, kSize}; }
    bool IsWindowFocused() override { return true; }
    bool IsShiftHeld() override { return shift; }
};

void CheckInvariants(tvx::TextFieldEngine* f) {
    FUZZ_CHECK(f->selectionBegin >= 0 && f->selectionBegin <= f->textLength);
    FUZZ_CHECK(f->selectionEnd >= 0 && f->selectionEnd <= f->textLength);
    int32_t counted = 0;
    for (int32_t i = 0; i < f->lineCount; ++i) counted += f->lines[i]->entryCount;
    FUZZ_CHECK(counted == f->textLength);
    FUZZ_CHECK(f->scroll >= 0 && f->hscroll >= 0);
    FUZZ_CHECK(f->maxChars == 0 || f->textLength <= 0xFFFF);
}

// The movie of an input depends on its first byte's low five bits only: each is built once.
const std::vector<uint8_t>& MovieFor(uint8_t options) {
    static std::vector<uint8_t> movies[32];
    std::vector<uint8_t>& bytes = movies[options & 31];
    if (!bytes.empty()) return bytes;
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(uint8_t(5 + (options & 3))).SetStageSize(kSize, kSize);
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) {
        if (c != 'q' && c != 'Q') codes.push_back(c);  // one letter without a glyph in either case
    }
    movie.AddTag(48, FontBody(FixedAdvanceFont(1, "Mono", codes, 100, 800, 200, 48)));
    EditTextFields field;
    field.id = 2;
    field.bounds = RectDesc{0, 1200, 0, 600};
    field.flags = uint16_t(0x0001 | ((options & 4) ? 0x0040 : 0) | ((options & 8) ? 0x0020 : 0) |
                           ((options & 16) ? 0x0100 : 0));
    field.fontId = 1;
    movie.AddTag(tvx::kTagEditText, EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 2, .name = "t"});
    movie.ShowFrame();
    bytes = movie.Build();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 14)) return 0;
    const std::vector<uint8_t>& bytes = MovieFor(data[0]);
    bool reused = false;
    Player& player = fuzzing::KeptPlayerWithMovie<Player>(kInputsPerPlayer, data[0] & 31, bytes, &reused);
    player.shift = false;
    // The movie of the previous input stays; its field gets a new instance, as when it was first placed.
    if (reused) fuzzing::ReplaceInstance(player, 1);
    tvx::OffscreenBuffer target(nullptr, kSize, kSize, tvx::SurfaceFormat::Argb32, nullptr, 0);
    tvx::RenderMovieFrame(&player, 0, &target, 1);
    tvx::DisplayObject* instance = player.rootLevel->owner ? player.rootLevel->owner->firstChild : nullptr;
    tvx::TextFieldEngine* f = instance ? instance->props->textField : nullptr;
    FUZZ_CHECK(f != nullptr);
    player.focusedTextField = instance;
    tvx::PlatformContext* host = player.Host();
    const int32_t savedInsertMode = host ? host->insertMode : 1;
    static const char* const kRestricts[] = {"a-z", "A-Z0-9", "^a-c", "\\-x", "", "a-"};
    for (size_t at = 1; at + 3 <= size; at += 3) {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2];
        player.shift = op & 0x80;
        switch (op & 0x0F) {
            case 0:
            case 1:
            case 2:  // a typed character, mostly printable
                f->HandleKey(tvx::KeyEventFromMovieCode(op & 1 ? uint32_t(a) << 8 | b : uint32_t(32 + a % 95), false));
                break;
            case 3:  // a key code of the field, Shift and Control from the argument
                f->HandleKey(tvx::KeyEventFromMovieCode(a % 33, true, b & 1, b & 2));
                break;
            case 4:
            case 5:
            case 6: {  // press, move, release at a point of the window
                const int events[] = {0, 1, 2};
                f->HandleMouse(int32_t(a % (kSize + 16)) - 8, int32_t(b % (kSize + 16)) - 8, events[(op & 0x0F) - 4]);
                break;
            }
            case 7:
                f->maxChars = uint16_t(a % 12);
                break;
            case 8:
                if (a & 1) {
                    f->ClearRestrict();
                } else {
                    f->SetRestrictText(kRestricts[b % 6]);
                }
                break;
            case 9:
                f->SetScroll(int32_t(int8_t(a)));
                f->SetHScroll(int32_t(int8_t(b)) * 37);
                f->NotifyScrollChange();
                break;
            case 10: {
                const uint32_t flags[] = {tvx::kFieldWordWrap, tvx::kFieldMultiline, tvx::kFieldPassword,
                                          tvx::kFieldReadOnly, tvx::kFieldNoSelect};
                f->SetFlag(flags[a % 5], b & 1);
                break;
            }
            case 11: {  // a script's replaceSel or replaceText of a few characters
                const char text[] = {char(32 + a % 95), char(b & 1 ? '\r' : 'x'), char(32 + b % 95), 0};
                if (b & 2) f->SetSelection(a % 8, b % 8, true);
                f->InsertText(text, int32_t(b % 4), false);
                break;
            }
            case 12:
                if (host) host->insertMode = a & 1;
                break;
            case 13:
                f->AutoScrollWhileSelecting();
                f->SetAutoSize(a % 4);
                f->ApplyAutoSize();
                break;
            case 14:
                tvx::RenderMovieFrame(&player, -1, &target, 1);
                break;
            default:
                f->SetSelection(int32_t(int8_t(a)) * 3, int32_t(int8_t(b)) * 3, b & 1);
                break;
        }
        CheckInvariants(f);
    }
    if (host) host->insertMode = savedInsertMode;
    tvx::RenderMovieFrame(&player, -1, &target, 1);
    CheckInvariants(f);
    fuzzing::ReleaseTarget(player);
    return 0;
}
