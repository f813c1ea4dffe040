// VP6-style decoding of writer-made streams (a key frame, then inter frames with a vector on every
// macroblock, bicubic prediction, the loop filter, about 0.2 bit per pixel) beside a memcpy of the frame's
// planes in the same run; the plain kernels beside the SSE2 ones; post-processing at levels 4 and 1
// beside the decoding of the same frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "PeerTiming.h"
#include "support/Vp6Writer.h"
#include "video/Vp6DecoderCore.h"

namespace {

using tvx::testing::Vp6StreamWriter;
using tvx::testing::Vp6WriterFrame;

// One key frame and the inter frames that follow it, with bitsPerPixel averaged over the inter
// frames alone.
struct Stream {
    int width, height;
    std::vector<uint8_t> key;
    std::vector<std::vector<uint8_t>> inter;
    double bitsPerPixel = 0;
};

// The generator's fixed seed makes each run build the same frames, so timings from separate runs
// compare.
Stream MakeStream(int rows, int cols) {
    Stream s{cols * 16, rows * 16, {}, {}, 0};
    std::mt19937 rng(61);
    Vp6StreamWriter writer;
    // The chance applies to coefficient 0, and a quarter of it to each of coefficients 1 to 9; the
    // rest stay zero. With 120, that is 12% and 3% per coefficient, against 90% and 22.5% with the
    // key frame's 900.
    auto fill = [&](Vp6WriterFrame& f, int perMille) {
        for (auto& mb : f.macroblocks)
            for (auto& block : mb.coefficients) {
                block.fill(0);
                if (static_cast<int>(rng() % 1000) < perMille) block[0] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
                for (int k = 1; k < 10; ++k)
                    if (static_cast<int>(rng() % 1000) < perMille / 4) block[k] = static_cast<int16_t>(rng() % 2 ? 1 : -2);
            }
    };
    Vp6WriterFrame key;
    key.key = true;
    key.mbRows = rows;
    key.mbCols = cols;
    key.profile = 3;
    key.filterMode = 1;
    key.filterSelection = 16;
    key.quantiser = 30;
    key.macroblocks.resize(static_cast<size_t>(rows) * cols);
    fill(key, 900);
    s.key = writer.WriteFrame(key);
    size_t interBytes = 0;
    for (int n = 0; n < 6; ++n) {
        // Copying the key frame carries over its size, profile, filter settings and quantiser; the
        // copied coefficients are cleared and redrawn by fill.
        Vp6WriterFrame f = key;
        f.key = false;
        f.loopFilter = 2;
        fill(f, 120);
        for (size_t i = 0; i < f.macroblocks.size(); ++i) {
            // Macroblocks 0, 7, 14 and so on take the delta mode, with each vector component from
            // -3 to 3.
            f.macroblocks[i].mode = i % 7 == 0 ? tvx::InterDelta : tvx::InterNearest;
            f.macroblocks[i].delta = {static_cast<int16_t>(static_cast<int>(rng() % 7) - 3), static_cast<int16_t>(static_cast<int>(rng() % 7) - 3)};
        }
        s.inter.push_back(writer.WriteFrame(f));
        interBytes += s.inter.back().size();
    }
    // For example, inter frames averaging 7680 bytes at 640x480 give 61440 bits over 307200
    // pixels, or 0.2.
    s.bitsPerPixel = 8.0 * static_cast<double>(interBytes) / static_cast<double>(s.inter.size()) / (s.width * s.height);
    return s;
}

// The first call builds both streams, whichever is asked for; being static, they outlive the
// decoders that refer to them.
const Stream& StreamFor(int rows) {
    static Stream vga = MakeStream(30, 40);
    static Stream hd = MakeStream(45, 80);
    return rows == 30 ? vga : hd;
}

// Owns its core but only refers to the stream, which must outlive it. The constructor decodes the
// key frame, so the first DecodeNext has a picture to predict from.
struct Decoder {
    tvx::Vp6DecoderCore* core;
    const Stream& stream;
    size_t next = 0;
    Decoder(const Stream& s, const tvx::Vp6KernelSlots* kernels) : core(tvx::Vp6DecoderCore::Create()), stream(s) {
        core->SetKernels(kernels);
        core->SetPostProcessingLevel(false, 0);
        core->DecodeFrame(s.key.data(), static_cast<uint32_t>(s.key.size()));
    }
    ~Decoder() { tvx::Vp6DecoderCore::Destroy(core); }
    void DecodeNext() {
        const std::vector<uint8_t>& f = stream.inter[next];
        // After the last inter frame this returns to the first without the key frame, so key frame
        // decoding stays out of the timings.
        next = (next + 1) % stream.inter.size();
        // A failed decode ends the program rather than being timed as a quick one.
        if (core->DecodeFrame(f.data(), static_cast<uint32_t>(f.size())) != 0) std::abort();
    }
};

void BM_Vp6Decode(benchmark::State& state) {
    const Stream& s = StreamFor(static_cast<int>(state.range(0)));
    Decoder plain(s, &tvx::Vp6PlainKernels()), vector(s, &tvx::Vp6VectorKernels());
    // One full-size plane and two of a quarter size: 460800 bytes at 640x480.
    size_t planeBytes = static_cast<size_t>(s.width) * s.height * 3 / 2;
    std::vector<uint8_t> from(planeBytes, 7), to(planeBytes);
    std::vector<double> t = tvx::MedianDrawTimes(
        state, {[&] { vector.DecodeNext(); }, [&] { plain.DecodeNext(); },
                [&] {
                    std::memcpy(to.data(), from.data(), planeBytes);
                    benchmark::DoNotOptimize(to.data());
                },
                [&] { vector.core->PostProcess(true, 4, 30); }, [&] { vector.core->PostProcess(true, 1, 30); }});
    // The indices follow the order of the lambdas above: vector decode, plain decode, memcpy,
    // level 4, level 1.
    state.counters["decode_ms"] = t[0];
    state.counters["memcpy_ms"] = t[2];
    state.counters["ratio_to_memcpy"] = t[0] / t[2];
    state.counters["plain_over_sse2"] = t[1] / t[0];
    state.counters["level4_over_decode"] = t[3] / t[0];
    state.counters["level1_over_decode"] = t[4] / t[0];
    state.counters["bits_per_pixel"] = s.bitsPerPixel;
}
BENCHMARK(BM_Vp6Decode)->Arg(30)->Arg(45)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
