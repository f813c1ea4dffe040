// What a clip playing a microphone must play, made offline (the speech encoder on the recorded samples,
// converted to 11 kHz as every speech output plays it, at the clip's volume), and a comparison of that
// with what an output was given, which says where sound was left out. The decoder fills lines it has no
// bits for with noise whose sign follows the clock, so two decodings of the same frames differ by a few
// counts: samples within kHeardTolerance are equal.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "remote/ConversionState.h"
#include "remote/MessageBuffer.h"
#include "sound/SpeechCodec.h"

namespace tvx::testing {

// The samples a clip at `volume` plays of 8 kHz `samples`, from the first, up to `limit` of them.
inline std::vector<int16_t> ExpectedClipSound(const std::vector<int16_t>& samples, int volume, size_t limit = SIZE_MAX) {
    std::vector<int16_t> out;
    SpeechHandle* encoder = nullptr;
    if (SpeechEncoder::Create(&encoder) != kSpeechDone) return out;
    ConversionState conversion;
    for (size_t f = 0; (f + 1) * kSpeechFrameSamples <= samples.size() && out.size() < limit; ++f) {
        int16_t frame[kSpeechFrameSamples];
        std::memcpy(frame, samples.data() + f * kSpeechFrameSamples, sizeof frame);
        auto* m = new MessageBuffer(1 + kSpeechFrameBytes);
        m->Data()[0] = 0x52;
        SpeechRequest r{frame, kSpeechFrameSamples, m->Data() + 1, kSpeechFrameBytes, 0, 0, 0, 0};
        if (SpeechEncoder::EncodeFrame(encoder, &r) != kSpeechDone) {
            delete m;
            break;
        }
        m->SetType(8);
        m->SetLength(1 + kSpeechFrameBytes);
        bool converted = false;
        m = conversion.ConvertSpeech(m, &converted);
        const uint8_t* p = m->Data() + 1;
        for (uint32_t i = 1; i + 1 < m->Length(); i += 2, p += 2) out.push_back(int16_t(int16_t(p[0] | p[1] << 8) * volume / 100));
        delete m;
    }
    conversion.Release();
    SpeechEncoder::Destroy(&encoder);
    return out;
}

constexpr int kHeardTolerance = 128;

struct HeardSound {
    size_t matched = 0;   // heard samples equal to the expected ones, in order
    size_t leftOut = 0;   // expected samples never heard
    size_t longestGap = 0;  // the most expected samples left out in one place
    size_t firstGap = 0;  // expected samples left out before the first one heard
    size_t silent = 0;    // heard zeros where the output ran dry
    size_t stray = 0;     // heard samples that are none of the expected ones near where they belong (or stand
                          // for one, too far from it)
    int largestDifference = 0;  // between a sample matched and the expected one
};

// Walks `heard` against `expected` from their first non-zero samples up to `wanted` expected samples. Out
// of step, a heard sample counts only at the start of a run of eight equal to the expected ones (single
// equal values of a smooth wave say nothing); where the step is lost, the next run is looked for up to two
// messages on.
inline HeardSound CompareHeard(const std::vector<int16_t>& expected, const std::vector<int16_t>& heard, size_t wanted) {
    constexpr size_t kRun = 8, kReach = 2 * 352;
    HeardSound r;
    auto near = [](int a, int b) { return a - b <= kHeardTolerance && b - a <= kHeardTolerance; };
    // Silence the output played where it ran dry may fall inside a run: it is passed over.
    auto runAt = [&](size_t e, size_t h) {
        for (size_t k = 0; k < kRun; ++k, ++h) {
            if (e + k >= expected.size()) return false;
            while (h < heard.size() && heard[h] == 0 && !near(expected[e + k], 0)) ++h;
            if (h >= heard.size() || !near(expected[e + k], heard[h])) return false;
        }
        return true;
    };
    size_t i = 0, j = 0;
    while (i < expected.size() && expected[i] == 0) ++i;
    while (j < heard.size() && heard[j] == 0) ++j;
    bool inStep = false, first = true;
    while (i < wanted && i < expected.size() && j + kRun <= heard.size()) {
        if (near(heard[j], expected[i]) && (inStep || runAt(i, j))) {
            const int d = heard[j] > expected[i] ? heard[j] - expected[i] : expected[i] - heard[j];
            if (d > r.largestDifference) r.largestDifference = d;
            ++r.matched, ++i, ++j;
            inStep = true;
            first = false;
            continue;
        }
        const bool wasInStep = inStep;
        inStep = false;
        if (heard[j] == 0) {
            ++r.silent, ++j;
            continue;
        }
        // One sample off by more than the tolerance, the ones after it in step again: it stands in for its
        // expected sample.
        if (wasInStep && runAt(i + 1, j + 1)) {
            ++r.stray, ++i, ++j;
            inStep = true;
            continue;
        }
        size_t skip = 1;
        while (skip <= kReach && !runAt(i + skip, j)) ++skip;
        if (skip > kReach) {
            ++r.stray, ++j;
            continue;
        }
        if (first) r.firstGap = skip;
        r.leftOut += skip;
        if (skip > r.longestGap) r.longestGap = skip;
        i += skip;
        first = false;
    }
    return r;
}

}  // namespace tvx::testing
