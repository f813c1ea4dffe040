// A tone as a person hears it from what the disk audio driver recorded (44.1 kHz 16-bit stereo): how long
// it lasts and at what frequency, measured on the left channel.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvx::testing {

struct ToneHeard {
    bool found = false;
    double seconds = 0;    // from the first to the last sample above a quarter of the loudest
    double frequency = 0;  // Hz, from the rising zero crossings of its middle
    int peak = 0;
    size_t gaps = 0;  // runs of silence taken out (the device ran dry, or a stream block was late)
    std::string Describe() const;
};

// A mono sine of `frequency` Hz at half of full scale, `seconds` long, at `rate` Hz.
std::vector<int16_t> Sine(int rate, double frequency, double seconds);

// Runs of exact zeros inside the sound are silence the program inserted when it fell behind (a tone never
// holds two zero samples in a row): they are taken out, as the sound goes on where it stopped.
ToneHeard MeasureTone(const std::vector<int16_t>& stereo, int rate = 44100);

// The 16-bit samples of a file the disk driver wrote.
std::vector<int16_t> ReadRecording(const std::string& path);

}  // namespace tvx::testing
