// What a program wrote to SDL's disk audio driver against the sound it should have played, for streams
// whose blocks reach the mixer one at a time (a movie's stream blocks, a NetStream's audio messages).
//
// Two ways a program may fall behind on a busy machine are passed over, and nothing else:
// - the mixer fell behind the device: the device played silence and the mixer's buffers came later, a run
//   of zeros in the output that ends where one of the driver's writes ends;
// - a stream's next block was late: the mixer played silence of the stream's own format, a whole number of
//   the previous block's length, where that block should start, and the stream resumed after it. This
//   silence passes through the rate conversion, so the expected sound is made again with it inserted in
//   the source: the converter's edges around it are checked too.
// After either, the comparison goes on where the sound stopped, so sound lost, repeated or silenced in
// place still differs.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvx::testing {

// A stream's sound as its source decodes it, in the stream's own rate and channels, and how it is cut
// into blocks.
struct StreamBlocks {
    std::vector<int> samples;  // interleaved
    int channels = 2;
    std::vector<size_t> frames;  // each block's frames, in order
    int silence = 0;             // the source format's silent sample (0x80 for 8-bit)
};

// What the device must be given for source samples (starved silences already in them).
using DeviceSamples = std::function<std::vector<int16_t>(const std::vector<int>& source)>;

struct HeardLimits {
    int tolerance = 0;          // largest difference of a sample taken as equal, in LSB
    size_t write = 2 * 1024;    // samples of one of the driver's writes (the device's callback)
    // Samples of the longest silence passed over (either kind). A device that ran dry loses nothing, and
    // how long it stays dry is the machine's: an overloaded one starved the mixer for seconds.
    size_t longestGap = 10 * 2 * 44100;
};

// A run of silence passed over, as output indexes.
struct HeardSilence {
    size_t from = 0, to = 0;
    bool starved = false;  // whole blocks of a late stream (else the device ran dry)
};

struct Heard {
    bool aligned = false;
    size_t compared = 0, expected = 0, differing = 0, firstDiffering = 0, gaps = 0, starvedBlocks = 0;
    size_t start = 0, end = 0;   // where the sound begins and ends in the output
    size_t firstDifferingOut = SIZE_MAX;  // the output's index of the first sample that differs
    std::vector<HeardSilence> silences;  // in output order
    int largest = 0;
    double signalPower = 0, noisePower = 0;
    double Snr() const { return noisePower == 0 ? 1e9 : 10 * std::log10(signalPower / noisePower); }
    // Whole and within the tolerance.
    bool Exact() const { return aligned && differing == 0 && compared == expected; }
};

// The source with one block of silence (the previous block's length) inserted before each block listed,
// in the order found; a block listed k times was preceded by k blocks of silence.
std::vector<int> WithStarvedBlocks(const StreamBlocks& stream, const std::vector<size_t>& starvedBefore);

// What the device is given for 16-bit stereo sound at 44.1 kHz: the mixer's fade-in over its first block
// (2048 frames), the rest as it is.
std::vector<int16_t> FadedIn(const std::vector<int>& source);

// The output against the stream's expected sound, aligned at their first sound.
Heard CompareHeard(const std::vector<int16_t>& out, const StreamBlocks& stream, const DeviceSamples& device,
                   const HeardLimits& limits);

// With TVX_TEST_KEEP_SOUND set to a folder, writes the output and the expected sound there (16-bit raw,
// NAME-PID.out and NAME-PID.expected) for a look at a comparison that failed; nothing otherwise.
void KeepForInspection(const std::string& name, const std::vector<int16_t>& out, const std::vector<int16_t>& expected);

}  // namespace tvx::testing
