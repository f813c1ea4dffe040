// Loaded images and MP3 sound wrapped into movies, checked byte for byte against movies written here with
// the movie builder, and then read by the player like any other movie.
#include <gtest/gtest.h>

#include "ImageFiles.h"
#include "ImageWriter.h"
#include "MovieBuilder.h"
#include "bitmap/BitmapCharacter.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "sound/Mp3Decoder.h"

namespace tvx {
namespace {

using builder::BitWriter;
using builder::EncodeTagHeader;
using builder::RectDesc;
using builder::TagWriter;
using namespace testimages;

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Tag(int code, const std::vector<uint8_t>& body, bool forceLong) {
    return Cat(EncodeTagHeader(code, uint32_t(body.size()), forceLong), body);
}

// A loader delivering a whole file in 1000-byte pieces to a level stream, then ending the data.
struct Load {
    CorePlayer player;
    MovieStream stream{&player};
    explicit Load(const std::vector<uint8_t>& file, uint32_t requestKind = 0, int32_t parentVersion = -1) {
        player.rootLevel = &stream;
        stream.requestKind = requestKind;
        stream.parentVersion = parentVersion;
        for (size_t at = 0; at < file.size(); at += 1000)
            stream.BufferData(file.data() + at, int32_t(std::min<size_t>(1000, file.size() - at)));
        stream.EndBufferedData();
    }
    std::vector<uint8_t> Movie() const {
        if (!stream.Buffer()) return {};
        return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.bytesLoaded);
    }
    std::vector<uint32_t> Bitmap() {
        CharacterRecord* r = stream.dictionary.Find(1);
        if (!r || r->kind != kCharBitmap) return {};
        DecodeBitmapCharacter(&stream, r);
        const PixelBuffer& p = r->type.bitmap;
        std::vector<uint32_t> out;
        for (int y = 0; p.bits && y < p.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(p.bits + y * p.rowBytes);
            out.insert(out.end(), row, row + p.width);
        }
        return out;
    }
};

// The movie the player must make of an image of w x h pixels (frame clamped to fw x fh), written
// field by field with the builder.
std::vector<uint8_t> ExpectedImageMovie(const std::vector<uint8_t>& imageTagBody, int fw, int fh, int version) {
    const int32_t w = fw * 20, h = fh * 20;
    const int rectBits = std::max(15, BitWriter::SBitsNeeded({w, h}));
    const std::vector<uint8_t> matrix = {0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00};
    const uint8_t fill = version >= 8 ? 0x43 : 0x41;
    TagWriter shape;
    shape.U16(2).Rect(RectDesc{0, w, 0, h, rectBits}).U8(2).U8(fill).U16(0xFFFF).Bytes(matrix).U8(fill).U16(1).Bytes(matrix);
    shape.U8(0).U8(0x20);
    {
        BitWriter bits = shape.Bits();
        const int move = BitWriter::SBitsNeeded({w, h});
        bits.WriteUBits(0, 1);
        bits.WriteUBits(5, 5);
        bits.WriteUBits(uint32_t(move), 5);
        bits.WriteSBits(w, move);
        bits.WriteSBits(h, move);
        bits.WriteUBits(2, 2);
        for (auto [delta, vertical] : {std::pair{-w, false}, std::pair{-h, true}, std::pair{w, false}, std::pair{h, true}}) {
            const int n = BitWriter::SBitsNeeded({delta});
            bits.WriteUBits(3, 2);
            bits.WriteUBits(uint32_t(n - 2), 4);
            bits.WriteUBits(0, 1);
            bits.WriteBit(vertical);
            bits.WriteSBits(delta, n);
        }
        bits.WriteUBits(0, 6);
    }
    TagWriter place;
    place.U8(2).U16(1).U16(2);
    {
        BitWriter bits = place.Bits();
        bits.WriteUBits(0, 2);
        bits.WriteUBits(16, 5);
        bits.WriteSBits(-(w / 2), 16);
        bits.WriteSBits(-(h / 2), 16);
    }
    TagWriter head;
    head.U8('X').U8('V').U8('T').U8(uint32_t(version)).U32(0).Rect(RectDesc{0, w, 0, h, rectBits}).U16(0x0C00).U16(1);
    std::vector<uint8_t> movie = head.Data();
    movie = Cat(movie, Tag(kTagJpegBitmap2, Cat({1, 0}, imageTagBody), true));
    movie = Cat(movie, Tag(kTagShape, shape.Data(), true));
    movie = Cat(movie, Tag(kTagPlace2, place.Data(), false));
    movie = Cat(movie, Tag(kTagShowFrame, {}, false));
    const uint32_t n = uint32_t(movie.size());
    for (int s = 0; s < 4; ++s) movie[4 + s] = uint8_t(n >> (8 * s));
    return movie;
}

TEST(SyntheticMovieTest, PngOfOneHundredByFiftyIsThePartsMovie) {
    const std::vector<uint8_t> png = builder::WriteSimplePng(100, 50, 6, 8, false, PhotoSamples(100, 50, 4, 8, 1));
    Load load(png);
    ASSERT_EQ(load.stream.StatusWord(), 0);
    EXPECT_EQ(load.Movie(), ExpectedImageMovie(png, 100, 50, 8));
    int32_t w, h;
    ASSERT_TRUE(load.stream.GetMovieSize(&w, &h));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(load.stream.FrameRate(), 12 << 16);
    EXPECT_TRUE(load.stream.IsFullyLoaded());

    // The matrix bytes are a scale of 20 and nothing else.
    const std::vector<uint8_t> matrix = {0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00};
    TagReader r;
    r.Init(matrix.data(), 0, 8, TagReader::kNoLimit, 7);
    TransformMatrix m;
    r.ReadMatrix(&m);
    EXPECT_EQ(m.a.fixed, 20 << 16);
    EXPECT_EQ(m.d.fixed, 20 << 16);
    EXPECT_EQ(m.b.fixed, 0);
    EXPECT_EQ(m.c.fixed, 0);
    EXPECT_EQ(m.tx, 0);
    EXPECT_EQ(m.ty, 0);

    // The player ran its frame: the bitmap decodes to libpng's reading of the file.
    int pw, ph;
    const std::vector<uint8_t> rgba = ReadPngRgba(png, &pw, &ph);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < rgba.size(); i += 4) expected.push_back(PremultipliedArgb(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
    EXPECT_EQ(load.Bitmap(), expected);

    // Into a version-7 clip the same bytes are not taken for a PNG, and no movie is made.
    Load old(png, 0, 7);
    EXPECT_FALSE(old.stream.HeaderParsed());
}

TEST(SyntheticMovieTest, JpegAndGifMovies) {
    const std::vector<uint8_t> jpeg = WriteJpeg(30, 20, JpegKind::Rgb, 3);
    Load j(jpeg);
    EXPECT_EQ(j.Movie(), ExpectedImageMovie(Cat({0xFF, 0xD9, 0xFF, 0xD8}, jpeg), 30, 20, 8));
    EXPECT_EQ(j.Bitmap(), ReadJpegArgb(jpeg));

    // A 4000 x 3000 JPEG (its frame header says so) gets a frame of 2880 x 2880.
    std::vector<uint8_t> big = jpeg;
    for (size_t i = 2; i + 9 < big.size(); ++i) {
        if (big[i] == 0xFF && big[i + 1] == 0xC0) {
            big[i + 5] = 3000 >> 8, big[i + 6] = 3000 & 255, big[i + 7] = 4000 >> 8, big[i + 8] = 4000 & 255;
            break;
        }
    }
    Load b(big);
    EXPECT_EQ(b.Movie(), ExpectedImageMovie(Cat({0xFF, 0xD9, 0xFF, 0xD8}, big), 2880, 2880, 8));

    GifPicture s;
    s.screenWidth = 9;
    s.screenHeight = 7;
    s.globalTable = {10, 20, 30, 40, 50, 60};
    GifFrame f;
    f.width = 9;
    f.height = 7;
    f.indices.assign(63, 1);
    f.indices[5] = 0;
    s.frames.push_back(f);
    const std::vector<uint8_t> gif = WriteGif(s);
    Load g(gif);
    EXPECT_EQ(g.Movie(), ExpectedImageMovie(gif, 9, 7, 8));
    int w, h;
    EXPECT_EQ(g.Bitmap(), ReadGifFirstImage(gif, &w, &h));

    // Unreadable headers, and images without a single pixel, make no movie.
    std::vector<uint8_t> badPng = builder::WriteSimplePng(3, 3, 0, 8, false, std::vector<uint32_t>(9, 1));
    badPng[20] ^= 1;  // inside IHDR: its CRC no longer checks
    for (const auto& bad : {std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0x00, 1, 2}, badPng,
                            std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1},
                            std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 5, 0, 0, 0, 0, 0x3B}}) {
        Load l(bad);
        EXPECT_EQ(l.stream.Buffer(), nullptr);
        EXPECT_FALSE(l.stream.HeaderParsed());
    }
}

