// Which installed face a device-font field draws with: comma-separated face lists, the generic and
// Japanese names, the fallback by the field's script, and the font list offered to scripts.
// fontconfig and FreeType, asked directly, are the oracles.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/MemoryHeap.h"
#include "sys/DeviceFonts.h"
#include "text/TextFieldEngine.h"

namespace tvx {
namespace {

// The file fontconfig itself picks for a pattern such as "DejaVu Serif" or "sans-serif:lang=ja".
std::string FontconfigFile(const char* pattern) {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    std::string file;
    FcChar8* f = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
    if (match) FcPatternDestroy(match);
    return file;
}

TEST(DeviceFace, ListsAndGenericNamesResolveToTheFirstInstalledFace) {
    struct Case {
        const char* list;
        int32_t language;
        const char* family;
        const char* lang;
    } cases[] = {
        {"No Such Face Here, DejaVu Serif", 1, "DejaVu Serif", ""},
        {"DejaVu Sans Mono,DejaVu Serif", 1, "DejaVu Sans Mono", ""},
        {"_SANS, DejaVu Serif", 1, "sans-serif", ""},
        {",, _typewriter", 1, "monospace", ""},
        // Nothing installed: the fallback of the field's script.
        {"No Such Face Here, Nor This", 1, "serif", ""},
        {"No Such Face Here", 2, "sans-serif", "ja"},
        {"No Such Face Here", 3, "serif", "ko"},
        {"No Such Face Here", 4, "sans-serif", "zh-cn"},
        {"No Such Face Here", 5, "sans-serif", "zh-tw"},
        {"No Such Face Here, Nor This", 0, "Nor This", ""},
        {"", 1, "serif", ""},
        // The Japanese generic names in UTF-8 and in Shift-JIS.
        {"_\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", 1, "sans-serif", "ja"},
        {"_\x83\x53\x83\x56\x83\x62\x83\x4E", 1, "sans-serif", "ja"},
        {"_\xE7\xAD\x89\xE5\xB9\x85", 1, "monospace", "ja"},
        {"_\x93\x99\x95\x9D", 1, "monospace", "ja"},
        {"_\xE6\x98\x8E\xE6\x9C\x9D", 1, "serif", "ja"},
        {"_\x96\xBE\x92\xA9", 0, "serif", "ja"},
        // A Shift-JIS trail byte that is an ASCII letter is not folded: ピ instead of シ is no generic name.
        {"_\x83\x53\x83\x76\x83\x62\x83\x4E", 1, "serif", ""},
    };
    for (const Case& c : cases) {
        const DeviceFaceChoice choice = ChooseDeviceFace(c.list, c.language);
        EXPECT_STREQ(choice.family, c.family) << c.list << " / " << c.language;
        EXPECT_STREQ(choice.language, c.lang) << c.list << " / " << c.language;
    }
    // A name longer than 31 characters is tried cut to its first 31 (kept as the last name tried).
    EXPECT_STREQ(ChooseDeviceFace("DejaVu Sans Mono Extra Words Here And More", 0).family,
                 "DejaVu Sans Mono Extra Words He");
}

TEST(DeviceFace, JapaneseNamesOpenTheFaceFontconfigPrefersForJapanese) {
    const char* language = nullptr;
    const char* family = MapDeviceFontName("_\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", &language);
    ASSERT_STREQ(language, "ja");
    DeviceFont* font = DeviceFont::Open(family, false, false, language);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(std::string(font->Path()), FontconfigFile("sans-serif:lang=ja"));
    font->~DeviceFont();
    FreeMemory(font);
}

int32_t FieldWidth(const char* faces, int32_t twips, int32_t version, const std::u16string& text, int32_t* height) {
    FieldCharFormat format;
    format.Set(faces, -twips, 0, 0xFF000000u, version);
    TextFieldEngine engine(nullptr, format);
    engine.movieVersion = version;
    engine.ReplaceSelection(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), false);
    *height = engine.GetTextHeight();
    return engine.GetTextWidth();
}

TEST(DeviceFace, AFieldMeasuresWithTheFirstInstalledFaceOfItsList) {
    // FreeType's hinted advances on the file fontconfig picks for the second name.
    const std::string file = FontconfigFile("DejaVu Sans Mono");
    ASSERT_FALSE(file.empty());
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 16, 16);
    const std::u16string text = u"iiiWWW";
    int32_t expected = 0;
    for (char16_t c : text) {
        ASSERT_EQ(FT_Load_Char(face, c, FT_LOAD_DEFAULT), 0);
        expected += int32_t((face->glyph->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    int32_t height = 0;
    EXPECT_EQ(FieldWidth("No Such Face Here, DejaVu Sans Mono", 320, 8, text, &height), expected);
}

TEST(DeviceFace, Version8KeepsTextBelowOnePixelAtOnePixel) {
    // 5 twips is a quarter pixel: newer movies still give it a font one pixel high, older ones none.
    int32_t height8 = 0, height7 = 0;
    FieldWidth("DejaVu Sans", 5, 8, u"WWWW", &height8);
    FieldWidth("DejaVu Sans", 5, 7, u"WWWW", &height7);
    EXPECT_GT(height8, 0);
    EXPECT_EQ(height7, 0);
}

TEST(DeviceFace, TheFontListHoldsOutlineFamiliesOnly) {
    std::vector<std::string> names;
    const int32_t count = EnumerateDeviceFonts(
        [](const char* family, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(family); },
        &names);
    ASSERT_EQ(count, int32_t(names.size()));
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
    for (const std::string& name : names) {
        EXPECT_NE(name[0], '@') << name;
        // fontconfig has a scalable font of every family offered.
        FcPattern* p = FcPatternCreate();
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddBool(p, FC_OUTLINE, FcTrue);
        FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
        FcFontSet* set = FcFontList(nullptr, p, os);
        EXPECT_TRUE(set && set->nfont > 0) << name;
        if (set) FcFontSetDestroy(set);
        FcObjectSetDestroy(os);
        FcPatternDestroy(p);
    }
}


TEST(DeviceFace, StaticTextRequestsTakeTheFirstInstalledFaceOfTheirList) {
    struct Case {
        const char* list;
        uint8_t flags;
        bool installed;
        const char* family;
        const char* lang;
    } cases[] = {
        {"No Such Face Here, DejaVu Serif", 0x10, true, "DejaVu Serif", ""},
        {"DejaVu Sans Mono,DejaVu Serif", 0x10, true, "DejaVu Sans Mono", ""},
        {"_serif", 0x10, true, "serif", ""},
        {"No Such Face Here, Nor This", 0x10, false, "Nor This", ""},
        // The Japanese character set of the flags asks for a Japanese face.
        {"No Such Face Here", 0x20, false, "No Such Face Here", "ja"},
        {"_\x83\x53\x83\x56\x83\x62\x83\x4E", 0x20, true, "sans-serif", "ja"},
    };
    for (const Case& c : cases) {
        DeviceFontRequest request;
        EXPECT_EQ(request.Build(24, c.list, int32_t(std::strlen(c.list)), c.flags, true), c.installed) << c.list;
        EXPECT_STREQ(request.face.family, c.family) << c.list;
        EXPECT_STREQ(request.face.language, c.lang) << c.list;
        // Without the check the request is always usable.
        EXPECT_TRUE(request.Build(24, c.list, int32_t(std::strlen(c.list)), c.flags, false)) << c.list;
    }
}

TEST(DeviceFace, SubPixelSmoothingFollowsFontconfigsOrder) {
    // A configuration of the test's own over the system's: the order and smoothing it assigns.
    struct Case {
        const char* rgba;
        const char* antialias;
        bool lcd;
    } cases[] = {
        {"rgb", "true", true}, {"bgr", "true", true}, {"vrgb", "true", true}, {"vbgr", "true", true},
        {"none", "true", false}, {"unknown", "true", false}, {"rgb", "false", false},
    };
    const std::string path = ::testing::TempDir() + "/subpixel-" + std::to_string(getpid()) + ".conf";
    for (const Case& c : cases) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                     "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                     "<match target=\"font\"><edit name=\"rgba\" mode=\"assign\"><const>%s</const></edit>"
                     "<edit name=\"antialias\" mode=\"assign\"><bool>%s</bool></edit></match>\n"
                     "</fontconfig>\n",
                     c.rgba, c.antialias);
        std::fclose(f);
        EXPECT_EQ(IsClearTypeEnabled(path.c_str()), c.lcd) << c.rgba << " " << c.antialias;
    }
    std::remove(path.c_str());
}

bool HasContours(const char* file, uint32_t code) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool contours = false;
    if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file, 0, &face) == 0) {
        FT_Set_Pixel_Sizes(face, 40, 40);
        contours = FT_Load_Char(face, code, FT_LOAD_NO_HINTING) == 0 && face->glyph->outline.n_contours > 0;
        FT_Done_Face(face);
    }
    if (library) FT_Done_FreeType(library);
    return contours;
}

