// How a movie's bytes enter the player: delivery in pieces, inflating, the loading check, the header, the
// frame scan, the status words and the sniffing of loaded data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "MovieBuilder.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "remote/NetStream.h"

using tvx::CorePlayer;
using tvx::MovieStream;
using tvx::builder::MovieBuilder;
using tvx::builder::TagWriter;

namespace {

// A movie with three frames of assorted tags, long enough that its frames arrive at different times.
MovieBuilder ThreeFrameMovie(bool compressed) {
    MovieBuilder movie;
    movie.SetCompressed(compressed).SetStageSize(320, 240).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0x10, 0x20, 0x30));
    movie.AddTag(tvx::kTagFrameLabel, TagWriter().String("start"));
    movie.ShowFrame();
    std::vector<uint8_t> blob(150);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 37);
    movie.AddTag(200, blob);  // unknown code, long form
    movie.ShowFrame();
    movie.AddTag(tvx::kTagActions, TagWriter().U8(0));
    movie.AddTag(tvx::kTagFrameLabel, TagWriter().String("last"), /*forceLong=*/true);
    movie.ShowFrame();
    return movie;
}

// File offsets just past each show frame tag of an uncompressed movie, found by walking its tags.
std::vector<int32_t> ShowFrameEnds(const std::vector<uint8_t>& file, int32_t firstTag) {
    std::vector<int32_t> ends;
    tvx::TagReader r;
    r.Init(file.data(), firstTag, 8, static_cast<int32_t>(file.size()), static_cast<int32_t>(file.size()));
    for (;;) {
        int code = r.ReadTagHeader(static_cast<int32_t>(file.size()));
        if (code < 0) break;
        if (code == tvx::kTagShowFrame) ends.push_back(r.tagEnd);
        r.position = r.tagEnd;
        if (code == tvx::kTagEnd) break;
    }
    return ends;
}

struct Delivery {
    std::vector<int32_t> framesLoaded;  // after each piece
    std::vector<int32_t> bytesLoaded;
    std::vector<bool> started;
};

Delivery Deliver(MovieStream& stream, const std::vector<uint8_t>& bytes, size_t piece) {
    Delivery d;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min(piece, bytes.size() - at);
        stream.PushData(bytes.data() + at, static_cast<int32_t>(n));
        stream.Finish();
        d.framesLoaded.push_back(stream.FramesLoaded());
        d.bytesLoaded.push_back(stream.bytesLoaded);
        d.started.push_back(stream.player->movieStarted);
    }
    return d;
}

struct Level {
    CorePlayer player;
    MovieStream stream{&player};
    Level() { player.rootLevel = &stream; }
};

}  // namespace

TEST(MovieStream, WholeAndByteAtATimeAgree) {
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        MovieBuilder movie = ThreeFrameMovie(compressed);
        std::vector<uint8_t> file = movie.Build();
        std::vector<uint8_t> plain = movie.BuildUncompressed();
        // The inflated buffer must equal zlib's own view of the body.
        if (compressed) {
            std::vector<uint8_t> inflated(plain.size() - 8);
            uLongf size = inflated.size();
            ASSERT_EQ(uncompress(inflated.data(), &size, file.data() + 8, file.size() - 8), Z_OK);
            ASSERT_EQ(std::vector<uint8_t>(plain.begin() + 8, plain.end()), inflated);
            EXPECT_EQ(file[0], 'C');
        }

        Level whole, bytewise;
        Deliver(whole.stream, file, file.size());
        Delivery steps = Deliver(bytewise.stream, file, 1);

        for (MovieStream* s : {&whole.stream, &bytewise.stream}) {
            EXPECT_EQ(s->StatusWord(), 0);
            ASSERT_TRUE(s->IsFullyLoaded());
            EXPECT_EQ(s->IsCompressed(), compressed);
            EXPECT_EQ(std::vector<uint8_t>(s->Buffer(), s->Buffer() + s->FileLength()), plain);
            EXPECT_EQ(s->Buffer()[0], 'X');  // reads as an uncompressed file
            EXPECT_EQ(s->Version(), 8);
            EXPECT_EQ(s->FrameRect().xmax, 320 * 20);
            EXPECT_EQ(s->FrameRect().ymax, 240 * 20);
            EXPECT_EQ(s->FrameRate(), 0x180000);
            EXPECT_EQ(s->FramePeriod(), 41);  // 65536000 / (24 << 16)
            EXPECT_EQ(s->frameCount, 3);
            EXPECT_EQ(s->FramesLoaded(), MovieStream::kFramesLoadedComplete);
            EXPECT_TRUE(s->player->movieStarted);
            int32_t w = 0, h = 0;
            EXPECT_TRUE(s->GetMovieSize(&w, &h));
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 240);
        }
        EXPECT_EQ(whole.stream.startPosition, bytewise.stream.startPosition);

        // Frames loaded after every byte: -1 until the loading check has run (35 bytes), then one less than
        // the show frame tags wholly buffered, and 16000 once the whole file is there. The movie starts with
        // its first complete frame.
        std::vector<int32_t> ends = ShowFrameEnds(plain, bytewise.stream.startPosition);
        ASSERT_EQ(ends.size(), 3u);
        int32_t fileLength = static_cast<int32_t>(plain.size());
        std::vector<int32_t> seen;
        for (size_t i = 0; i < steps.framesLoaded.size(); ++i) {
            int32_t loaded = steps.bytesLoaded[i];
            int32_t expected = -1;
            if (loaded >= fileLength) {
                expected = MovieStream::kFramesLoadedComplete;
            } else if (loaded >= MovieStream::kLoadingCheckBytes) {
                for (int32_t end : ends) expected += end <= loaded ? 1 : 0;
            }
            ASSERT_EQ(steps.framesLoaded[i], expected) << "after byte " << i << ", " << loaded << " loaded";
            ASSERT_EQ(steps.started[i], loaded >= ends[0]) << "after byte " << i;
            if (seen.empty() || seen.back() != expected) seen.push_back(expected);
        }
        EXPECT_EQ(seen, (std::vector<int32_t>{-1, 0, 1, 2, MovieStream::kFramesLoadedComplete}));
    }
}

