// The drawing path a field takes, and the width estimate of line breaking on the advanced path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Outline fields lay out in twips; a stage-scaled one measures through the stage's matrix alone (its
// own matrix does not count), a device-font field through its own matrix.
TEST(RenderPath, StageScaledOutlineFieldsMeasureThroughTheStageMatrix) {
    for (const bool embedded : {true, false}) {
        SCOPED_TRACE(embedded);
        builder::MovieBuilder movie;
        movie.SetVersion(8);
        movie.AddTag(48, builder::FontBody(builder::FixedAdvanceFont(1, "Mono", testing::RigCodes(), 100, 800, 200)));
        builder::EditTextFields field;
        field.id = 2;
        field.bounds = builder::RectDesc{0, 4000, 0, 4000};
        field.flags = static_cast<uint16_t>(0x0001 | 0x0008 | (embedded ? 0x0100 : 0));
        field.fontId = 1;
        movie.AddTag(kTagEditText, builder::EditTextBody(field));
        builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = 2});
        movie.ShowFrame();
        testing::Stage stage;
        stage.Load(movie.Build());
        DisplayObject* instance = stage.ChildAt(1);
        ASSERT_NE(instance, nullptr);
        TextFieldEngine* engine = instance->props->textField;
        ASSERT_NE(engine, nullptr);
        engine->floatScale = true;
        engine->matrix.SetScaleFloat(0.25f, 0.5f);  // the field's own: twips to pixels, magnified 5 and 10 times
        stage.display.stageMatrix.SetScaleFloat(0.1f, 0.125f);  // the stage shown at 2 and 2.5 times
        const int32_t across = engine->ToDeviceUnits(400, false), down = engine->ToDeviceUnits(400, true);
        if (embedded) {
            EXPECT_EQ(across, 400);
            EXPECT_EQ(down, 400);
            engine->stageScaled = true;
            EXPECT_EQ(engine->ToDeviceUnits(400, false), 40);
            EXPECT_EQ(engine->ToDeviceUnits(400, true), 50);
            EXPECT_EQ(engine->ToDeviceUnits(-36, true), -4);  // -4.5 rounds to even
        } else {
            EXPECT_EQ(across, 100);
            EXPECT_EQ(down, 200);
        }
    }
}

// The advanced path holds lines up to 5120 device pixels: a line's height in twips times the field's
// vertical scale (twips to pixels), over the lines from the first visible one.
TEST(RenderPath, LargestVisibleLineHeightIsInDevicePixels) {
    testing::FieldRig rig(8, 4000, 0x0040 | 0x0020, 48, 2048);
    rig.Insert(u"one\rtwo\rthree");
    ASSERT_EQ(rig.engine->lineCount, 3);
    LineMetrics first;
    rig.engine->GetLineMetrics(0, &first);
    ASSERT_GT(first.height, 0);
    const struct {
        float scale;  // pixels per twip
        int32_t scroll;
    } cases[] = {{0.05f, 0}, {0.5f, 0}, {4.0f, 1}, {-0.25f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        rig.engine->floatScale = true;
        rig.engine->matrix.SetScaleFloat(std::fabs(c.scale), c.scale);
        rig.engine->scroll = c.scroll;
        rig.engine->lineHeightCache = -1;
        int32_t largest = 0;
        for (int32_t i = c.scroll; i < 3; ++i) {
            LineMetrics m;
            rig.engine->GetLineMetrics(i, &m);
            largest = std::max(largest, int32_t(m.height * std::fabs(double(c.scale))));
        }
        EXPECT_EQ(rig.engine->LargestVisibleLineHeight(), largest);
        EXPECT_NEAR(largest, first.height * std::fabs(c.scale), 1.0);
    }
}

}  // namespace
}  // namespace tvx
