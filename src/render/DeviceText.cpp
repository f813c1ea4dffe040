#include "render/DeviceText.h"

#include <algorithm>
#include <cmath>

#include "core/TransformMatrix.h"

namespace tvx {

int32_t DeviceRunLength(int32_t glyphsLeft, bool wideCodes) {
    return std::max(0, std::min(glyphsLeft, wideCodes ? kDeviceRunBytes / 2 : kDeviceRunBytes));
}

void DeviceAdvances(const int32_t* advances, int32_t count, const TransformMatrix& m, bool floatPlayer, int32_t* out) {
    int64_t total = 0;
    int32_t previous = 0;
    for (int32_t i = 0; i < count; ++i) {
        total += advances[i];
        int32_t position;
        if (floatPlayer) {
            const double p = double(total) * (m.IsFloat() ? double(m.a.real) : m.a.fixed / 65536.0);
            position = int32_t(std::clamp(std::trunc(p), -2147483648.0, 2147483647.0));
        } else {
            const int64_t a = m.IsFloat() ? int64_t(std::lround(double(m.a.real) * 65536)) : m.a.fixed;
            const int64_t product = total * a;
            position = int32_t((product >> 16) + ((product >> 15) & 1));
        }
        out[i] = position - previous;
        previous = position;
    }
}

}  // namespace tvx