TEST(MovieStream, StatusWords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        bool lateFault = false;  // found only after the first frames were delivered intact
    };
    MovieBuilder good = ThreeFrameMovie(false);
    MovieBuilder badSig = ThreeFrameMovie(false);
    badSig.SetSignature("FVT");
    MovieBuilder lower = ThreeFrameMovie(false);
    lower.SetSignature("xvt");
    MovieBuilder lowerC = ThreeFrameMovie(true);
    lowerC.SetSignature("cvt");
    MovieBuilder seven = ThreeFrameMovie(false);
    seven.SetDeclaredLength(7);
    MovieBuilder huge = ThreeFrameMovie(false);
    huge.SetDeclaredLength(0x80000000u);  // negative as a signed length

    std::vector<uint8_t> corrupt = ThreeFrameMovie(true).Build();
    corrupt[8] ^= 0xFF;  // the zlib header
    std::vector<uint8_t> badBlock = ThreeFrameMovie(true).Build();
    badBlock[12] ^= 0x55;
    badBlock[13] ^= 0xAA;
    std::vector<uint8_t> badChecksum = ThreeFrameMovie(true).Build();
    badChecksum.back() ^= 0x01;
    // A body that ends before the declared length: it can never complete.
    MovieBuilder shortBody = ThreeFrameMovie(true);
    shortBody.SetDeclaredLength(static_cast<uint32_t>(shortBody.BuildUncompressed().size() + 10));

    std::vector<Case> cases = {
        {"good", good.Build(), 0},
        {"bad signature", badSig.Build(), 0xFFFF},
        {"lower-case xvt", lower.Build(), 0xFFFF},
        {"lower-case cvt", lowerC.Build(), 0xFFFF},
        {"length 7", seven.Build(), 0xFFFF},
        {"length past 2 GB", huge.Build(), 0xFFFF},
        {"corrupt zlib header", corrupt, 0xFFFC},
        {"corrupt deflate data", badBlock, 0xFFFC},
        {"corrupt checksum", badChecksum, 0xFFFC, true},
        {"body shorter than declared", shortBody.Build(), 0xFFFC, true},
    };
    for (const Case& c : cases) {
        // zlib agrees that each body we call corrupt is corrupt.
        if (c.status == 0xFFFC) {
            std::vector<uint8_t> out(1 << 16);
            uLongf size = out.size();
            int rc = uncompress(out.data(), &size, c.bytes.data() + 8, c.bytes.size() - 8);
            bool zlibFails = rc != Z_OK;
            bool shortOfDeclared =
                rc == Z_OK && size + 8 < static_cast<uLongf>(c.bytes[4] | (c.bytes[5] << 8));
            EXPECT_TRUE(zlibFails || shortOfDeclared) << c.name;
        }
        for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size()}) {
            Level level;
            Deliver(level.stream, c.bytes, piece);
            EXPECT_EQ(level.stream.StatusWord(), c.status) << c.name << " in pieces of " << piece;
            if (c.status) {
                // A late fault may find the movie started; either way no frame runs any more.
                if (!c.lateFault) {
                    EXPECT_FALSE(level.player.movieStarted) << c.name << " in pieces of " << piece;
                }
                EXPECT_LT(level.stream.GotoFrame(0, true), 0) << c.name;
            }
        }
    }
}

