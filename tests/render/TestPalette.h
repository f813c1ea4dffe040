// A 6x6x6 colour cube and its inverse table, made here by brute force so that palette targets
// can be tested on their own.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tvx::testing {

struct TestPalette {
    std::vector<uint8_t> entries = std::vector<uint8_t>(256 * 4, 0);  // blue, green, red, alpha
    std::vector<uint8_t> inverse = std::vector<uint8_t>(4096, 0);
    int count = 0;

    static TestPalette Cube() {
        static const uint8_t kLevels[6] = {0x00, 0x33, 0x66, 0x99, 0xcc, 0xff};
        TestPalette p;
        for (int i = 0; i < 216; ++i) p.Set(i, kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
        p.count = 216;
        p.BuildInverse();
        return p;
    }
    // n greys from black to white, for 2- and 4-bit targets.
    static TestPalette GreyRamp(int n) {
        TestPalette p;
        for (int i = 0; i < n; ++i) {
            const uint8_t v = uint8_t(255 * i / (n - 1));
            p.Set(i, v, v, v);
        }
        p.count = n;
        p.BuildInverse();
        return p;
    }
    // Entries 0 black and 1 white, for 1-bit targets.
    static TestPalette BlackWhite(int size = 2) {
        TestPalette p;
        p.Set(0, 0, 0, 0);
        for (int i = 1; i < size; ++i) p.Set(i, 255, 255, 255);
        p.count = size;
        p.BuildInverse();
        return p;
    }
    void Set(int i, uint8_t b, uint8_t g, uint8_t r) {
        entries[4 * i] = b;
        entries[4 * i + 1] = g;
        entries[4 * i + 2] = r;
        entries[4 * i + 3] = 255;
    }
    // Each cell takes the entry nearest (summed channel distance) to the cell's corner colour.
    void BuildInverse() {
        auto value = [](int c) { return c == 15 ? 255 : c * 16; };
        for (int cell = 0; cell < 4096; ++cell) {
            const int r = value(cell >> 8), g = value((cell >> 4) & 15), b = value(cell & 15);
            int best = 0, bestDistance = 1 << 30;
            for (int i = 0; i < count; ++i) {
                const int d = std::abs(entries[4 * i + 2] - r) + std::abs(entries[4 * i + 1] - g) + std::abs(entries[4 * i] - b);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            inverse[cell] = uint8_t(best);
        }
    }
};

}  // namespace tvx::testing
