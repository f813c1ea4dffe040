// MPEG audio Layer III decoding: frame headers, the decoder handle with its input buffer, frame sync and
// status codes, and the wrapper the sound sources use.
#pragma once
#include <cstdint>

namespace tvx {

struct Mp3FrameInfo {
    int32_t frameLengthBits = 0;  // whole frame, header included
    int32_t samplesPerFrame = 0;
    int32_t version = 0;          // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int32_t sampleRateIndex = 0;  // 0..2
    int32_t sampleRate = 0;       // Hz
    int32_t channels = 0;         // 1 for single channel, else 2
    float durationMs = 0;
    int32_t layer = 0;    // 1..3
    int32_t bitRate = 0;  // bits per second
};

// 1 when the 4 bytes are a valid MPEG audio frame header (any layer), 0 otherwise. The record is cleared
// first and filled only for a valid header.
int ParseMp3FrameHeader(const uint8_t* bytes, Mp3FrameInfo* info);

// Status codes of the handle; the top two bits give the class (00 success, 01 information, 10 warning,
// 11 error).
enum Mp3Status : uint32_t {
    kMp3Ok = 0x00000000,
    kMp3BadParameter = 0xC0000001,
    kMp3NoMemory = 0xC0000002,
    kMp3InvalidHandle = 0xC0000003,
    kMp3IoError = 0x80010001,
    kMp3IoOpenFailed = 0x80010002,
    kMp3IoCloseFailed = 0x80010003,
    kMp3IoReadError = 0x80010004,
    kMp3CrcError = 0x41010001,
    kMp3NoMainData = 0x41010002,
    kMp3DecoderError = 0xC1010001,
    kMp3WrongLayer = 0xC1010002,
    kMp3OutputTooSmall = 0xC1010003,
    kMp3SyncSearched = 0x81010001,
    kMp3SyncLost = 0x81010002,
    kMp3SyncNeedsData = 0x81010003,
    kMp3EndOfStream = 0x81010004,
};

inline bool Mp3StatusSucceeded(uint32_t status) {
    return (status >> 30) <= 1;
}
// The message text of a code, "(Mp3Ssc) unknown SSC (0x...)" for others; written into text.
void FormatMp3Status(uint32_t status, char* text, int32_t capacity);

// What the last decoded frame was.
struct Mp3FrameInformation {
    uint32_t header = 0;
    int32_t version = 0;
    int32_t layer = 0;
    int32_t bitRate = 0;
    int32_t mode = 0;
    int32_t modeExtension = 0;
    bool protectedByCrc = false;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t outputChannels = 0;
    int32_t outputRate = 0;
    int32_t outputBits = 16;
    bool crcError = false;
    bool lackedMainData = false;
};

struct Mp3Handle;

// Handle level: each answers a status code. The configuration values must be 0 (output as the stream is).
uint32_t Mp3HandleCreate(Mp3Handle** handle, int32_t config0, int32_t config1, int32_t config2,
                         int32_t config3);
uint32_t Mp3HandleDestroy(Mp3Handle* handle);
uint32_t Mp3HandleReset(Mp3Handle* handle);
uint32_t Mp3HandleFreeSpace(Mp3Handle* handle, int32_t* bytes);
uint32_t Mp3HandleWriteInput(Mp3Handle* handle, const uint8_t* bytes, int32_t length, int32_t* taken);
uint32_t Mp3HandleMarkEndOfInput(Mp3Handle* handle);
// Says that the buffered input ends where a frame ends (the caller pushed whole frames): a searching
// decoder then takes a frame that fills the input exactly without waiting for the next frame's header.
// The next write of input clears it.
uint32_t Mp3HandleMarkFrameBoundary(Mp3Handle* handle);
uint32_t Mp3HandleDecode(Mp3Handle* handle, uint8_t* output, int32_t capacity, int32_t* produced);
const Mp3FrameInformation* Mp3HandleFrameInformation(Mp3Handle* handle);

// The decoder as the sound sources use it: one handle, dropped on the first error.
class Mp3Decoder {
public:
    // Open: creates the handle, with one retry; without success the decoder holds none.
    Mp3Decoder();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    void Close();
    void Reset();
    // Bytes taken into the input buffer: 0 when it is full (more can be pushed after a decode), -1 without
    // a handle.
    int32_t PushInput(int32_t length, const uint8_t* bytes);
    // Everything pushed so far ends at a frame boundary (a stream block of whole frames).
    void MarkFrameBoundary();
    // 0 frame decoded, 1 more input needed, 2 sync lost, 3 error (the handle is dropped), 4 end of stream.
    int Decode(uint8_t* output, int32_t capacity, int32_t* produced, int32_t* rate, int32_t* channels);

private:
    Mp3Handle* handle_ = nullptr;
};

}  // namespace tvx
