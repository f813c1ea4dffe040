// Movie bytes in: inflating and buffering a 10 MB compressed movie next to zlib's own uncompress of the
// same bytes, and scanning a movie of 100,000 small tags.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "MovieBuilder.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"

using tvx::builder::MovieBuilder;

namespace {

// About 10 MB of tag data that compresses like real movie content (neither trivial nor random).
const MovieBuilder& LargeMovie() {
    // The lambda runs once, on first use. 2600 frames of one 4000-byte tag each give 10,400,000
    // bytes of bodies before tag headers.
    static MovieBuilder movie = [] {
        MovieBuilder m;
        m.SetCompressed(true);
        uint32_t seed = 1;
        std::vector<uint8_t> body(4000);
        for (int frame = 0; frame < 2600; ++frame) {
            for (size_t i = 0; i < body.size(); ++i) {
                // The fixed starting seed makes the movie the same in every run, and the seed
                // carries on from frame to frame, so bodies differ. The unsigned product wraps by
                // definition.
                seed = seed * 1103515245u + 12345u;
                // Six random bits (0 to 63) plus a ramp of 0 to 7 give values up to 70, so the sum
                // fits a byte and leaves the compressor some redundancy.
                body[i] = static_cast<uint8_t>((seed >> 24) & 0x3F) + static_cast<uint8_t>(i & 7);
            }
            m.AddTag(300, body);
            m.ShowFrame();
        }
        return m;
    }();
    return movie;
}

const std::vector<uint8_t>& LargeMovieBytes() {
    static std::vector<uint8_t> bytes = LargeMovie().Build();
    return bytes;
}

void BM_PushCompressedMovie(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = LargeMovieBytes();
    // The last argument, 1 << 30, exceeds the file's size, so the whole movie then goes in with
    // one push.
    size_t piece = static_cast<size_t>(state.range(0));
    int64_t inflated = 0;
    for (auto _ : state) {
        // A new player and stream in each iteration make inflating start from nothing; their
        // construction and destruction are timed too.
        tvx::CorePlayer player;
        tvx::MovieStream stream(&player);
        player.rootLevel = &stream;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
            stream.PushData(bytes.data() + at, static_cast<int32_t>(n));
        }
        if (!stream.IsFullyLoaded()) state.SkipWithError("movie not loaded");
        inflated = stream.FileLength();
        benchmark::DoNotOptimize(stream.Buffer());
    }
    // The rate counts inflated bytes, not the compressed bytes pushed, so that it can be set
    // beside the zlib benchmark's.
    state.SetBytesProcessed(state.iterations() * inflated);
}
BENCHMARK(BM_PushCompressedMovie)->Arg(1024)->Arg(64 * 1024)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = LargeMovieBytes();
    // The length is stored low byte first: 10 27 00 00 (hex) reads as 10,000. The cast keeps a
    // high last byte from being shifted into an int's sign bit.
    uLongf length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uLongf>(bytes[7]) << 24);
    std::vector<uint8_t> out(length);
    for (auto _ : state) {
        // uncompress takes the buffer's capacity here and overwrites it with the bytes written, so
        // it is set again each time.
        uLongf size = length;
        if (uncompress(out.data(), &size, bytes.data() + 8, bytes.size() - 8) != Z_OK) {
            state.SkipWithError("uncompress failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_ScanSmallTags(benchmark::State& state) {
    MovieBuilder m;
    for (int i = 0; i < 100000; ++i) {
        // Every tenth tag ends a frame: 90,000 three-byte tags and 10,000 frames.
        if (i % 10 == 9) {
            m.ShowFrame();
        } else {
            m.AddTag(9, tvx::builder::TagWriter().Rgb(1, 2, 3));
        }
    }
    std::vector<uint8_t> bytes = m.Build();
    tvx::CorePlayer player;
    tvx::MovieStream stream(&player);
    stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    int64_t tags = 0;
    for (auto _ : state) {
        tvx::TagReader r;
        r.Init(stream.Buffer(), stream.startPosition, 8, stream.FileLength(), stream.bytesLoaded);
        int frames = 0;
        for (;;) {
            int code = r.ReadTagHeader(stream.bytesLoaded);
            if (code <= 0) break;
            frames += code == 1;
            ++tags;
            // Skips the body unread, so the next header read starts at the next tag.
            r.position = r.tagEnd;
        }
        benchmark::DoNotOptimize(frames);
    }
    // The count already runs over all iterations and is not multiplied by them.
    state.SetItemsProcessed(tags);
}
BENCHMARK(BM_ScanSmallTags)->Unit(benchmark::kMillisecond);

// The same 100,000 tags run through the tag switches of a timeline.
void BM_ExecuteSmallTags(benchmark::State& state) {
    MovieBuilder m;
    for (int i = 0; i < 100000; ++i) {
        if (i % 10 == 9) {
            m.ShowFrame();
        } else {
            m.AddTag(9, tvx::builder::TagWriter().Rgb(1, 2, 3));
        }
    }
    std::vector<uint8_t> bytes = m.Build();
    tvx::CorePlayer player;
    tvx::MovieStream stream(&player);
    stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    int64_t tags = 0;
    for (auto _ : state) {
        // Rewinds, since the previous iteration ran the timeline to its end.
        stream.GotoFrame(0, true);
        while (stream.ExecuteTag() == 0) ++tags;
    }
    state.SetItemsProcessed(tags);
}
BENCHMARK(BM_ExecuteSmallTags)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
