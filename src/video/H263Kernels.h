// Block kernels shared by the H.263-style decoder and encoder.
//
// The plain forms define the results; the SSE2 forms (chosen by H263UseSse2) give the same values bit for
// bit. The transforms are the accurate integer 8 x 8 DCT (13-bit constants, 2 extra fraction bits between
// the passes) scaled so that the DC coefficient is 8 x the block mean. Decoder samples are 16-bit with a
// bias of 256 while a picture is being built; encoder planes are 8-bit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

// Whether the SSE2 forms are used (set from the processor on first use; tests may force either).
bool H263UseSse2();
void H263SetUseSse2(bool on);

// 64 coefficients (raster order) -> 8 x 8 samples of result + bias written with the given stride.
void H263InverseDctC(const int32_t* coef, int16_t* out, ptrdiff_t stride, int bias);
void H263InverseDctSse2(const int32_t* coef, int16_t* out, ptrdiff_t stride, int bias);
void H263InverseDct(const int32_t* coef, int16_t* out, ptrdiff_t stride, int bias);

// The inverse DCT of an intra block straight to finished samples: each result is narrowed to 16 bits with
// the bias of 256, as the biased form stores it, then finalised (minus 256, limited to 0..255).
void H263InverseDctFinal(const int32_t* coef, int16_t* out, ptrdiff_t stride);
void H263InverseDctFinalSse2(const int32_t* coef, int16_t* out, ptrdiff_t stride);

// 64 samples or residuals (rows of 8) -> 64 coefficients.
void H263ForwardDctC(const int16_t* in, int32_t* coef);
void H263ForwardDctSse2(const int16_t* in, int32_t* coef);
void H263ForwardDct(const int16_t* in, int32_t* coef);

// Sums of absolute differences that stop after the first row at which the sum reached the limit.
uint32_t H263Sad16C(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit);
uint32_t H263Sad8C(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit);
uint32_t H263BlockSum8C(const uint8_t* a, ptrdiff_t stride);
uint32_t H263Sad16Sse2(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit);
uint32_t H263Sad8Sse2(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB, uint32_t limit);
uint32_t H263BlockSum8Sse2(const uint8_t* a, ptrdiff_t stride);

// The deblocking sample filter over 8 positions of an edge: position i has its samples A, B | C, D at
// p + i * along + k * across for k = -2, -1, 0, 1. Strength 0 changes nothing.
void H263DeblockEdgeC(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength);
void H263DeblockEdgeSse2(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength);
void H263DeblockEdge(int16_t* p, ptrdiff_t across, ptrdiff_t along, int strength);
// Annex-J strength of a recorded quantiser 0..31 (0 for 0).
int H263DeblockStrength(int quantiser);

// Biased 16-bit samples -> sample - 256 limited to 0..255, over a width x height area.
void H263FinaliseArea(int16_t* p, ptrdiff_t stride, int width, int height);
// Every sample of a size x size block becomes value.
void H263FillBlock(int16_t* p, ptrdiff_t stride, int size, int value);
// Copies a width x height area of 16-bit samples.
void H263CopyArea(int16_t* dst, ptrdiff_t dstStride, const int16_t* src, ptrdiff_t srcStride, int width, int height);
// Decoder compensation: dst (biased residuals) += prediction from ref at the half-pixel vector (vx, vy),
// minus 256, limited to 0..255. ref addresses the co-located block.
void H263CompensateBlock(int16_t* dst, ptrdiff_t dstStride, const int16_t* ref, ptrdiff_t refStride, int size,
                         int vx, int vy);
// Replicates the edge samples of a width x height plane into its 32-sample border.
void H263FillBorder16(int16_t* plane, ptrdiff_t stride, int width, int height);
void H263FillBorder8(uint8_t* plane, ptrdiff_t stride, int width, int height);

// Encoder forms on 8-bit planes.
// Prediction at a half-pixel vector from an 8-bit plane (averaged on the fly), size x size into dst.
void H263PredictBlock8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* ref, ptrdiff_t refStride, int size, int vx,
                       int vy);
// Right, down and diagonal half-pixel phases of a plane, over its area extended by 'margin' samples.
void H263HalfPixelPhases(const uint8_t* src, uint8_t* right, uint8_t* down, uint8_t* diagonal, ptrdiff_t stride,
                         int width, int height, int margin);
// dst = limit(prediction + residual, 0, 255) over 8 x 8.
void H263AddResidual(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* pred, ptrdiff_t predStride,
                     const int16_t* residual);

// The median predictor of block 0..3 of macroblock (mbx, mby): vectors holds four (x, y) pairs per
// macroblock (one-vector macroblocks repeat theirs); macroblocks not yet coded in this picture hold zeros.
void H263PredictVector(const int32_t* vectors, int cols, int mbx, int mby, int block, int* px, int* py);

// Chrominance vectors from luminance vectors (half-pixel units).
int H263ChromaVector(int v);
int H263ChromaVectorFromSum(int sum);

}  // namespace tvx
