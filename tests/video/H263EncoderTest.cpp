// Edge cases of the H.263-style encoder: what it writes, read back bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "video/H263Decoder.h"
#include "video/H263Encoder.h"
#include "video/H263Sequences.h"

namespace tvx {
namespace {

using test::MakeScenePicture;
using test::Scene;
using test::YuvPicture;

// Reads bits most significant first.
struct BitCursor {
    // The cursor keeps a reference, so the vector must outlive it, and Read does not check for the
    // end of the data.
    const std::vector<uint8_t>& bytes;
    size_t position = 0;
    // Good for n up to 32, since older bits shift out of v beyond that. At position 10 the first
    // bit comes from byte 1 shifted right by 5, its third bit from the top.
    uint32_t Read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++position)
            v = (v << 1) | ((bytes[position / 8] >> (7 - position % 8)) & 1u);
        return v;
    }
};

struct Header {
    uint32_t startAndVersion, temporal, sizeCode, width, height, type, deblock, quantiser, extra;
    size_t bits;
};

// Each read moves the cursor, so the fields must be read in stream order. The header takes 42 bits
// for size codes 2 and up, 58 for code 0 and 74 for code 1. Macroblock data therefore starts
// inside a byte, and 'bits' records where.
Header ParseHeader(const std::vector<uint8_t>& bytes) {
    BitCursor c{bytes};
    Header h{};
    h.startAndVersion = c.Read(22);
    h.temporal = c.Read(8);
    h.sizeCode = c.Read(3);
    if (h.sizeCode == 0) {
        h.width = c.Read(8);
        h.height = c.Read(8);
    } else if (h.sizeCode == 1) {
        h.width = c.Read(16);
        h.height = c.Read(16);
    }
    h.type = c.Read(2);
    h.deblock = c.Read(1);
    h.quantiser = c.Read(5);
    h.extra = c.Read(1);
    h.bits = c.position;
    return h;
}

// Owns the encoder through a raw pointer that the destructor releases, so a Session must not be
// copied. The size has to be one that Create accepts, because the constructor uses the encoder at
// once.
struct Session {
    H263Encoder* encoder;
    std::vector<uint8_t> out;
    explicit Session(int w, int h, int fast = 1, int disposable = 1) : encoder(H263Encoder::Create(w, h)) {
        H263EncoderSettings s;
        // Settings are read, changed and written back, so the fields not touched here keep the
        // encoder's own values.
        H263Encoder::GetSettings(encoder, &s);
        s.fastMode = fast;
        s.disposableCount = disposable;
        H263Encoder::SetSettings(encoder, &s);
        out.resize(static_cast<size_t>(encoder->CodedWidth()) * encoder->CodedHeight() * 4 + 1024);
    }
    ~Session() { H263Encoder::Destroy(encoder); }
    // Encodes one picture; returns its bytes (empty when dropped), the status through 'status'.
    std::vector<uint8_t> Encode(const YuvPicture& pic, bool key, int quality, int budget = 0, int* type = nullptr,
                                int* status = nullptr, uint32_t capacity = 0) {
        // The length goes in as the room available and comes back as the bytes written. A capacity
        // of 0 stands for the whole buffer.
        uint32_t length = capacity ? capacity : static_cast<uint32_t>(out.size());
        int t = -1, sim = 0;
        // EncodePlanes takes the budget before the quality, the reverse of this wrapper's own
        // parameters.
        const int st = encoder->EncodePlanes(pic.Input(), key, budget, quality, 15.0f, out.data(), &length, &sim, &t);
        if (type) *type = t;
        if (status) *status = st;
        return std::vector<uint8_t>(out.begin(), out.begin() + length);
    }
};

