/*
 * Works on blocks of PCM samples in place: it changes rate, width and channel count, applies
 * volume envelopes, and mixes channels through percentage matrices. Conversion runs in a fixed
 * order, rate first, then width, then channels, so each stage sees the layout left by the one
 * before. The envelope code splits a block into runs with a constant or linearly changing level
 * and hands them to the scaling loops, one channel at a time. Block lengths and envelope positions
 * share one time unit, which a format's rate shift turns into frames. No state is kept between
 * calls, so the caller passes in the last frame of the previous block and the envelope position.
 */
#include "sound/SampleConversion.h"

#include "sound/SoundDescription.h"

namespace tvx {

namespace {

// Averages round toward zero, also for negative 16-bit samples.
template <class T>
T Average(T a, T b) {
    return static_cast<T>((static_cast<int32_t>(a) + static_cast<int32_t>(b)) / 2);
}

// Halving keeps ceil(n/2) frames: stereo averages pairs, mono takes every other sample.
template <class T, int kChannels>
int32_t Halve(T* s, int32_t frames) {
    // Writing forward is safe because frame i is never ahead of its source frame 2 * i. An odd
    // last frame is paired with itself: 5 frames give 3, and the third averages frame 4 with frame
    // 4.
    int32_t out = (frames + 1) / 2;
    for (int32_t i = 0; i < out; ++i) {
        int32_t a = 2 * i, b = 2 * i + 1 < frames ? 2 * i + 1 : 2 * i;
        for (int c = 0; c < kChannels; ++c) {
            s[i * kChannels + c] = kChannels == 2 ? Average(s[a * kChannels + c], s[b * kChannels + c]) : s[a * kChannels + c];
        }
    }
    return out;
}

// Doubling puts each input frame at odd positions and the average with its predecessor before it; the
// first predecessor is the last frame of the previous block. Runs from the end, in place.
template <class T, int kChannels>
int32_t Double(T* s, int32_t frames, const T* previous) {
    // Going backward, the writes at 2 * i and 2 * i + 1 touch no earlier frame still to be read.
    // The buffer must have room for twice the frames. Mono input 10, 20 after a previous 0 becomes
    // 5, 10, 15, 20.
    for (int32_t i = frames - 1; i >= 0; --i) {
        for (int c = 0; c < kChannels; ++c) {
            T current = s[i * kChannels + c];
            T before = i > 0 ? s[(i - 1) * kChannels + c] : previous[c];
            s[(2 * i + 1) * kChannels + c] = current;
            s[(2 * i) * kChannels + c] = Average(before, current);
        }
    }
    return frames * 2;
}

// Each step of the rate index halves or doubles the frame count. The same previous frame serves
// all doubling passes, because doubling leaves a block's last frame unchanged at the end of its
// output.
template <class T, int kChannels>
int32_t ChangeRate(uint8_t* buffer, int32_t frames, int fromRate, int toRate, const uint8_t* previousFrame) {
    T* s = reinterpret_cast<T*>(buffer);
    T previous[2] = {};
    for (int c = 0; c < kChannels; ++c) {
        if (sizeof(T) == 1) {
            previous[c] = static_cast<T>(previousFrame[c]);
        } else {
            // The bytes are joined low byte first, so previousFrame needs no 16-bit alignment.
            previous[c] = static_cast<T>(previousFrame[2 * c] | (previousFrame[2 * c + 1] << 8));
        }
    }
    for (; fromRate > toRate; --fromRate) frames = Halve<T, kChannels>(s, frames);
    for (; fromRate < toRate; ++fromRate) frames = Double<T, kChannels>(s, frames, previous);
    return frames;
}

}  // namespace

// previousFrame must be in the source format, since the rate changes before width and channels.
// The buffer must hold the largest intermediate result, not just the final one: 100 frames of
// 16-bit stereo doubled once take 800 bytes, even if the target is 8-bit mono with 200.
void ConvertSampleFormat(uint8_t* buffer, int32_t blockLength, uint32_t from, uint32_t to,
                         const uint8_t* previousFrame) {
    int32_t frames = blockLength >> SoundRateShift(from);
    bool stereo = SoundIsStereo(from);
    bool wide = SoundIs16Bit(from);
    int fromRate = SoundRateIndex(from), toRate = SoundRateIndex(to);
    static const uint8_t kNoFrame[4] = {0x80, 0x80, 0x80, 0x80};
    if (!previousFrame) previousFrame = kNoFrame;
    if (fromRate != toRate) {
        if (wide) {
            frames = stereo ? ChangeRate<int16_t, 2>(buffer, frames, fromRate, toRate, previousFrame)
                            : ChangeRate<int16_t, 1>(buffer, frames, fromRate, toRate, previousFrame);
        } else {
            frames = stereo ? ChangeRate<uint8_t, 2>(buffer, frames, fromRate, toRate, previousFrame)
                            : ChangeRate<uint8_t, 1>(buffer, frames, fromRate, toRate, previousFrame);
        }
    }
    // Still the source channel count, as channels are converted last.
    int32_t samples = frames * (stereo ? 2 : 1);
    auto* s16 = reinterpret_cast<int16_t*>(buffer);
    if (!wide && SoundIs16Bit(to)) {
        // Widening runs from the end because sample i spreads over bytes 2 * i and 2 * i + 1. 0x80
        // maps to 0 and 0xFF to 32512.
        for (int32_t i = samples - 1; i >= 0; --i) s16[i] = static_cast<int16_t>((buffer[i] - 0x80) << 8);
        wide = true;
    } else if (wide && !SoundIs16Bit(to)) {
        for (int32_t i = 0; i < samples; ++i) buffer[i] = static_cast<uint8_t>((s16[i] >> 8) + 0x80);
        wide = false;
    }
    if (stereo && !SoundIsStereo(to)) {
        for (int32_t i = 0; i < frames; ++i) {
            if (wide) {
                s16[i] = Average(s16[2 * i], s16[2 * i + 1]);
            } else {
                buffer[i] = Average(buffer[2 * i], buffer[2 * i + 1]);
            }
        }
    } else if (!stereo && SoundIsStereo(to)) {
        // Backward again, so that duplicating a frame does not overwrite mono samples still to be
        // read.
        for (int32_t i = frames - 1; i >= 0; --i) {
            if (wide) {
                s16[2 * i] = s16[2 * i + 1] = s16[i];
            } else {
                buffer[2 * i] = buffer[2 * i + 1] = buffer[i];
            }
        }
    }
}

// The level is a gain with 15 extra fraction bits: 1 << 30 is full volume, and level >> 15 gives a
// factor where 32768 means one. The fraction lets a small delta add up over many samples. At level
// 1 << 29 the factor is 16384, so 0xC0, which is 64 above the midpoint, becomes 0xA0.
void ScaleSamples8(uint8_t* bytes, int32_t count, int32_t stride, int32_t level, int32_t delta) {
    if (delta == 0) {
        if ((level >> 15) == 32768) return;
        if (level == 0) {
            for (int32_t i = 0; i < count; ++i) bytes[i * stride] = 0x80;
            return;
        }
    }
    int64_t l = level;
    for (int32_t i = 0; i < count; ++i, l += delta) {
        int32_t factor = static_cast<int32_t>(l >> 15);
        uint8_t& b = bytes[i * stride];
        b = static_cast<uint8_t>((((b - 0x80) * factor) >> 15) + 0x80);
    }
}

// Same gain format as the 8-bit version, with samples centred on zero. Results are not clamped, so
// levels should stay within 0 to 1 << 30 for the product to fit 16 bits.
void ScaleSamples(int16_t* samples, int32_t count, int32_t stride, int32_t level, int32_t delta) {
    if (delta == 0) {
        if ((level >> 15) == 32768) return;
        if (level == 0) {
            for (int32_t i = 0; i < count; ++i) samples[i * stride] = 0;
            return;
        }
    }
    int64_t l = level;
    for (int32_t i = 0; i < count; ++i, l += delta) {
        int32_t factor = static_cast<int32_t>(l >> 15);
        int16_t& s = samples[i * stride];
        s = static_cast<int16_t>((static_cast<int64_t>(s) * factor) >> 15);
    }
}

namespace {

void ScaleRun(uint32_t format, uint8_t* frames, int32_t count, int32_t channel, int32_t stride, int32_t level,
              int32_t delta) {
    if (SoundIs16Bit(format)) {
        ScaleSamples(reinterpret_cast<int16_t*>(frames) + channel, count, stride, level, delta);
    } else {
        ScaleSamples8(frames + channel, count, stride, level, delta);
    }
}

}  // namespace

// Points must be in ascending position, because the search for the next point only moves forward.
// An envelope without points leaves the block unchanged.
void ApplyEnvelope(uint32_t format, uint8_t* buffer, int32_t blockLength, int32_t position,
                   const SoundEnvelope& envelope) {
    int count = envelope.count < SoundEnvelope::kMaxPoints ? envelope.count : SoundEnvelope::kMaxPoints;
    if (count <= 0) return;
    int shift = SoundRateShift(format);
    bool stereo = SoundIsStereo(format);
    int bytesPerFrame = SoundBytesPerFrame(format);
    int32_t remaining = blockLength >> shift;
    int64_t pos = position;
    int next = 0;
    while (remaining > 0) {
        while (next < count && envelope.points[next].position <= pos) ++next;
        int64_t left, right, deltaLeft = 0, deltaRight = 0;
        int32_t run = remaining;
        if (next == 0 || next == count) {
            // Before the first point or after the last one: that point's levels, constant.
            const SoundEnvelopePoint& p = envelope.points[next == 0 ? 0 : count - 1];
            left = static_cast<int64_t>(p.leftLevel) << 15;
            right = static_cast<int64_t>(p.rightLevel) << 15;
        } else {
            const SoundEnvelopePoint& p = envelope.points[next - 1];
            const SoundEnvelopePoint& q = envelope.points[next];
            // The ramp's length in frames at this rate. From level 0 to 32768 over 4096 frames,
            // the delta is 262144 per frame, and halfway the factor is 16384.
            int64_t span = (static_cast<int64_t>(q.position) - p.position) >> shift;
            // Points closer together than one frame at this rate: a step, never a division by zero.
            if (span < 1) span = 1;
            deltaLeft = ((static_cast<int64_t>(q.leftLevel) - p.leftLevel) << 15) / span;
            deltaRight = ((static_cast<int64_t>(q.rightLevel) - p.rightLevel) << 15) / span;
            // Frames already elapsed since the earlier point, so a block that begins inside a ramp
            // picks up its level there.
            int64_t into = (pos >> shift) - (static_cast<int64_t>(p.position) >> shift);
            left = (static_cast<int64_t>(p.leftLevel) << 15) + deltaLeft * into;
            right = (static_cast<int64_t>(p.rightLevel) << 15) + deltaRight * into;
            // The run ends at the next point, where the slope changes. With a shift of 2, position
            // 10 and a point at 12, the distance rounds down to 0 frames and is raised to 1.
            int64_t toNext = (static_cast<int64_t>(q.position) - pos) >> shift;
            if (toNext < 1) toNext = 1;  // always progress
            if (toNext < run) run = static_cast<int32_t>(toNext);
        }
        if (stereo) {
            ScaleRun(format, buffer, run, 0, 2, static_cast<int32_t>(left), static_cast<int32_t>(deltaLeft));
            ScaleRun(format, buffer, run, 1, 2, static_cast<int32_t>(right), static_cast<int32_t>(deltaRight));
        } else {
            // Mono has a single channel, so it takes the mean of the left and right levels.
            ScaleRun(format, buffer, run, 0, 1, static_cast<int32_t>((left + right) / 2),
                     static_cast<int32_t>((deltaLeft + deltaRight) / 2));
        }
        buffer += static_cast<int64_t>(run) * bytesPerFrame;
        pos += static_cast<int64_t>(run) << shift;
        remaining -= run;
    }
}

// Multiplies the matrices so that the result acts like a followed by b; swapping them generally
// changes the outcome. Entries are percentages, hence the division by 100: volumes 50 and 50 give
// 25. Building the result in a local lets out refer to the same object as a or b.
void ConcatSoundTransform(SoundTransform* out, const SoundTransform& a, const SoundTransform& b) {
    SoundTransform r;
    r.volume = static_cast<int32_t>(static_cast<int64_t>(a.volume) * b.volume / 100);
    r.ll = static_cast<int32_t>((static_cast<int64_t>(b.ll) * a.ll + static_cast<int64_t>(b.lr) * a.rl) / 100);
    r.lr = static_cast<int32_t>((static_cast<int64_t>(b.ll) * a.lr + static_cast<int64_t>(b.lr) * a.rr) / 100);
    r.rl = static_cast<int32_t>((static_cast<int64_t>(b.rl) * a.ll + static_cast<int64_t>(b.rr) * a.rl) / 100);
    r.rr = static_cast<int32_t>((static_cast<int64_t>(b.rl) * a.lr + static_cast<int64_t>(b.rr) * a.rr) / 100);
    *out = r;
}

namespace {

int16_t Saturate(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

}  // namespace

// Only 16-bit samples are changed. Mono uses the volume alone and ignores the matrix.
void ApplySoundTransform(int16_t* samples, int32_t frames, uint32_t format, const SoundTransform& t) {
    if (!SoundIs16Bit(format) || t.IsIdentity()) return;
    if (!SoundIsStereo(format)) {
        // Volumes above 100 can exceed the sample range, so the result is clamped: 20000 at volume
        // 200 gives 32767.
        for (int32_t i = 0; i < frames; ++i) samples[i] = Saturate(static_cast<int64_t>(samples[i]) * t.volume / 100);
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either is overwritten, since each output mixes the two.
        int64_t l = samples[2 * i], r = samples[2 * i + 1];
        // The divisor 10000 removes two percentages, matrix entry and volume. With ll and lr at 50
        // and volume 100, inputs 1000 and 3000 give 2000.
        samples[2 * i] = Saturate((t.ll * l + t.lr * r) * t.volume / 10000);
        samples[2 * i + 1] = Saturate((t.rl * l + t.rr * r) * t.volume / 10000);
    }
}

}  // namespace tvx
