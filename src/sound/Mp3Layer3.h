// The Layer III decoding of one frame: side information, the bit reservoir, Huffman decoding,
// requantisation, stereo processing, hybrid filter bank and polyphase synthesis.
#pragma once
#include <cstdint>

namespace tvx {

// The header fields the frame decoder needs.
struct Mp3Layer3Header {
    int version = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int sampleRateIndex = 0;
    int mode = 0;  // 3 single channel
    int modeExtension = 0;
    bool protectedByCrc = false;
    uint32_t word = 0;  // the 32 header bits
    int channels() const { return mode == 3 ? 1 : 2; }
    int granules() const { return version == 0 ? 2 : 1; }
    int sideInfoBytes() const { return version == 0 ? (mode == 3 ? 17 : 32) : (mode == 3 ? 9 : 17); }
};

class Mp3Layer3 {
public:
    enum Result { kDecoded, kNoMainData, kCrcError };

    Mp3Layer3();
    // Overlap, synthesis state and reservoir cleared.
    void Reset();
    // frame: the bytes after the header (CRC, side information, main data), length bytes in all.
    // Writes granules x 576 x channels 16-bit samples, interleaved.
    Result DecodeFrame(const Mp3Layer3Header& header, const uint8_t* frame, int32_t length, int16_t* output);

private:
    bool ReadSideInfo(const Mp3Layer3Header& header, const uint8_t* bytes);
    void DecodeGranule(const Mp3Layer3Header& header, int gr, bool silent, int16_t* output);
    int32_t ReadScaleFactors(const Mp3Layer3Header& header, int gr, int ch);
    bool ReadSpectrum(const Mp3Layer3Header& header, int gr, int ch, int64_t endBit);
    void Requantise(const Mp3Layer3Header& header, int gr, int ch);
    void Stereo(const Mp3Layer3Header& header, int gr);
    void Hybrid(int gr, int ch);
    void Synthesise(int ch, int16_t* output, int stride);

    // Bits of the main data reader.
    uint32_t ReadBits(int n);
    uint32_t PeekBits(int n) const;
    uint64_t PeekBits64() const;

    static constexpr int kReservoirBytes = 4096;
    uint8_t reservoir_[kReservoirBytes + 64];  // room for the side information and the reader's look-ahead
    int32_t reservoirLength_ = 0;
    int64_t bitPosition_ = 0;  // in reservoir_
    int64_t bitLimit_ = 0;

    int mainDataBegin_ = 0;
    int scfsi_[2] = {0, 0};

    struct SideChannel {
        int part23Length, bigValues, globalGain, scalefacCompress, windowSwitching, blockType, mixed;
        int tableSelect[3], subblockGain[3], region0Count, region1Count, preflag, scalefacScale, count1Table;
    };
    SideChannel side_[2][2];
    int scaleLong_[2][22];  // by channel
    int scaleShort_[2][13][3];
    int isMax_[2][40];        // largest scale factor of each group: an illegal intensity position
    alignas(16) int32_t values_[2][576];  // decoded integers, stored order
    int nonZero_[2];          // samples past the last non-zero one
    alignas(16) float spectrum_[2][576];
    // Time sample by time sample, 18 rows of 32 subbands (see Mp3FilterBank.h).
    alignas(16) float hybridOut_[2][576];
    alignas(16) float overlap_[2][576];
    alignas(16) float synthesis_[2][1024];
    int synthesisOffset_[2];
    int sampleRateTable_ = 0;
};

}  // namespace tvx