// MPEG-1 Layer III frames of 1152 samples at 44.1 kHz, 128 kbit/s (417 bytes each), joint stereo.
std::vector<uint8_t> Mp3Frames(int count) {
    const std::vector<uint8_t> header = {0xFF, 0xFB, 0x90, 0x64};
    Mp3FrameInfo info;
    EXPECT_TRUE(ParseMp3FrameHeader(header.data(), &info));
    EXPECT_EQ(info.frameLengthBits / 8, 417);
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), header.begin(), header.end());
        for (int k = 4; k < 417; ++k) out.push_back(uint8_t(i * 7 + k));
    }
    return out;
}

TEST(SyntheticMovieTest, WholeMp3BecomesOneEventSound) {
    const std::vector<uint8_t> mp3 = Cat({'j', 'u', 'n', 'k'}, Mp3Frames(10));
    Load load(mp3, MovieStream::kRequestSound);
    TagWriter head;
    head.U8('X').U8('V').U8('T').U8(8).U32(0).Rect(RectDesc{0, 20, 0, 20, 15}).U16(0x0C00).U16(1);
    TagWriter sound;
    sound.U16(1).U8(2 << 4 | 3 << 2 | 2 | 1).U32(11520).U16(0).Bytes(mp3.data() + 4, mp3.size() - 4);
    std::vector<uint8_t> expected = Cat(head.Data(), Tag(kTagSoundDefinition, sound.Data(), true));
    for (int s = 0; s < 4; ++s) expected[4 + s] = uint8_t(expected.size() >> (8 * s));
    EXPECT_EQ(load.Movie(), expected);
    CharacterRecord* r = load.stream.dictionary.Find(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, kCharSound);
    EXPECT_EQ(r->type.sound.sampleCount, 11520u);
}

