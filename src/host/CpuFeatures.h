// Processor tests that choose the renderer's vector paths.
#pragma once
#include <cstdint>

namespace tvx {

// 1 when the processor reports SSE, else 0.
uint32_t DetectCpuFeatures();
// 1 when the processor reports SSE2, else 0. The old player also refused one vendor here;
// that was a workaround for processors long gone, so the flag follows what is reported.
uint32_t GetCpuFeatureWord();

}  // namespace tvx
