#include "support/HeardSound.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace tvx::testing {

namespace {

// Where each block's sound starts in the expected output (samples), for the starved silences listed.
std::vector<size_t> BlockStarts(const StreamBlocks& stream, const std::vector<size_t>& counts, size_t perFrame) {
    std::vector<size_t> starts;
    size_t frame = 0;
    for (size_t b = 0; b < stream.frames.size(); ++b) {
        if (b > 0) frame += counts[b] * stream.frames[b - 1];
        starts.push_back(frame * perFrame);
        frame += stream.frames[b];
    }
    return starts;
}

std::vector<size_t> Counts(const StreamBlocks& stream, const std::vector<size_t>& starvedBefore) {
    std::vector<size_t> counts(stream.frames.size(), 0);
    for (size_t b : starvedBefore)
        if (b > 0 && b < counts.size()) ++counts[b];
    return counts;
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    for (int16_t s : samples) {
        const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((static_cast<uint16_t>(s) >> 8) & 0xFF)};
        out.write(bytes, 2);
    }
}

}  // namespace

std::vector<int> WithStarvedBlocks(const StreamBlocks& stream, const std::vector<size_t>& starvedBefore) {
    const std::vector<size_t> counts = Counts(stream, starvedBefore);
    const size_t channels = static_cast<size_t>(stream.channels);
    std::vector<int> out;
    size_t at = 0;
    for (size_t b = 0; b < stream.frames.size() && at < stream.samples.size(); ++b) {
        if (b > 0) out.insert(out.end(), counts[b] * stream.frames[b - 1] * channels, stream.silence);
        const size_t n = std::min(stream.frames[b] * channels, stream.samples.size() - at);
        out.insert(out.end(), stream.samples.begin() + static_cast<long>(at), stream.samples.begin() + static_cast<long>(at + n));
        at += n;
    }
    out.insert(out.end(), stream.samples.begin() + static_cast<long>(at), stream.samples.end());
    return out;
}

std::vector<int16_t> FadedIn(const std::vector<int>& source) {
    constexpr int32_t kSpan = 2048, kDelta = static_cast<int32_t>((int64_t{32768} << 15) / kSpan);
    std::vector<int16_t> out(source.begin(), source.end());
    int32_t level = 0;
    for (size_t f = 0; f < kSpan && 2 * f + 1 < out.size(); ++f, level += kDelta)
        for (size_t c = 0; c < 2; ++c) out[2 * f + c] = static_cast<int16_t>((source[2 * f + c] * (level >> 15)) >> 15);
    return out;
}

