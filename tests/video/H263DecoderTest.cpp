// The decoder on pictures from the test-side writer, against the writer's model of the planes, and on
// hostile packets.
#include <gtest/gtest.h>

#include <vector>

#include "support/H263StreamWriter.h"
#include "video/H263Decoder.h"

namespace tvx {
namespace {

using test::H263PlaneModel;
using test::H263StreamWriter;

// Encodes small pictures from plain descriptions and compares what the decoder shows with a model
// computed alongside. Write turns a Picture and its list of Mb into a bitstream and applies the
// same macroblocks to an H263PlaneModel, so one call yields both the input and the expected
// result. A test then decodes the bytes, calls the model's Finish and lets Mismatches compare the
// planes. Decoder and model carry reference pictures from one call to the next, so both must see
// the same successful pictures in the same order. Later tests feed refused headers, cut data and
// stray codes, and check the status and what stays shown.
struct Mb {
    enum Kind { kSkip, kIntra, kInter } kind = kSkip;
    int levels[6] = {};  // intra: DC levels; inter: the DC coefficient's level (0 = block not coded)
    int dquant = 0;      // -2..2; non-zero writes a quantiser change
    bool four = false;
    int vx[4] = {}, vy[4] = {};
    bool escape = false;  // inter levels written as escapes
    int stuffing = 0;     // stuffing codes before the macroblock
};

// The tests use type 0 for intra pictures, 1 for inter pictures, 2 for disposable inter pictures
// and 3 for a picture without macroblocks. The defaults give an intra picture of version 1.
struct Picture {
    int version = 1;
    int type = 0;
    int quantiser = 8;
    int deblock = 0;
    std::vector<uint8_t> extra;
};

// Writes a picture of the given macroblocks (raster order) and applies it to the model.
std::vector<uint8_t> Write(H263StreamWriter& w, H263PlaneModel& m, int width, int height, const Picture& pic,
                           const std::vector<Mb>& mbs) {
    // Size code 0 is used when both dimensions are below 256, otherwise code 1, so 64 x 48 goes
    // out with code 0.
    w.Header(pic.version, width < 256 && height < 256 ? 0 : 1, width, height, pic.type, pic.deblock, pic.quantiser,
             pic.extra);
    // Only types 1 and 2 predict from a reference. This must run before the first macroblock is
    // applied to the model.
    if (pic.type == 1 || pic.type == 2) m.BeginInter();
    int q = pic.quantiser;
    for (size_t i = 0; i < mbs.size(); ++i) {
        const Mb& mb = mbs[i];
        // Raster index to column and row: with 4 columns, macroblock 6 is at column 2 of row 1.
        const int mbx = static_cast<int>(i) % m.Cols(), mby = static_cast<int>(i) / m.Cols();
        for (int s = 0; s < mb.stuffing; ++s) {
            if (pic.type == 0) {
                w.Code(kH263McbpcIntra, kH263McbpcIntraStuffing);
            } else {
                // In an inter picture each macroblock code follows a skip bit, so a stuffing code
                // needs the 0 bit as well.
                w.Bits(0, 1);
                w.Code(kH263McbpcInter, kH263McbpcInterStuffing);
            }
        }
        if (mb.kind == Mb::kSkip) {
            // A skip bit of 1 is the whole macroblock. Intra pictures have no skip bit, so kSkip
            // must not appear in a picture of type 0.
            w.Bits(1, 1);
            m.Skip(mbx, mby);
            continue;
        }
        if (pic.type != 0) w.Bits(0, 1);
        // Block 0 sets bit 32 and block 5 sets bit 1. Intra macroblocks keep 0, because their flat
        // blocks have nothing beyond the DC level.
        int cbp = 0;
        for (int b = 0; b < 6; ++b)
            if (mb.kind == Mb::kInter && mb.levels[b]) cbp |= 32 >> b;
        // The low two bits are the chroma blocks, the upper four the luma blocks. With levels only
        // in blocks 0 and 5, cbp is 33, cbpc 1 and cbpy 8.
        const int cbpc = cbp & 3, cbpy = cbp >> 2;
        if (mb.kind == Mb::kIntra) {
            const int type = mb.dquant ? 4 : 3;
            // The intra table is indexed by 0 or 4 for the type, which is what type & 4 leaves of
            // 3 and 4. The inter table takes the full type times 4.
            if (pic.type == 0) w.Code(kH263McbpcIntra, (type & 4) | cbpc);
            else w.Code(kH263McbpcInter, type * 4 + cbpc);
            w.Code(kH263Cbpy, cbpy);
        } else {
            // Type 2 wins over type 1 and does not announce a quantiser change, so a description
            // must not set both four and dquant.
            const int type = mb.four ? 2 : (mb.dquant ? 1 : 0);
            w.Code(kH263McbpcInter, type * 4 + cbpc);
            // Inter macroblocks write the luma pattern inverted: cbpy 8 goes out as 7.
            w.Code(kH263Cbpy, cbpy ^ 15);
        }
        if (mb.dquant) {
            static const int kCode[5] = {1, 0, -1, 2, 3};  // -2, -1, (0), +1, +2
            w.Bits(static_cast<uint32_t>(kCode[mb.dquant + 2]), 2);
            // The new quantiser stays in force for the following macroblocks, so q lives outside
            // the loop body and must be updated before the residuals below are computed.
            q = std::clamp(q + mb.dquant, 1, 31);
        }
        if (mb.kind == Mb::kIntra) {
            // H.263 does not allow 128 as a DC code and writes 255 in its place. The model still
            // gets 128.
            for (int b = 0; b < 6; ++b) w.Bits(static_cast<uint32_t>(mb.levels[b] == 128 ? 255 : mb.levels[b]), 8);
            m.IntraFlat(mbx, mby, mb.levels);
            continue;
        }
        const int count = mb.four ? 4 : 1;
        int vx[4], vy[4];
        for (int b = 0; b < 4; ++b) {
            vx[b] = mb.vx[mb.four ? b : 0];
            vy[b] = mb.vy[mb.four ? b : 0];
        }
        // Each vector is stored before the next block asks for its predictor, because the blocks
        // of a four-vector macroblock predict from one another.
        for (int b = 0; b < count; ++b) {
            int px, py;
            m.Predictor(mbx, mby, b, &px, &py);
            // Brings a difference back into -32..31 by adding or taking 64. With predictor -32 and
            // vector 31 the difference 63 becomes -1, and -32 - 1 = -33 wraps to 31 again.
            auto wrap = [](int d) { return d < -32 ? d + 64 : (d > 31 ? d - 64 : d); };
            w.Code(kH263Mvd, wrap(vx[b] - px));
            w.Code(kH263Mvd, wrap(vy[b] - py));
            m.SetVector(mbx, mby, b, vx[b], vy[b]);
        }
        int residual[6];
        for (int b = 0; b < 6; ++b) {
            // A coded block holds only its DC coefficient, so the residual is one value for the
            // whole block and the model needs no full inverse transform.
            residual[b] = H263PlaneModel::FlatResidual(H263PlaneModel::Dequantise(q, mb.levels[b]));
            if (mb.levels[b]) w.Coefficient(pic.version, 1, 0, mb.levels[b], mb.escape);
        }
        m.Inter(mbx, mby, vx, vy, mb.four, residual);
    }
    return w.Finish();
}

// Counts the samples of the shown picture that differ from the model's.
int Mismatches(const H263Decoder& d, const H263PlaneModel& m) {
    int bad = 0;
    for (int c = 0; c < 3; ++c) {
        // The decoder's rows lie a stride apart, which may exceed the width. Its planes are null
        // until a picture has been decoded, so call this only after a success.
        const ptrdiff_t stride = c ? d.ChromaStride() : d.YStride();
        for (int y = 0; y < m.Height(c); ++y)
            for (int x = 0; x < m.Width(c); ++x) bad += d.DisplayPlane(c)[y * stride + x] != m.Shown(c, x, y);
    }
    return bad;
}

Mb Intra(int y, int u, int v) {
    Mb mb;
    mb.kind = Mb::kIntra;
    // The four luma blocks differ by 10 each, so blocks decoded in the wrong order show up as
    // mismatches.
    for (int b = 0; b < 4; ++b) mb.levels[b] = y + b * 10;
    mb.levels[4] = u;
    mb.levels[5] = v;
    return mb;
}

Mb Inter(int vx, int vy, int level = 0) {
    Mb mb;
    mb.kind = Mb::kInter;
    mb.vx[0] = vx;
    mb.vy[0] = vy;
    // The same level goes to luma and chroma. Level 0 leaves the six blocks uncoded, so the
    // macroblock is pure prediction.
    for (int& l : mb.levels) l = level;
    return mb;
}

// An intra picture of varied flat blocks for 'count' macroblocks.
std::vector<Mb> IntraPicture(int count) {
    std::vector<Mb> mbs;
    // For i = 5 the luma starts at 30 + 185 % 150 = 65. Over 12 macroblocks it stays between 30
    // and 208, with the added 30 of the last block.
    for (int i = 0; i < count; ++i) mbs.push_back(Intra(30 + (i * 37) % 150, 100 + i * 3, 160 - i * 2));
    mbs[0].levels[1] = 128;  // written as 255
    return mbs;
}

// Each test starts with a new decoder, writer and model, and the three then persist over the
// pictures of that test.
class H263DecoderModel : public testing::Test {
protected:
    static constexpr int kW = 64, kH = 48;  // 4 x 3 macroblocks, custom size code 0
    void SetUp() override { decoder = H263Decoder::Create(kW, kH); ASSERT_NE(decoder, nullptr); }
    void TearDown() override { H263Decoder::Destroy(decoder); }
    int Decode(const std::vector<uint8_t>& bytes) { return decoder->Decode(bytes.data(), bytes.size()); }