TEST(SyntheticMovieTest, StreamedMp3GrowsAFramePerAudioFrame) {
    const std::vector<uint8_t> mp3 = Mp3Frames(40);
    const uint32_t streaming = MovieStream::kRequestSound | MovieStream::kRequestStreamingSound;
    CorePlayer player;
    MovieStream stream(&player);
    player.rootLevel = &stream;
    stream.requestKind = streaming;
    stream.SetExpectedLength(int32_t(mp3.size()));
    // A first delivery of 3 bytes writes nothing until more arrives.
    stream.BufferData(mp3.data(), 3);
    EXPECT_EQ(stream.Buffer(), nullptr);
    for (size_t at = 3; at < mp3.size(); at += 1500)
        stream.BufferData(mp3.data() + at, int32_t(std::min<size_t>(1500, mp3.size() - at)));
    ASSERT_NE(stream.Buffer(), nullptr);
    ASSERT_EQ(stream.StatusWord(), 0);

    // 26.12 ms frames: 38 frames per second, frame period 26 ms.
    EXPECT_EQ(stream.Buffer()[17], 0);
    EXPECT_EQ(stream.Buffer()[18], 38);
    EXPECT_EQ(stream.FrameRate(), 38 << 16);
    EXPECT_EQ(stream.FramePeriod(), 26);
    EXPECT_NEAR(stream.StreamFrameDuration(), 1152 * 1000.0 / 44100, 0.01);
    EXPECT_NEAR(stream.StreamDuration(), 40 * 1152 * 1000.0 / 44100, 0.1);
    EXPECT_EQ(stream.StreamFrameCount(), 40);

    // Header, the stream head, then a frame per audio frame, the first with a silent block ahead.
    TagReader r;
    r.Init(stream.Buffer(), 8, 8, TagReader::kNoLimit, stream.bytesLoaded);
    Rect rect;
    r.ReadRect(&rect);
    EXPECT_EQ(rect.xmax, 200);
    EXPECT_EQ(rect.ymax, 200);
    r.ReadU16();
    EXPECT_EQ(r.ReadU16(), 1000u);
    std::vector<int> codes;
    std::vector<uint8_t> audio;
    int code;
    while ((code = r.ReadTagHeader(stream.bytesLoaded)) >= 0) {
        codes.push_back(code);
        if (code == kTagStreamSoundHead) {
            EXPECT_EQ(r.ReadU8(), 0x0Fu);
            EXPECT_EQ(r.ReadU8(), 0x2Fu);
            EXPECT_EQ(r.ReadU16(), 1152u);
            EXPECT_EQ(r.ReadU16(), 0u);
        }
        if (code == kTagStreamSoundBlock) {
            EXPECT_EQ(r.ReadU16(), 1152u);
            EXPECT_EQ(r.ReadU16(), 1152u);
            audio.insert(audio.end(), r.data + r.position, r.data + r.tagEnd);
        }
        r.position = r.tagEnd;
    }
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4),
              (std::vector<int>{kTagStreamSoundHead, kTagShowFrame, kTagStreamSoundBlock, kTagStreamSoundBlock}));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kTagShowFrame), 40);
    EXPECT_EQ(audio, Cat(std::vector<uint8_t>(417, 0), mp3));
}