Heard CompareHeard(const std::vector<int16_t>& out, const StreamBlocks& stream, const DeviceSamples& device,
                   const HeardLimits& limits) {
    Heard h;
    std::vector<size_t> starved;
    std::vector<int16_t> expected = device(stream.samples);
    const size_t sourceFrames = stream.samples.size() / static_cast<size_t>(stream.channels);
    if (sourceFrames == 0 || expected.size() % sourceFrames != 0) return h;
    // Output samples per source frame; a starved block's first ones still carry the block before it
    // through the rate converter.
    const size_t perFrame = expected.size() / sourceFrames;
    std::vector<size_t> starts = BlockStarts(stream, Counts(stream, starved), perFrame);

    size_t firstExpected = 0, firstOut = 0;
    while (firstExpected < expected.size() && expected[firstExpected] == 0) ++firstExpected;
    while (firstOut < out.size() && out[firstOut] == 0) ++firstOut;
    if (firstOut >= out.size() || firstOut < firstExpected || (firstOut - firstExpected) % 2 != 0) return h;
    h.aligned = true;
    size_t i = 0, j = firstOut - firstExpected;
    h.start = j;
    // The run of zeros last measured, [runFrom, runTo): each sample of a silence that is not passed over
    // differs, and measuring its run again at every one of them made a second of silence cost minutes
    // under the sanitizers.
    size_t runFrom = 0, runTo = 0;
    while (i < expected.size() && j < out.size()) {
        const int d = out[j] - expected[i];
        if (std::abs(d) > limits.tolerance) {
            // A late block: silence of whole blocks of the one before where this block starts.
            bool starve = false, dry = false;
            size_t jb = 0, silent = 0, k = 0, b = 0, zerosTo = j;
            std::vector<int16_t> starvedExpected;
            const auto next = std::upper_bound(starts.begin(), starts.end(), i);
            b = static_cast<size_t>(next - starts.begin()) - 1;
            if (next != starts.begin() && b > 0 && i - starts[b] <= perFrame && j >= i - starts[b]) {
                jb = j - (i - starts[b]);
                const size_t unit = stream.frames[b - 1] * perFrame;
                size_t to = jb + perFrame;
                while (to < out.size() && out[to] == 0) ++to;
                k = unit ? (to - jb + unit / 2) / unit : 0;
                silent = k * unit;
                starve = k > 0 && to < out.size() && silent <= limits.longestGap && to + perFrame >= jb + silent &&
                         to <= jb + silent + perFrame;
                zerosTo = std::max(zerosTo, to);
            }
            // The device ran dry: zeros up to the end of one of the driver's writes, then the sound goes on
            // where it stopped.
            size_t from = j, to = j;
            if (out[j] == 0) {
                if (j < runFrom || j >= runTo) {
                    for (runFrom = j; runFrom > 0 && out[runFrom - 1] == 0;) --runFrom;
                    for (runTo = j; runTo < out.size() && out[runTo] == 0;) ++runTo;
                }
                from = std::max(runFrom, j - std::min(j, i));
                to = runTo;
                // A right sample that happens to be zero before the gap belongs to the sound's last frame.
                if (from % 2 != 0 && from < j) ++from;
                dry = to < out.size() && to % limits.write == 0 && to - from <= limits.longestGap && j - from <= i;
                zerosTo = std::max(zerosTo, to);
            }
            if (starve) {
                std::vector<size_t> tried = starved;
                tried.insert(tried.end(), k, b);
                starvedExpected = device(WithStarvedBlocks(stream, tried));
            }
            if (starve && dry) {
                // Both explain the zeros (a block's start on a write's end): the converter's edges around
                // them and the sound after them tell which happened.
                const size_t first = std::min(jb, from), last = std::min(out.size(), zerosTo + 256);
                double starveError = 0, dryError = 0;
                for (size_t t = first; t < last; ++t) {
                    const long is = static_cast<long>(starts[b] + t) - static_cast<long>(jb);
                    const double e = is >= 0 && size_t(is) < starvedExpected.size() ? starvedExpected[size_t(is)] : 0;
                    starveError += (out[t] - e) * (out[t] - e);
                    if (t >= from && t < to) continue;
                    const size_t id = t < from ? i - (j - t) : i - (j - from) + (t - to);
                    const double f = id < expected.size() ? expected[id] : 0;
                    dryError += (out[t] - f) * (out[t] - f);
                }
                (starveError <= dryError ? dry : starve) = false;
            }
            if (starve) {
                starved.insert(starved.end(), k, b);
                h.starvedBlocks += k;
                h.silences.push_back({jb, jb + silent, true});
                i = starts[b];
                expected.swap(starvedExpected);
                starts = BlockStarts(stream, Counts(stream, starved), perFrame);
                j = jb;
                continue;
            }
            if (dry) {
                i -= j - from;
                h.silences.push_back({from, to, false});
                j = to;
                ++h.gaps;
                continue;
            }
            if (h.differing++ == 0) {
                h.firstDiffering = i;
                h.firstDifferingOut = j;
            }
        }
        h.largest = std::max(h.largest, std::abs(d));
        h.signalPower += double(expected[i]) * expected[i];
        h.noisePower += double(d) * d;
        ++i;
        ++j;
    }
    h.compared = i;
    h.expected = expected.size();
    h.end = j;
    return h;
}

void KeepForInspection(const std::string& name, const std::vector<int16_t>& out, const std::vector<int16_t>& expected) {
    const char* folder = std::getenv("TVX_TEST_KEEP_SOUND");
    if (!folder || !*folder) return;
    // Side-by-side runs keep apart.
    const std::string base = std::string(folder) + "/" + name + "-" + std::to_string(getpid());
    WriteRaw(base + ".out", out);
    WriteRaw(base + ".expected", expected);
}

}  // namespace tvx::testing
