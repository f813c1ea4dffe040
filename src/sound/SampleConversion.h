// What the mixer does to each sound's block in its scratch buffer: conversion to the device format,
// the envelope, and the volume and pan transform. All in place, fixed integer arithmetic.
#pragma once
#include <cstdint>

#include "sound/SoundEnvelope.h"

namespace tvx {

// Percent: left out = ll x left + lr x right, right out = rl x left + rr x right, all scaled by volume.
struct SoundTransform {
    int32_t volume = 100;
    int32_t ll = 100;
    int32_t lr = 0;
    int32_t rl = 0;
    int32_t rr = 100;

    bool IsIdentity() const { return volume == 100 && ll == 100 && lr == 0 && rl == 0 && rr == 100; }
};

// The buffer holds blockLength x 4 bytes (one block of 16-bit stereo at 44100 Hz). previousFrame is the
// last frame of the block before, in the from format, for rate doubling.
void ConvertSampleFormat(uint8_t* buffer, int32_t blockLength, uint32_t from, uint32_t to,
                         const uint8_t* previousFrame);

// position: 44 kHz samples of the sound mixed before this block.
void ApplyEnvelope(uint32_t format, uint8_t* buffer, int32_t blockLength, int32_t position,
                   const SoundEnvelope& envelope);

// The envelope ramp: factor = level >> 15 (Q15, 32768 = unity), level += delta after each sample.
void ScaleSamples8(uint8_t* bytes, int32_t count, int32_t stride, int32_t level, int32_t delta);
void ScaleSamples(int16_t* samples, int32_t count, int32_t stride, int32_t level, int32_t delta);

// out = a applied first, then b. out may be a.
void ConcatSoundTransform(SoundTransform* out, const SoundTransform& a, const SoundTransform& b);
// 16-bit buffers only; 8-bit buffers and the identity are left alone.
void ApplySoundTransform(int16_t* samples, int32_t frames, uint32_t format, const SoundTransform& transform);

}  // namespace tvx