TEST(MovieStream, LowerCaseSignatureIsSniffedAsAMovieThenRefused) {
    MovieBuilder lower = ThreeFrameMovie(false);
    lower.SetSignature("xvt");
    std::vector<uint8_t> bytes = lower.Build();
    Level level;
    level.stream.BufferData(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(level.stream.ContentKind(), MovieStream::kContentMovie);
    EXPECT_EQ(level.stream.StatusWord(), MovieStream::kStatusBadMovie);
}

TEST(MovieStream, ExtraBytesAfterTheDeclaredLengthAreIgnored) {
    for (bool compressed : {false, true}) {
        MovieBuilder movie = ThreeFrameMovie(compressed);
        std::vector<uint8_t> bytes = movie.Build();
        bytes.insert(bytes.end(), 500, 0x77);
        Level level;
        Deliver(level.stream, bytes, 64);
        std::vector<uint8_t> plain = movie.BuildUncompressed();
        EXPECT_EQ(level.stream.StatusWord(), 0) << compressed;
        EXPECT_EQ(level.stream.bytesLoaded, static_cast<int32_t>(plain.size()));
        EXPECT_EQ(std::vector<uint8_t>(level.stream.Buffer(), level.stream.Buffer() + plain.size()), plain);
    }
}

TEST(MovieStream, FileAttributesHoldTheCheckUntilComplete) {
    MovieBuilder withAttributes;
    withAttributes.AddTag(tvx::kTagFileAttributes, TagWriter().U32(0x19).U32(0).U32(0).U32(0).U32(0).U32(0));
    withAttributes.ShowFrame();
    std::vector<uint8_t> bytes = withAttributes.Build();
    int32_t firstTag = 8 + 9 + 4;
    int32_t attributesEnd = firstTag + 2 + 24;
    ASSERT_GT(attributesEnd, MovieStream::kLoadingCheckBytes);

    Level level;
    level.stream.url.SetFromPath("/tmp/movie.tvx", false);
    level.stream.PushData(bytes.data(), MovieStream::kLoadingCheckBytes);
    EXPECT_FALSE(level.stream.LoadingCheckDone());
    level.stream.PushData(bytes.data() + 35, attributesEnd - 1 - 35);
    EXPECT_FALSE(level.stream.LoadingCheckDone());
    level.stream.PushData(bytes.data() + attributesEnd - 1, 1);
    EXPECT_TRUE(level.stream.LoadingCheckDone());
    EXPECT_EQ(level.stream.FileAttributes(), 0x19u);
    // A local movie whose attributes ask for network access gets the local-with-network sandbox.
    ASSERT_NE(level.stream.GetSecurityContext(), nullptr);
    EXPECT_EQ(level.stream.GetSecurityContext()->SandboxType(), tvx::SecurityContext::kLocalWithNetwork);

    // Any other first tag that is still arriving does not hold the check.
    MovieBuilder other;
    other.AddTag(tvx::kTagBackgroundColor, std::vector<uint8_t>(40, 1));
    other.ShowFrame();
    std::vector<uint8_t> otherBytes = other.Build();
    Level second;
    second.stream.url.SetFromPath("/tmp/other.tvx", false);
    second.stream.PushData(otherBytes.data(), MovieStream::kLoadingCheckBytes);
    EXPECT_TRUE(second.stream.LoadingCheckDone());
    EXPECT_EQ(second.stream.FileAttributes(), 0u);
    EXPECT_EQ(second.stream.GetSecurityContext()->SandboxType(), tvx::SecurityContext::kLocalWithFile);
}

TEST(MovieStream, ShortFilesAreCheckedOnceComplete) {
    // 8 + 1 (empty rectangle) + 4 + 2 (show frame) + 2 (end) = 17 bytes.
    MovieBuilder tiny;
    tiny.SetFrameRect({0, 0, 0, 0}).SetFrameRate(0);
    tiny.ShowFrame();
    std::vector<uint8_t> bytes = tiny.Build();
    ASSERT_EQ(bytes.size(), 17u);
    Level level;
    level.stream.PushData(bytes.data(), 16);
    EXPECT_FALSE(level.stream.LoadingCheckDone());
    EXPECT_FALSE(level.stream.HeaderParsed());
    level.stream.PushData(bytes.data() + 16, 1);
    level.stream.Finish();
    EXPECT_TRUE(level.stream.LoadingCheckDone());
    EXPECT_TRUE(level.stream.HeaderParsed());
    EXPECT_EQ(level.stream.FramePeriod(), 1);  // rate 0
    EXPECT_EQ(level.stream.frameCount, 1);
    EXPECT_TRUE(level.player.movieStarted);
}

TEST(MovieStream, CorruptTagMetByTheScanRequestsQuit) {
    MovieBuilder movie;
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(1, 2, 3));
    movie.AddRaw({0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});  // long length -1
    movie.AddRaw(std::vector<uint8_t>(40, 0));
    std::vector<uint8_t> bytes = movie.Build();
    Level level;
    level.stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()) - 1);
    EXPECT_TRUE(level.player.quitRequested);
}

