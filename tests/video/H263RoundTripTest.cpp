// Encoder -> decoder round trips: every decoded picture equals the encoder's own reconstruction (deblocked
// as the decoder displays it), and the reconstruction is close to the source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "video/H263Decoder.h"
#include "video/H263Encoder.h"
#include "video/H263Kernels.h"
#include "video/H263Sequences.h"

namespace tvx {
namespace {

using test::MakeScenePicture;
using test::Scene;
using test::YuvPicture;

// One row of the test table. Every row sets just one of quality and budget and leaves the other at
// 0, which picks the encoder's mode.
struct RoundTripCase {
    int width, height;
    Scene scene;
    int quality;      // > 0: constant quality
    int budget;       // bytes per picture in bitrate mode (quality 0)
    int fast;
    int disposable;
    int deblocking;
    // Lower bound for the worst picture of the run, in dB. A row with 0 here relies on the exact
    // comparison with the encoder's reconstruction alone.
    double minPsnr;
};

std::string Name(const RoundTripCase& c) {
    // Indexed by the numeric value of Scene, so the order must follow the enumerators; a new scene
    // needs an entry here or the index runs past the array.
    static const char* kScenes[] = {"gradient", "texture", "text", "noise"};
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " " + kScenes[static_cast<int>(c.scene)] +
           " q" + std::to_string(c.quality) + " b" + std::to_string(c.budget) + (c.fast ? " fast" : " full") +
           (c.disposable ? " disp" : "") + (c.deblocking ? " deblock" : "");
}

// The encoder's reconstruction as 16-bit planes in a decoder-shaped frame, deblocked like the display.
struct ExpectedFrame {
    // Owns the samples that the plane pointers of frame point into. A copy of the struct would
    // still point into the original's vectors.
    std::vector<int16_t> block[3];
    H263Frame frame;
    ptrdiff_t stride[3];
    // Snapshots what the encoder holds now, so it has to be built after EncodePlanes for the
    // picture being compared and before the next one.
    ExpectedFrame(const H263Encoder& enc, bool deblock) {
        const int w16 = enc.CodedWidth(), h16 = enc.CodedHeight();
        for (int c = 0; c < 3; ++c) {
            const int w = c ? w16 / 2 : w16, h = c ? h16 / 2 : h16;
            // Leaves 32 spare samples on each side of a row and 32 rows above and below. For a 176
            // wide luminance plane the stride is 240 and sample (0, 0) sits at 32 * 240 + 32 =
            // 7712.
            stride[c] = w + 64;
            block[c].assign(static_cast<size_t>(stride[c]) * (h + 64), 0);
            frame.plane[c] = block[c].data() + 32 * stride[c] + 32;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    frame.plane[c][y * stride[c] + x] = enc.Reconstruction(c)[y * enc.ReconstructionStride(c) + x];
        }
        // The same frame is passed for both frame arguments, so the filtered samples end up in the
        // planes compared later. Only this copy is filtered; the encoder's reconstruction stays as
        // it is. One chrominance stride is enough because both chrominance planes have the same
        // width.
        if (deblock) H263Decoder::DeblockFrame(frame, frame, stride[0], stride[1], w16, h16, enc.RecordedQuantisers());
    }
};

// Encodes and decodes a sequence; returns the smallest PSNR against the sources.
double RunRoundTrip(const RoundTripCase& c, int pictures, int keyInterval) {
    H263Encoder* enc = H263Encoder::Create(c.width, c.height);
    H263Decoder* dec = H263Decoder::Create(c.width, c.height);
    // EXPECT with an explicit return, because the ASSERT macros only work in functions returning
    // void. The 0 returned also fails every row that has a positive minPsnr.
    EXPECT_TRUE(enc && dec);
    if (!enc || !dec) return 0;
    H263EncoderSettings s;
    // The settings are read first so that the fields not assigned below keep the encoder's own
    // values.
    EXPECT_EQ(H263Encoder::GetSettings(enc, &s), 0);
    s.disposableCount = c.disposable;
    s.fastMode = c.fast;
    s.deblocking = c.deblocking;
    EXPECT_EQ(H263Encoder::SetSettings(enc, &s), 0);
    // Four bytes per coded luminance sample plus 1024: 176 x 144 gives 102400 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(enc->CodedWidth()) * enc->CodedHeight() * 4 + 1024);
    double worst = 99;
    for (int t = 0; t < pictures; ++t) {
        const YuvPicture pic = MakeScenePicture(c.scene, c.width, c.height, t, 11);
        // Carries the buffer's capacity in and the packet's size out, so it must be set again for
        // every picture.
        uint32_t length = static_cast<uint32_t>(out.size());
        int similarity = -1, type = -1;
        const bool key = t % keyInterval == 0;
        EXPECT_EQ(enc->EncodePlanes(pic.Input(), key, c.budget, c.quality, 15.0f, out.data(), &length, &similarity,
                                    &type),
                  0);
        EXPECT_EQ(type == 0, key);
        // Only the very first picture may leave similarity at -1. Later key frames, such as
        // picture 10, must report 0 to 100 like the others.
        EXPECT_GE(similarity, key && t == 0 ? -1 : 0);
        EXPECT_LE(similarity, 100);
        // An empty packet gives the decoder nothing to show, so the picture takes part in neither
        // the comparison nor the PSNR.
        if (length == 0) continue;
        EXPECT_EQ(dec->Decode(out.data(), length), 0) << "picture " << t;
        ExpectedFrame expected(*enc, c.deblocking != 0);
        bool same = true;
        // Compares the whole coded area, padding included, since later pictures may predict from
        // it. It goes row by row because the two sides have different strides, and stops at the
        // first difference.
        for (int p = 0; p < 3 && same; ++p) {
            const int w = p ? enc->CodedWidth() / 2 : enc->CodedWidth(), h = p ? enc->CodedHeight() / 2 : enc->CodedHeight();
            for (int y = 0; y < h && same; ++y)
                same = std::memcmp(dec->DisplayPlane(p) + y * (p ? dec->ChromaStride() : dec->YStride()),
                                   expected.frame.plane[p] + y * expected.stride[p], sizeof(int16_t) * w) == 0;
        }
        EXPECT_TRUE(same) << "picture " << t << " differs from the encoder's reconstruction";
        const int16_t* planes[3] = {dec->DisplayPlane(0), dec->DisplayPlane(1), dec->DisplayPlane(2)};
        const ptrdiff_t strides[3] = {dec->YStride(), dec->ChromaStride(), dec->ChromaStride()};
        // Measured on the visible size only, unlike the comparison above.
        const double psnr = test::Psnr(pic, planes, strides, c.width, c.height);
        if (psnr < worst) worst = psnr;
    }
    H263Encoder::Destroy(enc);
    H263Decoder::Destroy(dec);
    return worst;
}

TEST(H263RoundTrip, DecoderRebuildsTheEncodersPictures) {
    // Widths and heights such as 100 x 50 and 300 x 200 are not multiples of 16 and so exercise
    // the padding.
    const RoundTripCase cases[] = {
        {176, 144, Scene::kGradient, 100, 0, 0, 0, 0, 36},
        {176, 144, Scene::kText, 100, 0, 1, 1, 0, 36},
        {320, 240, Scene::kTexture, 100, 0, 0, 1, 1, 36},
        {320, 240, Scene::kNoise, 100, 0, 1, 0, 0, 36},
        {352, 288, Scene::kTexture, 100, 0, 1, 1, 0, 36},
        {100, 50, Scene::kGradient, 100, 0, 0, 0, 1, 36},
        {300, 200, Scene::kText, 100, 0, 0, 1, 0, 36},
        {100, 50, Scene::kNoise, 60, 0, 0, 1, 1, 0},
        {300, 200, Scene::kTexture, 40, 0, 1, 0, 1, 0},
        {320, 240, Scene::kGradient, 0, 2000, 0, 0, 0, 30},
        {320, 240, Scene::kTexture, 0, 2000, 0, 1, 0, 30},
        {320, 240, Scene::kTexture, 0, 2000, 1, 1, 0, 27},
        {320, 240, Scene::kText, 0, 2000, 0, 1, 1, 0},
        {176, 144, Scene::kNoise, 0, 800, 0, 0, 1, 0},
        {352, 288, Scene::kGradient, 0, 3000, 1, 0, 0, 0},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(Name(c));
        // Twelve pictures with a key interval of 10 put key frames at 0 and 10, so a picture
        // predicted from the second key frame is covered too.
        const double psnr = RunRoundTrip(c, 12, 10);
        EXPECT_GE(psnr, c.minPsnr);
    }
}

// Hashes of every decoded picture of a full-search, deblocked sequence.
std::vector<uint64_t> SequenceHashes() {
    H263Encoder* enc = H263Encoder::Create(176, 144);
    H263Decoder* dec = H263Decoder::Create(176, 144);
    H263EncoderSettings s;
    H263Encoder::GetSettings(enc, &s);
    s.deblocking = 1;
    s.disposableCount = 1;
    H263Encoder::SetSettings(enc, &s);
    std::vector<uint8_t> out(176 * 144 * 4 + 1024);
    std::vector<uint64_t> hashes;
    for (int t = 0; t < 10; ++t) {
        // Alternating two unlike scenes makes each picture differ strongly from the one before it.
        const YuvPicture pic = MakeScenePicture(t % 2 ? Scene::kTexture : Scene::kText, 176, 144, t, 3);
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(enc->EncodePlanes(pic.Input(), t % 5 == 0, 0, 55, 15.0f, out.data(), &length, nullptr, nullptr), 0);
        EXPECT_EQ(dec->Decode(out.data(), length), 0);
        uint64_t h = 1469598103934665603ull;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 72 : 144); ++y)
                for (int x = 0; x < (p ? 88 : 176); ++x) {
                    // The cast to 16 bits keeps a negative sample from being sign-extended over
                    // the upper bits of the hash. Xor followed by multiply makes the result depend
                    // on the order of the samples.
                    h ^= static_cast<uint16_t>(dec->DisplayPlane(p)[y * (p ? dec->ChromaStride() : dec->YStride()) + x]);
                    h *= 1099511628211ull;
                }
        // The packet's bytes are hashed as well, so two runs must agree on the coded stream and
        // not just on the pictures.
        for (uint32_t i = 0; i < length; ++i) h = (h ^ out[i]) * 1099511628211ull;
        hashes.push_back(h);
    }
    H263Encoder::Destroy(enc);
    H263Decoder::Destroy(dec);
    return hashes;
}

TEST(H263RoundTrip, Sse2AndPlainFormsCodeTheSameSequence) {
    // The switch outlives this test, so its value is put back before the check. SequenceHashes
    // creates its own encoder and decoder, which therefore live entirely under one setting.
    const bool saved = H263UseSse2();
    H263SetUseSse2(false);
    const std::vector<uint64_t> plain = SequenceHashes();
    H263SetUseSse2(true);
    const std::vector<uint64_t> vector = SequenceHashes();
    H263SetUseSse2(saved);
    EXPECT_EQ(plain, vector);
}

}  // namespace
}  // namespace tvx
