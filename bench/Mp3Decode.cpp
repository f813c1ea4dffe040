// The Layer III decoder on a 5-minute 128 kbit/s stereo file (encoded by lame once and kept in /tmp),
// beside libmpg123 decoding the same file to 16-bit PCM in the same iteration; and the speech codec's
// frames per second. Counters: times real time of each, and the ratio ours / libmpg123 in processor
// time (below 1: ours is faster). Goal: at least 1000x real time and a ratio of at most 1.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "Mp3Corpus.h"
#include "sound/Mp3Decoder.h"
#include "sound/SpeechCodec.h"
#include "PeerTiming.h"

namespace tvx {
namespace {

constexpr double kSeconds = 300;

const std::vector<uint8_t>& FiveMinutes() {
    static const std::vector<uint8_t> bytes = [] {
        const char* path = "/tmp/tvx-bench-5min-128k.mp3";
        // A missing file leaves the vector empty, which falls through to encoding.
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 300 s at 128,000 bits/s is about 4,800,000 bytes, so a file cut well short is encoded
        // again. Size is the only thing checked: a file kept from other signal or lame settings
        // passes as well.
        if (b.size() > 4000000) return b;
        b = testing::EncodeWithLame(testing::TestSignal(44100, 2, kSeconds), 44100, 2, "-m j -b 128");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return b;
    }();
    return bytes;
}

// Feeds and decodes in turn until the input is used up and the decoder yields nothing more;
// returns the PCM bytes produced, which the caller compares with libmpg123's total.
size_t DecodeOurs(const std::vector<uint8_t>& bytes) {
    Mp3Decoder decoder;
    // Room for one stereo frame: 1152 samples x 2 channels x 2 bytes = 4608. Each call overwrites
    // the last, as only the byte count is kept.
    static uint8_t pcm[4608];
    size_t offset = 0, total = 0;
    for (;;) {
        if (offset < bytes.size()) {
            int32_t taken =
                decoder.PushInput(static_cast<int32_t>(bytes.size() - offset), bytes.data() + offset);
            // The decoder may take less than it is offered; the rest is offered again on the next
            // round.
            if (taken > 0) offset += static_cast<size_t>(taken);
        }
        int32_t produced = 0;
        int r = decoder.Decode(pcm, sizeof(pcm), &produced, nullptr, nullptr);
        if (r == 0) {
            total += static_cast<size_t>(produced);
            continue;
        }
        // A result of 1 goes on only while there is input left to push. With none left, or on any
        // other nonzero result, decoding ends.
        if (r == 1 && offset < bytes.size()) continue;
        break;
    }
    return total;
}

size_t DecodeMpg123(const std::vector<uint8_t>& bytes) {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // With gapless decoding on, libmpg123 would trim the encoder's delay and padding, and its
    // output length could not be compared with ours.
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Clears all output formats so that the next call allows just one: 44,100 Hz, stereo, 16-bit.
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    // The whole file is fed at once, so a later request for more data means the end and leaves the
    // loop below.
    mpg123_feed(mh, bytes.data(), bytes.size());
    static unsigned char buffer[65536];
    size_t total = 0;
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, buffer, sizeof(buffer), &done);
        // Added before the result is looked at, because bytes can come along with a result other
        // than MPG123_OK.
        total += done;
        // Announces the stream's format ahead of the first samples; it is not an error.
        if (r == MPG123_NEW_FORMAT) continue;
        if (r != MPG123_OK) break;
    }
    mpg123_delete(mh);
    return total;
}

void BM_Mp3FiveMinutes(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = FiveMinutes();
    std::vector<double> ours, theirs;
    size_t oursBytes = 0, theirBytes = 0;
    for (auto _ : state) {
        double t0 = ThreadMs();
        oursBytes = DecodeOurs(bytes);
        double t1 = ThreadMs();
        theirBytes = DecodeMpg123(bytes);
        double t2 = ThreadMs();
        ours.push_back(t1 - t0);
        theirs.push_back(t2 - t1);
    }
    // Sorted for the median: with 5 iterations, index 2.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    double o = ours[ours.size() / 2], t = theirs[theirs.size() / 2];
    state.counters["ours_ms"] = o;
    state.counters["mpg123_ms"] = t;
    // Milliseconds of sound over milliseconds of work: 150 ms for the 300 s file would be 2000
    // times real time.
    state.counters["ours_x_realtime"] = kSeconds * 1000 / o;
    state.counters["mpg123_x_realtime"] = kSeconds * 1000 / t;
    state.counters["ratio"] = o / t;
    // Shows whether both decoders produced the same number of bytes; the samples themselves are
    // not compared.
    state.counters["same_length"] = oursBytes == theirBytes ? 1 : 0;
}
BENCHMARK(BM_Mp3FiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

// Speech frames per second, encoding and decoding 256-sample frames of a voiced signal.
void BM_SpeechFrames(benchmark::State& state) {
    // Argument 0 measures encoding, 1 decoding.
    bool encode = state.range(0) == 0;
    std::vector<int16_t> samples(256 * 64);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The peak is at most 6000 + 2000 = 8000, well inside 16 bits.
        samples[i] =
            static_cast<int16_t>(6000 * std::sin(i * 0.05) + 2000 * std::sin(i * 0.31) * std::sin(i * 0.003));
    }
    SpeechHandle* encoder = nullptr;
    SpeechHandle* decoder = nullptr;
    SpeechEncoder::Create(&encoder);
    SpeechDecoder::Create(&decoder);
    std::vector<uint8_t> frames(64 * 64);
    // Encoded ahead of the timed loop so that the decoding run has real frames to read. Frame 3
    // pairs the samples from 768 with the 64-byte slot at 192.
    for (int f = 0; f < 64; ++f) {
        SpeechRequest r{samples.data() + 256 * f, 0, frames.data() + 64 * f, 64, 0, 0, 0, 0};
        SpeechEncoder::EncodeFrame(encoder, &r);
    }
    int16_t out[256];
    int64_t count = 0;
    for (auto _ : state) {
        // One iteration is 64 frames, and count adds up across iterations. The same handles serve
        // throughout, so codec state is not reset between passes.
        for (int f = 0; f < 64; ++f, ++count) {
            if (encode) {
                SpeechRequest r{samples.data() + 256 * f, 0, frames.data() + 64 * f, 64, 0, 0, 0, 0};
                SpeechEncoder::EncodeFrame(encoder, &r);
            } else {
                SpeechRequest r{out, 0, frames.data() + 64 * f, 64, 0, 0, 0, 0};
                SpeechDecoder::DecodeFrame(decoder, &r);
            }
        }
        benchmark::DoNotOptimize(out);
    }
    // kIsRate divides the total by the run's time when the counter is reported.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
    SpeechEncoder::Destroy(&encoder);
    SpeechDecoder::Destroy(&decoder);
}
BENCHMARK(BM_SpeechFrames)->Arg(0)->Arg(1)->ArgNames({"decode"});

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
