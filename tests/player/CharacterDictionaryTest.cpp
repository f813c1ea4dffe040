// The dictionary and the definition tags that fill it.
#include <gtest/gtest.h>

#include "TimelineFixture.h"
#include "bitmap/JpegDecoder.h"
#include "player/CharacterDictionary.h"
#include "player/TagTable.h"

namespace tvx {
namespace {

using builder::AddShape;
using builder::MovieBuilder;
using builder::RectDesc;
using builder::TagWriter;
using testing::Stage;

// Ids 5 and 133 differ by 128 and share a bucket, so the test can check that finding and freeing
// one leaves the other alone. Create answers null for an id already defined, even when an alias
// holds it, so a caller has to expect null.
TEST(CharacterDictionary, BucketsDuplicatesAliasesAndFree) {
    CorePlayer player;
    MovieStream movie(&player);
    CharacterDictionary& dict = movie.dictionary;
    CharacterRecord* a = dict.Create(5);
    CharacterRecord* b = dict.Create(133);  // the same bucket as 5
    ASSERT_TRUE(a && b);
    EXPECT_EQ(dict.Find(5), a);
    EXPECT_EQ(dict.Find(133), b);
    EXPECT_EQ(a->ownerMovie, &movie);
    EXPECT_TRUE(a->bounds.IsEmpty() && a->edgeBounds.IsEmpty());

    CharacterRecord* seven = dict.Create(7);
    EXPECT_EQ(dict.Create(7), nullptr) << "a second definition is ignored";
    EXPECT_EQ(dict.Find(7), seven);

    // An import of an import resolves to the final record; an alias of nothing finds nothing.
    CharacterRecord* alias1 = dict.Create(20);
    alias1->kind = kCharImportAlias;
    alias1->definition = seven;
    CharacterRecord* alias2 = dict.Create(21);
    alias2->kind = kCharImportAlias;
    // Makes the chain 21 to 20 to 7, so Find(21) has to follow two links before it reaches a
    // record that is not an alias.
    alias2->definition = alias1;
    EXPECT_EQ(dict.Find(21), seven);
    CharacterRecord* dangling = dict.Create(22);
    dangling->kind = kCharImportAlias;
    EXPECT_EQ(dict.Find(22), nullptr);
    EXPECT_EQ(dict.Create(20), nullptr) << "aliases count as defined";

    dict.Free(5);
    EXPECT_EQ(dict.Find(5), nullptr);
    EXPECT_EQ(dict.Find(133), b) << "other records of the bucket stay";
    EXPECT_NE(dict.Create(5), nullptr) << "a freed id can be defined again";
}

// Runs a movie of definition tags and returns the stage.
void LoadDefinitions(Stage& stage, MovieBuilder& movie) {
    // The show frame closes the frame that holds the definitions. It is appended to the caller's
    // builder, so all tags must be added before the call. Records found afterwards can point into
    // the buffer the stage holds, so the stage has to outlive their use.
    movie.ShowFrame();
    stage.Load(movie.Build());
}

// A clip's timeline defines nothing of its own: every operation on a dictionary without a definition
// answers nothing, and the first definition still files and frees as any other.
TEST(CharacterDictionary, AnUnusedDictionaryAnswersNothingUntilItsFirstDefinition) {
    CorePlayer player;
    MovieStream movie(&player);
    CharacterDictionary& dict = movie.dictionary;
    EXPECT_EQ(dict.Find(5), nullptr);
    EXPECT_EQ(dict.FindOwn(0), nullptr);
    // These three must cope with a dictionary that holds no records yet, and leave it able to take
    // its first.
    dict.Free(5);
    dict.ReleaseBitmaps();
    dict.FreeAll();
    int visited = 0;
    dict.ForEach([&](CharacterRecord*) { ++visited; });
    EXPECT_EQ(visited, 0);
    CharacterRecord* a = dict.Create(5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dict.Find(5), a);
    dict.FreeAll();
    EXPECT_EQ(dict.Find(5), nullptr);
    EXPECT_NE(dict.Create(5), nullptr) << "a dictionary emptied by FreeAll takes definitions again";
}

// Shapes and morphs appear in a newer and an older tag form, and further tags then attach extra
// data by id. The attaching tags come after the definitions they name.
TEST(CharacterDictionary, ShapeMorphButtonAndTextDefinitions) {
    MovieBuilder movie;
    RectDesc bounds{-20, 400, 0, 300};
    // Differs from bounds on all four sides, so a mix-up of the two rectangles would show.
    RectDesc edges{0, 380, 20, 280};
    AddShape(movie, kTagShape4, 1, bounds, edges, 0x05, {0x09, 0, 0});
    AddShape(movie, kTagShape4Early, 2, bounds, edges, 0, {0x05, 0, 0});  // no flags byte: bounds kept twice
    TagWriter morph;
    // Start bounds, end bounds, start edges, end edges, then flags. The older tag below has only
    // the two bounds, so each edge rectangle becomes a copy of its bounds.
    morph.U16(3).Rect(bounds).Rect({0, 100, 0, 100}).Rect(edges).Rect({0, 90, 0, 90}).U8(0x03).U8(0);
    movie.AddTag(kTagMorphShape2, morph);
    movie.AddTag(kTagMorphShape, TagWriter().U16(4).Rect(bounds).Rect({0, 100, 0, 100}).U8(0));
    movie.AddTag(kTagButton2, TagWriter().U16(5).U8(1).U16(0).U8(0));
    movie.AddTag(kTagButtonSounds, TagWriter().U16(5).U16(0xAAAA));
    movie.AddTag(kTagButtonSounds, TagWriter().U16(5).U16(0xBBBB));
    movie.AddTag(kTagButtonColorTransform, TagWriter().U16(5).U8(0xCC));
    movie.AddTag(kTagButtonSounds, TagWriter().U16(1).U16(0xDDDD));  // not a button
    movie.AddTag(kTagStaticText2, TagWriter().U16(6).Rect(bounds).U8(0x77));
    movie.AddTag(kTagEditText, TagWriter().U16(8).Rect(bounds).U16(0));  // device fonts
    movie.AddTag(kTagScalingGrid, TagWriter().U16(1).Rect({40, 360, 40, 260}));
    movie.AddTag(kTagTextRenderSettings, TagWriter().U16(6).U8(0x42).U32(0).U32(0));
    Stage stage;
    LoadDefinitions(stage, movie);
    CharacterDictionary& d = stage.level.dictionary;

    CharacterRecord* s4 = d.Find(1);
    ASSERT_NE(s4, nullptr);
    EXPECT_EQ(s4->kind, kCharShape);
    EXPECT_EQ(s4->tag, kTagShape4);
    EXPECT_EQ(s4->type.shape.flags, 0x05u);
    EXPECT_EQ(s4->bounds.xmin, -20);
    EXPECT_EQ(s4->edgeBounds.xmax, 380);
    ASSERT_NE(s4->DefinitionBytes(), nullptr);
    EXPECT_EQ(s4->DefinitionBytes()[0], 0x09) << "the definition starts after the fixed head";
    ASSERT_NE(s4->scalingGrid, nullptr);

    CharacterRecord* s67 = d.Find(2);
    EXPECT_EQ(s67->type.shape.flags, 0u);
    // 400 is the right side of bounds, not the 380 of edges: the early form takes its edge
    // rectangle from the first one.
    EXPECT_EQ(s67->edgeBounds.xmax, 400);
    EXPECT_EQ(s67->DefinitionBytes()[0], 0x05) << "code 67 has no flags byte to skip";

    CharacterRecord* m2 = d.Find(3);
    EXPECT_EQ(m2->kind, kCharMorphShape);
    EXPECT_EQ(m2->edgeBounds.ymin, 20);
    EXPECT_EQ(m2->type.morph.endBounds.xmax, 100);
    EXPECT_EQ(m2->type.morph.endEdgeBounds.xmax, 90);
    EXPECT_EQ(m2->type.morph.flags, 3u);
    CharacterRecord* m1 = d.Find(4);
    EXPECT_EQ(m1->type.morph.endEdgeBounds.xmax, 100) << "a copy of the end bounds";
    EXPECT_EQ(m1->edgeBounds.xmax, 400);

    CharacterRecord* button = d.Find(5);
    EXPECT_EQ(button->kind, kCharButton);
    EXPECT_EQ(button->type.button.flags, 1u);
    ASSERT_NE(button->type.button.sounds, nullptr);
    EXPECT_EQ(button->type.button.sounds[0], 0xAA) << "the first button sounds tag wins";
    EXPECT_EQ(button->type.button.colorTransform[0], 0xCC);

    CharacterRecord* text = d.Find(6);
    EXPECT_EQ(text->kind, kCharStaticText);
    EXPECT_EQ(text->edgeBounds.xmax, 400);
    EXPECT_EQ(text->DefinitionBytes()[0], 0x77);
    ASSERT_NE(text->type.text.renderSettings, nullptr);
    EXPECT_EQ(text->type.text.renderSettings[0], 0x42);
    EXPECT_EQ(d.Find(8)->kind, kCharEditText);
    // Turned on by edit text 8, whose flags word is 0.
    EXPECT_TRUE(stage.display.usesDeviceEditText);
}

// Mixes whole tags with ones cut short or out of range, each definition under its own id, so one
// that is refused or left empty can be checked without touching the others.
TEST(CharacterDictionary, SoundSpriteVideoAndBitmapDefinitions) {
    MovieBuilder movie;
    // Id, format byte, sample count, then for this format a 16-bit seek value of 576; the three
    // bytes left are the data, which is why dataLength is 3.
    movie.AddTag(kTagSoundDefinition, TagWriter().U16(1).U8(0x2E).U32(4410).U16(576).U8(1).U8(2).U8(3));
    // The upper four bits of the format byte select the codec: 7 here, so no record is made, while
    // the 3 in the next tag makes one even though its sample count is absent.
    movie.AddTag(kTagSoundDefinition, TagWriter().U16(2).U8(0x7E).U32(10).U8(0));  // code 7: undefined
    movie.AddTag(kTagSoundDefinition, TagWriter().U16(3).U8(0x3E));  // shorter than its fixed head
    std::vector<uint8_t> body(100, 0);
    body[0] = 0x40;  // a show frame header: 1 << 6
    movie.AddTag(kTagSpriteDefinition, TagWriter().U16(4).U16(3).Bytes(body));
    movie.AddTag(kTagSpriteDefinition, TagWriter().U16(5));  // head cut short
    movie.AddTag(kTagVideoStreamDefinition, TagWriter().U16(6).U16(5).U16(320).U16(240).U8(1).U8(2));
    // Frame numbers wrap around the stream's frame count: 7 modulo 5 is slot 2. A stream of no
    // frames, like id 7 below, has no slot to wrap to, so its frame is dropped.
    movie.AddTag(kTagVideoFrame, TagWriter().U16(6).U16(7).U8(0xF7).U8(0xF8));
    movie.AddTag(kTagVideoStreamDefinition, TagWriter().U16(7).U16(0).U16(16).U16(16).U8(0).U8(2));
    movie.AddTag(kTagVideoFrame, TagWriter().U16(7).U16(0).U8(1));
    movie.AddTag(kTagLosslessBitmap, TagWriter().U16(8).U8(3).U16(1).U16(1).U8(0));              // short header
    // Same layout as bitmap 8, but with the six-byte header in place of the two-byte one, so the
    // start of the header is not a fixed distance before the body.
    movie.AddTag(kTagLosslessBitmap, TagWriter().U16(9).U8(3).U16(1).U16(1).U8(0), /*forceLong=*/true);
    movie.AddTag(kTagJpegTables, TagWriter().U8(0xFF).U8(0xD8).U8(0xFF).U8(0xD9));
    movie.AddTag(kTagScriptLimits, TagWriter().U16(500).U16(15));
    Stage stage;
    LoadDefinitions(stage, movie);
    CharacterDictionary& d = stage.level.dictionary;

    CharacterRecord* mp3 = d.Find(1);
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->type.sound.format, 0x2Eu);
    EXPECT_EQ(mp3->type.sound.sampleCount, 4410u);
    EXPECT_EQ(mp3->type.sound.seekSamples, 576u);
    EXPECT_EQ(mp3->type.sound.dataLength, 3u);
    EXPECT_EQ(mp3->type.sound.data[0], 1);
    EXPECT_EQ(d.Find(2), nullptr);
    ASSERT_NE(d.Find(3), nullptr);
    EXPECT_EQ(d.Find(3)->type.sound.dataLength, 0u) << "a short tag gives no data, not a wrapped length";

