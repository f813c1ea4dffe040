// The two filter banks of Layer III decoding, for one granule of one channel: the inverse transforms of
// the hybrid bank (32 subbands of 18 lines become 18 time samples per subband) and the polyphase
// synthesis (32 subband samples per slot become 32 output samples).
//
// Each has a plain form, which states the computation directly and is what the fast form is checked
// against, and the form the decoder runs. State buffers are the caller's and must start zeroed.
#pragma once
#include <cstdint>

namespace tvx {

// Inverse transforms. `lines` holds 32 subbands of 18 lines (a subband of short blocks holds its three
// windows of 6 lines one after another). Subbands from `subbands` on hold only zeros. `blockType` is the
// granule's block type (0 without window switching); with `mixed` the two lowest subbands are long blocks
// of type 0. `overlap` (the second halves kept from the previous granule) and `output` are laid out time
// sample by time sample, 18 rows of 32 subbands, so `output` is the synthesis's input; odd subbands leave
// frequency-inverted (every other time sample negated).
//
// The fast form folds the 36-point transform into an 18-point DCT-IV, computes that through a DCT-II of
// 18 and two of 9, and handles four subbands at once, one per vector lane. It rounds differently from
// the plain form: the two agree to a few units in the last place of the samples' scale, well inside one
// 16-bit step. `overlap` and `output` must be 16-byte aligned for it.
void Mp3InverseTransformPlain(const float* lines, int blockType, bool mixed, int subbands, float* overlap,
                              float* output);
void Mp3InverseTransformFast(const float* lines, int blockType, bool mixed, int subbands, float* overlap,
                             float* output);

// The polyphase synthesis: 18 time slots of 32 subband samples (slot by slot) pass through the ring of
// 1024 matrixed values at *offset and leave as 18 x 32 16-bit samples at the stride. The plain form
// defines the samples; the vector form, which the decoder uses, transforms four slots at once and gives
// the same samples and ring, bit for bit. The ring must be 16-byte aligned for it.
void Mp3SynthesisePlain(const float* slots, float* ring, int* offset, int16_t* output, int stride);
void Mp3SynthesiseVector(const float* slots, float* ring, int* offset, int16_t* output, int stride);

}  // namespace tvx