// What follows the main timeline's end tag is no frame of it: the scan of arriving frames stops there,
// neither counting the frames nor reporting the damage that lie after it (it walked a body padded with a
// gigabyte of zeros two bytes at a time).
TEST(MovieStream, TheFrameScanStopsAtTheMainTimelinesEndTag) {
    MovieBuilder movie = ThreeFrameMovie(false);
    std::vector<uint8_t> bytes = movie.Build();
    const size_t end = bytes.size();
    for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), {0x40, 0x00});  // show frame
    bytes.insert(bytes.end(), {0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});   // a tag longer than the file
    bytes.resize(bytes.size() + 40, 0);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(bytes.size() >> (8 * i));
    Level level;
    // Everything but the last byte: the scan runs while the movie is not whole.
    Deliver(level.stream, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), 7);
    ASSERT_GT(level.stream.bytesLoaded, int32_t(end));
    EXPECT_EQ(level.stream.StatusWord(), 0);
    EXPECT_FALSE(level.player.quitRequested);
    EXPECT_EQ(level.stream.FramesLoaded(), 2);
}

// A compressed movie may declare no more than kMaxInflatedLength: past it the stream refuses it at its
// header, before any buffer is made, whatever follows (a megabyte of zeros that inflates to a gigabyte
// is told at once). A plain movie declaring as much costs only what its file holds, and is taken.
TEST(MovieStream, ACompressedMovieDeclaringMoreThanIsEverInflatedIsRefusedAtItsHeader) {
    constexpr int32_t kBound = MovieStream::kMaxInflatedLength;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        bool waits;  // what follows the header leaves it waiting for more (a short compressed body fails)
    };
    auto declaring = [](bool compressed, uint32_t length) {
        MovieBuilder movie = ThreeFrameMovie(compressed);
        movie.SetDeclaredLength(length);
        return movie.Build();
    };
    const std::vector<uint8_t> plain = ThreeFrameMovie(false).Build();
    const Case cases[] = {
        {"compressed, at the bound", declaring(true, kBound), 0, false},
        {"compressed, a byte past it", declaring(true, kBound + 1u), MovieStream::kStatusNoMemory, true},
        {"a gigabyte of zeros", tvx::builder::ZeroPaddedCompressedMovie(plain, 1u << 30), MovieStream::kStatusNoMemory,
         true},
        {"plain, past it", declaring(false, kBound + 1u), 0, true},
    };
    for (const Case& c : cases) {
        Level level;
        // The header alone decides.
        level.stream.PushData(c.bytes.data(), 8);
        EXPECT_EQ(level.stream.StatusWord(), c.status) << c.name;
        EXPECT_EQ(level.stream.Buffer() == nullptr, c.status != 0) << c.name;
        EXPECT_EQ(level.stream.InflatedLengthRefused(), c.status != 0) << c.name;
        if (!c.waits) continue;
        Deliver(level.stream, std::vector<uint8_t>(c.bytes.begin() + 8, c.bytes.end()), 4096);
        EXPECT_EQ(level.stream.StatusWord(), c.status) << c.name;
        EXPECT_FALSE(level.stream.IsFullyLoaded()) << c.name;
    }
}

// A body that inflates to many times its size is written in slices, whole and in pieces alike, and ends
// as zlib itself reads it.
TEST(MovieStream, ALongBodyInflatesAcrossSlicesAsZlibReadsIt) {
    const std::vector<uint8_t> plain = ThreeFrameMovie(false).Build();
    const uint64_t zeros = 2 * uint64_t(MovieStream::kInflateSlice) + 12345;
    const std::vector<uint8_t> file = tvx::builder::ZeroPaddedCompressedMovie(plain, zeros);
    ASSERT_LT(file.size(), size_t(64) << 10);
    std::vector<uint8_t> expected = plain;
    expected.resize(plain.size() + zeros, 0);
    for (int i = 0; i < 4; ++i) expected[4 + i] = uint8_t(expected.size() >> (8 * i));
    // zlib's own reading, the checksum included.
    std::vector<uint8_t> inflated(expected.size() - 8);
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &size, file.data() + 8, file.size() - 8), Z_OK);
    ASSERT_EQ(size, inflated.size());
    ASSERT_TRUE(std::equal(inflated.begin(), inflated.end(), expected.begin() + 8));
    expected[0] = 'X';
    for (size_t piece : {file.size(), size_t{1000}, size_t{1}}) {
        Level level;
        Deliver(level.stream, file, piece);
        EXPECT_EQ(level.stream.StatusWord(), 0) << piece;
        ASSERT_TRUE(level.stream.IsFullyLoaded()) << piece;
        ASSERT_EQ(level.stream.FileLength(), int32_t(expected.size()));
        EXPECT_EQ(std::memcmp(level.stream.Buffer(), expected.data(), expected.size()), 0) << piece;
        EXPECT_EQ(level.stream.frameCount, 3);
    }
}