    H263Decoder* decoder = nullptr;
    H263StreamWriter writer;
    H263PlaneModel model{kW, kH};
};

TEST_F(H263DecoderModel, IntraPictureWithStuffingAndExtraInformation) {
    Picture pic;
    pic.extra = {0xde, 0xad, 0x00};
    std::vector<Mb> mbs = IntraPicture(12);
    mbs[0].stuffing = 2;
    mbs[5].stuffing = 1;
    // The quantiser falls from 8 to 6 here, which must leave the flat blocks alone: DC levels are
    // not scaled by it.
    mbs[6].dquant = -2;
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, pic, mbs)), 0);
    model.Finish(false);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
    EXPECT_EQ(decoder->PicturesDecoded(), 1u);
}

TEST_F(H263DecoderModel, VersionZeroEscapesAndQuantiserChangeAtEveryMacroblock) {
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, Picture{}, IntraPicture(12))), 0);
    model.Finish(false);
    Picture inter;
    inter.type = 1;
    inter.version = 0;
    inter.quantiser = 4;
    std::vector<Mb> mbs;
    // From 4 the quantiser runs 5, 3, 5, 4, 6, 8, 6, 7, 6, 8, 6, 7. A change that is missed or
    // applied late alters the residuals.
    const int steps[] = {1, -2, 2, -1, 2, 2, -2, 1, -1, 2, -2, 1};
    for (int i = 0; i < 12; ++i) {
        Mb mb = Inter(0, 0, (i % 2 ? -1 : 1) * (20 + i * 9));  // up to 119: 8-bit escape levels
        mb.escape = true;
        mb.dquant = steps[i];
        mbs.push_back(mb);
    }
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, inter, mbs)), 0);
    model.Finish(false);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
}

