// Fields in device fonts measure and wrap by the installed font's own advances and metrics: FreeType,
// opened on the same font file, is the oracle.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "core/MemoryHeap.h"
#include "sys/CodePageConverter.h"
#include "sys/DeviceFonts.h"
#include "text/TextFieldEngine.h"

namespace tvx {
namespace {

// FreeType on a font file at a pixel size, measuring as a device would: hinted whole-pixel advances.
class FreeTypeOracle {
public:
    FreeTypeOracle(const char* family, bool bold, int pixels) {
        DeviceFont* font = DeviceFont::Open(family, bold, false);
        if (!font) return;
        path = font->Path();
        FT_Init_FreeType(&library_);
        if (FT_New_Face(library_, font->Path(), 0, &face_) == 0) FT_Set_Pixel_Sizes(face_, pixels, pixels);
        font->~DeviceFont();
        FreeMemory(font);
    }
    ~FreeTypeOracle() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    bool Ok() const { return face_ != nullptr; }
    int Width(const std::u16string& text) const {
        int total = 0;
        for (char16_t c : text) {
            if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) total += int((face_->glyph->advance.x + 32) >> 6);
        }
        return total;
    }
    int Ascent() const { return int((face_->size->metrics.ascender + 32) >> 6); }
    int Descent() const { return int((-face_->size->metrics.descender + 32) >> 6); }

    std::string path;

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

struct DeviceField {
    std::unique_ptr<TextFieldEngine> engine;

    DeviceField(const char* family, int32_t twips, bool bold, uint32_t flags = 0) {
        FieldCharFormat format;
        format.Set(family, -twips, bold ? uint32_t{kStyleBold} : 0u, 0xFF000000u, 8);
        engine = std::make_unique<TextFieldEngine>(nullptr, format);
        engine->flags = flags;
    }
    void Insert(const std::u16string& text) {
        engine->ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), false);
    }
    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < engine->lineCount; ++i) {
            const TextLine* l = engine->lines[i];
            std::u16string s;
            for (int32_t k = 0; k < l->entryCount; ++k) s += char16_t(l->entries[k].code);
            out.push_back(s);
        }
        return out;
    }
};

TEST(DeviceMeasure, WidthsAndMetricsAreTheInstalledFontsOwn) {
    struct Case {
        const char* family;
        int32_t twips;
        bool bold;
        std::u16string text;
    } cases[] = {
        {"DejaVu Sans", 240, false, u"Hello, World"},
        {"DejaVu Sans", 400, false, u"Waffle iiii MMMM 0123"},
        {"DejaVu Sans", 240, true, u"Bold: quick brown fox"},
        {"DejaVu Sans Mono", 300, false, u"mono spaced"},
    };
    for (const Case& c : cases) {
        FreeTypeOracle oracle(c.family, c.bold, c.twips / 20);
        ASSERT_TRUE(oracle.Ok()) << c.family;
        EXPECT_NE(oracle.path.find("DejaVu"), std::string::npos) << "the installed DejaVu font is chosen: " << oracle.path;
        DeviceField field(c.family, c.twips, c.bold);
        field.Insert(c.text);
        EXPECT_EQ(field.engine->GetTextWidth(), oracle.Width(c.text)) << oracle.path;
        LineMetrics m;
        field.engine->GetLineMetrics(0, &m);
        EXPECT_EQ(m.ascent, oracle.Ascent()) << oracle.path;
        EXPECT_EQ(m.descent, oracle.Descent()) << oracle.path;
        EXPECT_EQ(field.engine->GetTextHeight(), oracle.Ascent() + oracle.Descent());
    }
    // Letter spacing of newer movies adds its device width after every character.
    FreeTypeOracle oracle("DejaVu Sans", false, 12);
    ASSERT_TRUE(oracle.Ok());
    DeviceField spaced("DejaVu Sans", 240, false);
    spaced.engine->currentFormat.SetLetterSpacing(40);
    spaced.Insert(u"spaced");
    EXPECT_EQ(spaced.engine->GetTextWidth(), oracle.Width(u"spaced") + 6 * 2);
}

// Greedy word wrap worked out with FreeType's widths: a word stays on a line while the line up to its
// end fits; spaces after it stay on the line.
std::vector<std::u16string> WrapByOracle(const FreeTypeOracle& oracle, const std::u16string& text, int limit) {
    std::vector<std::u16string> lines;
    std::u16string line;
    size_t i = 0;
    while (i < text.size()) {
        size_t wordEnd = text.find(u' ', i);
        if (wordEnd == std::u16string::npos) wordEnd = text.size();
        size_t spacesEnd = wordEnd;
        while (spacesEnd < text.size() && text[spacesEnd] == u' ') ++spacesEnd;
        std::u16string word = text.substr(i, wordEnd - i);
        int width = oracle.Width(line + word);
        EXPECT_NE(width, limit) << "choose another width: a word exactly fills a line";
        if (!line.empty() && width > limit) {
            lines.push_back(line);
            line.clear();
        }
        line += text.substr(i, spacesEnd - i);
        i = spacesEnd;
    }
    lines.push_back(line);
    return lines;
}

