// Progressive reading: a TVV file of 256 MB (TVX_PROGRESSIVE_MB to change it) in 64 KB tags, parsed by the
// reader thread from the file into its ring and drained by this thread as the user-interface side drains
// it, beside the peer: read(2) of the same file into one buffer, in the same run, the page cache warm. Both
// alternate, each iteration once; reported: MB/s of each and "ratio_to_peer" (reader throughput over
// read(2)'s over all iterations; goal at least 0.5), and "median_ratio_to_peer", the median of the
// iterations' own ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TvvWriter.h"
#include "remote/MessageBuffer.h"
#include "remote/ProgressiveReader.h"

namespace {

int64_t Megabytes() {
    const char* text = std::getenv("TVX_PROGRESSIVE_MB");
    const int64_t mb = text ? std::atoll(text) : 0;
    return mb > 0 ? mb : 256;
}

// Written tag by tag (a TvvWriter would hold the whole file twice in memory).
std::string MakeFile(int64_t megabytes) {
    std::string path = (std::filesystem::temp_directory_path() / "tvx-bench-progressive-XXXXXX").string();
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    close(fd);
    path = name.data();
    std::ofstream out(path, std::ios::binary);
    const std::vector<uint8_t> head = tvx::builder::TvvWriter(4).Bytes();
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    constexpr uint32_t kPayload = 64 * 1024;
    std::vector<uint8_t> tag(11 + kPayload + 4);
    for (size_t i = 11; i < 11 + kPayload; ++i) tag[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const int64_t tags = megabytes * 16;
    for (int64_t t = 0; t < tags; ++t) {
        const uint32_t timestamp = static_cast<uint32_t>(t * 10);
        tag[0] = 8;
        tag[1] = kPayload >> 16, tag[2] = (kPayload >> 8) & 0xFF, tag[3] = kPayload & 0xFF;
        tag[4] = (timestamp >> 16) & 0xFF, tag[5] = (timestamp >> 8) & 0xFF, tag[6] = timestamp & 0xFF;
        tag[7] = timestamp >> 24;
        tag[8] = tag[9] = tag[10] = 0;
        tag[11] = 0x3E;
        const uint32_t size = 11 + kPayload;
        tag[11 + kPayload] = size >> 24, tag[12 + kPayload] = (size >> 16) & 0xFF;
        tag[13 + kPayload] = (size >> 8) & 0xFF, tag[14 + kPayload] = size & 0xFF;
        out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
    }
    return out ? path : std::string();
}

// Every payload byte the reader delivered, until it reports the end.
int64_t ReadProgressively(const std::string& path) {
    tvx::ProgressiveReader reader(path, true, true, 8);
    reader.Start();
    int64_t bytes = 0;
    for (;;) {
        if (tvx::MessageBuffer* m = reader.TakeMessage()) {
            bytes += m->Length();
            delete m;
            continue;
        }
        if (reader.Has(tvx::ProgressiveReader::kEndReached) || reader.Has(tvx::ProgressiveReader::kStop)) {
            while (tvx::MessageBuffer* m = reader.TakeMessage()) {
                bytes += m->Length();
                delete m;
            }
            break;
        }
        std::this_thread::yield();
    }
    reader.Stop(2000);
    return bytes;
}

int64_t ReadWhole(const std::string& path, std::vector<uint8_t>* buffer) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    int64_t done = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer->data() + done, buffer->size() - static_cast<size_t>(done));
        if (n <= 0) break;
        done += n;
    }
    close(fd);
    return done;
}

void ProgressiveRead(benchmark::State& state) {
    const std::string path = MakeFile(Megabytes());
    if (path.empty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    const int64_t fileBytes = static_cast<int64_t>(std::filesystem::file_size(path));
    std::vector<uint8_t> whole(static_cast<size_t>(fileBytes));
    ReadWhole(path, &whole);  // the page cache warm, the buffer's pages touched
    const int64_t expected = Megabytes() * 16 * 64 * 1024;
    double readerSeconds = 0, peerSeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const int64_t delivered = ReadProgressively(path);
        const double reader = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        readerSeconds += reader;
        if (delivered != expected) {
            state.SkipWithError("the reader lost tags");
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        const int64_t read = ReadWhole(path, &whole);
        const double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        peerSeconds += peer;
        if (read != fileBytes) {
            state.SkipWithError("read(2) came short");
            break;
        }
        ratios.push_back(reader > 0 ? peer / reader : 0);
    }
    std::filesystem::remove(path);
    const double mb = static_cast<double>(fileBytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["reader_mb_s"] = readerSeconds > 0 ? mb / readerSeconds : 0;
    state.counters["peer_mb_s"] = peerSeconds > 0 ? mb / peerSeconds : 0;
    state.counters["ratio_to_peer"] = readerSeconds > 0 ? peerSeconds / readerSeconds : 0;
    // On a shared machine either side of one alternation may lose the processor for longer than its whole
    // read: the median of the alternations' ratios is what the code gives, beside the ratio of the sums.
    std::sort(ratios.begin(), ratios.end());
    state.counters["median_ratio_to_peer"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

BENCHMARK(ProgressiveRead)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