TEST_F(H263DecoderModel, LongEscapeLevelIsLimitedAfterInverseQuantisation) {
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, Picture{}, IntraPicture(12))), 0);
    model.Finish(false);
    Picture inter;
    inter.type = 1;
    inter.quantiser = 3;
    std::vector<Mb> mbs(12, Inter(0, 0, 0));
    mbs[1] = Inter(0, 0, -1000);  // -3 x 2001 limited to -2048: a residual of -256 everywhere
    // 3 x 1401 = 4203 passes the upper limit in the same way.
    mbs[2] = Inter(0, 0, 700);
    // Seven signed bits hold -64..63, so this level and the next sit on either side of the
    // boundary between the two escapes.
    mbs[3] = Inter(0, 0, -64);    // the short escape
    mbs[4] = Inter(0, 0, 64);     // the long escape
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, inter, mbs)), 0);
    model.Finish(false);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
    EXPECT_EQ(decoder->DisplayPlane(0)[16], 0);  // macroblock 1, first sample: driven to black
}

TEST_F(H263DecoderModel, FourVectorMacroblocksAndVectorWrap) {
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, Picture{}, IntraPicture(12))), 0);
    model.Finish(false);
    Picture inter;
    inter.type = 1;
    std::vector<Mb> mbs;
    mbs.push_back(Inter(31, 3, 2));  // the next macroblock predicts 31 from it
    mbs.push_back(Inter(-31, 3));    // 31 + 2 wraps to -31
    Mb four;
    four.kind = Mb::kInter;
    four.four = true;
    const int fx[4] = {5, -7, 2, 9}, fy[4] = {-3, 4, 11, -1};
    std::copy(fx, fx + 4, four.vx);
    std::copy(fy, fy + 4, four.vy);
    four.levels[0] = 3;
    four.levels[5] = -4;
    mbs.push_back(four);
    mbs.push_back(Inter(-4, 6));
    Mb four2 = four;
    const int gx[4] = {-12, 13, 0, -1}, gy[4] = {6, -5, 1, 30};
    std::copy(gx, gx + 4, four2.vx);
    std::copy(gy, gy + 4, four2.vy);
    mbs.push_back(four2);  // predicted from the four-vector macroblock above and its own blocks
    // Macroblock 5 is at column 1 of row 1, with four-vector macroblocks on its left (4) and
    // diagonally above to the right (2).
    mbs.push_back(Inter(1, -1));
    mbs.push_back(Mb{});   // skipped: contributes zero vectors
    mbs.push_back(four);
    for (int i = 0; i < 4; ++i) mbs.push_back(Inter(-3 + i * 2, 2 - i, i));
    const std::vector<uint8_t> bytes = Write(writer, model, kW, kH, inter, mbs);
    ASSERT_EQ(Decode(bytes), 0);
    model.Finish(false);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
    // The vector 31 + 2 wrote an MVD of +2, not -62.
    H263PlaneModel check(kW, kH);
    int px, py;
    check.SetVector(0, 0, 0, 31, 3);
    check.SetVector(0, 0, 1, 31, 3);
    // The top row has no vectors above it, so H.263 takes the left neighbour's vector unchanged.
    check.Predictor(1, 0, 0, &px, &py);
    EXPECT_EQ(px, 31);
}

