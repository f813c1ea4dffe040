// The constant tables of the VP6-style format, all in one place so that the decoder and the
// test-side stream writer read the same values.
//
// Several tables are known to this program only in part. Every entry that is not known is marked
// beside its table in Vp6Tables.cpp and takes one stated neutral value (probability 128; the
// dequantisation factors and the bicubic taps are interpolated between the known entries).
// Streams written against these tables decode exactly; streams of other encoders depend on the
// unknown entries and are not expected to decode.
#pragma once
#include <cstdint>

namespace tvx {

// Dequantisation factors by quantiser 0..63 (the decoder multiplies them by 4).
extern const uint8_t kVp6DcDequant[64];
extern const uint8_t kVp6AcDequant[64];

// Macroblock-type statistics: [context][mode] = (a, b); a weighs repeating the previous mode,
// b choosing the mode.
extern const uint8_t kVp6ModeStatsDefault[3][10][2];
// Presets chosen by an inter frame: entry context * 16 + index.
extern const uint8_t kVp6ModeStatsPresets[48][10][2];

// One motion-vector component's model: dct (short/long), sign, seven short-tree and eight
// long-bit probabilities, in this order (17 bytes), the order of the update probabilities too.
struct Vp6VectorModel {
    uint8_t dct;
    uint8_t sign;
    uint8_t shortTree[7];
    uint8_t longBits[8];
};
extern const Vp6VectorModel kVp6VectorDefaults[2];
extern const Vp6VectorModel kVp6VectorUpdateProbs[2];

// Coefficient models.
extern const uint8_t kVp6DcUpdateProbs[2][11];
extern const uint8_t kVp6AcUpdateProbs[3][2][6][11];
extern const uint8_t kVp6RunDefaults[2][14];
extern const uint8_t kVp6RunUpdateProbs[2][14];
extern const uint8_t kVp6ReorderUpdateProbs[64];
extern const uint8_t kVp6DefaultReorder[64];
// Linear DC-context map: [node 0..4][context 0..2] = (A, B).
extern const int16_t kVp6DcContextLinear[5][3][2];
// Extra bits of tokens 5..10: count and probabilities, most significant first.
extern const uint8_t kVp6TokenExtraBits[11];
extern const int kVp6TokenBase[11];
extern const uint8_t kVp6TokenExtraProbs[11][11];
// Raster position of each zigzag index.
extern const uint8_t kVp6Zigzag[64];

// Sub-pixel prediction: bicubic taps [set 0..16][eighth fraction][tap], each quadruple sums to 128.
extern const int16_t kVp6BicubicTaps[17][8][4];
// Loop-filter threshold by quantiser.
extern const uint8_t kVp6LoopFilterThreshold[64];

// Post-processing, by average quantiser.
extern const uint8_t kVp6PostCorrectionThreshold[64];
extern const uint8_t kVp6DeringValue[64];
extern const int8_t kVp6DeringNegative[64];
// Flatness value: DC factor / 2 + 2.
int Vp6FlatnessValue(int quantiser);

}  // namespace tvx
