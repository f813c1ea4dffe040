// MP3 files for the decoder tests, encoded in the test set-up by the lame encoder from signals made here,
// and libmpg123's decoding of them (the independent oracle).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvx::testing {

struct Mp3Clip {
    std::string name;
    std::vector<uint8_t> bytes;
};

// A short test signal: two tones, a sweep, noise and clicks (which force short blocks), per channel
// different. rate in Hz, seconds of sound.
std::vector<int16_t> TestSignal(int rate, int channels, double seconds);

// Encodes with lame and the given options (no info frame is written). Empty on failure.
std::vector<uint8_t> EncodeWithLame(const std::vector<int16_t>& samples, int rate, int channels,
                                    const std::string& options);

// libmpg123's 16-bit interleaved output for the whole stream; channels and rate out.
std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& bytes, int* channels, int* rate);

// Our decoder through the wrapper: pushes and decodes until the end, in frames of output.
std::vector<int16_t> DecodeWithOurs(const std::vector<uint8_t>& bytes, int* channels, int* rate,
                                    int* frames = nullptr);

}  // namespace tvx::testing

namespace tvx::testing {

// One granule channel of a hand-made Layer III frame.
struct GranuleLayout {
    int part23Length = 0, bigValues = 0, globalGain = 0, scalefacCompress = 0;
    int windowSwitching = 0, blockType = 0, mixed = 0;
    int tableSelect[3] = {0, 0, 0};
    int region0Count = 0, region1Count = 0, count1Table = 1;
};

// An MPEG-1 Layer III frame at 44.1 kHz, 128 kbit/s (417 bytes): mode 3 mono or 1 joint stereo with the
// mode extension, main_data_begin, two granules, and the main data bits as a string of '0' and '1'.
struct FrameLayout {
    int mode = 3;
    int modeExtension = 0;
    bool crc = false;
    int mainDataBegin = 0;
    GranuleLayout granule[2][2];
    std::string mainData;
};
std::vector<uint8_t> BuildLayer3Frame(const FrameLayout& layout);

}  // namespace tvx::testing
