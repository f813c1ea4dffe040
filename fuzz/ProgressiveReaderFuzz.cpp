// The TVV reading of progressive playback over arbitrary bytes: the file arrives in a memory cache in
// pieces of varying sizes, with seeks to targets the input picks, then the download ends. Whatever the
// bytes, every message is no longer than what arrived, the cache holds exactly what was given, and the
// reader settles (no step works forever) once the download is complete.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "remote/MessageBuffer.h"
#include "remote/ProgressiveReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Byte 0 seeds the piece sizes, byte 1 the seeks; the rest is the file.
    uint32_t state = data[0] * 2654435761u + 7;
    const uint8_t seeks = data[1];
    const uint8_t* file = data + 2;
    const size_t length = size - 2;
    tvx::ProgressiveReader reader("", false, false, 8);
    size_t at = 0;
    int round = 0;
    auto drain = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            const bool worked = reader.Step();
            while (tvx::MessageBuffer* m = reader.TakeMessage()) {
                FUZZ_CHECK(m->Length() <= at);
                delete m;
            }
            if (!worked) break;
        }
    };
    while (at < length) {
        state = state * 1103515245u + 12345u;
        size_t n = 1 + (state >> 16) % 64;
        if (n > length - at) n = length - at;
        FUZZ_CHECK(reader.AppendDownload(file + at, static_cast<int32_t>(n)));
        at += n;
        FUZZ_CHECK(reader.bytesLoaded.load() == static_cast<int64_t>(at));
        drain(8);
        if ((seeks >> (round++ % 8)) & 1) reader.RequestSeek((state >> 8) % 5000);
    }
    reader.DownloadEnded();
    // A complete file settles: a bounded number of steps reaches a state where nothing more happens.
    int steps = 0;
    for (; steps < 200000; ++steps) {
        const bool worked = reader.Step();
        while (tvx::MessageBuffer* m = reader.TakeMessage()) {
            FUZZ_CHECK(m->Length() <= at);
            delete m;
        }
        if (!worked) break;
    }
    FUZZ_CHECK(steps < 200000);
    return 0;
}