TEST(H263Encoder, PictureHeaderSizeCodes) {
    struct Case {
        int width, height;
        uint32_t sizeCode;
    };
    // Codes 2 to 6 stand for fixed sizes. Other sizes are written out, in 8 bits each under code 0
    // if both fit, else in 16 bits under code 1: 255x255 is the largest for code 0, and 256x16
    // needs code 1 for its width alone.
    const Case cases[] = {{176, 144, 3}, {200, 100, 0}, {300, 200, 1}, {352, 288, 2}, {128, 96, 4},
                          {320, 240, 5}, {160, 120, 6}, {255, 255, 0}, {256, 16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Session s(c.width, c.height);
        const std::vector<uint8_t> bytes = s.Encode(MakeScenePicture(Scene::kGradient, c.width, c.height, 0, 1), true, 80);
        const Header h = ParseHeader(bytes);
        EXPECT_EQ(h.startAndVersion, 0x21u);
        EXPECT_EQ(h.temporal, 0u);
        EXPECT_EQ(h.sizeCode, c.sizeCode);
        if (c.sizeCode <= 1) {
            EXPECT_EQ(h.width, static_cast<uint32_t>(c.width));
            EXPECT_EQ(h.height, static_cast<uint32_t>(c.height));
        }
        EXPECT_EQ(h.extra, 0u);
        int type = -1, w = 0, hh = 0;
        // The decoder must report the size for the fixed codes too, where the header carries no
        // width or height to compare above.
        EXPECT_EQ(H263Decoder::ReadHeader(bytes.data(), bytes.size(), &type, &w, &hh), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(hh, c.height);
    }
}

TEST(H263Encoder, CameraSettingsAlternateDisposableAndInterWithZeroVectors) {
    Session s(176, 144);  // fast mode, one disposable picture
    H263Decoder* d = H263Decoder::Create(176, 144);
    std::vector<int> types;
    for (int t = 0; t < 7; ++t) {
        int type = -1;
        const std::vector<uint8_t> bytes = s.Encode(MakeScenePicture(Scene::kTexture, 176, 144, t, 2), t == 0, 70, 0, &type);
        types.push_back(type);
        EXPECT_EQ(ParseHeader(bytes).type, static_cast<uint32_t>(type));
        EXPECT_EQ(ParseHeader(bytes).temporal, static_cast<uint32_t>(t));
        ASSERT_EQ(d->Decode(bytes.data(), bytes.size()), 0);
        // The decoder holds 11 x 9 macroblocks with eight vector numbers each, 792 in all. Key
        // pictures (type 0) are left out, as the zero vectors are expected of types 1 and 2.
        if (type != 0) {
            for (int i = 0; i < 11 * 9 * 8; ++i) ASSERT_EQ(d->MotionVectors()[i], 0) << "picture " << t;
        }
    }
    EXPECT_EQ(types, (std::vector<int>{0, 2, 1, 2, 1, 2, 1}));
    H263Decoder::Destroy(d);
}

TEST(H263Encoder, FullSearchFindsTheMotion) {
    // The texture pans by 2 samples a picture: full search codes far fewer bytes than fast mode.
    Session full(176, 144, 0, 0), fast(176, 144, 1, 0);
    size_t fullBytes = 0, fastBytes = 0;
    H263Decoder* d = H263Decoder::Create(176, 144);
    bool moved = false;
    for (int t = 0; t < 4; ++t) {
        const YuvPicture pic = MakeScenePicture(Scene::kTexture, 176, 144, t, 4);
        const std::vector<uint8_t> a = full.Encode(pic, t == 0, 60);
        const std::vector<uint8_t> b = fast.Encode(pic, t == 0, 60);
        ASSERT_EQ(d->Decode(a.data(), a.size()), 0);
        // The key picture is left out of both totals, so that they compare only what the motion
        // search affects.
        if (t > 0) {
            fullBytes += a.size();
            fastBytes += b.size();
            // Panning left by 2 samples: most vectors point 4 half pixels to the right.
            int right = 0;
            for (int mb = 0; mb < 99; ++mb) right += d->MotionVectors()[mb * 8] == 4;
            // One picture with more than 50 of its 99 macroblocks at the expected vector is
            // enough, as the flag stays set once raised.
            moved |= right > 50;
        }
    }
    EXPECT_TRUE(moved);
    EXPECT_LT(fullBytes * 2, fastBytes);
    H263Decoder::Destroy(d);
}

TEST(H263Encoder, QualityGivesTheQuantiser) {
    // The cases lie on a line from 31 at quality 0 down to 1 at quality 100. Quality 50 is
    // halfway, at 16, and 75 falls on 8.5, for which 9 is expected.
    const int cases[][2] = {{100, 1}, {0, 31}, {50, 16}, {75, 9}};
    for (const auto& c : cases) {
        Session s(176, 144);
        // Quality 0 with no budget is constant quality 0, not bitrate mode.
        const std::vector<uint8_t> bytes = s.Encode(MakeScenePicture(Scene::kText, 176, 144, 0, 3), true, c[0]);
        EXPECT_EQ(ParseHeader(bytes).quantiser, static_cast<uint32_t>(c[1])) << "quality " << c[0];
    }
}

TEST(H263Encoder, UnchangedMacroblocksAreOneBitEach) {
    Session s(176, 144, 1, 0);
    // A flat picture is rebuilt exactly by its key frame, so nothing is left to code.
    YuvPicture flat = MakeScenePicture(Scene::kGradient, 176, 144, 0, 5);
    for (int c = 0; c < 3; ++c) std::fill(flat.plane[c].begin(), flat.plane[c].end(), static_cast<uint8_t>(90 + c * 20));
    // This key frame must come first, as it gives the second call a picture to compare with. Its
    // bytes are not needed.
    s.Encode(flat, true, 100);
    const std::vector<uint8_t> bytes = s.Encode(flat, false, 100);
    const Header h = ParseHeader(bytes);
    EXPECT_EQ(h.type, 1u);
    // Every macroblock is one COD bit of 1, except one whose periodic intra refresh falls due: that one is an
    // intra macroblock of six flat blocks (MCBPC 00011, CBPY 0011, six DC bytes).
    BitCursor c{bytes, h.bits};
    // The reads must consume exactly what was written, or every later macroblock is misread. A
    // skipped macroblock takes 1 bit and a refreshed one 1 + 5 + 4 + 48 = 58. With one refresh the
    // picture has 42 + 98 + 58 = 198 bits, which is 25 bytes.
    int skipped = 0, refreshed = 0;
    for (int i = 0; i < 99; ++i) {
        if (c.Read(1)) {
            ++skipped;
            continue;
        }
        EXPECT_EQ(c.Read(5), 0x3u) << "macroblock " << i;
        EXPECT_EQ(c.Read(4), 0x3u) << "macroblock " << i;
        for (int b = 0; b < 6; ++b) EXPECT_EQ(c.Read(8), b < 4 ? 90u : (b == 4 ? 110u : 130u));
        ++refreshed;
    }
    EXPECT_LE(refreshed, 2);
    EXPECT_EQ(skipped + refreshed, 99);
    // Nothing may follow the last macroblock but the bits that fill up its byte.
    EXPECT_EQ(bytes.size(), (c.position + 7) / 8);
}

TEST(H263Encoder, EscapeForms) {
    struct Case {
        int level;
        const char* bits;  // ESCAPE, form, last, run, level
    };
    // The short form has a 7-bit two's complement level, -64 to 63, so 64 is the first that needs
    // the 11-bit form. There -1000 is stored as 2048 - 1000 = 1048, or 10000011000.
    const Case cases[] = {
        {64, "0000011 1 1 000000 00001000000"},
        {-64, "0000011 0 1 000000 1000000"},
        {63, "0000011 0 1 000000 0111111"},
        {-1000, "0000011 1 1 000000 10000011000"},
        {13, "0000011 0 1 000000 0001101"},
        {12, "0000011 0 1 000000 0001100"},  // level 12 has a code only when not last
        {2, "0000 1100 1 0"},                // last, run 0, level 2: a table code and its sign
        {-3, "0000 0000 101 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        int16_t levels[64] = {};
        // A single level in the first place is also the last one, which is why each expected
        // escape has last 1 and run 0.
        levels[0] = static_cast<int16_t>(c.level);
        uint8_t buffer[16] = {};
        H263BitWriter w;
        w.Start(buffer, sizeof(buffer));
        ASSERT_EQ(H263Encoder::WriteBlockCoefficients(w, levels, 0), 0);
        std::string expected;
        for (const char* p = c.bits; *p; ++p)
            if (*p != ' ') expected += *p;
        std::string written;
        // The bits are read straight from the buffer with no flush in between, and just up to the
        // writer's position, so a code that is too long or too short fails as well.
        for (uint64_t i = 0; i < w.position; ++i) written += ((buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        EXPECT_EQ(written, expected);
    }
}

TEST(H263Encoder, SmallBuffersAndBadArguments) {
    Session s(176, 144);
    const YuvPicture pic = MakeScenePicture(Scene::kGradient, 176, 144, 0, 6);
    // The header alone takes 42 bits, or 6 bytes, so none of these capacities can hold it.
    for (uint32_t capacity : {1u, 2u, 3u}) {
        int status = -1;
        const std::vector<uint8_t> bytes = s.Encode(pic, true, 50, 0, nullptr, &status, capacity);
        EXPECT_EQ(status, 2) << capacity;
        EXPECT_TRUE(bytes.empty());
    }
    int status = -1;
    // Here the header fits but the coded picture does not, so the shortage shows up later in the
    // encoding.
    s.Encode(pic, true, 50, 0, nullptr, &status, 200);
    EXPECT_EQ(status, 2);
    H263EncoderSettings settings;
    settings.size = 24;
    EXPECT_EQ(H263Encoder::SetSettings(s.encoder, &settings), 16);
    EXPECT_EQ(H263Encoder::GetSettings(s.encoder, &settings), 16);
    // With 28 the size is no longer a reason for 16, so the 49 below comes from the null encoder.
    settings.size = 28;
    EXPECT_EQ(H263Encoder::SetSettings(nullptr, &settings), 49);
    EXPECT_EQ(H263Encoder::GetSettings(nullptr, &settings), 49);
    EXPECT_EQ(H263Encoder::Create(4097, 16), nullptr);
    // Pictures come as 24- or 32-bit pixels; another kind is refused before anything is coded.
    std::vector<uint8_t> pixels(176 * 144 * 4, 128);
    VideoImageDescriptor input;
    input.kind = 4;
    input.width = 176;
    input.height = 144;
    input.rowBytes = 176 * 4;
    input.bits = pixels.data();
    uint32_t length = static_cast<uint32_t>(s.out.size());
    EXPECT_EQ(s.encoder->Encode(&input, true, 0, 50, 15.0f, s.out.data(), &length, nullptr, nullptr), 6);
    EXPECT_EQ(length, 0u);
    input.kind = VideoImageDescriptor::kRgb32;
    // The refused call set the length to 0. As it is also the capacity going in, it must be set
    // again before the next call.
    length = static_cast<uint32_t>(s.out.size());
    EXPECT_EQ(s.encoder->Encode(&input, true, 0, 50, 15.0f, s.out.data(), &length, nullptr, nullptr), 0);
    EXPECT_GT(length, 0u);
}

TEST(H263Encoder, BitrateModeFollowsTheBudget) {
    Session s(320, 240, 0, 0);
    H263Decoder* d = H263Decoder::Create(320, 240);
    size_t total = 0;
    const int kPictures = 30;
    for (int t = 0; t < kPictures; ++t) {
        const std::vector<uint8_t> bytes = s.Encode(MakeScenePicture(Scene::kTexture, 320, 240, t, 8), t % 15 == 0, 0, 2000);
        ASSERT_EQ(d->Decode(bytes.data(), bytes.size()), 0);
        // The second 15 pictures, key frame included, have a budget of 30000 bytes. The total must
        // lie between 15000 and 39000.
        if (t >= 15) total += bytes.size();
    }
    // After the first key frame's interval, the stream keeps near its budget.
    EXPECT_LT(total, 15u * 2000 * 13 / 10);
    EXPECT_GT(total, 15u * 2000 * 5 / 10);
    H263Decoder::Destroy(d);
}

}  // namespace
}  // namespace tvx
