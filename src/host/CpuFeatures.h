// Processor tests that choose the renderer's vector paths, and the processor's clock rate.
#pragma once
#include <cstdint>

namespace tvx {

// What the processor identification instruction answered: leaf 0 (the highest leaf and the vendor's
// first word) and leaf 1 (the signature and the feature bits of EDX).
struct CpuidAnswers {
    bool available = false;
    uint32_t maxLeaf = 0;
    uint32_t vendorEbx = 0;
    uint32_t signature = 0;
    uint32_t featuresEdx = 0;
};
CpuidAnswers ReadCpuid();

// The decisions from the answers. SSE is refused on one old vendor's processors (signature 0x52x),
// whose SSE was not usable. Where a program could run on a system that does not save the vector
// registers, a trial instruction would follow; the 64-bit system interface requires them to be saved,
// so the answers decide alone.
bool SseUsable(const CpuidAnswers& cpu);
bool Sse2Usable(const CpuidAnswers& cpu);

// 1 when SSE can be used, else 0.
uint32_t DetectCpuFeatures();
// 1 when SSE2 can be used, else 0.
uint32_t GetCpuFeatureWord();
// The processor's clock in MHz as the system reports it; 500 when it does not.
uint32_t GetCpuClockMhz();

}  // namespace tvx
