// The movie builder's byte layout, checked against hand-written bytes and against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "BitWriter.h"
#include "ExampleMovies.h"
#include "MovieBuilder.h"

using namespace tvx::builder;

namespace {

// Checks the bytes that the encoders and MovieBuilder produce, from single tag headers and bit
// fields up to whole files and sprite bodies. Where zlib output is involved, the tests skip the
// eight plain header bytes, pass the rest through this function and compare the inflated bodies.
// The caller gives an upper bound for the inflated size. A stream that is damaged or larger than
// that bound yields an empty vector.
std::vector<uint8_t> Inflate(const uint8_t* data, size_t size, size_t expected) {
    std::vector<uint8_t> out(expected);
    uLongf length = expected;
    if (uncompress(out.data(), &length, data, size) != Z_OK) return {};
    out.resize(length);
    return out;
}

}  // namespace

TEST(MovieBuilder, TagHeaders) {
    // The short form is code << 6 | length in two little-endian bytes: 9 << 6 | 3 = 0x0243, stored
    // as 43 02.
    EXPECT_EQ(EncodeTagHeader(9, 3), (std::vector<uint8_t>{0x43, 0x02}));
    EXPECT_EQ(EncodeTagHeader(1, 0), (std::vector<uint8_t>{0x40, 0x00}));
    EXPECT_EQ(EncodeTagHeader(2, 62), (std::vector<uint8_t>{0xBE, 0x00}));
    // A length field of 63 marks the long form, so 62 is the last short length and 63 itself needs
    // the four length bytes.
    EXPECT_EQ(EncodeTagHeader(2, 63), (std::vector<uint8_t>{0xBF, 0x00, 63, 0, 0, 0}));
    EXPECT_EQ(EncodeTagHeader(1023, 5, true), (std::vector<uint8_t>{0xFF, 0xFF, 5, 0, 0, 0}));
    EXPECT_EQ(EncodeTagHeader(39, 70000), (std::vector<uint8_t>{0xFF, 0x09, 0x70, 0x11, 0x01, 0x00}));
}

TEST(MovieBuilder, BitFieldsMostSignificantFirst) {
    std::vector<uint8_t> out;
    {
        // The inner scope ends the writer before out is read, so the 26 bits must by then have
        // been padded to four bytes.
        BitWriter bits(out);
        bits.WriteBit(true);
        bits.WriteUBits(0x5, 3);
        bits.WriteSBits(-1, 2);
        bits.WriteUBits(0xABCDE, 20);
    }
    // 1 101 11 then 1010 1011 1100 1101 1110, padded: 11011110 10101111 00110111 10000000
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAF, 0x37, 0x80}));

    EXPECT_EQ(BitWriter::SBitsNeeded({0}), 0);
    EXPECT_EQ(BitWriter::SBitsNeeded({-1}), 1);
    EXPECT_EQ(BitWriter::SBitsNeeded({1}), 2);
    EXPECT_EQ(BitWriter::SBitsNeeded({-2, 1}), 2);
    // 11000 lies below 2^14, so it takes 14 bits and a sign bit. The widest value of the list
    // decides.
    EXPECT_EQ(BitWriter::SBitsNeeded({11000, 0}), 15);
    EXPECT_EQ(BitWriter::SBitsNeeded({-32768}), 16);
    EXPECT_EQ(BitWriter::SBitsNeeded({32768}), 17);
    EXPECT_EQ(BitWriter::UBitsNeeded({255, 1}), 8);
}

