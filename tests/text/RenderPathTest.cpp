// The drawing path a field takes, and the width estimate of line breaking on the advanced path.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FieldRig.h"
#include "player/DisplayObject.h"

namespace tvx {
namespace {

using builder::MatrixDesc;
using builder::PlaceDesc;

struct PathCase {
    const char* what;
    int version;
    bool embedded;
    std::optional<uint8_t> settingsFlags;  // the settings tag's flag byte
    bool rotatedParent;
    bool advanced;
};

bool PlacedFieldIsAdvanced(const PathCase& c) {
    builder::MovieBuilder movie;
    movie.SetVersion(static_cast<uint8_t>(c.version));
    movie.AddTag(48,
                 builder::FontBody(builder::FixedAdvanceFont(1, "Mono", testing::RigCodes(), 100, 800, 200)));
    builder::EditTextFields field;
    field.id = 2;
    field.bounds = builder::RectDesc{0, 4000, 0, 4000};
    field.flags = static_cast<uint16_t>(0x0001 | 0x0008 | (c.embedded ? 0x0100 : 0));
    field.fontId = 1;
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
    if (c.settingsFlags) {
        movie.AddTag(kTagTextRenderSettings,
                     builder::TagWriter().U16(2).U8(*c.settingsFlags).U32(0).U32(0).Data());
    }
    builder::MovieBuilder sprite;
    builder::AddPlace(sprite, PlaceDesc{.depth = 1, .character = 2});
    sprite.ShowFrame();
    builder::AddSprite(movie, 10, sprite);
    MatrixDesc m;
    if (c.rotatedParent) {
        m.hasRotate = true;
        m.rotateSkew0 = 0x8000;
        m.rotateSkew1 = -0x8000;
    }
    builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = 10, .matrix = m});
    movie.ShowFrame();
    testing::Stage stage;
    stage.Load(movie.Build());
    DisplayObject* clip = stage.ChildAt(1);
    DisplayObject* instance = clip ? stage.ChildAt(1, clip) : nullptr;
    TextFieldEngine* engine = instance ? instance->props->textField : nullptr;
    EXPECT_NE(engine, nullptr) << c.what;
    return engine && engine->advancedText;
}

TEST(RenderPath, AdvancedGlyphsNeedEmbeddedFontsOfVersion8AndAPlainTransform) {
    const PathCase cases[] = {
        {"embedded, version 8, no settings: normal", 8, true, std::nullopt, false, false},
        {"renderer bits 3 in version 8: advanced", 8, true, uint8_t{0xC8}, false, true},
        {"renderer bits 3 in version 7: normal", 7, true, uint8_t{0xC8}, false, false},
        {"device fonts never", 8, false, std::nullopt, false, false},
        {"the settings tag asks for normal", 8, true, uint8_t{0x08}, false, false},
        {"the settings tag asks for advanced", 8, true, uint8_t{0x48}, false, true},
        {"a rotated parent", 8, true, uint8_t{0x48}, true, false},
    };
    for (const PathCase& c : cases) EXPECT_EQ(PlacedFieldIsAdvanced(c), c.advanced) << c.what;
}

TEST(RenderPath, TheWidthEstimateOnlySeedsTheSearch) {
    // The same text broken with and without the estimate of grid-fitted advanced text gives the same lines.
    const std::u16string texts[] = {
        u"ab cd ef gh ij kl mn op qr st uv wx yz",
        u"abcdefghijklmnopqrstuvwxyz abc",
        u"a bb ccc dddd eeeee ffffff ggggggg hhhhhhhh",
        u"x-y-z-w a\u4E00\u4E8C\u4E09\u4E00\u4E8C b",
    };
    for (int32_t width : {250, 650, 695, 1000, 2450}) {
        for (const std::u16string& text : texts) {
            testing::FieldRig plain(8, width, 0x0040 | 0x0020);
            testing::FieldRig estimating(8, width, 0x0040 | 0x0020);
            estimating.engine->advancedText = true;
            plain.Insert(text);
            estimating.Insert(text);
            // Broken again without an average width, so that the first guess overflows and is refined.
            for (testing::FieldRig* rig : {&plain, &estimating}) {
                for (int32_t i = 0; i < rig->engine->lineCount; ++i) i = rig->engine->BreakLine(i, 0);
            }
            EXPECT_EQ(estimating.Lines(), plain.Lines()) << width;
        }
    }
}

}  // namespace
}  // namespace tvx