TEST_F(H263DecoderModel, DisposablePictureIsNeverAReference) {
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, Picture{}, IntraPicture(12))), 0);
    model.Finish(false);
    Picture disposable;
    disposable.type = 2;
    // Level 40 at quantiser 8 gives 8 x 81 - 1 = 647, about 81 per sample. The first luma sample
    // rises from 30 to about 111, so a wrong reference is easy to tell.
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, disposable, std::vector<Mb>(12, Inter(0, 0, 40)))), 0);
    // The argument true makes the model show this picture without taking it as a reference.
    model.Finish(true);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
    Picture inter;
    inter.type = 1;
    std::vector<Mb> mbs(12, Mb{});
    mbs[3] = Inter(2, -2, -5);
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, inter, mbs)), 0);
    model.Finish(false);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
    // Skipped macroblocks show the intra picture, not the brighter disposable one.
    EXPECT_EQ(decoder->DisplayPlane(0)[0], 30);
}

TEST_F(H263DecoderModel, PictureTypeThreeShowsTheCurrentFrame) {
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, Picture{}, IntraPicture(12))), 0);
    model.Finish(false);
    Picture inter;
    inter.type = 1;
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, inter, std::vector<Mb>(12, Inter(0, 0, 30)))), 0);
    model.Finish(false);
    Picture nothing;
    nothing.type = 3;
    nothing.extra = {1, 2};
    // With no macroblocks and no BeginInter, Write leaves the model's planes as they were, yet the
    // picture still counts as decoded.
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, nothing, {})), 0);
    model.Finish(false);
    EXPECT_EQ(Mismatches(*decoder, model), 0);
    EXPECT_EQ(decoder->PicturesDecoded(), 3u);
}