    CharacterRecord* sprite = d.Find(4);
    EXPECT_EQ(sprite->type.sprite.frameCount, 3u);
    EXPECT_EQ(sprite->type.sprite.length, 100u);
    EXPECT_EQ(d.Find(5)->type.sprite.length, 0u);

    CharacterRecord* video = d.Find(6);
    // Pixels times 20: 320 gives 6400 and 240 gives 4800.
    EXPECT_EQ(video->bounds.xmax, 6400);
    EXPECT_EQ(video->bounds.ymax, 4800);
    EXPECT_EQ(video->type.video.codec, 2);
    EXPECT_EQ(video->type.video.flags, 1);
    EXPECT_EQ(video->type.video.fixedFrame, 0xFFFF);
    ASSERT_NE(video->type.video.frameData[2], nullptr) << "frame 7 of 5 fills slot 2";
    EXPECT_EQ(video->type.video.frameData[2][0], 0xF7);
    EXPECT_EQ(video->type.video.frameLengths[2], 2u);
    EXPECT_EQ(d.Find(7)->type.video.frameData, nullptr) << "a stream of no frames stores none";

    // The bitmap decoder reads its tag again from where the header starts, in either header form.
    const uint8_t* buffer = stage.level.Buffer();
    for (uint16_t id : {8, 9}) {
        CharacterRecord* bitmap = d.Find(id);
        ASSERT_NE(bitmap, nullptr);
        TagReader r;
        // The reader starts at the record's definition pointer, turned into a buffer offset. For
        // bitmaps that is the tag header, unlike shapes, whose definition starts after the fixed
        // head.
        r.Init(buffer, static_cast<int32_t>(bitmap->DefinitionBytes() - buffer), 8, -1, stage.level.bytesLoaded);
        EXPECT_EQ(r.ReadTagHeader(stage.level.bytesLoaded), kTagLosslessBitmap) << id;
        EXPECT_EQ(r.ReadU16(), id);
        // Defining a bitmap does not decode it, so the bits are still null.
        EXPECT_EQ(bitmap->type.bitmap.bits, nullptr);
    }
    // The tables tag carries no id, so it is kept on the stream and not in the dictionary.
    ASSERT_NE(stage.level.jpegTables, nullptr);
    EXPECT_EQ(stage.player.scriptRecursionLimit, 500);
    // The tag gives seconds and the player keeps milliseconds: 15 * 1000.
    EXPECT_EQ(stage.player.scriptTimeoutMs, 15000);
}

TEST(CharacterDictionary, ScriptLimitsAreCutToSixtySeconds) {
    MovieBuilder movie;
    // 100 seconds would be 100000 ms; the limit holds it to 60000.
    movie.AddTag(kTagScriptLimits, TagWriter().U16(1000).U16(100));
    Stage stage;
    LoadDefinitions(stage, movie);
    EXPECT_EQ(stage.player.scriptTimeoutMs, 60000);
}

TEST(CharacterDictionary, FreeCharacterKeepsRecordsInUse) {
    MovieBuilder movie;
    RectDesc box{0, 20, 0, 20};
    AddShape(movie, kTagShape, 1, box);
    AddShape(movie, kTagShape, 2, box);
    // Placing comes before the free tags, so character 1 already has an instance when its turn
    // comes, and is kept. Character 2 has none and goes.
    builder::AddPlace(movie, {.depth = 1, .character = 1});
    movie.AddTag(kTagFreeCharacter, TagWriter().U16(1));
    movie.AddTag(kTagFreeCharacter, TagWriter().U16(2));
    Stage stage;
    LoadDefinitions(stage, movie);
    EXPECT_NE(stage.level.dictionary.Find(1), nullptr) << "shown by an instance";
    EXPECT_EQ(stage.level.dictionary.Find(2), nullptr);
}

}  // namespace
}  // namespace tvx
