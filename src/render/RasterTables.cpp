/*
 * Fills the shared weight and square tables in the platform context and sets the processor flags.
 * BuildRasterTables does all of it in one call, while StoreProcessorFlags can also run alone.
 */
#include "render/RasterTables.h"

#include "host/CpuFeatures.h"
#include "host/PlatformContext.h"

namespace tvx {

uint32_t gVectorFlag = 0;
uint8_t gAlternateResolverFlag = 0;
uint8_t gByteMultiplyFlag = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? uint8_t(1) : uint8_t(0);
}();

void FillBilinearWeights(int32_t weights[64][4]) {
    for (int32_t o = 0; o < 8; ++o) {
        for (int32_t k = 0; k < 8; ++k) {
            int32_t* w = weights[o * 8 + k];
            w[0] = ((8 - o) * (8 - k) + 4) / 8;
            w[1] = (o * (8 - k) + 4) / 8;
            w[2] = (k * (8 - o) + 4) / 8;
            w[3] = (o * k + 4) / 8;
            // Truncation loses or gains a little; the largest weight (the first on a tie)
            // absorbs it so that a flat colour comes out unchanged.
            int largest = 0;
            for (int i = 1; i < 4; ++i)
                if (w[i] > w[largest]) largest = i;
            // For o = 2, k = 2 the rounded weights are 5, 2, 2, 1, which add up to 10, so the
            // first drops to 3.
            w[largest] += 8 - (w[0] + w[1] + w[2] + w[3]);
        }
    }
}

void FillSquares(uint16_t squares[258]) {
    // Only 256 and 257 reach the limit, since 256 x 256 is 65536, one more than 16 bits hold.
    for (uint32_t i = 0; i < 258; ++i) squares[i] = uint16_t(i * i > 65535 ? 65535 : i * i);
}

void StoreProcessorFlags() {
    gVectorFlag = DetectCpuFeatures();
    gAlternateResolverFlag = (GetCpuFeatureWord() & 0xff) ? 1 : 0;
}

void BuildRasterTables(PlatformContext& context) {
    context.rasterTablesBuilt = 1;
    FillBilinearWeights(context.bilinearWeights);
    FillSquares(context.squares);
    StoreProcessorFlags();
}

}  // namespace tvx