// A program asked to end does not wait for a long inflate: the step stops after the slice it is in, and
// the movie stays incomplete without any fault of its own.
TEST(MovieStream, AnEndingProgramStopsALongInflateBetweenSlices) {
    struct EndingPlayer : CorePlayer {
        int asked = 0;
        int endAfter = 0;  // 0: never
        bool EndingRequested() override { return endAfter != 0 && ++asked >= endAfter; }
    };
    const std::vector<uint8_t> file =
        tvx::builder::ZeroPaddedCompressedMovie(ThreeFrameMovie(false).Build(), 6 * uint64_t(MovieStream::kInflateSlice));
    for (int endAfter : {1, 3}) {
        EndingPlayer player;
        player.endAfter = endAfter;
        MovieStream stream(&player);
        stream.PushData(file.data(), int32_t(file.size()));
        EXPECT_EQ(stream.StatusWord(), 0) << endAfter;
        // The 8 bytes of the header, then the slices inflated before the end was seen.
        EXPECT_EQ(stream.bytesLoaded, 8 + endAfter * MovieStream::kInflateSlice) << endAfter;
        // What still arrives is not inflated.
        stream.PushData(file.data() + file.size() - 8, 8);
        EXPECT_EQ(stream.bytesLoaded, 8 + endAfter * MovieStream::kInflateSlice) << endAfter;
        EXPECT_FALSE(stream.IsFullyLoaded());
    }
    EndingPlayer never;
    MovieStream stream(&never);
    stream.PushData(file.data(), int32_t(file.size()));
    EXPECT_TRUE(stream.IsFullyLoaded());
    EXPECT_EQ(never.asked, 0);
}

// The check before the window hands the inflated body to the window's level 0 when it loads the same
// URL with the same header: that stream takes it and inflates nothing (what arrives after the header is
// not read). Another URL, or the same URL a second time, inflates its own.
TEST(MovieStream, AnInflatedBodyHandedOverIsTakenOnceByTheRootLevelOfTheSameUrl) {
    auto tracing = [](const char* text) {
        MovieBuilder movie = ThreeFrameMovie(true);
        movie.AddTag(tvx::kTagFrameLabel, TagWriter().String(text));
        return movie;
    };
    const MovieBuilder checked = tracing("aaaa"), played = tracing("bbbb");
    const std::vector<uint8_t> first = checked.Build(), second = played.Build();
    ASSERT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 8), std::vector<uint8_t>(second.begin(), second.begin() + 8));
    const char* url = "file:///movies/m.tvx";
    {
        CorePlayer checker;
        MovieStream check(&checker);
        check.url.SetText(url);
        EXPECT_FALSE(check.HandOverInflatedBody()) << "nothing read yet";
        Deliver(check, first, 100);
        ASSERT_TRUE(check.IsFullyLoaded());
        ASSERT_TRUE(check.HandOverInflatedBody());
        EXPECT_EQ(check.Buffer(), nullptr);
    }
    struct Case {
        const char* url;
        bool root;
        const MovieBuilder* shows;
    };
    // In order: a stream that is no root level, a root level of another URL, the one that takes it, then
    // the same URL again.
    const Case cases[] = {{url, false, &played}, {"file:///movies/n.tvx", true, &played}, {url, true, &checked},
                          {url, true, &played}};
    for (const Case& c : cases) {
        CorePlayer player;
        MovieStream stream(&player);
        // The player's own level stays its root unless this stream takes its place.
        MovieStream* own = player.rootLevel;
        if (c.root) player.rootLevel = &stream;
        stream.url.SetText(c.url);
        Deliver(stream, second, 100);
        ASSERT_TRUE(stream.IsFullyLoaded()) << c.url;
        const std::vector<uint8_t> plain = c.shows->BuildUncompressed();
        EXPECT_EQ(std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.FileLength()), plain)
            << c.url << (c.root ? " at level 0" : " elsewhere");
        EXPECT_TRUE(stream.IsCompressed());
        EXPECT_EQ(stream.FramesLoaded(), MovieStream::kFramesLoadedComplete);
        EXPECT_EQ(player.movieStarted, c.root);
        player.rootLevel = own;
    }
    MovieStream::DropHandedOverBody();
}

