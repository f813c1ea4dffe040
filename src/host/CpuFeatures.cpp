#include "host/CpuFeatures.h"

namespace tvx {

uint32_t DetectCpuFeatures() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse") ? 1 : 0;
#else
    return 0;
#endif
}

uint32_t GetCpuFeatureWord() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? 1 : 0;
#else
    return 0;
#endif
}

}  // namespace tvx
