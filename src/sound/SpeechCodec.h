// The speech codec: 256 mono 16-bit samples to one 64-byte frame and back, through a transform, band
// levels and a bit allocation both sides derive from the levels alone.
#pragma once
#include <cstdint>

#include "video/CodecAlloc.h"

namespace tvx {

struct SpeechHandle {
    uint32_t magic;          // kSpeechMagic while alive, 0 after destroy
    uint8_t type;            // kSpeechEncoderType or kSpeechDecoderType; 0 after destroy
    float* state;            // 64 folded values of the previous half frame
    SpeechHandle* nextLive;  // the list of live handles, checked before a handle is read
    SpeechHandle* previousLive;
};

struct SpeechRequest {
    int16_t* samples;      // 256 input samples (encode) or room for 256 (decode)
    uint16_t sampleCount;  // set to 256 by decode
    uint8_t* buffer;       // the coded bytes
    uint16_t bufferSize;   // positions wrap to 0 at this size
    uint16_t readByte;
    uint8_t readBit;
    uint16_t writeByte;
    uint8_t writeBit;
};

constexpr uint32_t kSpeechMagic = 0xFACE;
constexpr uint8_t kSpeechEncoderType = 10;
constexpr uint8_t kSpeechDecoderType = 11;
constexpr int kSpeechFrameSamples = 256;
constexpr int kSpeechFrameBytes = 64;

// Status codes.
enum SpeechStatus : uint16_t {
    kSpeechDone = 0,
    kSpeechNoMemory = 6000,
    kSpeechBadHandle = 6100,
    kSpeechNotEncoder = 6110,
    kSpeechNotDecoder = 6115,
    kSpeechNoSamples = 6125,
    kSpeechNoBuffer = 6130,
    kSpeechBadReadBit = 6135,
    kSpeechBadWriteBit = 6140,
    kSpeechBadReadByte = 6145,
    kSpeechBadWriteByte = 6150,
    kSpeechNoRequest = 6170,
};

class SpeechEncoder {
public:
    static uint16_t Create(SpeechHandle** slot);
    static uint16_t EncodeFrame(SpeechHandle* handle, SpeechRequest* request);
    static uint16_t Destroy(SpeechHandle** slot);
};

class SpeechDecoder {
public:
    static uint16_t Create(SpeechHandle** slot);
    // The noise sign of coefficients without bits follows the millisecond clock (SetClockSource in tests).
    static uint16_t DecodeFrame(SpeechHandle* handle, SpeechRequest* request);
    static uint16_t Destroy(SpeechHandle** slot);
};

// The codec allocates through the hooks of video/CodecAlloc.h.

namespace speech {
// Pieces shown to the tests: the forward transform of one 256-sample block (previous half, new half),
// and the bit allocation of 124 levels to the budget (answers the spare bits).
void TransformBlock(const float* block, float* coefficients);
int32_t AllocateBits(const float* levels, int count, int budget, int* bits);
// The band level table index of an energy's level: first-level (6 bits) of band 0.
int32_t BandLevel(float energy);
}  // namespace speech

}  // namespace tvx
