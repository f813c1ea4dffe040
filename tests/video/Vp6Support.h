// Helpers the VP6-style tests share: random frame contents for the writer and plane comparison.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/Vp6Writer.h"
#include "video/Vp6DecoderCore.h"

namespace tvx::testing {

// Coded coefficients: a DC and a few AC values of every size class.
inline void FillRandomBlock(std::mt19937& rng, std::array<int16_t, 64>& c, int density, int maxMagnitude = 40) {
    // Clearing comes first because the loop below writes just the positions it picks; old
    // coefficients would otherwise survive in the rest.
    c.fill(0);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> mag(1, maxMagnitude);
    // The DC lies in -12..12 whatever maxMagnitude is, and it may be 0.
    c[0] = static_cast<int16_t>(std::uniform_int_distribution<int>(-12, 12)(rng));
    // density is a percentage, tripled for positions 1 to 11. With 5, those are filled 15 times in
    // 100 and positions 12 to 63 5 times in 100, about four nonzero AC values a block.
    for (int k = 1; k < 64; ++k)
        if (pick(rng) < density * (k < 12 ? 3 : 1)) c[k] = static_cast<int16_t>(pick(rng) < 50 ? mag(rng) : -mag(rng));
}

inline Vp6WriterFrame RandomFrame(std::mt19937& rng, bool key, int rows, int cols, int density) {
    Vp6WriterFrame f;
    f.key = key;
    f.mbRows = rows;
    f.mbCols = cols;
    f.macroblocks.resize(static_cast<size_t>(rows) * cols);
    for (auto& mb : f.macroblocks)
        for (auto& block : mb.coefficients) FillRandomBlock(rng, block, density);
    return f;
}

// Number of samples that differ between the decoded planes and the model (0 = equal).
inline int PlaneDifferences(const Vp6FrameBuffer* frame, const Vp6Picture& model, bool chroma = true,
                            int* firstX = nullptr, int* firstY = nullptr, int* firstPlane = nullptr) {
    // Negative results mark a missing frame or a wrong size, so neither can pass for a count; both
    // tests come before a sample is read.
    if (!frame) return -1;
    if (frame->yWidth != model.width || frame->yHeight != model.height) return -2;
    int differences = 0;
    for (int plane = 0; plane < (chroma ? 3 : 1); ++plane) {
        const uint8_t* base = plane == 0 ? frame->y : plane == 1 ? frame->u : frame->v;
        int stride = plane == 0 ? frame->yStride : frame->uvStride;
        for (int y = 0; y < model.PlaneHeight(plane); ++y)
            for (int x = 0; x < model.PlaneWidth(plane); ++x)
                if (base[y * stride + x] != model.At(plane, x, y)) {
                    // firstX alone is tested for null, so a caller that passes it must pass firstY
                    // and firstPlane too.
                    if (differences == 0 && firstX) {
                        *firstX = x;
                        *firstY = y;
                        *firstPlane = plane;
                    }
                    ++differences;
                }
    }
    return differences;
}

// The position stays at -1 when the planes match or the call returns a negative code, so a failure
// reported at -1,-1 means no samples were compared.
#define EXPECT_PLANES_EQUAL(frame, model)                                                         \
    do {                                                                                          \
        int fx_ = -1, fy_ = -1, fp_ = -1;                                                         \
        int d_ = ::tvx::testing::PlaneDifferences((frame), (model), true, &fx_, &fy_, &fp_);      \
        EXPECT_EQ(d_, 0) << "first difference in plane " << fp_ << " at " << fx_ << "," << fy_;   \
    } while (0)

}  // namespace tvx::testing
