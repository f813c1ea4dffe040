/*
 * Makes test tones and measures recorded ones. Samples read back from a recording go to the
 * measuring function, which takes the left channel, trims it, removes inserted silence and counts
 * zero crossings to get a pitch. Describe turns that result into text for a failure message.
 */
#include "ToneHeard.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tvx::testing {

std::string ToneHeard::Describe() const {
    std::ostringstream text;
    if (!found) return "no sound heard";
    text << frequency << " Hz for " << seconds << " s (peak " << peak << ", " << gaps << " gaps taken out)";
    return text.str();
}

std::vector<int16_t> Sine(int rate, double frequency, double seconds) {
    std::vector<int16_t> out(static_cast<size_t>(std::lround(rate * seconds)));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * frequency * double(i) / rate)));
    return out;
}

ToneHeard MeasureTone(const std::vector<int16_t>& stereo, int rate) {
    ToneHeard heard;
    std::vector<int> left;
    // Samples alternate left and right, so a step of two keeps the left; an odd last sample is
    // dropped.
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) left.push_back(stereo[i]);
    for (int v : left) heard.peak = std::max(heard.peak, std::abs(v));
    // Too quiet to be a tone: found stays false, but the peak is still reported.
    if (heard.peak < 1000) return heard;
    const int threshold = heard.peak / 4;
    size_t first = 0, last = left.size() - 1;
    while (std::abs(left[first]) < threshold) ++first;
    while (std::abs(left[last]) < threshold) --last;
    std::vector<int> sound;
    for (size_t i = first; i <= last;) {
        size_t run = i;
        while (run <= last && left[run] == 0) ++run;
        // Shorter zero runs stay, since a tone can touch zero by itself.
        if (run - i >= 4) {
            ++heard.gaps;
        } else {
            sound.insert(sound.end(), left.begin() + long(i), left.begin() + long(run));
        }
        if (run > last) break;
        sound.push_back(left[run]);
        i = run + 1;
    }
    heard.found = true;
    heard.seconds = double(sound.size()) / rate;
    // The middle, clear of the fades at either end: crossings placed between samples by straight lines.
    const size_t from = static_cast<size_t>(rate / 4), to = sound.size() > from ? sound.size() - from : 0;
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    for (size_t i = from; i + 1 < to; ++i) {
        if (sound[i] < 0 && sound[i + 1] >= 0) {
            // From -100 to 300 the crossing lies a quarter of the way to the next sample.
            const double at = double(i) + double(-sound[i]) / double(sound[i + 1] - sound[i]);
            if (firstCrossing < 0) firstCrossing = at;
            lastCrossing = at;
            ++crossings;
        }
    }
    // Three crossings span two periods, hence the minus one. Sound under half a second leaves no
    // middle, and the frequency stays 0.
    if (crossings >= 2) heard.frequency = (crossings - 1) * double(rate) / (lastCrossing - firstCrossing);
    return heard;
}

std::vector<int16_t> ReadRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    // Low byte first.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

}  // namespace tvx::testing