TEST_F(H263DecoderModel, FailedPicturesKeepThePreviousPictureShown) {
    Picture intra;
    intra.deblock = 1;  // deblocked pictures are shown from a frame of their own
    H263DecoderOptions options;
    options.deblocking = 1;  // but this decoder never filters, so the model stays exact
    ASSERT_EQ(decoder->SetOptions(&options), 0);
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, intra, IntraPicture(12))), 0);
    model.Finish(false);
    Picture disposable;
    disposable.type = 2;
    ASSERT_EQ(Decode(Write(writer, model, kW, kH, disposable, std::vector<Mb>(12, Inter(1, 1, 7)))), 0);
    model.Finish(true);
    ASSERT_EQ(Mismatches(*decoder, model), 0);

    // The failing pictures are built against a model of their own, so that the shared one keeps
    // describing the picture that must stay shown.
    H263PlaneModel scratch(kW, kH);
    Picture inter;
    inter.type = 1;
    const std::vector<uint8_t> good = Write(writer, scratch, kW, kH, inter, std::vector<Mb>(12, Inter(-2, 0, 9)));  // biased residuals above 255
    std::vector<uint8_t> stuffedEnd;
    {
        // An intra picture whose data ends in a stuffing code: the next lookup finds no code.
        H263StreamWriter w;
        H263PlaneModel unused(kW, kH);
        std::vector<Mb> mbs = IntraPicture(6);
        // Six macroblocks where 64 x 48 needs twelve, so the decoder has to look for a seventh in
        // the bytes appended below.
        stuffedEnd = Write(w, unused, kW, kH, Picture{}, mbs);
        H263StreamWriter tail;
        tail.Code(kH263McbpcIntra, kH263McbpcIntraStuffing);
        const std::vector<uint8_t> bits = tail.Finish();
        stuffedEnd.insert(stuffedEnd.end(), bits.begin(), bits.end());
    }
    // Status 4 stands for macroblock data that ends too early, 12 for a header that is refused or
    // a code that is not found.
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
    };
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2));
    std::vector<uint8_t> badVersion = good;
    badVersion[2] |= 0x40;  // version 2
    std::vector<uint8_t> sizeSeven = good;
    sizeSeven[3] |= 0x03;  // the three size bits (30..32) follow the version and temporal reference
    // Bits 30 and 31 are the lowest two of byte 3 and bit 32 is the top one of byte 4. Setting
    // them all gives 7 whatever the code was.
    sizeSeven[4] |= 0x80;
    const Bad cases[] = {
        {"two bytes", {0x00, 0x00}, 12},
        {"no start code", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 12},
        {"version 2", badVersion, 12},
        {"size code 7", sizeSeven, 12},
        {"cut picture", cut, 4},
        {"stuffing at the end", stuffedEnd, 12},
    };
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(Decode(bad.bytes), bad.status);
        EXPECT_EQ(Mismatches(*decoder, model), 0);
        EXPECT_EQ(decoder->PicturesDecoded(), 2u);
    }
    // A picture of type 3 now shows the frame the failed pictures were decoded into: half-built
    // macroblocks must not show biased samples.
    H263StreamWriter w3;
    w3.Header(1, 0, kW, kH, 3, 0, 8);
    const std::vector<uint8_t> three = w3.Finish();
    // Each failed prefix is followed by a type 3 picture, which brings the partly decoded frame
    // into view for the range check.
    for (size_t length = 6; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_NE(Decode(prefix), 0);
        ASSERT_EQ(Decode(three), 0);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < model.Height(c); ++y)
                for (int x = 0; x < model.Width(c); ++x) {
                    // Sixteen bits keep a sample outside 0..255 visible instead of cutting it to a
                    // byte.
                    const int16_t v = decoder->DisplayPlane(c)[y * (c ? decoder->ChromaStride() : decoder->YStride()) + x];
                    ASSERT_TRUE(v >= 0 && v <= 255) << c << " " << x << "," << y << ": " << v;
                }
    }
}

