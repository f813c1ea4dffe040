#include "sound/SampleRateConverter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {

// Samples of the lower rate the filter reaches on each side, and where its cutoff lies (of that rate's
// Nyquist frequency). The Kaiser window's beta gives about 100 dB in the stop band; its transition band,
// some 0.1 of the Nyquist frequency wide for 128 taps, then runs from 0.90 to 1.00.
constexpr int32_t kReach = 64;
constexpr double kCutoff = 0.95;
constexpr double kBeta = 10.0;

int64_t CommonDivisor(int64_t a, int64_t b) {
    while (b) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
    double sum = 1, term = 1;
    const double quarter = x * x / 4;
    for (int k = 1; k < 64 && term > sum * 1e-17; ++k) {
        term *= quarter / (double(k) * k);
        sum += term;
    }
    return sum;
}

}  // namespace

SampleRateConverter::~SampleRateConverter() {
    Free();
}

void SampleRateConverter::Free() {
    FreeMemory(taps_);
    FreeMemory(input_);
    taps_ = nullptr;
    input_ = nullptr;
    step_ = phases_ = 0;
}

bool SampleRateConverter::Converts(int64_t from, int64_t to, int channels) const {
    if (!taps_ || from <= 0 || to <= 0) return false;
    const int64_t d = CommonDivisor(from, to);
    return from / d == step_ && to / d == phases_ && channels == channels_;
}

bool SampleRateConverter::Configure(int64_t from, int64_t to, int channels) {
    if (Converts(from, to, channels)) {
        Clear();
        return true;
    }
    Free();
    if (from <= 0 || to <= 0 || channels < 1 || channels > 2) return false;
    const int64_t d = CommonDivisor(from, to);
    const int64_t step = from / d, phases = to / d;
    // Rates beyond 16 to 1 either way are none this program meets.
    if (phases > kMaxPhases || step > 16 * phases || phases > 16 * step) return false;
    // Lowering the rate stretches the filter over more input frames: it works at the output's rate.
    const double lower = step > phases ? double(phases) / double(step) : 1.0;
    const int32_t half = static_cast<int32_t>(std::ceil(kReach / lower));
    const size_t tapCount = static_cast<size_t>(phases) * 2 * static_cast<size_t>(half);
    taps_ = static_cast<float*>(AllocateMemory(tapCount * sizeof(float)));
    const int64_t lag = (int64_t{half + 2} * phases + step - 1) / step;
    const int32_t capacity = kInputChunk + 4 * half + 8;
    input_ = static_cast<int16_t*>(AllocateMemory(static_cast<size_t>(capacity) * 2 * sizeof(int16_t)));
    if (!taps_ || !input_) {
        Free();
        return false;
    }
    step_ = step;
    phases_ = phases;
    channels_ = channels;
    half_ = half;
    lag_ = static_cast<int32_t>(lag);
    capacity_ = capacity;
    const double cutoff = kCutoff * lower, scale = 1.0 / BesselI0(kBeta);
    std::vector<double> row(static_cast<size_t>(2 * half));
    for (int64_t p = 0; p < phases; ++p) {
        // Tap t weighs the input frame t - (half - 1) after the output's time, less the phase's fraction.
        const double fraction = double(p) / double(phases);
        double sum = 0;
        for (int32_t t = 0; t < 2 * half; ++t) {
            const double at = double(t - (half - 1)) - fraction, x = at / half;
            const double window = x * x < 1 ? BesselI0(kBeta * std::sqrt(1 - x * x)) * scale : 0;
            const double arg = M_PI * cutoff * at;
            const double sinc = at == 0 ? 1.0 : std::sin(arg) / arg;
            row[static_cast<size_t>(t)] = cutoff * sinc * window;
            sum += row[static_cast<size_t>(t)];
        }
        // Every phase passes a constant unchanged: no ripple at the phases' rate.
        float* out = taps_ + p * 2 * half;
        for (int32_t t = 0; t < 2 * half; ++t) out[t] = static_cast<float>(row[static_cast<size_t>(t)] / sum);
    }
    Clear();
    return true;
}

void SampleRateConverter::Clear() {
    if (!input_) return;
    // Silence before the first frame, enough for the lag and the filter's reach behind it.
    const int64_t lagInput = (int64_t{lag_} * step_ + phases_ - 1) / phases_;
    const int32_t primed = half_ + static_cast<int32_t>(lagInput);
    std::memset(input_, 0, static_cast<size_t>(primed) * static_cast<size_t>(channels_) * sizeof(int16_t));
    fill_ = realFrom_ = primed;
    const int64_t time = int64_t{primed} * phases_ - int64_t{lag_} * step_;
    position_ = time / phases_;
    phase_ = time % phases_;
}

int64_t SampleRateConverter::InputNeeded(int32_t frames) const {
    if (!taps_ || frames <= 0) return 0;
    const int64_t last = position_ + (phase_ + int64_t{frames - 1} * step_) / phases_;
    const int64_t need = last + half_ + 1 - fill_;
    return need > 0 ? need : 0;
}

int16_t* SampleRateConverter::InputSpace(int32_t* frames) {
    *frames = 0;
    if (!taps_) return nullptr;
    // Frames behind the filter's reach are done with.
    const int64_t done = position_ - half_ + 1;
    if (done > 0) {
        const int32_t drop = done < fill_ ? static_cast<int32_t>(done) : fill_;
        std::memmove(input_, input_ + static_cast<size_t>(drop) * static_cast<size_t>(channels_),
                     static_cast<size_t>(fill_ - drop) * static_cast<size_t>(channels_) * sizeof(int16_t));
        fill_ -= drop;
        position_ -= drop;
        realFrom_ = realFrom_ > drop ? realFrom_ - drop : 0;
    }
    *frames = capacity_ - fill_;
    return input_ + static_cast<size_t>(fill_) * static_cast<size_t>(channels_);
}

void SampleRateConverter::CommitInput(int32_t frames) {
    if (frames > 0 && frames <= capacity_ - fill_) fill_ += frames;
}

int64_t SampleRateConverter::InputAhead() const {
    const int64_t from = position_ > realFrom_ ? position_ : realFrom_;
    return taps_ && fill_ > from ? fill_ - from : 0;
}

void SampleRateConverter::PassInput(int64_t frames) {
    const int64_t ahead = InputAhead();
    if (frames > 0) position_ += frames < ahead ? frames : ahead;
}

int32_t SampleRateConverter::Convert(int16_t* output, int32_t frames) {
    if (!taps_) return 0;
    const int32_t width = 2 * half_;
    int32_t made = 0;
    for (; made < frames && position_ + half_ < fill_; ++made) {
        const float* taps = taps_ + phase_ * width;
        const int16_t* in =
            input_ + static_cast<size_t>(position_ - half_ + 1) * static_cast<size_t>(channels_);
        for (int c = 0; c < channels_; ++c) {
            float sum = 0;
            for (int32_t t = 0; t < width; ++t) sum += taps[t] * static_cast<float>(in[t * channels_ + c]);
            const float rounded = std::floor(sum + 0.5f);
            output[made * channels_ + c] = static_cast<int16_t>(rounded > 32767.0f    ? 32767
                                                                : rounded < -32768.0f ? -32768
                                                                                      : rounded);
        }
        phase_ += step_;
        position_ += phase_ / phases_;
        phase_ %= phases_;
    }
    return made;
}

}  // namespace tvx