TEST(DeviceMeasure, WrappingFollowsTheFontsAdvances) {
    const std::u16string text = u"The quick brown fox jumps over the lazy dog while Wim waits, mmm";
    for (int32_t pixels : {90, 131, 200}) {
        FreeTypeOracle oracle("DejaVu Sans", false, 12);
        ASSERT_TRUE(oracle.Ok());
        DeviceField field("DejaVu Sans", 240, false, kFieldWordWrap | kFieldMultiline);
        field.engine->view = Rect{0, pixels * 20, 0, 2000};
        field.Insert(text);
        EXPECT_GT(field.engine->lineCount, 1) << pixels;
        EXPECT_EQ(field.Lines(), WrapByOracle(oracle, text, pixels)) << pixels;
    }
}

// Codes of old movies are the system code page's: byte 0x80 of page 1252 is measured as the euro sign,
// as it is drawn, not as the control character U+0080.
TEST(DeviceMeasure, OldMoviesMeasureTheirCodePagesCharacters) {
    SetSystemAnsiCodePage(1252);
    FreeTypeOracle oracle("DejaVu Sans", false, 24);
    ASSERT_TRUE(oracle.Ok());
    ASSERT_NE(oracle.Width(u"\u20AC"), oracle.Width(u"\u0080")) << "choose a character the font draws apart";
    for (int32_t version : {5, 8}) {
        DeviceField field("DejaVu Sans", 480, false);
        field.engine->movieVersion = version;
        field.Insert(version == 5 ? u"\x80\x80" u"ab" : u"\u20AC\u20ACab");
        EXPECT_EQ(field.engine->GetTextWidth(), oracle.Width(u"\u20AC\u20ACab")) << version;
    }
    SetSystemAnsiCodePage(0);
}

// Fonts of one file share its opened face and the advances measured with it: each font still measures at
// its own size and aspect, however their uses interleave, and a face reopened after every font of it was
// closed measures alike.
TEST(DeviceMeasure, FontsOfOneFileKeepTheirOwnSizesOnTheSharedFace) {
    auto close = [](DeviceFont* font) {
        font->~DeviceFont();
        FreeMemory(font);
    };
    DeviceFont* a = DeviceFont::Open("DejaVu Sans", false, false);
    DeviceFont* b = DeviceFont::Open("DejaVu Sans", false, false);
    ASSERT_TRUE(a && b);
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face oracle = nullptr;
    ASSERT_EQ(FT_New_Face(library, a->Path(), 0, &oracle), 0);
    // The last code is one no font has (private use), measured as the face's missing glyph: a code the face
    // lacks but another installed font has would come from that font instead.
    const std::vector<uint32_t> codes = {'W', 'i', 'm', ' ', '0', 0x20AC, 0xE9, 0x10FFFD};
    auto expected = [&](FT_UInt width, FT_UInt height) {
        FT_Set_Pixel_Sizes(oracle, width, height);
        std::vector<int32_t> out;
        for (uint32_t c : codes)
            out.push_back(FT_Load_Char(oracle, c, FT_LOAD_DEFAULT) == 0 ? int32_t((oracle->glyph->advance.x + 32) >> 6) : 0);
        return out;
    };
    auto measured = [&](DeviceFont* font, int32_t height, double aspect) {
        std::vector<int32_t> out(codes.size(), -1);
        EXPECT_TRUE(font->GetAdvances(height, aspect, codes.data(), int32_t(codes.size()), out.data()));
        return out;
    };
    struct Use {
        DeviceFont** font;
        int32_t height;
        double aspect;
        FT_UInt width;
    } uses[] = {{&a, 12, 1.0, 12}, {&b, 30, 1.0, 30}, {&a, 12, 1.0, 12}, {&b, 12, 2.0, 24},
                {&a, 30, 1.0, 30}, {&b, 12, 1.0, 12}, {&a, 12, 2.0, 24}};
    for (int round = 0; round < 2; ++round) {
        for (const Use& use : uses) {
            EXPECT_EQ(measured(*use.font, use.height, use.aspect), expected(use.width, FT_UInt(use.height)))
                << "round " << round << ", height " << use.height << ", aspect " << use.aspect;
            int32_t ascent = 0, descent = 0, average = 0;
            ASSERT_TRUE((*use.font)->GetMetrics(use.height, use.aspect, &ascent, &descent, &average));
            EXPECT_EQ(ascent, int32_t((oracle->size->metrics.ascender + 32) >> 6));
        }
        // Every font of the file closed, then opened again: the face comes back from the kept ones.
        close(a);
        close(b);
        a = DeviceFont::Open("DejaVu Sans", false, false);
        b = DeviceFont::Open("DejaVu Sans", false, false);
        ASSERT_TRUE(a && b);
    }
    close(a);
    close(b);
    FT_Done_Face(oracle);
    FT_Done_FreeType(library);
}

}  // namespace
}  // namespace tvx