TEST(SyntheticMovieTest, StreamedGarbageIsSkipped) {
    // Junk before and between frames goes a byte at a time; a frame announcing more than 1441 bytes, the
    // longest layer III frame (MPEG-1 Layer II at 384 kbit/s, 32 kHz: 1728 bytes), is dropped.
    std::vector<uint8_t> data = Cat({1, 2, 3, 0xFF, 0xFF}, Mp3Frames(3));
    std::vector<uint8_t> tooLong = {0xFF, 0xFD, 0xE8, 0x00};
    Mp3FrameInfo info;
    ASSERT_TRUE(ParseMp3FrameHeader(tooLong.data(), &info));
    ASSERT_EQ(info.frameLengthBits / 8, 1728);
    tooLong.resize(size_t(info.frameLengthBits / 8), 0x11);
    data = Cat(Cat(data, tooLong), Mp3Frames(2));
    CorePlayer player;
    MovieStream stream(&player);
    player.rootLevel = &stream;
    stream.requestKind = MovieStream::kRequestSound | MovieStream::kRequestStreamingSound;
    stream.BufferData(data.data(), int32_t(data.size()));
    // The long frame's drop ends the delivery's work: what follows it waits for the next delivery.
    EXPECT_EQ(stream.StreamFrameCount(), 3);
    const std::vector<uint8_t> more = Mp3Frames(1);
    stream.BufferData(more.data(), int32_t(more.size()));
    EXPECT_EQ(stream.StreamFrameCount(), 6);
}

// A streamed MP3 delivered in pieces ending at the given offsets, then ended: the movie made of it, empty
// when it holds no frame (the data was taken for no sound, or for one whose frames it then did not hold).
std::vector<uint8_t> StreamedMovie(CorePlayer& player, const std::vector<uint8_t>& file,
                                   const std::vector<size_t>& cuts) {
    MovieStream stream(&player);
    stream.requestKind = MovieStream::kRequestSound | MovieStream::kRequestStreamingSound;
    size_t from = 0;
    for (size_t cut : cuts) {
        if (cut > from) stream.BufferData(file.data() + from, int32_t(cut - from));
        from = std::max(from, cut);
    }
    if (file.size() > from) stream.BufferData(file.data() + from, int32_t(file.size() - from));
    stream.EndBufferedData();
    if (!stream.Buffer() || stream.StreamFrameCount() == 0) return {};
    return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.bytesLoaded);
}

