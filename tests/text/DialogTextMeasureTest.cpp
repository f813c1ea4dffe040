// The dialogs' text measure: widths of the 12-pixel sans-serif face FreeType reads from the file
// fontconfig picks, and the ellipsis fitting that relies on them.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <string>

#include "core/MemoryHeap.h"
#include "text/DialogTextMeasure.h"

namespace tvx {
namespace {

// Checks DialogTextMeasure against widths worked out separately. The oracle's constructor has
// fontconfig match a regular upright face and opens it in FreeType, and Width adds up that face's
// advances. The first test demands equal widths for each string; the second takes its limit from
// the measure itself, so it needs no oracle. Ok must hold before Width is called, since Width uses
// the face unchecked.
class SansOracle {
public:
    SansOracle() {
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, p, &result);
        FcPatternDestroy(p);
        FcChar8* file = nullptr;
        int index = 0;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // A collection file holds several faces, so the matched index is passed on; it stays 0
            // if the pattern has none.
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            if (FT_Init_FreeType(&library_) == 0 &&
                FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &face_) == 0)
                FT_Set_Pixel_Sizes(face_, 12, 12);
        }
        // The file name points into the match, which must therefore outlive FT_New_Face.
        if (match) FcPatternDestroy(match);
    }
    ~SansOracle() {
        // The face goes first: closing the library also frees its faces and would leave this
        // pointer dangling.
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    bool Ok() const { return face_ != nullptr; }
    int32_t Width(const std::u32string& text) const {
        int32_t total = 0;
        for (char32_t c : text) {
            // Advances are in 64ths of a pixel and are rounded one by one before adding: 480 (7.5
            // pixels) gives 512 >> 6 = 8.
            if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0) total += int32_t((face_->glyph->advance.x + 32) >> 6);
        }
        return total;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

TEST(DialogTextMeasure, WidthsAreThoseOfTwelvePixelSans) {
    SansOracle oracle;
    ASSERT_TRUE(oracle.Ok());
    DialogTextMeasure measure;
    struct Case {
        const char* utf8;
        std::u32string codes;
    } cases[] = {
        {"www.example.com", U"www.example.com"},
        {"M\xC3\xBCller \xE2\x82\xAC", U"M\u00FCller \u20AC"},
        // A stray continuation byte and a cut sequence each count as one replacement character.
        {"a\x80" "b\xE2\x82", U"a\uFFFDb\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(measure.TextWidth(c.utf8), oracle.Width(c.codes)) << c.utf8;
    EXPECT_EQ(measure.TextWidth(""), 0);
    EXPECT_GT(measure.AverageCharWidth(), 1);
    EXPECT_LT(measure.AverageCharWidth(), 12);
}

TEST(DialogTextMeasure, EllipsisFitsTheMeasuredWidth) {
    DialogTextMeasure measure;
    const char* domain = "a.very.long.sub.domain.name.of.some.kind.example.com";
    const int32_t whole = measure.TextWidth(domain);
    // Half the full width forces the name to be shortened.
    const int32_t limit = whole / 2;
    char* fitted = FitTextWithEllipsis(&measure, domain, '.', limit, 1);
    ASSERT_NE(fitted, nullptr);
    const std::string text(fitted);
    FreeMemory(fitted);
    EXPECT_LE(measure.TextWidth(text.c_str()), limit - 5) << text;
    // Searching backwards from position 0 matches only a leading ellipsis: the front is cut and
    // the domain's end kept.
    EXPECT_EQ(text.rfind("...", 0), 0u) << text;
    EXPECT_NE(text.find("example.com"), std::string::npos) << text;
}

}  // namespace
}  // namespace tvx
