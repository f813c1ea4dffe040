// Shortening paths and domains with "...": a measurer that gives every character the same width, so the
// expected texts follow from counting.
#include <gtest/gtest.h>

#include <string>

#include "core/MemoryHeap.h"
#include "text/TextEllipsis.h"

namespace tvx {
namespace {

// Each UTF-8 character is 10 pixels wide; the average it reports may differ, to test the narrowing.
class FixedMeasurer : public TextMeasurer {
public:
    explicit FixedMeasurer(int32_t average) : average_(average) {}
    int32_t AverageCharWidth() override { return average_; }
    int32_t TextWidth(const char* utf8) override {
        int32_t n = 0;
        for (const char* p = utf8; *p; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        return n * 10;
    }

private:
    int32_t average_;
};

std::string Fit(int32_t average, const char* text, char separator, int32_t maxWidth, int32_t mode) {
    FixedMeasurer measurer(average);
    char* out = FitTextWithEllipsis(&measurer, text, separator, maxWidth, mode);
    std::string s = out ? out : "<null>";
    FreeMemory(out);
    return s;
}

TEST(TextEllipsis, ShortensByModeKeepingWholeParts) {
    struct Case {
        int32_t average;
        const char* text;
        char separator;
        int32_t maxWidth, mode;
        const char* expected;
    };
    const Case cases[] = {
        // Fits in the width less 5 pixels: unchanged.
        {10, "/a/b.tvx", '/', 85, 0, "/a/b.tvx"},
        // 36 characters in 250 pixels: 16 go before the last part, which leaves a separator before "...".
        {10, "/home/user/movies/very/deep/file.tvx", '/', 255, 0, "/home/user/.../file.tvx"},
        // 18 go, cutting "users" in two: back to the separator before it.
        {10, "/home/users/movies/very/deep/file.tvx", '/', 245, 0, "/home/.../file.tvx"},
        // No separator before the cut to go back to.
        {10, "abcdefghijklmnop/q", '/', 105, 0, "abcd.../q"},
        // No separator: the end goes.
        {10, "abcdefghijklmnopqrstuvwxyz", '/', 155, 0, "abcdefghij..."},
        // An estimate from a wide average removes too little; characters go until it fits.
        {20, "abcdefghijklmnopqrstuvwxyz", '/', 155, 0, "abcdefghijkl..."},
        // Too little before the last separator to cut there: the text's end goes instead.
        {10, "abcdefghij/qrstuvwxyz", '/', 105, 0, "abcde..."},
        // Mode 1: the front goes, and the kept part starts at a whole part.
        {10, "www.verylongdomainname.example.com", '.', 205, 1, "...example.com"},
        {10, "www.verylongdomainname.example.com", '.', 5000, 1, "www.verylongdomainname.example.com"},
        // Two-byte characters count as one and are never split.
        {10, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", '/', 85, 0,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9..."},
        {10, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", '/', 85, 1,
         "...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        // No room at all: only the ellipsis is left, whatever the average says.
        {0, "abcdef", '/', 0, 0, "..."},
        {10, "abcdef", '/', -2147483647, 1, "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fit(c.average, c.text, c.separator, c.maxWidth, c.mode), c.expected)
            << c.text << " in " << c.maxWidth << ", mode " << c.mode;
    }
}

}  // namespace
}  // namespace tvx
