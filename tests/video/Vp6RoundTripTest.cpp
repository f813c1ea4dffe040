// Streams from the test-side writer decode to the writer's picture model.
#include <gtest/gtest.h>

#include <random>

#include "Vp6Support.h"
#include "video/Vp6DecoderCore.h"

namespace tvx::testing {
namespace {

// Encodes random or hand-built frames with the test-side writer, decodes the bytes and compares
// the result with the picture the writer keeps. Writer and decoder both carry state between
// frames, so every case starts with a fresh pair and decodes frames in the order they were
// written. CoreHolder frees the decoder in its destructor, which also covers an ASSERT that leaves
// the test early. InterFrame supplies the mixed-mode frames for the tests that go beyond key
// frames.
struct CoreHolder {
    Vp6DecoderCore* core = Vp6DecoderCore::Create();
    ~CoreHolder() { Vp6DecoderCore::Destroy(core); }
};

struct KeyCase {
    int version, profile;
    bool separated, huffman;
    int quantiser;
};

TEST(Vp6RoundTrip, KeyFramesOfEveryHeaderKind) {
    // Versions 6, 7 and 8 each meet profiles 0 and 3, and the two flags take all four
    // combinations, though not for every version. The quantisers include both ends of the range, 0
    // and 63.
    const KeyCase cases[] = {
        {6, 0, false, false, 10}, {7, 0, true, false, 30}, {8, 0, false, true, 50},
        {6, 3, false, false, 5},  {7, 3, true, false, 63}, {8, 3, true, true, 0},
        {8, 3, false, false, 33},
    };
    // One generator runs through all cases, so each gets different content; a case moved or added
    // changes the frames after it.
    std::mt19937 rng(7);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << " profile " << c.profile << " separated "
                                          << c.separated << " huffman " << c.huffman);
        CoreHolder h;
        Vp6StreamWriter writer;
        Vp6WriterFrame f = RandomFrame(rng, true, 3, 4, 6);
        f.version = c.version;
        f.profile = c.profile;
        f.separated = c.separated;
        f.huffman = c.huffman;
        f.quantiser = c.quantiser;
        std::vector<uint8_t> bytes = writer.WriteFrame(f);
        ASSERT_EQ(h.core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_PLANES_EQUAL(h.core->DecodedFrame(), writer.Expected());
    }
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// The rows below are initialised by position, so a field added or moved here has to be matched in
// every row.
struct InterCase {
    const char* name;
    int version, profile;
    bool separated, huffman;
    int filterMode, varianceThreshold, maxVectorExponent, filterSelection;
    int loopFilter;
};

// Every mode in every frame (the mode of a macroblock cycles with its index and the frame), random
// vector deltas short and long, four-vector sub-modes of every kind.
Vp6WriterFrame InterFrame(std::mt19937& rng, int rows, int cols, int frameIndex, int density) {
    Vp6WriterFrame f = RandomFrame(rng, false, rows, cols, density);
    std::uniform_int_distribution<int> delta(-40, 40);
    for (size_t i = 0; i < f.macroblocks.size(); ++i) {
        Vp6WriterMacroblock& mb = f.macroblocks[i];
        // 7 shares no factor with 10, so ten macroblocks in a row take ten different modes, and
        // each frame shifts the cycle by 3. Frame 1 starts with 3, 0, 7. A 4 x 5 picture thus has
        // every mode twice, while a 2 x 2 one has just four of them.
        mb.mode = static_cast<int>((i * 7 + frameIndex * 3) % 10);
        mb.delta = {static_cast<int16_t>(delta(rng)), static_cast<int16_t>(delta(rng))};
        for (int b = 0; b < 4; ++b) {
            // b runs over four consecutive values, so every macroblock holds each of the four
            // sub-modes once, whatever its own mode is.
            mb.subModes[b] = static_cast<int>((i + b + frameIndex) % 4);
            mb.subDeltas[b] = {static_cast<int16_t>(delta(rng)), static_cast<int16_t>(delta(rng))};
        }
    }
    return f;
}

TEST(Vp6RoundTrip, InterFramesOfEveryModeAndFilter) {
    const InterCase cases[] = {
        {"simple profile", 8, 0, true, false, 0, 0, 0, 15, 0},
        {"simple profile, Huffman", 7, 0, true, true, 0, 0, 0, 16, 0},
        {"bilinear", 8, 3, false, false, 0, 0, 0, 15, 0},
        {"bicubic set 0", 8, 3, true, false, 1, 0, 0, 0, 0},
        {"bicubic set 9", 8, 3, false, false, 1, 0, 0, 9, 0},
        {"bicubic set 16 below version 8", 7, 3, false, false, 1, 0, 0, 16, 0},
        {"adaptive by variance", 8, 3, true, false, 2, 6, 0, 15, 0},
        {"adaptive by vector length", 8, 3, true, false, 2, 0, 2, 12, 0},
        {"adaptive, shifted threshold", 6, 3, false, false, 2, 1, 3, 16, 0},
        {"loop filter", 8, 3, false, false, 1, 0, 0, 3, 2},
        {"loop filter, low bit", 8, 3, true, true, 2, 3, 1, 5, 3},
    };
    for (const InterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding per case gives all cases the same picture content, so a failure in one row
        // points to its header settings.
        std::mt19937 rng(11);
        CoreHolder h;
        Vp6StreamWriter writer;
        for (int frame = 0; frame < 5; ++frame) {
            // Frame 0 must be a key frame, since the four after it predict from earlier pictures.
            Vp6WriterFrame f = frame == 0 ? RandomFrame(rng, true, 4, 5, 8) : InterFrame(rng, 4, 5, frame, 3);
            f.version = c.version;
            f.profile = c.profile;
            f.separated = c.separated;
            f.huffman = c.huffman;
            // The quantiser climbs through 8, 17, 26, 35 and 44, so the factors change with every
            // frame.
            f.quantiser = 8 + frame * 9;
            f.filterMode = c.filterMode;
            f.varianceThreshold = c.varianceThreshold;
            f.maxVectorExponent = c.maxVectorExponent;
            f.filterSelection = c.filterSelection;
            // Sends the filter fields again in the middle of the stream, with the same values as
            // before, to exercise an inter header that carries them.
            f.sendFilterFields = frame == 2;
            f.loopFilter = c.loopFilter;
            // Refreshing at frame 3 means that the golden modes of frame 4 predict from a picture
            // other than the key frame.
            f.goldenRefresh = frame == 3;
            std::vector<uint8_t> bytes = writer.WriteFrame(f);
            ASSERT_EQ(h.core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0) << "frame " << frame;
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            EXPECT_PLANES_EQUAL(h.core->DecodedFrame(), writer.Expected());
            int dx, dy, dp;
            // The golden picture is compared after every frame, because an error in it would
            // otherwise show up only once a later macroblock predicts from it.
            ASSERT_EQ(PlaneDifferences(h.core->GoldenFrame(), writer.Golden(), true, &dx, &dy, &dp), 0) << "frame " << frame;
        }
    }
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

TEST(Vp6RoundTrip, EveryBicubicSet) {
    std::mt19937 rng(12);
    // Set 16 is not part of this loop; rows of the inter-frame test above use it.
    for (int set = 0; set < 16; ++set) {
        SCOPED_TRACE(::testing::Message() << "set " << set);
        CoreHolder h;
        Vp6StreamWriter writer;
        Vp6WriterFrame key = RandomFrame(rng, true, 2, 2, 10);
        key.profile = 3;
        key.filterMode = 1;
        key.filterSelection = set;
        std::vector<uint8_t> bytes = writer.WriteFrame(key);
        ASSERT_EQ(h.core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        // The set number doubles as the frame index, so the cycle of modes starts at a different
        // point for each set.
        Vp6WriterFrame f = InterFrame(rng, 2, 2, set, 2);
        f.macroblocks[0].mode = GoldenDelta;  // a fractional vector in every frame
        f.macroblocks[0].delta = {5, -3};
        bytes = writer.WriteFrame(f);
        ASSERT_EQ(h.core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_PLANES_EQUAL(h.core->DecodedFrame(), writer.Expected());
        // Without a bicubic block in the frame, the set under test would never have been used and
        // the comparison would pass for nothing.
        EXPECT_GT(writer.Trace().bicubicBlocks, 0);
    }
}

TEST(Vp6RoundTrip, EveryTokenSize) {
    // Magnitudes at both ends of every token's range, DC and AC, positive and negative, in both codings.
    const int magnitudes[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 18, 19, 34, 35, 66, 67, 500, 2114};
    for (bool huffman : {false, true}) {
        SCOPED_TRACE(huffman ? "Huffman" : "Boolean");
        CoreHolder h;
        Vp6StreamWriter writer;
        Vp6WriterFrame f;
        f.mbRows = 2;
        f.mbCols = 3;
        f.huffman = huffman;
        f.quantiser = 63;  // small factors keep the large values from saturating everything
        // One entry per macroblock of the 2 x 3 picture; the count has to follow mbRows and
        // mbCols.
        f.macroblocks.resize(6);
        int k = 0;
        for (auto& mb : f.macroblocks)
            for (auto& block : mb.coefficients) {
                block.fill(0);
                // Six macroblocks of six blocks take k from 0 to 35, twice through the 17
                // magnitudes. As 17 is odd, the second round gives each DC magnitude the opposite
                // sign: 1 at k = 0, -1 at k = 17.
                int m = magnitudes[k % 17];
                block[0] = static_cast<int16_t>(k % 2 ? -m : m);
                block[1 + k % 40] = static_cast<int16_t>(k % 3 ? m : -m);
                // This lands on 57 to 63 and the coefficient above on 1 to 36, so they never
                // overwrite each other and a long zero run lies between them. At k = 17 the block
                // holds -1 at 0, 1 at 18 and 6 at 60.
                block[63 - k % 7] = static_cast<int16_t>(magnitudes[(k + 5) % 17]);
                ++k;
            }
        std::vector<uint8_t> bytes = writer.WriteFrame(f);
        ASSERT_EQ(h.core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_PLANES_EQUAL(h.core->DecodedFrame(), writer.Expected());
    }
}

}  // namespace
}  // namespace tvx::testing
