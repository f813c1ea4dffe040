// Edge cases of modes, vectors, tokens and DC prediction, each through a whole decode whose picture
// must equal the writer's model, with the step's own result checked against a value worked out by hand.
#include <gtest/gtest.h>

#include <random>

#include "Vp6Support.h"
#include "video/Vp6DecoderCore.h"

namespace tvx::testing {
namespace {

class Vp6Steps : public ::testing::Test {
protected:
    void SetUp() override { core_ = Vp6DecoderCore::Create(); }
    void TearDown() override { Vp6DecoderCore::Destroy(core_); }
    // Writes and decodes; the decoded picture must equal the model.
    void Run(const Vp6WriterFrame& f) {
        std::vector<uint8_t> bytes = writer_.WriteFrame(f);
        ASSERT_EQ(core_->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_PLANES_EQUAL(core_->DecodedFrame(), writer_.Expected());
    }
    Vp6WriterFrame Key(int rows, int cols, int density = 6) {
        Vp6WriterFrame f = RandomFrame(rng_, true, rows, cols, density);
        f.profile = 3;
        f.filterMode = 1;
        f.filterSelection = 7;
        return f;
    }
    Vp6WriterFrame Inter(int rows, int cols) {
        Vp6WriterFrame f = RandomFrame(rng_, false, rows, cols, 2);
        for (auto& mb : f.macroblocks) mb.mode = InterNoVector;
        return f;
    }
    std::mt19937 rng_{5};
    Vp6DecoderCore* core_ = nullptr;
    Vp6StreamWriter writer_;
};

TEST_F(Vp6Steps, FirstMacroblockHasContext1AndZeroPredictors) {
    Run(Key(2, 3));
    Vp6WriterFrame f = Inter(2, 3);
    f.macroblocks[0].mode = InterDelta;
    f.macroblocks[0].delta = {5, -3};
    Run(f);
    EXPECT_EQ(writer_.Trace().contexts[0], 1);
    EXPECT_EQ(writer_.Trace().vectors[0], (std::array<int16_t, 2>{5, -3}));
}

TEST_F(Vp6Steps, NearestAtIndex2IsUsedByNearestButNotAsDeltaBase) {
    Run(Key(2, 2));
    // Macroblock (1, 1) sees (0, 1) at index 0 and (1, 0) at index 1 without vectors, (0, 0) at index 2.
    for (int deltaMode : {InterNearest, InterDelta}) {
        Vp6WriterFrame f = Inter(2, 2);
        f.macroblocks[0].mode = InterDelta;
        f.macroblocks[0].delta = {12, 6};
        f.macroblocks[1].mode = InterNoVector;
        f.macroblocks[2].mode = Intra;
        f.macroblocks[3].mode = deltaMode;
        f.macroblocks[3].delta = {1, 1};
        Run(f);
        std::array<int16_t, 2> expected = deltaMode == InterNearest ? std::array<int16_t, 2>{12, 6}
                                                                    : std::array<int16_t, 2>{1, 1};
        EXPECT_EQ(writer_.Trace().vectors[3], expected) << deltaMode;
        EXPECT_EQ(writer_.Trace().contexts[3], 2);  // a nearest and no near
    }
}

TEST_F(Vp6Steps, NearAndGoldenCandidates) {
    Run(Key(3, 3));
    Vp6WriterFrame f = Inter(3, 3);
    const int modes[9] = {InterDelta, InterDelta, GoldenDelta, InterDelta, InterNear, GoldenNearest,
                          GoldenDelta, InterNearest, GoldenNear};
    for (int i = 0; i < 9; ++i) {
        f.macroblocks[i].mode = modes[i];
        f.macroblocks[i].delta = {static_cast<int16_t>(4 * i - 10), static_cast<int16_t>(7 - 3 * i)};
    }
    Run(f);
    // (1, 1) InterNear: nearest (0, 1) = (-6 + 4, 4 - 3 ...) is worked out by the model; near must differ.
    const auto& v = writer_.Trace().vectors;
    EXPECT_NE(v[4], v[1]);
    EXPECT_EQ(writer_.Trace().contexts[4], 0);
}

TEST_F(Vp6Steps, StatisticDeltasSaturate) {
    Run(Key(1, 2));
    Vp6WriterFrame f = Inter(1, 2);
    f.sendModeDeltas = true;
    f.modeDeltas[0][0][0] = 4 * 100;   // 69 + 400 -> 255
    f.modeDeltas[0][0][1] = -24;       // 42 - 24 -> 18
    f.modeDeltas[0][1][0] = -24;       // 1 - 24 -> 0
    f.modeDeltas[1][0][0] = 20;        // 229 + 20 -> 249
    f.modeDeltas[1][0][1] = 4 * 127;   // 8 + 508 -> 255
    f.modeDeltas[2][3][1] = -12;       // 34 - 12 -> 22
    f.modeDeltas[2][4][0] = 16;
    f.modePreset = {0, -1, -1};        // context 0 from preset 0 first: (9, 15)
    f.macroblocks[0].mode = GoldenNoVector;
    f.macroblocks[1].mode = InterFourVectors;
    Run(f);
    EXPECT_EQ(core_->ModeStatistic(0, 0, 0), 255);
    EXPECT_EQ(core_->ModeStatistic(0, 0, 1), 0);  // 15 - 24 saturates at 0
    EXPECT_EQ(core_->ModeStatistic(0, 1, 0), 8);  // preset 32 - 24
    EXPECT_EQ(core_->ModeStatistic(1, 0, 0), 249);
    EXPECT_EQ(core_->ModeStatistic(1, 0, 1), 255);
    EXPECT_EQ(core_->ModeStatistic(2, 3, 1), 22);
    EXPECT_EQ(core_->ModeStatistic(2, 4, 0), 16);
}

TEST_F(Vp6Steps, LongVectorsAndTheirImpliedBit3) {
    Run(Key(2, 2));
    // Magnitudes 8..15 carry bit 3 without reading it; larger ones read it. One golden delta per frame,
    // with no golden neighbour, so its base is (0, 0).
    const int16_t deltas[4][2] = {{9, -15}, {-8, 16}, {24, -31}, {100, -7}};
    for (int i = 0; i < 4; ++i) {
        Vp6WriterFrame f = Inter(2, 2);
        f.macroblocks[3].mode = GoldenDelta;
        f.macroblocks[3].delta = {deltas[i][0], deltas[i][1]};
        if (i == 0) f.vectorUpdates[0][0] = 40;  // long vectors become likely on x
        Run(f);
        EXPECT_EQ(writer_.Trace().vectors[3], (std::array<int16_t, 2>{deltas[i][0], deltas[i][1]})) << i;
    }
}

TEST_F(Vp6Steps, FourVectorChromaRounding) {
    Run(Key(1, 1));
    struct Case {
        int16_t x[4];
        int16_t chroma;
    };
    // Block vectors summing to -2, 2 and -1; alone in the picture, so the delta base is (0, 0).
    const Case cases[3] = {{{-1, 0, 0, -1}, -1}, {{1, 1, 0, 0}, 1}, {{-1, 0, 0, 0}, 0}};
    for (const Case& c : cases) {
        Vp6WriterFrame f = Inter(1, 1);
        Vp6WriterMacroblock& mb = f.macroblocks[0];
        mb.mode = InterFourVectors;
        for (int b = 0; b < 4; ++b) {
            mb.subModes[b] = 1;
            mb.subDeltas[b] = {c.x[b], static_cast<int16_t>(-c.x[b])};
        }
        Run(f);
        EXPECT_EQ(writer_.Trace().chromaVectors[0][0][0], c.chroma);
        EXPECT_EQ(writer_.Trace().chromaVectors[0][0][1], static_cast<int16_t>(c.chroma == 0 ? 0 : -c.chroma));
    }
}

TEST_F(Vp6Steps, DcModelsTakeTheRunningDefaultOnKeyFrames) {
    Vp6WriterFrame f = Key(1, 1);
    f.dcUpdates[0][3] = 60;
    f.dcUpdates[1][1] = 1;
    f.acUpdates[0][0][0][5] = 200;
    Run(f);
    // Each node's default is the last value sent for that node, carried from plane to plane and on
    // into the AC models; nodes never sent stay at 128.
    const int expectedY[11] = {128, 128, 128, 60, 128, 128, 128, 128, 128, 128, 128};
    for (int n = 0; n < 11; ++n) EXPECT_EQ(core_->DcProbability(0, n), expectedY[n]) << n;
    EXPECT_EQ(core_->DcProbability(1, 3), 60);
    EXPECT_EQ(core_->DcProbability(1, 1), 1);
    EXPECT_EQ(core_->DcProbability(1, 2), 128);
    EXPECT_EQ(core_->AcProbability(0, 0, 0, 1), 1);
    EXPECT_EQ(core_->AcProbability(0, 0, 0, 3), 60);
    EXPECT_EQ(core_->AcProbability(0, 0, 0, 5), 200);
    EXPECT_EQ(core_->AcProbability(0, 0, 0, 4), 128);
    EXPECT_EQ(core_->AcProbability(1, 2, 5, 5), 200);  // the last band of the last code type
}

TEST_F(Vp6Steps, SelectorsByVersionAndRunsToTheEnd) {
    struct Case {
        int version;
        bool huffman;
        int expectedDcOnly;
    };
    for (Case c : {Case{6, false, 1}, Case{7, false, 2}, Case{8, true, 2}, Case{6, true, 1}}) {
        Vp6StreamWriter writer;
        Vp6DecoderCore* core = Vp6DecoderCore::Create();
        Vp6WriterFrame f = Key(1, 1);
        f.version = c.version;
        f.huffman = c.huffman;
        f.profile = 0;
        auto& blocks = f.macroblocks[0].coefficients;
        for (auto& b : blocks) b.fill(0);
        blocks[0][0] = 7;             // DC only: ends by end of block at index 1
        blocks[1][0] = 3;
        blocks[1][1] = 2;             // ends at index 2
        blocks[2][0] = 1;
        blocks[2][2] = 1;
        f.macroblocks[0].runToEnd[2] = true;  // a zero run reaching index 64
        blocks[3][63] = -5;           // the last coefficient itself ends the block
        blocks[4][0] = -4;
        blocks[5][20] = 9;
        std::vector<uint8_t> bytes = writer.WriteFrame(f);
        ASSERT_EQ(core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
        EXPECT_PLANES_EQUAL(core->DecodedFrame(), writer.Expected());
        const auto& s = writer.Trace().selectors[0];
        int bonus = c.version > 6 ? 1 : 0;
        EXPECT_EQ(s[0], c.expectedDcOnly);
        EXPECT_EQ(s[1], 1 + 1 + bonus);  // default scan: index 2 holds zigzag position 2... max(0, 1, 2) + bonus
        if (!c.huffman) {
            EXPECT_EQ(s[2], 63 + bonus);
        }
        EXPECT_EQ(s[3], 63 + bonus);
        Vp6DecoderCore::Destroy(core);
    }
}

TEST_F(Vp6Steps, CustomScanThroughReorderUpdates) {
    Run(Key(2, 2));
    Vp6WriterFrame f = Inter(2, 2);
    f.sendReorder = true;
    for (int p = 0; p < 64; ++p) f.reorder[p] = static_cast<uint8_t>(15 - p % 16);
    for (auto& mb : f.macroblocks) {
        mb.mode = InterNoVector;
        for (auto& b : mb.coefficients) FillRandomBlock(rng_, b, 10);
    }
    Run(f);
    // A second frame keeps the custom scan.
    Vp6WriterFrame g = Inter(2, 2);
    for (auto& mb : g.macroblocks)
        for (auto& b : mb.coefficients) FillRandomBlock(rng_, b, 10);
    g.huffman = true;
    Run(g);
}

TEST_F(Vp6Steps, HuffmanZeroBlockCounts) {
    Vp6WriterFrame f = Key(2, 2);
    f.huffman = true;
    // Luminance blocks in coding order: the 2nd has a zero DC, the next three too, then a nonzero one.
    std::vector<std::array<int16_t, 64>*> y;
    for (auto& mb : f.macroblocks)
        for (int b = 0; b < 4; ++b) y.push_back(&mb.coefficients[b]);
    (*y[0])[0] = 5;
    for (int k = 1; k <= 4; ++k) (*y[k])[0] = 0;  // a zero DC token, then a count of 3
    (*y[5])[0] = 6;
    // Blocks with no AC at all, several in a row, and whole empty chroma blocks.
    for (int k = 8; k < 16; ++k) std::fill(y[k]->begin() + 1, y[k]->end(), int16_t{0});
    for (auto& mb : f.macroblocks) mb.coefficients[5].fill(0);
    Run(f);
    f.quantiser = 40;
    Run(f);
}

TEST_F(Vp6Steps, DcPredictionAveragesTowardZero) {
    Vp6WriterFrame f = Key(1, 1);
    auto& c = f.macroblocks[0].coefficients;
    c[0][0] = 0;   // Y0: no neighbours, predicted 0 -> 0
    c[1][0] = -3;  // Y1: left Y0 -> -3
    c[2][0] = 0;   // Y2: above Y0 -> 0
    c[3][0] = 0;   // Y3: left Y2 (0) and above Y1 (-3) -> -1
    Run(f);
    const auto& dc = writer_.Trace().dcValues[0];
    EXPECT_EQ(dc[1], -3);
    EXPECT_EQ(dc[3], -1);
}

TEST_F(Vp6Steps, SizeChangeAtAKeyFrame) {
    Run(Key(2, 3));
    Vp6WriterFrame f = Inter(2, 3);
    f.macroblocks[4].mode = InterDelta;
    f.macroblocks[4].delta = {-9, 30};
    Run(f);
    Run(Key(3, 1));
    EXPECT_EQ(core_->Width(), 16);
    EXPECT_EQ(core_->Height(), 48);
    Vp6WriterFrame g = Inter(3, 1);
    g.macroblocks[2].mode = InterDelta;
    g.macroblocks[2].delta = {3, -70};
    Run(g);
}

}  // namespace
}  // namespace tvx::testing