TEST(MovieStream, SniffingLoadedData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t parentVersion;
        uint32_t requestKind;
        int32_t kind;
    };
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    std::vector<uint8_t> gif89 = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    std::vector<uint8_t> gif87 = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0};
    std::vector<uint8_t> gifLower = {'g', 'i', 'f', '8', '9', 'a', 1, 0, 1, 0};
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
    // Two MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz: 417 bytes each, no padding.
    std::vector<uint8_t> mp3;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> frame(417, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x64;
        mp3.insert(mp3.end(), frame.begin(), frame.end());
    }
    std::vector<uint8_t> riff = mp3;
    riff[0] = 'R', riff[1] = 'I', riff[2] = 'F', riff[3] = 'F';
    std::vector<uint8_t> riffLower = {'r', 'i', 'f', 'f'};
    riffLower.insert(riffLower.end(), mp3.begin(), mp3.end());
    std::vector<uint8_t> riffMp3InsideFrame = {'x', 'y', 'z', 'w'};  // not RIFF: MPEG found after junk
    riffMp3InsideFrame.insert(riffMp3InsideFrame.end(), mp3.begin(), mp3.end());
    std::vector<uint8_t> noise = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint32_t sound = MovieStream::kRequestSound;
    const uint32_t streaming = MovieStream::kRequestSound | MovieStream::kRequestStreamingSound;

    std::vector<Case> cases = {
        {"JPEG", jpeg, -1, 0, MovieStream::kContentJpeg},
        {"JPEG in a version-5 clip", jpeg, 5, 0, MovieStream::kContentJpeg},
        {"PNG", png, -1, 0, MovieStream::kContentPng},
        {"PNG in a version-7 clip", png, 7, 0, MovieStream::kContentUnknown},
        {"GIF89a", gif89, -1, 0, MovieStream::kContentGif},
        {"GIF87a", gif87, -1, 0, MovieStream::kContentGif},
        {"GIF in a version-7 clip", gif89, 7, 0, MovieStream::kContentUnknown},
        {"lower-case gif", gifLower, -1, 0, MovieStream::kContentUnknown},
        {"MP3 sound", mp3, -1, sound, MovieStream::kContentMp3Whole},
        {"MP3 streaming sound", mp3, -1, streaming, MovieStream::kContentMp3Streaming},
        {"MP3 after junk", riffMp3InsideFrame, -1, sound, MovieStream::kContentMp3Whole},
        {"MP3 bytes not as a sound", mp3, -1, 0, MovieStream::kContentUnknown},
        {"RIFF", riff, -1, sound, MovieStream::kContentUnknown},
        {"riff", riffLower, -1, sound, MovieStream::kContentUnknown},
        {"noise", noise, -1, sound, MovieStream::kContentUnknown},
    };
    for (const Case& c : cases) {
        CorePlayer player;
        MovieStream stream(&player);
        stream.parentVersion = c.parentVersion;
        stream.requestKind = c.requestKind;
        stream.BufferData(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(stream.ContentKind(), c.kind) << c.name;
        EXPECT_EQ(stream.StatusWord(), 0) << c.name;
        if (c.kind == MovieStream::kContentMp3Streaming) {
            // A streamed sound is wrapped into a movie as it arrives, and nothing is held back.
            EXPECT_NE(stream.Buffer(), nullptr) << c.name;
            EXPECT_EQ(stream.SniffedBytes(), 0) << c.name;
            continue;
        }
        // Nothing of it reaches the movie path: it is held back whole.
        EXPECT_EQ(stream.Buffer(), nullptr) << c.name;
        EXPECT_EQ(stream.SniffedBytes(), static_cast<int32_t>(c.bytes.size())) << c.name;
    }
}

