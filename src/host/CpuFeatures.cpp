/*
 * Asks the processor once per query and derives yes-or-no answers from the result. The decisions
 * take the answers as a parameter, so they can be run on made-up processors; nothing is cached
 * between calls.
 */
#include "host/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "sys/SystemInfo.h"

namespace tvx {

namespace {

constexpr uint32_t kCyrixVendorWord = 0x69727943;  // "Cyri"
constexpr uint32_t kSseBit = 1u << 25;
constexpr uint32_t kSse2Bit = 1u << 26;

}  // namespace

CpuidAnswers ReadCpuid() {
    CpuidAnswers cpu;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    // On failure the defaults stay, and with available false both tests refuse.
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return cpu;
    cpu.available = true;
    cpu.maxLeaf = eax;
    cpu.vendorEbx = ebx;
    if (cpu.maxLeaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        cpu.signature = eax;
        cpu.featuresEdx = edx;
    }
#endif
    return cpu;
}

bool SseUsable(const CpuidAnswers& cpu) {
    if (!cpu.available || cpu.maxLeaf == 0) return false;
    // The mask drops the low four bits, so 0x520 to 0x52F all match.
    if (cpu.vendorEbx == kCyrixVendorWord && (cpu.signature & 0xFF0) == 0x520) return false;
    return (cpu.featuresEdx & kSseBit) != 0;
}

bool Sse2Usable(const CpuidAnswers& cpu) {
    if (!cpu.available || cpu.maxLeaf == 0) return false;
    return (cpu.featuresEdx & kSse2Bit) != 0;
}

uint32_t DetectCpuFeatures() { return SseUsable(ReadCpuid()) ? 1 : 0; }

uint32_t GetCpuFeatureWord() { return Sse2Usable(ReadCpuid()) ? 1 : 0; }

uint32_t GetCpuClockMhz() {
    uint32_t mhz = ReadCpuClockMhz();
    // A reading of 0 means the rate is unknown.
    return mhz > 0 ? mhz : 500;
}

}  // namespace tvx