TEST(H263Decoder, HeaderSizesAndRefusals) {
    struct Case {
        int sizeCode, width, height, quantiser;
        int status, wantWidth, wantHeight;
    };
    // Codes 0 and 1 carry the size in the header, 2 to 6 stand for fixed sizes. A width of 4096
    // passes and 4097 does not; a zero width or quantiser is refused too.
    const Case cases[] = {
        {0, 100, 50, 8, 0, 100, 50},   {1, 300, 200, 8, 0, 300, 200},   {2, 0, 0, 8, 0, 352, 288},
        {3, 0, 0, 8, 0, 176, 144},     {4, 0, 0, 8, 0, 128, 96},        {5, 0, 0, 8, 0, 320, 240},
        {6, 0, 0, 8, 0, 160, 120},     {1, 65535, 65535, 8, 12, 0, 0},  {1, 4097, 16, 8, 12, 0, 0},
        {1, 4096, 16, 8, 0, 4096, 16}, {0, 0, 16, 8, 12, 0, 0},         {3, 0, 0, 0, 12, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size code " << c.sizeCode << " " << c.width << "x" << c.height << " q"
                                        << c.quantiser);
        H263StreamWriter w;
        w.Header(1, c.sizeCode, c.width, c.height, 1, 0, c.quantiser);
        const std::vector<uint8_t> bytes = w.Finish();
        // Type 1 is written, so the -1 here shows whether ReadHeader stored it.
        int type = -1, width = 0, height = 0;
        EXPECT_EQ(H263Decoder::ReadHeader(bytes.data(), bytes.size(), &type, &width, &height), c.status);
        if (c.status == 0) {
            EXPECT_EQ(type, 1);
            EXPECT_EQ(width, c.wantWidth);
            EXPECT_EQ(height, c.wantHeight);
        }
    }
    H263Decoder* d = H263Decoder::Create(100, 50);
    ASSERT_NE(d, nullptr);
    // Sizes round up to whole macroblocks of 16: 100 to 112 and 50 to 64.
    EXPECT_EQ(d->CodedWidth(), 112);
    EXPECT_EQ(d->CodedHeight(), 64);
    // Another size is left to the owner, untouched.
    H263StreamWriter w;
    w.Header(1, 3, 0, 0, 0, 0, 5);
    const std::vector<uint8_t> other = w.Finish();
    // The header is valid but says 176 x 144, so it gets a status apart from that of bad data, and
    // nothing becomes visible.
    EXPECT_EQ(d->Decode(other.data(), other.size()), 30);
    EXPECT_EQ(d->DisplayPlane(0), nullptr);
    H263DecoderOptions bad;
    bad.size = 12;
    EXPECT_EQ(d->SetOptions(&bad), 16);
    H263Decoder::Destroy(d);
    EXPECT_EQ(H263Decoder::Create(65535, 65535), nullptr);
    EXPECT_EQ(H263Decoder::Create(0, 10), nullptr);
}

TEST(H263Decoder, HostilePacketsGiveAClearStatus) {
    const int kW = 48, kH = 32;
    H263Decoder* d = H263Decoder::Create(kW, kH);
    ASSERT_NE(d, nullptr);
    H263StreamWriter w;
    H263PlaneModel model(kW, kH);
    const std::vector<uint8_t> key = Write(w, model, kW, kH, Picture{}, IntraPicture(6));
    ASSERT_EQ(d->Decode(key.data(), key.size()), 0);
    Picture inter;
    inter.type = 1;
    std::vector<Mb> mbs;
    // Vectors are in half samples, so -32 reaches 16 samples past the edge. The levels run from 50
    // down to -35.
    for (int i = 0; i < 6; ++i) mbs.push_back(Inter(i % 2 ? 31 : -32, i % 3 ? -32 : 31, 50 - i * 17));
    const std::vector<uint8_t> picture = Write(w, model, kW, kH, inter, mbs);
    // Vectors at the border of the padded reference decode.
    ASSERT_EQ(d->Decode(picture.data(), picture.size()), 0);
    // Cut after each of its bits: every prefix gives a status, none reads past its bytes (the bytes are
    // copied to the heap so that a sanitizer would see such a read).
    for (size_t bits = 0; bits + 1 < picture.size() * 8; ++bits) {
        std::vector<uint8_t> prefix(picture.begin(), picture.begin() + static_cast<ptrdiff_t>((bits + 7) / 8));
        // For 13 bits two bytes are kept and 0xff00 >> 5 leaves the mask 0xF8, the top five bits.
        // At 0 bits the vector is empty and back() is not called.
        if (bits % 8) prefix.back() &= static_cast<uint8_t>(0xff00 >> (bits % 8));
        const int status = d->Decode(prefix.data(), prefix.size());
        // Status 0 fits a cut that takes away only padding bits.
        EXPECT_TRUE(status == 0 || status == 4 || status == 12) << bits << " bits: " << status;
    }
    // Stuffing codes only.
    H263StreamWriter s;
    s.Header(1, 0, kW, kH, 1, 0, 5);
    // No macroblock ever follows, so the decoder must stop by itself when the data runs out.
    for (int i = 0; i < 40; ++i) {
        s.Bits(0, 1);
        s.Code(kH263McbpcInter, kH263McbpcInterStuffing);
    }
    const std::vector<uint8_t> stuffing = s.Finish();
    const int status = d->Decode(stuffing.data(), stuffing.size());
    EXPECT_TRUE(status == 4 || status == 12) << status;
    H263Decoder::Destroy(d);
}

}  // namespace
}  // namespace tvx