// Data of a movie load whose first bytes are of no known kind stops being held at a bounded amount (a
// large file that is no movie used to be held whole): level 0's is refused at once, a clip's when its data
// ends, as a small one is. A sound, whose frames may follow junk, and a kind known by its first bytes are
// still held to the end.
TEST(MovieStream, HeldBackDataOfNoKnownKindIsBounded) {
    std::vector<uint8_t> frames;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> frame(417, 0);
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    enum Outcome { kRefusedAtOnce, kRefusedAtTheEnd, kHeldWhole };
    struct Case {
        const char* name;
        std::vector<uint8_t> head;
        bool rootLevel;
        int32_t parentVersion;
        uint32_t requestKind;
        bool framesAtTheEnd;
        int32_t kind;
        Outcome outcome;
    };
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const uint32_t sound = MovieStream::kRequestSound;
    const Case cases[] = {
        {"zeros in level 0", {}, true, -1, 0, false, MovieStream::kContentUnknown, kRefusedAtOnce},
        {"zeros in a clip", {}, false, -1, 0, false, MovieStream::kContentUnknown, kRefusedAtTheEnd},
        {"PNG in a version-7 clip", png, false, 7, 0, false, MovieStream::kContentUnknown, kRefusedAtTheEnd},
        {"MP3 after a megabyte of junk", {}, false, -1, sound, true, MovieStream::kContentMp3Whole, kHeldWhole},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, false, -1, 0, false, MovieStream::kContentJpeg, kHeldWhole},
    };
    const int32_t kTotal = 1 << 20, kPiece = 16 << 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(kTotal, 0);
        std::copy(c.head.begin(), c.head.end(), data.begin());
        if (c.framesAtTheEnd) data.insert(data.end(), frames.begin(), frames.end());
        Level level;
        if (!c.rootLevel) level.player.rootLevel = nullptr;
        MovieStream& stream = level.stream;
        stream.parentVersion = c.parentVersion;
        stream.requestKind = c.requestKind;
        int32_t mostHeld = 0;
        for (size_t at = 0; at < data.size(); at += kPiece) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(kPiece, data.size() - at));
            stream.BufferData(data.data() + at, n);
            mostHeld = std::max(mostHeld, stream.SniffedBytes());
        }
        EXPECT_EQ(stream.ContentKind(), c.kind);
        EXPECT_EQ(stream.BytesReceived(), static_cast<int32_t>(data.size()));
        if (c.outcome == kHeldWhole) {
            EXPECT_EQ(stream.StatusWord(), 0);
            EXPECT_EQ(stream.SniffedBytes(), static_cast<int32_t>(data.size()));
            continue;
        }
        EXPECT_LE(mostHeld, 128 << 10);
        EXPECT_EQ(stream.Buffer(), nullptr);
        if (c.outcome == kRefusedAtOnce) {
            EXPECT_EQ(static_cast<uint16_t>(stream.StatusWord()), MovieStream::kStatusBadMovie);
            EXPECT_EQ(stream.SniffBuffer(), nullptr);
        } else {
            EXPECT_EQ(stream.StatusWord(), 0);
        }
        // Its end refuses it, as it does data of no known kind too small to be bounded.
        stream.EndBufferedData();
        EXPECT_EQ(static_cast<uint16_t>(stream.StatusWord()), MovieStream::kStatusBadMovie);
        EXPECT_EQ(stream.SniffBuffer(), nullptr);
    }
}

