// Markup given to an HTML field of a placed edit text, as htmlText gives it: read into the field, laid out,
// drawn, and written back. The field's lines must account for every character, and in a multiline field of
// version 8 without images, white-space condensing or a style sheet, what the writer gives must read back to
// the same text (line ends of either kind alike: a CR is written as a paragraph end; and the last
// paragraph, closed in the markup, gains its line end).
//
// Input: byte 0 picks the movie version (bits 0-1: 6, 7, 8, 8), multiline (bit 2), condenseWhite (bit 3)
// and a style sheet (bit 4: styles for p, .k, hide (display none), em (inline), A:link and A:hover); the rest
// is the markup.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // designated initialisers name only some fields

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "KeptPlayer.h"
#include "MovieBuilder.h"
#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"
#include "text/TextFormatRecord.h"

namespace {

constexpr int kSize = 64;
constexpr int kInputsPerPlayer = 1000;

class Player : public tvx::CorePlayer {
public:
    void GetViewRect(tvx::Rect* out) override { *out = tvx::Rect{0, kSize, 0, kSize}; }
};

// The field's text, line ends of both kinds as CR, without a closing one (the writer closes every
// paragraph, so a text read back always ends with one).
std::u16string PlainCodes(tvx::TextFieldEngine* engine) {
    int32_t length = 0;
    uint16_t* codes = engine->GetPlainText(&length);
    std::u16string s(reinterpret_cast<const char16_t*>(codes), codes ? size_t(length) : 0);
    tvx::FreeMemory(codes);
    if (!s.empty() && s.back() == u'\r') s.pop_back();
    return s;
}

// A sheet made natively, its objects held in values the caller clears; each style a TextFormat.
tvx::ScriptObject* MakeSheet(tvx::CorePlayer* player, std::vector<tvx::ScriptValue>* held) {
    held->resize(8);
    auto make = [&](size_t i) {
        (*held)[i].ReplaceWithNewObject(player);
        return (*held)[i].GetObjectPointer();
    };
    tvx::ScriptObject* sheet = make(0);
    tvx::ScriptObject* styles = make(1);
    if (!sheet || !styles) return nullptr;
    sheet->nativeKind = 23;
    sheet->SetMemberByName("_styles", (*held)[1], 0);
    const char* const names[] = {"p", ".k", "hide", "em", "A:link", "A:hover"};
    tvx::TextFormatRecord* records[6];
    for (size_t i = 0; i < 6; ++i) {
        tvx::ScriptObject* style = make(i + 2);
        records[i] = tvx::TextFormatRecord::Create(player);
        if (!style || !records[i]) return nullptr;
        tvx::AttachTextFormatRecord(style, records[i]);
        styles->SetMemberByName(names[i], (*held)[i + 2], 0);
    }
    using R = tvx::TextFormatRecord;
    records[0]->color = 0xFF0000;
    records[0]->leftMargin = 3;
    records[0]->mask |= R::kColor | R::kLeftMargin;
    records[1]->bold = 1;
    records[1]->mask |= R::kBold;
    records[2]->display = 2;
    records[3]->display = 1;
    records[4]->underline = 1;
    records[4]->mask |= R::kUnderline;
    records[5]->size = 30;
    records[5]->mask |= R::kSize;
    return sheet;
}

std::string TakeText(char* text) {
    std::string s = text ? text : "";
    tvx::FreeMemory(text);
    return s;
}

// The movie depends on the version and multiline only: each of the six is built once.
const std::vector<uint8_t>& MovieFor(uint8_t version, bool multiline) {
    static std::vector<uint8_t> movies[3][2];
    std::vector<uint8_t>& bytes = movies[version - 6][multiline];
    if (!bytes.empty()) return bytes;
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(version).SetStageSize(kSize, kSize);
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    movie.AddTag(48, FontBody(FixedAdvanceFont(1, "Mono", codes, 100, 800, 200, 48)));
    EditTextFields field;
    field.id = 2;
    field.bounds = RectDesc{0, 1200, 0, 1200};
    field.flags = uint16_t(0x0001 | 0x0100 | 0x0200 | 0x0040 | (multiline ? 0x0020 : 0));
    field.fontId = 1;
    movie.AddTag(tvx::kTagEditText, EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 2, .name = "t"});
    movie.ShowFrame();
    bytes = movie.Build();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 16)) return 0;
    const uint8_t version = uint8_t(6 + ((data[0] & 3) > 2 ? 2 : (data[0] & 3)));
    const bool multiline = data[0] & 4;
    std::string markup(reinterpret_cast<const char*>(data + 1), size - 1);
    markup = markup.c_str();  // the field takes text up to its first NUL

    const std::vector<uint8_t>& bytes = MovieFor(version, multiline);
    bool reused = false;
    Player& player = fuzzing::KeptPlayerWithMovie<Player>(kInputsPerPlayer, version * 2 + multiline, bytes, &reused);
    // The movie of the previous input stays; its field gets a new instance, as when it was first placed.
    if (reused) fuzzing::ReplaceInstance(player, 1);
    tvx::OffscreenBuffer target(nullptr, kSize, kSize, tvx::SurfaceFormat::Argb32, nullptr, 0);
    tvx::RenderMovieFrame(&player, 0, &target, 1);
    tvx::DisplayObject* root = player.rootLevel->owner;
    tvx::DisplayObject* instance = root ? root->firstChild : nullptr;
    tvx::TextFieldEngine* engine = instance && instance->props ? instance->props->textField : nullptr;
    FUZZ_CHECK(engine != nullptr);
    engine->condenseWhite = data[0] & 8;
    std::vector<tvx::ScriptValue> held;
    const bool styled = data[0] & 16;
    if (styled) engine->SetStyleSheet(MakeSheet(&player, &held));
    engine->SetText(markup.c_str(), true);
    int32_t counted = 0;
    for (int32_t i = 0; i < engine->lineCount; ++i) counted += engine->lines[i]->entryCount;
    FUZZ_CHECK(counted == engine->textLength);
    FUZZ_CHECK(!engine->deferLayout);
    tvx::RenderMovieFrame(&player, -1, &target, 1);
    std::string html = TakeText(engine->GetText());
    TakeText(engine->GetPlainText(0, engine->textLength, nullptr));
    if (styled) {
        FUZZ_CHECK(html == markup);
    } else if (multiline && version == 8 && !engine->condenseWhite && !engine->images &&
               PlainCodes(engine).find(u'\0') == std::u16string::npos) {
        // Markup is text up to its first NUL, so a NUL the field holds (C0 80, an overlong form, reads as
        // one) cannot come back through it; such fields are left out of the round trip.
        std::u16string text = PlainCodes(engine);
        engine->SetText("", true);
        engine->SetText(html.c_str(), true);
        FUZZ_CHECK(PlainCodes(engine) == text);
    }
    engine->SetStyleSheet(nullptr);
    for (tvx::ScriptValue& v : held) v.Clear();
    fuzzing::ReleaseTarget(player);
    return 0;
}
