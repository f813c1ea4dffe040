// The SSE2 form of every kernel slot against the plain form: random input within the decoder's ranges,
// and whole decoded sequences at every post-processing level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Vp6Support.h"
#include "video/Vp6Kernels.h"

namespace tvx::testing {
namespace {

// Runs two kernel tables on identical input and demands bit-exact results, first slot by slot and
// then through two complete decoders. A Canvas supplies the pixels; for kernels that write into a
// picture it is copied before the calls, so both forms start from the same bytes and whole
// canvases can be compared. The sequence test encodes one stream, decodes it with both tables at
// levels 0 to 4 and compares chained plane hashes. The generators have fixed seeds, so adding or
// moving a draw changes the input of what follows in that test.
constexpr int kStride = 64;

struct Canvas {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kStride * 64);
    explicit Canvas(std::mt19937& rng, bool edges) {
        // The edge pattern alternates 0 and 255 in runs of five bytes, with the phase flipped
        // after three rows, and draws nothing from the generator.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = edges ? ((i / 5 + i / kStride / 3) % 2 ? 255 : 0) : static_cast<uint8_t>(rng());
    }
    uint8_t* At(int x, int y) { return pixels.data() + y * kStride + x; }
};

TEST(Vp6Kernels, PredictionFiltersAgree) {
    const Vp6KernelSlots& plain = Vp6PlainKernels();
    const Vp6KernelSlots& vector = Vp6VectorKernels();
    // Were both tables to hold the same function, the comparisons below would pass without testing
    // anything.
    ASSERT_NE(plain.filterPrediction, vector.filterPrediction);
    std::mt19937 rng(51);
    // Byte offsets from a pixel to its eight neighbours; the second source pointer is the first
    // moved by one of them.
    const int directions[8] = {1, -1, kStride, -kStride, kStride + 1, kStride - 1, -kStride + 1, -kStride - 1};
    int cases = 0;
    for (bool edges : {false, true}) {
        Canvas c(rng, edges);
        for (int set : {0, 5, 16})
            for (int fx = 0; fx < 8; ++fx)
                for (int fy = 0; fy < 8; ++fy)
                    for (int dir : directions)
                        for (bool bicubic : {false, true}) {
                            // Both coordinates fall in 16..35, so an 8 x 8 block ends by 42 and
                            // leaves a margin of at least 16 pixels for filter taps and the
                            // neighbour offset.
                            uint8_t* source = c.At(16 + static_cast<int>(rng() % 20), 16 + static_cast<int>(rng() % 20));
                            int16_t a[64], b[64];
                            int32_t scratch[88];
                            // Equal fill makes an entry that neither form writes compare equal,
                            // while an entry written by one form alone shows up as a difference.
                            std::memset(a, 0x55, sizeof a);
                            std::memset(b, 0x55, sizeof b);
                            plain.filterPrediction(source, source + dir, a, kStride, fx, fy, bicubic, set, scratch);
                            vector.filterPrediction(source, source + dir, b, kStride, fx, fy, bicubic, set, scratch);
                            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
                                << "set " << set << " f " << fx << "," << fy << " dir " << dir << " bicubic " << bicubic;
                            ++cases;
                        }
    }
    // 6144 combinations; the count shows that no loop was cut short or left empty.
    EXPECT_EQ(cases, 2 * 3 * 64 * 8 * 2);
}

TEST(Vp6Kernels, ReconstructionAndCopiesAgree) {
    const Vp6KernelSlots& plain = Vp6PlainKernels();
    const Vp6KernelSlots& vector = Vp6VectorKernels();
    std::mt19937 rng(52);
    for (int trial = 0; trial < 500; ++trial) {
        Canvas ref(rng, false);
        int16_t residual[64], prediction[64];
        for (int k = 0; k < 64; ++k) {
            int r = static_cast<int>(rng() % 1201) - 600;
            // Trials 0, 50, 100 and so on alternate the two 16-bit extremes, so sums with a pixel
            // leave the 16-bit range unless they saturate.
            if (trial % 50 == 0) r = k % 2 ? 32767 : -32768;
            residual[k] = static_cast<int16_t>(r);
            prediction[k] = static_cast<int16_t>(rng() % 256);
        }
        // The copy gives both forms the same background, so the comparison of whole canvases also
        // catches a write outside the target block.
        Canvas a(rng, false), b = a;
        plain.reconstructIntra(a.At(3, 3), residual, kStride);
        vector.reconstructIntra(b.At(3, 3), residual, kStride);
        plain.reconstructCopy(a.At(20, 5), ref.At(20, 5), residual, kStride);
        vector.reconstructCopy(b.At(20, 5), ref.At(20, 5), residual, kStride);
        plain.reconstructPredicted(prediction, residual, a.At(33, 40), kStride);
        vector.reconstructPredicted(prediction, residual, b.At(33, 40), kStride);
        plain.copyBlock8(ref.At(1, 2), a.At(40, 1), kStride, kStride);
        vector.copyBlock8(ref.At(1, 2), b.At(40, 1), kStride, kStride);
        plain.copyBlock12(ref.At(9, 20), a.At(2, 20), kStride, 16);
        vector.copyBlock12(ref.At(9, 20), b.At(2, 20), kStride, 16);
        ASSERT_EQ(a.pixels, b.pixels) << trial;
        int16_t pa[64], pb[64];
        plain.copyBlockToPrediction(ref.At(7, 7), pa, kStride);
        vector.copyBlockToPrediction(ref.At(7, 7), pb, kStride);
        ASSERT_EQ(std::memcmp(pa, pb, sizeof pa), 0);
        // All 64 coefficients are filled whatever slot is chosen, so the two forms must also agree
        // on how they treat values a reduced transform might skip.
        for (int s : {0, 1, 5, 10, 11, 64}) {
            int16_t coefficients[64], ra[64], rb[64];
            // Mostly encoder-sized values; every tenth trial any 16-bit value, where the 32-bit products wrap;
            // every third a lone DC (the vector forms have a shortcut for it).
            for (int k = 0; k < 64; ++k)
                coefficients[k] = static_cast<int16_t>(trial % 10 == 0 ? static_cast<int>(rng() % 65536) - 32768
                                                                        : static_cast<int>(rng() % 61) - 30);
            // Every thirtieth trial meets both conditions and tests a lone DC of any 16-bit size.
            if (trial % 3 == 0) std::fill(coefficients + 1, coefficients + 64, int16_t{0});
            int16_t table[64];
            // Multiples of four from 4 to 376.
            for (int k = 0; k < 64; ++k) table[k] = static_cast<int16_t>(4 * (1 + rng() % 94));
            plain.transform[s](coefficients, table, ra);
            vector.transform[s](coefficients, table, rb);
            ASSERT_EQ(std::memcmp(ra, rb, sizeof ra), 0) << s;
        }
        for (int q : {0, 30, 63}) {
            // Odd trials use the hard 0/255 pattern and even trials random bytes; the horizontal
            // filter then runs on the canvas the vertical one has changed.
            Canvas la(rng, trial % 2), lb = la;
            plain.loopFilterVerticalEdge(q, la.At(10, 10), kStride);
            vector.loopFilterVerticalEdge(q, lb.At(10, 10), kStride);
            plain.loopFilterHorizontalEdge(q, la.At(30, 30), kStride);
            vector.loopFilterHorizontalEdge(q, lb.At(30, 30), kStride);
            ASSERT_EQ(la.pixels, lb.pixels);
        }
    }
}

// FNV-style xor and multiply, wrapping at 64 bits. Passing one plane's result as the next seed
// chains the planes, and bytes between w and the stride are left out.
uint64_t Hash(const uint8_t* p, int stride, int w, int h, uint64_t seed) {
    uint64_t x = seed;
    for (int y = 0; y < h; ++y)
        for (int k = 0; k < w; ++k) x = (x ^ p[y * stride + k]) * 1099511628211ull;
    return x;
}

TEST(Vp6Kernels, WholeSequencesAgreeAtEveryLevel) {
    std::vector<std::vector<uint8_t>> stream;
    std::mt19937 rng(53);
    // One writer makes the whole sequence in order, since later frames are predicted from earlier
    // ones.
    Vp6StreamWriter writer;
    for (int frame = 0; frame < 8; ++frame) {
        Vp6WriterFrame f = RandomFrame(rng, frame == 0, 4, 6, frame == 0 ? 8 : 3);
        f.profile = 3;
        f.filterMode = frame % 3;
        f.varianceThreshold = 3;
        f.maxVectorExponent = 2;
        f.filterSelection = 16;
        f.loopFilter = frame % 2 ? 3 : 0;
        f.huffman = frame > 4;
        f.separated = true;
        for (size_t i = 0; i < f.macroblocks.size(); ++i) {
            // Three and ten share no factor, so the 24 macroblocks of a frame run through all ten
            // mode numbers.
            f.macroblocks[i].mode = static_cast<int>((i * 3 + frame) % 10);
            f.macroblocks[i].delta = {static_cast<int16_t>(static_cast<int>(rng() % 41) - 20), static_cast<int16_t>(static_cast<int>(rng() % 41) - 20)};
            for (int b = 0; b < 4; ++b) f.macroblocks[i].subModes[b] = static_cast<int>((i + b) % 4);
        }
        stream.push_back(writer.WriteFrame(f));
    }
    for (int level = 0; level <= 4; ++level) {
        // A fresh pair for each level, because a decoder carries its reference pictures from frame
        // to frame.
        Vp6DecoderCore* a = Vp6DecoderCore::Create();
        Vp6DecoderCore* b = Vp6DecoderCore::Create();
        a->SetKernels(&Vp6PlainKernels());
        b->SetKernels(&Vp6VectorKernels());
        // False fixes the level, so measured times cannot make the two decoders choose different
        // ones.
        a->SetPostProcessingLevel(false, level);
        b->SetPostProcessingLevel(false, level);
        for (size_t k = 0; k < stream.size(); ++k) {
            ASSERT_EQ(a->DecodeFrame(stream[k].data(), static_cast<uint32_t>(stream[k].size())), 0);
            ASSERT_EQ(b->DecodeFrame(stream[k].data(), static_cast<uint32_t>(stream[k].size())), 0);
            const Vp6FrameBuffer* fa = a->GetOutputFrame();
            const Vp6FrameBuffer* fb = b->GetOutputFrame();
            // Six by four macroblocks give 96 x 64 luminance samples, and half of that each way
            // for the other two planes.
            uint64_t ha = Hash(fa->y, fa->yStride, 96, 64, 1), hb = Hash(fb->y, fb->yStride, 96, 64, 1);
            ha = Hash(fa->u, fa->uvStride, 48, 32, ha);
            hb = Hash(fb->u, fb->uvStride, 48, 32, hb);
            ha = Hash(fa->v, fa->uvStride, 48, 32, ha);
            hb = Hash(fb->v, fb->uvStride, 48, 32, hb);
            EXPECT_EQ(ha, hb) << "level " << level << " frame " << k;
        }
        Vp6DecoderCore::Destroy(a);
        Vp6DecoderCore::Destroy(b);
    }
}

}  // namespace
}  // namespace tvx::testing