TEST(MovieStream, SniffingHoldsBackUntilRecognised) {
    // A movie that arrives in 1- and 2-byte pieces is recognised once 3 bytes are there, and none is lost.
    MovieBuilder movie = ThreeFrameMovie(true);
    std::vector<uint8_t> bytes = movie.Build();
    Level level;
    level.stream.BufferData(bytes.data(), 1);
    level.stream.BufferData(bytes.data() + 1, 1);
    EXPECT_EQ(level.stream.ContentKind(), MovieStream::kContentUnknown);
    level.stream.BufferData(bytes.data() + 2, 2);
    EXPECT_EQ(level.stream.ContentKind(), MovieStream::kContentMovie);
    EXPECT_EQ(level.stream.SniffBuffer(), nullptr);
    level.stream.BufferData(bytes.data() + 4, static_cast<int32_t>(bytes.size()) - 4);
    EXPECT_EQ(level.stream.StatusWord(), 0);
    EXPECT_TRUE(level.stream.IsFullyLoaded());
    std::vector<uint8_t> plain = movie.BuildUncompressed();
    EXPECT_EQ(std::vector<uint8_t>(level.stream.Buffer(), level.stream.Buffer() + plain.size()), plain);
    EXPECT_EQ(level.stream.BytesReceived(), static_cast<int32_t>(bytes.size()));

    // A sound load that turns out to be a movie keeps nothing of it.
    CorePlayer player;
    MovieStream sound(&player);
    sound.requestKind = MovieStream::kRequestSound;
    sound.BufferData(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(sound.ContentKind(), MovieStream::kContentMovie);
    EXPECT_EQ(sound.Buffer(), nullptr);
}

TEST(MovieStream, DataPathAndVideoStreams) {
    CorePlayer player;
    MovieStream text(&player);
    text.textStream = true;
    std::vector<uint8_t> chunk(3000, 'a');
    for (int i = 0; i < 4; ++i) text.BufferData(chunk.data(), static_cast<int32_t>(chunk.size()));
    EXPECT_EQ(text.bytesLoaded, 12000);
    EXPECT_GE(text.FileLength(), 12000);
    EXPECT_EQ(text.Buffer()[11999], 'a');
    EXPECT_EQ(text.Buffer()[12000], 0);  // kept terminated

    tvx::NetStream net(&player, nullptr, nullptr);
    MovieStream video(&player);
    video.videoStream = &net;
    video.SetExpectedLength(6000);
    video.BufferData(chunk.data(), 3000);
    video.BufferData(chunk.data(), 3000);
    // Without a play the stream keeps nothing of them.
    EXPECT_EQ(net.BytesLoaded(), 0);
    EXPECT_EQ(video.Buffer(), nullptr);
}

TEST(MovieStream, DamagedMoviesNeverCrashOrHang) {
    // Random damage to plain and compressed movies, delivered in random pieces, then every tag executed:
    // whatever the bytes, the stream ends in a clear state (a status word, waiting, or the end).
    // A sample under the sanitizers: one thread, no race to find, and 3,000 rounds take 500 s under tsan.
#if defined(TVX_ASAN) || defined(TVX_TSAN)
    const int kRounds = 200;
#else
    const int kRounds = 3000;
#endif
    std::mt19937 random(2024);
    std::vector<uint8_t> sources[2] = {ThreeFrameMovie(false).Build(), ThreeFrameMovie(true).Build()};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<uint8_t> bytes = sources[round % 2];
        int damage = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < damage; ++k) {
            size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    bytes.resize(at + 1);
                    break;
                default:
                    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 static_cast<uint8_t>(random()));
                    break;
            }
        }
        Level level;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t n = std::min(bytes.size() - at, 1 + static_cast<size_t>(random() % 40));
            level.stream.BufferData(bytes.data() + at, static_cast<int32_t>(n));
            at += n;
        }
        int result = 0;
        for (int steps = 0; steps < 10000 && result == 0; ++steps) result = level.stream.ExecuteTag();
        EXPECT_NE(result, 0) << "round " << round << " kept running";
        if (level.stream.StatusWord() != 0) {
            EXPECT_LT(level.stream.GotoFrame(0, true), 0);
        }
    }
}

TEST(MovieStream, LoadingCheckChoosesTheSecurityContext) {
    struct Case {
        const char* name;
        const char* url;
        int32_t level;
        int sandbox;  // -1: no context chosen
    };
    const Case cases[] = {
        {"remote movie", "http://example.com/a.tvx", 0, tvx::SecurityContext::kRemote},
        {"local movie", "file:///tmp/a.tvx", 3, tvx::SecurityContext::kLocalWithFile},
        {"class library level", "file:///tmp/a.tvx", 15999, -1},
        {"settings level", "http://example.com/a.tvx", 0x7EFFFFFE, -1},
        {"second settings level", "http://example.com/a.tvx", 0x7EFFFFFF, -1},
    };
    std::vector<uint8_t> bytes = ThreeFrameMovie(false).Build();
    for (const Case& c : cases) {
        CorePlayer player;
        MovieStream stream(&player);
        stream.levelNumber = c.level;
        stream.url.SetText(c.url);
        stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_TRUE(stream.LoadingCheckDone()) << c.name;
        if (c.sandbox < 0) {
            EXPECT_EQ(stream.GetSecurityContext(), nullptr) << c.name;
        } else {
            ASSERT_NE(stream.GetSecurityContext(), nullptr) << c.name;
            EXPECT_EQ(stream.GetSecurityContext()->SandboxType(), c.sandbox) << c.name;
        }
    }
}

TEST(MovieStream, UrlTextIsConvertedOnceWhenTheEncodingRuleChanges) {
    struct Case {
        int32_t parentVersion;  // the stream's rule before the header: 8 without a parent, 0 inside version 5
        uint8_t movieVersion;
        bool converted;
    };
    const Case cases[] = {{-1, 8, false}, {-1, 5, true}, {5, 6, true}, {5, 5, false}, {7, 8, false}};
    for (const Case& c : cases) {
        MovieBuilder movie = ThreeFrameMovie(false);
        movie.SetVersion(c.movieVersion);
        std::vector<uint8_t> bytes = movie.Build();
        CorePlayer player;
        MovieStream stream(&player);
        stream.parentVersion = c.parentVersion;
        stream.url.SetText("http://example.com/movie.tvx");
        stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(stream.url.converted, c.converted) << c.parentVersion << " -> " << int{c.movieVersion};
        EXPECT_EQ(stream.IsCaseSensitive(), c.movieVersion >= 7);
        EXPECT_EQ(stream.GetOwnVersion(), c.movieVersion);
    }
}
