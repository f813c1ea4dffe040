// MPEG audio frame headers of loaded sound data. A refused header leaves the record cleared; an accepted one
// has the sync bits and only values the header fields can stand for, and a frame long enough to hold the
// header.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "sound/Mp3Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint8_t header[4] = {data[0], data[1], data[2], data[3]};  // exactly the 4 bytes the parser may read
    tvx::Mp3FrameInfo info;
    info.bitRate = -1;
    info.layer = 9;
    int ok = tvx::ParseMp3FrameHeader(header, &info);
    FUZZ_CHECK(ok == 0 || ok == 1);
    if (!ok) {
        FUZZ_CHECK(info.frameLengthBits == 0 && info.samplesPerFrame == 0 && info.version == 0 &&
                   info.sampleRateIndex == 0 && info.sampleRate == 0 && info.channels == 0 &&
                   info.durationMs == 0 && info.layer == 0 && info.bitRate == 0);
        return 0;
    }
    FUZZ_CHECK(header[0] == 0xFF && (header[1] & 0xE0) == 0xE0);
    FUZZ_CHECK(info.layer == 4 - ((header[1] >> 1) & 3));
    FUZZ_CHECK(info.version >= 0 && info.version <= 2);
    FUZZ_CHECK(info.sampleRateIndex == ((header[2] >> 2) & 3) && info.sampleRateIndex <= 2);
    static const int32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    FUZZ_CHECK(info.sampleRate == kRates[info.version][info.sampleRateIndex]);
    FUZZ_CHECK(info.channels == ((header[3] >> 6) == 3 ? 1 : 2));
    FUZZ_CHECK(info.bitRate >= 8000 && info.bitRate <= 448000 && info.bitRate % 1000 == 0);
    FUZZ_CHECK(info.frameLengthBits % 8 == 0 && info.frameLengthBits >= 4 * 8);
    FUZZ_CHECK(info.samplesPerFrame == 384 || info.samplesPerFrame == 576 || info.samplesPerFrame == 1152);
    FUZZ_CHECK(info.durationMs > 0 && info.durationMs < 150);
    // The frame holds the samples at the bit rate: length = duration x bit rate, within one padding slot.
    double expectedBits = static_cast<double>(info.samplesPerFrame) * info.bitRate / info.sampleRate;
    FUZZ_CHECK(info.frameLengthBits > expectedBits - 8 * 4 - 1 && info.frameLengthBits < expectedBits + 8 * 4 + 1);
    return 0;
}