TEST(DeviceFace, CharactersTheFaceLacksComeFromFontconfigsFallbackList) {
    // fontconfig's sorted list for the face, asked directly: the first code of a few ranges that the
    // face itself lacks and a later font of the list has, with that font's file.
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
    FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcFontSet* sorted = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
    FcPatternDestroy(p);
    ASSERT_TRUE(sorted && sorted->nfont > 1);
    FcCharSet* own = nullptr;
    ASSERT_EQ(FcPatternGetCharSet(sorted->fonts[0], FC_CHARSET, 0, &own), FcResultMatch);
    uint32_t missing = 0;
    std::string file;
    for (uint32_t code = 0x2000; code < 0x30000 && !missing; ++code) {
        if (FcCharSetHasChar(own, code)) continue;
        for (int i = 1; i < sorted->nfont; ++i) {
            FcCharSet* cs = nullptr;
            FcChar8* f = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && FcCharSetHasChar(cs, code) &&
                FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &f) == FcResultMatch) {
                // Only a visible glyph shows where it was drawn from.
                if (HasContours(reinterpret_cast<const char*>(f), code)) {
                    missing = code;
                    file = reinterpret_cast<const char*>(f);
                }
                break;
            }
        }
    }
    FcFontSetDestroy(sorted);
    ASSERT_NE(missing, 0u) << "the installed fonts give no code to borrow";

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 40, 40);
    ASSERT_EQ(FT_Load_Char(face, missing, FT_LOAD_DEFAULT), 0);
    const int32_t expected = int32_t((face->glyph->advance.x + 32) >> 6);
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    auto borrows = [&](DeviceFont* font) {
        for (int round = 0; round < 2; ++round) {
            int32_t advance = -1;
            ASSERT_TRUE(font->GetAdvances(40, 1.0, &missing, 1, &advance));
            EXPECT_EQ(advance, expected) << std::hex << missing << " from " << file;
            // Drawn from the borrowed face too: its glyph leaves coverage.
            std::vector<uint8_t> pixels(64 * 64 * 4, 0);
            DevicePixels target{pixels.data(), 64 * 4, 64, 64};
            font->DrawRun(target, 4, 48, 40, 1.0, 0x000000, &missing, 1, &advance);
            EXPECT_NE(std::count(pixels.begin(), pixels.end(), uint8_t(0)), int64_t(pixels.size()));
            font->ReleaseLinkedFaces();  // found again after a drop
        }
    };
    auto close = [](DeviceFont* font) {
        font->~DeviceFont();
        FreeMemory(font);
    };
    // Fonts of one family share the sorted list: one closing leaves it whole for the other, and a font
    // opened after both closed finds the same face.
    DeviceFont* first = DeviceFont::Open("DejaVu Sans Mono", false, false);
    DeviceFont* second = DeviceFont::Open("DejaVu Sans Mono", false, false);
    ASSERT_TRUE(first && second);
    borrows(first);
    borrows(second);
    close(first);
    borrows(second);
    close(second);
    DeviceFont* third = DeviceFont::Open("DejaVu Sans Mono", false, false);
    ASSERT_NE(third, nullptr);
    borrows(third);
    close(third);
}

}  // namespace
}  // namespace tvx
