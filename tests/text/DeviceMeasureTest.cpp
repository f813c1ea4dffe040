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

}  // namespace
}  // namespace tvx