TEST(MovieBuilder, FileLayout) {
    MovieBuilder movie;
    movie.SetVersion(7).SetFrameRate(0x1E80);
    movie.AddTag(9, TagWriter().Rgb(1, 2, 3));
    movie.ShowFrame().ShowFrame();
    std::vector<uint8_t> plain = movie.Build();
    // 0x78 starts with 01111, a field width of 15 for the rectangle in twentieths of a unit: 550 x
    // 20 = 11000. Its 5 + 4 x 15 = 65 bits fill nine bytes.
    std::vector<uint8_t> expected = {'X',  'V',  'T',  7,    0,    0,    0,    0,    0x78, 0x00, 0x05,
                                     0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00,  // 550 x 400
                                     0x80, 0x1E,                          // 30.5 fps
                                     2,    0,                             // frames
                                     0x43, 0x02, 1,    2,    3,    0x40, 0x00, 0x40, 0x00, 0x00, 0x00};
    // The length counts the whole file, header included. At 32 bytes it fits the lowest of the
    // four length bytes.
    expected[4] = static_cast<uint8_t>(expected.size());
    EXPECT_EQ(plain, expected);

    movie.SetCompressed(true);
    std::vector<uint8_t> packed = movie.Build();
    // Compression changes the signature but not the length field, which still gives the
    // uncompressed size.
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 8),
              (std::vector<uint8_t>{'C', 'V', 'T', 7, static_cast<uint8_t>(expected.size()), 0, 0, 0}));
    std::vector<uint8_t> body = Inflate(packed.data() + 8, packed.size() - 8, 4096);
    EXPECT_EQ(body, std::vector<uint8_t>(expected.begin() + 8, expected.end()));
    EXPECT_EQ(movie.BuildUncompressed(), expected);

    // Overrides for malformed movies.
    movie.SetCompressed(false).SetFrameCount(9).SetDeclaredLength(5).SetSignature("ABC").SetEndTag(false);
    std::vector<uint8_t> odd = movie.Build();
    EXPECT_EQ(std::vector<uint8_t>(odd.begin(), odd.begin() + 8),
              (std::vector<uint8_t>{'A', 'B', 'C', 7, 5, 0, 0, 0}));
    // The frame count follows 8 header bytes, 9 of rectangle and 2 of frame rate, hence index 19.
    EXPECT_EQ(odd[19], 9);
    EXPECT_EQ(odd.size(), expected.size() - 2);
}

TEST(MovieBuilder, SpriteBodies) {
    MovieBuilder sprite;
    // The body is the id, the frame count and the tags, with no file header. The label "a" takes
    // two bytes with its terminator.
    sprite.AddTag(tvx::kTagFrameLabel, TagWriter().String("a")).ShowFrame().ShowFrame();
    EXPECT_EQ(sprite.BuildSpriteBody(0x1234), (std::vector<uint8_t>{0x34, 0x12, 2, 0, 0xC2, 0x0A, 'a', 0,
                                                                    0x40, 0x00, 0x40, 0x00, 0x00, 0x00}));
}

TEST(MovieBuilder, ExampleMovieIsTheBuildersOwn) {
    const struct {
        const char* path;
        std::vector<uint8_t> fresh;
    } movies[] = {{TVX_SOURCE_DIR "/examples/hello.tvx", BuildHelloMovie()},
                  {TVX_SOURCE_DIR "/examples/showcase.tvx", BuildShowcaseMovie()}};
    for (const auto& m : movies) {
        std::FILE* f = std::fopen(m.path, "rb");
        ASSERT_NE(f, nullptr) << m.path << " is missing: run build/default/tvxexamples examples";
        std::vector<uint8_t> file;
        // An int keeps EOF apart from a data byte of 0xFF.
        int c;
        while ((c = std::fgetc(f)) != EOF) file.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        // Compare the inflated bodies, so that another zlib build's compressed bytes still match.
        const std::vector<uint8_t>& fresh = m.fresh;
        // Both iterator ranges below need eight bytes to exist.
        ASSERT_GE(file.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
                  std::vector<uint8_t>(fresh.begin(), fresh.begin() + 8));
        EXPECT_EQ(Inflate(file.data() + 8, file.size() - 8, 1 << 16),
                  Inflate(fresh.data() + 8, fresh.size() - 8, 1 << 16));
    }
}
