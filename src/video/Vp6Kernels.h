// Pixel kernels of the VP6-style decoder, reached through process-wide slots.
//
// Every slot has a plain form, which defines the results; Vp6InstallKernels fills the slots once
// (plain forms first, then the SSE2 forms where the processor has them and they exist). The
// plain forms stay callable by name so tests can run both forms on the same input.
#pragma once
#include <cstdint>

namespace tvx {

using Vp6TransformFn = void (*)(const int16_t* coefficients, const int16_t* dequant, int16_t* residual);
using Vp6ReconstructIntraFn = void (*)(uint8_t* destination, const int16_t* residual, int stride);
using Vp6ReconstructCopyFn = void (*)(uint8_t* destination, const uint8_t* reference, const int16_t* residual, int stride);
using Vp6ReconstructPredictedFn = void (*)(const int16_t* prediction, const int16_t* residual, uint8_t* destination, int stride);
using Vp6CopyToPredictionFn = void (*)(const uint8_t* source, int16_t* prediction, int stride);
using Vp6CopyBlockFn = void (*)(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride);
// scratch: the caller's intermediate rows (at least 11 x 8 int32) so that two cores never share one.
using Vp6FilterPredictionFn = void (*)(const uint8_t* source, const uint8_t* second, int16_t* prediction, int stride,
                                       int fx, int fy, bool bicubic, int filterSet, int32_t* scratch);
using Vp6LoopFilterEdgeFn = void (*)(int quantiser, uint8_t* pixel, int stride);

struct Vp6KernelSlots {
    Vp6TransformFn transform[65];
    Vp6ReconstructIntraFn reconstructIntra;
    Vp6ReconstructCopyFn reconstructCopy;
    Vp6ReconstructPredictedFn reconstructPredicted;
    Vp6CopyToPredictionFn copyBlockToPrediction;
    Vp6CopyBlockFn copyBlock8;
    Vp6CopyBlockFn copyBlock12;
    Vp6FilterPredictionFn filterPrediction;
    Vp6LoopFilterEdgeFn loopFilterVerticalEdge;
    Vp6LoopFilterEdgeFn loopFilterHorizontalEdge;
    // The vector forms need nothing reset when a frame ends; the slot stays for the frame flow's sake.
    void (*resetProcessorState)();
};

// Fills the slots once; later calls do nothing.
void Vp6InstallKernels();
const Vp6KernelSlots& Vp6Kernels();
// Plain and vector tables for tests that compare the two.
const Vp6KernelSlots& Vp6PlainKernels();
const Vp6KernelSlots& Vp6VectorKernels();

uint8_t Vp6Clamp255(int v);

void InverseTransformFull(const int16_t* coefficients, const int16_t* dequant, int16_t* residual);
void InverseTransform10(const int16_t* coefficients, const int16_t* dequant, int16_t* residual);
void InverseTransformDc(const int16_t* coefficients, const int16_t* dequant, int16_t* residual);
void ReconstructIntra(uint8_t* destination, const int16_t* residual, int stride);
void ReconstructCopy(uint8_t* destination, const uint8_t* reference, const int16_t* residual, int stride);
void ReconstructPredicted(const int16_t* prediction, const int16_t* residual, uint8_t* destination, int stride);
void CopyBlockToPrediction(const uint8_t* source, int16_t* prediction, int stride);
void CopyBlock8(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride);
void CopyBlock12(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride);
void FilterPrediction(const uint8_t* source, const uint8_t* second, int16_t* prediction, int stride, int fx, int fy,
                      bool bicubic, int filterSet, int32_t* scratch);
// The correction of the reference-edge loop filter for one edge difference sum v and threshold t.
int Vp6BoundedCorrection(int v, int t);
void LoopFilterVerticalEdge(int quantiser, uint8_t* pixel, int stride);
void LoopFilterHorizontalEdge(int quantiser, uint8_t* pixel, int stride);

}  // namespace tvx
