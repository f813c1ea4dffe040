// Font definitions read into font records: glyph counts, code tables, advances, bounds, kerning,
// alignment zones and the font-table key.
#include <gtest/gtest.h>

#include "TimelineFixture.h"
#include "core/HashTable.h"
#include "player/TagTable.h"

namespace tvx {
namespace {

using builder::AlignZoneDesc;
using builder::FontDesc;
using builder::MovieBuilder;
using builder::TagWriter;
using testing::Stage;

// The font most tests here share: three glyphs with layout tables, so advances, bounds and kerning
// can be checked by glyph index. extraFlags is ORed in, which lets a caller add bits but not clear
// the layout, bold or italic ones.
FontDesc Arial(uint8_t extraFlags) {
    FontDesc f;
    f.id = 1;
    f.flags = static_cast<uint8_t>(0x80 | 0x03 | extraFlags);  // layout, bold, italic
    f.language = 0;
    f.name = "Arial";
    f.codes = {'A', 'B', 'C'};
    f.ascent = 900;
    f.descent = 200;
    f.advances = {100, 200, -300};
    // Each rectangle lists xmin, xmax, ymin, ymax, so glyph 1 has xmin -5 and ymax 35.
    f.bounds = {{0, 10, 0, 20}, {-5, 15, -25, 35}, {1, 2, 3, 4}};
    f.kerning = {{'A', 'B', -20}, {'B', 'C', 15}};
    return f;
}

// The key packs the left code into the high 16 bits and the right one into the low, so 'A', 'B'
// looks up 0x00410042. A font without a kerning table and a pair that is not in it both give
// 0xDEAD.
HashTable::Value Kerning(const FontData& f, uint32_t a, uint32_t b) {
    HashTable::Value v = 0xDEAD;
    return f.kerning && f.kerning->Lookup((a << 16) | b, &v) ? v : 0xDEAD;
}

// Adds the closing frame to the caller's movie and builds it, so every tag must be added before
// this call.
void Load(Stage& stage, MovieBuilder& movie) {
    movie.ShowFrame();
    stage.Load(movie.Build());
}

TEST(FontData, FontTwoWithLayoutInBothWidths) {
    for (uint8_t wide : {uint8_t{0}, uint8_t{0x0C}}) {
        MovieBuilder movie;
        FontDesc described = Arial(wide);
        // Two of the codes no longer fit in one byte, so a reader that took the code table as
        // bytes would fail here. The only kerning pair joins those two codes.
        if (wide) described.codes = {0x4E2D, 'B', 0x6587}, described.kerning = {{0x4E2D, 0x6587, 7}};
        movie.AddTag(wide ? kTagFont3 : kTagFont2, builder::FontBody(described));
        Stage stage;
        Load(stage, movie);
        CharacterRecord* font = stage.level.dictionary.Find(1);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->kind, kCharFont);
        const FontData& f = font->type.font;
        const uint8_t* table = font->DefinitionBytes();
        EXPECT_EQ(f.glyphCount, 3);
        EXPECT_EQ(f.nameSpan, 1u + 5 + 2);
        EXPECT_EQ(f.language, 1) << "0 becomes 1";
        EXPECT_EQ(f.GlyphCode(table, 0), described.codes[0]);
        EXPECT_EQ(f.GlyphCode(table, 2), described.codes[2]);
        EXPECT_EQ(f.GlyphCode(table, 3), 0u) << "a glyph index past the count reads nothing";
        EXPECT_EQ(f.GlyphAdvance(table, 1), 200);
        EXPECT_EQ(f.GlyphAdvance(table, 2), -300);
        EXPECT_EQ(f.GlyphAdvance(table, 3), 0);
        ASSERT_NE(f.glyphBounds, nullptr);
        EXPECT_EQ(f.glyphBounds[1].xmin, -5);
        EXPECT_EQ(f.glyphBounds[1].ymax, 35);
        EXPECT_EQ(f.glyphBounds[2].ymax, 4);
        if (wide) {
            EXPECT_EQ(Kerning(f, 0x4E2D, 0x6587), 7u);
            EXPECT_EQ(f.kerning->EntryCount(), 1u);
        } else {
            // The cast keeps the low 16 bits and reads them as signed: 0xFFEC gives -20 whatever
            // the upper half of the stored value holds.
            EXPECT_EQ(static_cast<int16_t>(Kerning(f, 'A', 'B')), -20);
            EXPECT_EQ(Kerning(f, 'B', 'C'), 15u);
            EXPECT_EQ(Kerning(f, 'A', 'C'), 0xDEADu);
        }
        // Bold italic registers under '#' (0x20 + 3) followed by the name.
        HashTable::Value v = 0;
        EXPECT_TRUE(stage.level.fontTable.Lookup("#Arial", &v));
        EXPECT_EQ(reinterpret_cast<CharacterRecord*>(v), font);
        EXPECT_EQ(stage.level.FindFont("Arial", 3), font);
        EXPECT_EQ(stage.level.FindFont("Arial", 3 | 0x80), font) << "bits outside 0x43 do not count";
        // Style 1 makes the prefix 0x21, '!', and nothing is registered under "!Arial". The style
        // has to match whole, not just share a bit.
        EXPECT_EQ(stage.level.FindFont("Arial", 1), nullptr);
    }
}

TEST(FontData, LanguagesByVersionAndFontsWithoutLayout) {
    // The same font bytes are read under both versions; only the version in the header differs.
    for (int version : {5, 8}) {
        MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        FontDesc jis;
        jis.id = 1;
        jis.flags = 0x40;  // ShiftJIS, no layout
        jis.language = 5;
        jis.name = "Mincho";
        jis.codes = {1, 2};
        movie.AddTag(kTagFont2, builder::FontBody(jis));
        Stage stage;
        Load(stage, movie);
        const FontData& f = stage.level.dictionary.Find(1)->type.font;
        // Version 5 takes the language from the 0x40 flag, which gives 2, and ignores the stored
        // 5. Version 8 uses the stored 5.
        EXPECT_EQ(f.language, version == 5 ? 2 : 5);
        EXPECT_EQ(f.glyphBounds, nullptr);
        EXPECT_EQ(f.kerning, nullptr);
        // A font without layout is still registered by name, here with style 0x40 as part of its
        // key.
        EXPECT_EQ(stage.level.FindFont("Mincho", 0x40), stage.level.dictionary.Find(1));
    }
}

TEST(FontData, FontInfoNamesAndDuplicates) {
    MovieBuilder movie;
    // These two fonts carry no name of their own. The info tags that follow supply it and pick
    // their font by id.
    movie.AddTag(kTagFont, TagWriter().U16(1).U16(2).U8(0x10));
    movie.AddTag(kTagFont, TagWriter().U16(2).U16(2).U8(0x10));
    // font info: small text, no bold or italic; language from bit 0x40.
    movie.AddTag(kTagFontInfo, TagWriter().U8(1).U8(0).U8(4).Bytes("Tiny", 4).U8(0x20 | 0x40).U8('a'));
    // font info 2 for the second font under the same name and style: it stays reachable by id only.
    movie.AddTag(kTagFontInfo2, TagWriter().U16(2).U8(4).Bytes("Tiny", 4).U8(0x20).U8(3).U16('a'));
    movie.AddTag(kTagFontInfo, TagWriter().U16(99).U8(1).U8('x').U8(0));  // missing font
    Stage stage;
    Load(stage, movie);
    CharacterRecord* first = stage.level.dictionary.Find(1);
    CharacterRecord* second = stage.level.dictionary.Find(2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->type.font.thicknessHint, 1u);
    EXPECT_EQ(first->type.font.infoTag, kTagFontInfo);
    // This info tag has no language field, so the 2 comes from bit 0x40 of its flags. The second
    // font's 3 is the byte written after its flags.
    EXPECT_EQ(first->type.font.language, 2);
    EXPECT_EQ(second->type.font.language, 3);
    ASSERT_NE(first->type.font.info, nullptr);
    EXPECT_EQ(first->type.font.info[0], 4) << "the info pointer is at the name";
    HashTable::Value v = 0;
    // The prefix is 0x20 + 0x40 = 0x60, the backtick.
    EXPECT_TRUE(stage.level.fontTable.Lookup("`Tiny", &v));
    EXPECT_EQ(reinterpret_cast<CharacterRecord*>(v), first);
    // One entry shows that neither the second "Tiny" nor the info for font 99 added a name.
    EXPECT_EQ(stage.level.fontTable.EntryCount(), 1u);
}

TEST(FontData, AlignmentZones) {
    MovieBuilder movie;
    FontDesc described = Arial(0);
    movie.AddTag(kTagFont3, builder::FontBody(described));
    // One element per glyph, in glyph order: 'A' has two zones, 'B' one and 'C' three, each with
    // its mask last.
    std::vector<AlignZoneDesc> zones = {{{0x00100020, 0x00300040}, 3}, {{0x11111111}, 1}, {{1, 2, 3}, 2}};
    movie.AddTag(kTagFontAlignmentZones, builder::FontAlignmentZonesBody(1, 2, zones));
    // A second tag changes the thickness hint only.
    movie.AddTag(kTagFontAlignmentZones, builder::FontAlignmentZonesBody(1, 1, {{{9, 9}, 9}}));
    Stage stage;
    Load(stage, movie);
    const FontData& f = stage.level.dictionary.Find(1)->type.font;
    EXPECT_EQ(f.thicknessHint, 1u);
    ASSERT_NE(f.alignZones, nullptr);
    // Gives the zone record for a character code, or null when the code has none. The table's
    // values are record pointers stored as integers.
    auto zone = [&](uint32_t code) {
        HashTable::Value v = 0;
        return f.alignZones->Lookup(code, &v) ? reinterpret_cast<AlignZoneRecord*>(v) : nullptr;
    };
    ASSERT_TRUE(zone('A') && zone('B') && zone('C'));
    // Still the first tag's values: had the second tag replaced the zones, this would be 9.
    EXPECT_EQ(zone('A')->zone[0], 0x00100020u);
    EXPECT_EQ(zone('A')->zone[1], 0x00300040u);
    EXPECT_EQ(zone('A')->mask, 3u);
    EXPECT_EQ(zone('B')->zone[0], 0u) << "fewer than two zones are skipped";
    // The mask is read even though the lone zone was not kept, so the reader has to step over that
    // zone to reach it.
    EXPECT_EQ(zone('B')->mask, 1u);
    EXPECT_EQ(zone('C')->zone[1], 2u);
    // The third zone of 'C' must be stepped over too, or the mask would come from that zone's
    // bytes instead of being 2.
    EXPECT_EQ(zone('C')->mask, 2u);
}

// Zones are keyed by code: a code two glyphs share keeps the later glyph's zones.
TEST(FontData, AlignmentZonesOfARepeatedCodeAreTheLaterOnes) {
    MovieBuilder movie;
    FontDesc described = Arial(0);
    described.codes = {'A', 'B', 'A'};
    movie.AddTag(kTagFont3, builder::FontBody(described));
    movie.AddTag(kTagFontAlignmentZones,
                 builder::FontAlignmentZonesBody(1, 0, {{{0x10, 0x20}, 1}, {{0x30, 0x40}, 2}, {{0x50, 0x60}, 3}}));
    Stage stage;
    Load(stage, movie);
    const FontData& f = stage.level.dictionary.Find(1)->type.font;
    ASSERT_NE(f.alignZones, nullptr);
    // Three glyphs but two distinct codes, 'A' and 'B'.
    EXPECT_EQ(f.alignZones->EntryCount(), 2u);
    HashTable::Value v = 0;
    ASSERT_TRUE(f.alignZones->Lookup('A', &v));
    const auto* a = reinterpret_cast<const AlignZoneRecord*>(v);
    EXPECT_EQ(a->zone[0], 0x50u);
    EXPECT_EQ(a->zone[1], 0x60u);
    EXPECT_EQ(a->mask, 3u);
}

TEST(FontData, ShortTablesStopAtTheTagEnd) {
    MovieBuilder movie;
    FontDesc described = Arial(0);
    movie.AddTag(kTagFont2, builder::FontBody(described));
    // Zones that claim far more data than the tag holds.
    movie.AddTag(kTagFontAlignmentZones, TagWriter().U16(1).U8(0).U8(2).U32(5).U32(6).U8(1).U8(200).U8(0));
    Stage stage;
    Load(stage, movie);
    const FontData& f = stage.level.dictionary.Find(1)->type.font;
    ASSERT_NE(f.alignZones, nullptr);
    EXPECT_EQ(f.alignZones->EntryCount(), 1u) << "only the glyph whose zones fit the tag";

    // A kerning count larger than the records present: only whole records are read.
    MovieBuilder cut;
    std::vector<uint8_t> body = builder::FontBody(described).Data();
    // The body ends with two 4-byte kerning records, and the 2-byte count stands just before them,
    // low byte first. Its value goes from 2 to 10, which claims 40 bytes where 8 remain. The
    // offset holds only for one-byte codes, since wide codes lengthen the records.
    body[body.size() - 2 * 4 - 2] = 10;  // the kerning count
    cut.AddTag(kTagFont2, body);
    Stage second;
    Load(second, cut);
    EXPECT_EQ(second.level.dictionary.Find(1)->type.font.kerning->EntryCount(), 2u);
}

}  // namespace
}  // namespace tvx