int StreamSoundBlocks(const std::vector<uint8_t>& movie) {
    if (movie.empty()) return 0;
    TagReader r;
    r.Init(movie.data(), 8, 8, TagReader::kNoLimit, int32_t(movie.size()));
    Rect rect;
    r.ReadRect(&rect);
    r.position += 4;
    int blocks = 0, code;
    while ((code = r.ReadTagHeader(int32_t(movie.size()))) >= 0) {
        blocks += code == kTagStreamSoundBlock;
        r.position = r.tagEnd;
    }
    return blocks;
}

TEST(SyntheticMovieTest, AStreamedMp3HoldsTheSameFramesWhereverItsDeliveriesEnd) {
    // Junk that reads as a layer II frame of 1728 bytes, more than a layer III frame can hold.
    std::vector<uint8_t> tooLong = {0xFF, 0xFD, 0xE8, 0x00};
    tooLong.resize(1728, 0x11);
    // A header of a frame the data ends inside, and frames followed by no header (MPEG-2 layer III, MPEG-1
    // layer I of 484 bytes).
    const std::vector<uint8_t> cutShort = {0xFF, 0xFB, 0x90, 0x64, 1, 2, 3};
    std::vector<uint8_t> lone = {0xFF, 0xF3, 0x48, 0xC4};
    lone.resize(200, 0x22);
    std::vector<uint8_t> layer1 = {0xFF, 0xFF, 0xE0, 0x00};
    layer1.resize(484, 0x33);
    std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0x20);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int frames;
    };
    const Case cases[] = {
        {"junk that reads as a long frame, then the last frame", Cat(Cat(Mp3Frames(11), tooLong), Mp3Frames(1)), 12},
        {"the long frame's junk, then two frames", Cat(Cat(Mp3Frames(11), tooLong), Mp3Frames(2)), 13},
        {"junk before and between frames", Cat(Cat(Cat(lone, Mp3Frames(3)), Cat(lone, tooLong)), Mp3Frames(2)), 5},
        {"a frame the data ends inside", Cat(Cat(Mp3Frames(2), tooLong), cutShort), 2},
        {"junk, then a frame and an ID3v1 tag", Cat(Cat(Mp3Frames(2), lone), Cat(Mp3Frames(1), id3v1)), 3},
        // Its bytes up to the end of the first frame read as a sound, its bytes whole as none: no frame.
        {"lone frames, the last with a byte after it",
         Cat(Cat(layer1, std::vector<uint8_t>(100, 0x33)), Cat(Mp3Frames(1), {0x44})), 0},
    };
    CorePlayer player;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> whole = StreamedMovie(player, c.file, {});
        EXPECT_EQ(StreamSoundBlocks(whole), c.frames > 0 ? c.frames + 1 : 0) << "a block of silence, then one per frame";
        // In two deliveries cut at every byte, and in many cut at every 331st, 97th and 4th.
        auto same = [&](const std::vector<size_t>& cuts) {
            const std::vector<uint8_t> movie = StreamedMovie(player, c.file, cuts);
            return ::testing::AssertionResult(movie == whole)
                   << StreamSoundBlocks(movie) << " blocks where the whole file gives " << StreamSoundBlocks(whole);
        };
        for (size_t cut = 1; cut < c.file.size(); ++cut) ASSERT_TRUE(same({cut})) << "cut at " << cut;
        for (size_t step : {331u, 97u, 4u}) {
            std::vector<size_t> cuts;
            for (size_t cut = step; cut < c.file.size(); cut += step) cuts.push_back(cut);
            EXPECT_TRUE(same(cuts)) << "cut every " << step;
        }
    }
}

}  // namespace
}  // namespace tvx
