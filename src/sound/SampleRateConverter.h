// Changes the rate of 16-bit frames (one or two channels) by a ratio of whole numbers: MP3 frames at their
// own rate (8 to 48 kHz) become frames of a sound format's rate (44100 / 2^n Hz).
//
// Each output frame is the input under a Kaiser-windowed sinc (beta 10) whose cutoff lies at 95% of the
// lower rate's Nyquist frequency, reaching 64 frames of that rate each side: flat to 90% of that Nyquist
// frequency, 6 dB down at 95%, and 100 dB down or more from 100% on. The taps of every phase the ratio meets are tabled when the
// ratio is set (at most 441 phases for the MPEG rates against 44100 / 2^n), so that converting only adds
// products.
//
// Output frame k stands at input time (k - Lag()) x from / to, counted from the first input frame given
// after Clear, silence before it; Lag() is the fewest output frames that span the filter's reach and two
// input frames more. So once n input frames are given, the first n x to / from output frames (rounded) can
// all be made: a caller that gives the input block after block and asks for the output those blocks make,
// counted on from the start, always finds it made, and only the input's last Lag() frames' worth goes
// unheard.
#pragma once
#include <cstdint>

namespace tvx {

class SampleRateConverter {
public:
    SampleRateConverter() = default;
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    static constexpr int32_t kMaxPhases = 2048;
    static constexpr int32_t kInputChunk = 4096;

    // From `from` to `to` Hz (any whole numbers in the rates' proportion), for frames of `channels`; empties
    // the converter. False (and unset) when the reduced ratio needs more than kMaxPhases phases or memory
    // ran out. Setting the same ratio and channels again keeps the tables.
    bool Configure(int64_t from, int64_t to, int channels);
    bool IsConfigured() const { return taps_ != nullptr; }
    bool Converts(int64_t from, int64_t to, int channels) const;
    // Output frames lag the input by this many (see above).
    int32_t Lag() const { return lag_; }

    // Back to the start: no input, silence before it.
    void Clear();
    // Whether input was given since Clear that the output has not passed yet.
    bool HoldsInput() const { return fill_ > realFrom_; }
    // Input frames still needed before `frames` more output frames can be made.
    int64_t InputNeeded(int32_t frames) const;
    // Room for input frames (interleaved): at most *frames of them, then CommitInput.
    int16_t* InputSpace(int32_t* frames);
    void CommitInput(int32_t frames);
    // Input frames given and not passed yet by the output's time.
    int64_t InputAhead() const;
    // Moves the time on by `frames` of those.
    void PassInput(int64_t frames);
    // Makes up to `frames` output frames from the input given; answers how many.
    int32_t Convert(int16_t* output, int32_t frames);

private:
    void Free();

    int64_t step_ = 0, phases_ = 0;  // input frames per output frame = step / phases, in lowest terms
    int channels_ = 1;
    int32_t half_ = 0;  // taps on each side of the output's time
    int32_t lag_ = 0;
    float* taps_ = nullptr;  // phases x 2 x half
    int16_t* input_ = nullptr;
    int32_t capacity_ = 0;  // frames
    int32_t fill_ = 0;      // frames held
    int32_t realFrom_ = 0;  // where the input given after the priming silence starts
    int64_t position_ = 0;  // the next output's time: position + phase / phases
    int64_t phase_ = 0;
};

}  // namespace tvx
