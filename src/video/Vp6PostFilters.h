// The post-processing filters of the VP6-style decoder, on one plane at a time.
#pragma once
#include <cstdint>

namespace tvx {

// Source and output planes share the stride; activity holds one value per 8x8 block, raster order.
struct Vp6PostPlane {
    const uint8_t* source;
    uint8_t* output;
    int stride;
    int width, height;
    int32_t* activity;
};

// table[0..511] for differences -256..255: the tent v, sign(v) (2T - |v|), then 0.
void BuildCorrectionTable(int32_t* table, int threshold);
// Edge filters of the simple deblocking; pixel is the first pixel after the edge, eight lines.
void DeblockVerticalEdgeSimple(uint8_t* pixel, int stride, const int32_t* correction);
void DeblockHorizontalEdgeSimple(uint8_t* pixel, int stride, const int32_t* correction);
// One band of band deblocking: the horizontal edge at row y of the source, every block column,
// with the vertical edges of the block row above on the output.
void DeblockBand(const Vp6PostPlane& plane, int y, const int32_t* correction, int flatness);
void DeringBlockStrong(uint8_t* block, int stride, int dering, int negative);
void DeringBlockWeak(uint8_t* block, int stride, int dering, int negative);

void Vp6DeblockSimple(const Vp6PostPlane& plane, const int32_t* correction);
void Vp6DeblockBands(const Vp6PostPlane& plane, const int32_t* correction, int flatness);
// The SSE2 forms of the post filters are used unless a test turns them off to compare (process-wide).
void Vp6UsePostVectorForms(bool on);

void Vp6DeringPlane(const Vp6PostPlane& plane, int level, bool luminance, int dering, int negative);

}  // namespace tvx
