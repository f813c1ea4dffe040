/*
 * Codes sound as two overlapping 128-value transforms per frame that share one set of band levels,
 * and rebuilds the samples from such frames. Encoding transforms both halves, quantises the
 * levels, derives a bit count per coefficient from the quantised levels and writes table indexes.
 * Decoding reads the levels first and repeats the same derivation, which tells it how wide each
 * index is. A handle carries 64 floats from one half to the next, so a stream's frames must pass
 * through one handle in order, and decoded sound lags the input by 128 samples. Live handles sit
 * on a locked list that is consulted before a handle's memory is read.
 */
#include "sound/SpeechCodec.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

constexpr int kCoded = 124;  // coefficients coded per half
constexpr int kBands = 23;
// Fills the frame exactly: 6 bits for the first level, 22 * 5 for the other bands and 2 * 198 for
// the halves make 512 bits, or 64 bytes.
constexpr int kBudget = 198;  // bits per half

// Band k covers coefficients kBandEdges[k] up to but not including kBandEdges[k + 1]; the last
// edge must equal kCoded, or SpreadLevels would leave levels unset or run past the array.
const uint8_t kBandEdges[kBands + 1] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 21,  24,
                                        28, 32, 37, 43, 49, 56, 64, 73, 83, 95, 109, 124};
// Levels are logarithmic: 2048 units double the amplitude. The 64 entries match the 6-bit index of
// band 0.
const int32_t kFirstLevels[64] = {3134,  5342,  6870,  7792,  8569,  9185,  9744,  10191, 10631, 11061, 11434,
                                  11770, 12116, 12513, 12925, 13300, 13674, 14027, 14352, 14716, 15117, 15477,
                                  15824, 16157, 16513, 16804, 17090, 17401, 17679, 17948, 18238, 18520, 18764,
                                  19078, 19381, 19640, 19921, 20205, 20500, 20813, 21162, 21465, 21794, 22137,
                                  22453, 22756, 23067, 23350, 23636, 23926, 24227, 24521, 24819, 25107, 25414,
                                  25730, 26120, 26497, 26895, 27344, 27877, 28463, 29426, 31355};
// Differences between neighbouring bands in the same units, indexed by 5 bits.
const int32_t kLevelSteps[32] = {-11725, -9420, -7910, -6801, -5948, -5233, -4599, -4039, -3507, -3030, -2596,
                                 -2170,  -1774, -1383, -1016, -660,  -329,  -1,    337,   696,   1085,  1512,
                                 1962,   2433,  2968,  3569,  4314,  5279,  6622,  8154,  10076, 12975};
// Reconstruction values in units of the band amplitude; the table for b bits starts at 2^b - 1.
const float kQuantiser[127] = {
    0.0f,       -0.847256f, 0.722471f,  -1.524748f, -0.453148f, 0.375361f,  1.47179f,   -1.982258f,
    -1.192938f, -0.582937f, -0.069378f, 0.390957f,  0.90692f,   1.486274f,  2.221541f,  -2.388787f,
    -1.806754f, -1.410542f, -1.077361f, -0.799501f, -0.555811f, -0.333402f, -0.132449f, 0.056802f,
    0.254877f,  0.477355f,  0.738685f,  1.044306f,  1.395446f,  1.809875f,  2.391876f,  -2.389383f,
    -1.988468f, -1.751404f, -1.564312f, -1.392213f, -1.216465f, -1.04695f,  -0.89051f,  -0.764558f,
    -0.645458f, -0.525928f, -0.405955f, -0.302972f, -0.20969f,  -0.123987f, -0.047923f, 0.025773f,
    0.100134f,  0.173718f,  0.258554f,  0.35229f,   0.456988f,  0.576775f,  0.700316f,  0.842552f,
    1.009388f,  1.182135f,  1.353456f,  1.532082f,  1.733262f,  1.972235f,  2.397814f,  -2.575631f,
    -2.057332f, -1.898492f, -1.772781f, -1.66626f,  -1.574218f, -1.499332f, -1.431664f, -1.365228f,
    -1.300099f, -1.228093f, -1.158858f, -1.092125f, -1.013574f, -0.920285f, -0.828705f, -0.737489f,
    -0.644776f, -0.559094f, -0.485714f, -0.411032f, -0.34597f,  -0.285116f, -0.234162f, -0.187058f,
    -0.14425f,  -0.110717f, -0.073968f, -0.036561f, -0.007329f, 0.020361f,  0.047904f,  0.075197f,
    0.0981f,    0.122039f,  0.1459f,    0.169435f,  0.197046f,  0.225243f,  0.255687f,  0.28701f,
    0.31971f,   0.352583f,  0.388907f,  0.433492f,  0.476946f,  0.520482f,  0.564453f,  0.612204f,
    0.668593f,  0.734165f,  0.803216f,  0.878404f,  0.956621f,  1.039707f,  1.129377f,  1.221116f,
    1.308028f,  1.40248f,   1.505682f,  1.622773f,  1.772496f,  1.943088f,  2.290393f};

struct Tables {
    float window[256];
    float cosine[128][128];  // cos(pi / 128 (n + 0.5)(k + 0.5))
    Tables() {
        const double pi = 3.14159265358979323846;
        // A sine window: window[n] squared plus window[n + 128] squared is 1, which lets
        // Synthesise's overlapped halves add up to the original amplitude.
        for (int n = 0; n < 256; ++n) window[n] = static_cast<float>(std::sin(pi * (n + 0.5) / 256.0));
        for (int k = 0; k < 128; ++k) {
            for (int n = 0; n < 128; ++n)
                cosine[k][n] = static_cast<float>(std::cos(pi / 128.0 * (n + 0.5) * (k + 0.5)));
        }
    }
};

// Built on first use, once even with several threads, and never freed, so it stays valid during
// program exit.
const Tables& T() {
    static const Tables* tables = new Tables();
    return *tables;
}

// Orthonormal DCT-IV of 128 values (its own inverse).
void Dct4(const float* in, float* out) {
    const Tables& t = T();
    // Each output sums over the whole input, so in and out must not be the same array.
    for (int k = 0; k < 128; ++k) {
        float sum = 0;
        for (int n = 0; n < 128; ++n) sum += in[n] * t.cosine[k][n];
        // 0.125 is sqrt(2 / 128), the factor that makes the transform its own inverse.
        out[k] = sum * 0.125f;
    }
}

// One half frame forward: the new samples x folded with the previous half's folded values (state), which
// are then replaced by x's.
void Analyse(float* state, const float* x, float* coefficients) {
    const float* w = T().window;
    float u[128];
    for (int n = 0; n < 64; ++n) {
        // The new samples take the second half of the window here; line by line below, the same
        // samples are folded again with the first half of the window for the next call.
        u[n] = -w[191 - n] * x[63 - n] - w[192 + n] * x[64 + n];
        u[64 + n] = state[n];
    }
    // Must follow the loop above, which still needs the previous half's values.
    for (int n = 0; n < 64; ++n) state[n] = w[n] * x[n] - w[127 - n] * x[127 - n];
    Dct4(u, coefficients);
}

// One half frame back: 128 samples from the coefficients and the previous half's overlap (state).
void Synthesise(float* state, const float* coefficients, float* out) {
    const float* w = T().window;
    float u[128];
    Dct4(coefficients, u);
    // The fold mixes each half with its own mirror image. Adding the previous transform's tail
    // cancels that mirror, so the 128 samples produced are those of the earlier half.
    for (int n = 0; n < 64; ++n) {
        // Unfolded (u2, -u2 reversed) windowed, plus the previous half's tail (-u1 reversed, -u1).
        out[n] = w[n] * u[64 + n] - w[128 + n] * state[63 - n];
        out[64 + n] = -w[64 + n] * u[127 - n] - w[192 + n] * state[n];
    }
    // Only the first 64 values are needed by the next half; the other 64 were used up above.
    for (int n = 0; n < 64; ++n) state[n] = u[n];
}

// Packs fields lowest bit first and wraps at the buffer's end. A field spans at most two bytes, so
// n must not exceed 8, and size must not be 0.
struct BitCursor {
    uint8_t* buffer;
    uint16_t size;
    uint16_t byte;
    uint8_t bit;
    uint16_t Next(uint16_t p) const { return static_cast<uint16_t>(p + 1 >= size ? 0 : p + 1); }
    void Write(uint32_t v, int n) {
        // Starting a byte overwrites it, so the buffer need not be cleared first. Later fields are
        // ORed in, which requires v to have no bits set above n.
        if (bit == 0) {
            buffer[byte] = static_cast<uint8_t>(v);
        } else {
            buffer[byte] = static_cast<uint8_t>(buffer[byte] | (v << bit));
        }
        int b = bit + n;
        // With bit 6 and n 5, the low 2 bits finish this byte, v >> 2 opens the next one, and bit
        // becomes 3.
        if (b > 8) {
            byte = Next(byte);
            buffer[byte] = static_cast<uint8_t>(v >> (8 - bit));
            b -= 8;
        } else if (b == 8) {
            // A byte filled exactly moves the cursor on without touching the next byte.
            byte = Next(byte);
            b = 0;
        }
        bit = static_cast<uint8_t>(b);
    }
    uint32_t Read(int n) {
        uint32_t v = static_cast<uint32_t>(buffer[byte]) >> bit;
        int b = bit + n;
        if (b > 8) {
            byte = Next(byte);
            v |= static_cast<uint32_t>(buffer[byte]) << (8 - bit);
            b -= 8;
        } else if (b == 8) {
            byte = Next(byte);
            b = 0;
        }
        bit = static_cast<uint8_t>(b);
        // Drops the bits of later fields that came along with the byte.
        return v & ((1u << n) - 1);
    }
    // Passes over bits in pieces of at most 8, the most one Write or Read handles.
    void Pad(int bits, bool write) {
        for (; bits >= 8; bits -= 8) write ? Write(0, 8) : static_cast<void>(Read(8));
        if (bits > 0) write ? Write(0, bits) : static_cast<void>(Read(bits));
    }
};

// Shifts that bring v to 2^30 or more in magnitude (31 for 0).
int NormShift(int64_t v) {
    // Zero would never reach 2^30 by doubling, so it is answered before the loops. For 20000 the
    // answer is 16.
    if (v == 0) return 31;
    int k = 0;
    if (v > 0) {
        while (v < (int64_t{1} << 30)) v <<= 1, ++k;
    } else {
        while (v > -(int64_t{1} << 30)) v <<= 1, ++k;
    }
    return k;
}

// A negative shift goes right and rounds down. The left shift is done unsigned because overflowing
// a signed value is undefined.
int32_t ShiftBy(int32_t v, int shift) {
    return shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << shift) : v >> -shift;
}

// Gives each coefficient (a[i] - offset) / 2^s bits, rounded and held to 0..6. With s 11 and a
// difference of 5000 that is (5000 + 1024) >> 11 = 2. Raising the offset lowers the total, which
// the search in AllocateBits relies on; s must be at least 1.
int CountBits(const int16_t* a, int count, int s, int32_t offset, int* bits) {
    int16_t off = static_cast<int16_t>(offset);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        int32_t d = a[i] - off;
        int c = d < 0 ? 0 : (d + (1 << (s - 1))) >> s;
        if (c > 6) c = 6;
        if (bits) bits[i] = c;
        total += c;
    }
    return total;
}

// Guards gLiveHandles and the links between handles, not the codec state: calls on one handle from
// several threads need the caller's own ordering.
std::mutex& LiveLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
// Head of a doubly linked list, newest handle first.
SpeechHandle* gLiveHandles = nullptr;

// A handle is read only when it is one of the live ones: a destroyed handle's memory is never touched.
bool IsLive(const SpeechHandle* handle) {
    if (!handle) return false;
    std::lock_guard<std::mutex> guard(LiveLock());
    for (SpeechHandle* h = gLiveHandles; h; h = h->nextLive) {
        if (h == handle) return h->magic == kSpeechMagic;
    }
    return false;
}

// The slot is cleared first, so it holds null after any failure past that point.
uint16_t Create(SpeechHandle** slot, uint8_t type) {
    if (!slot) return kSpeechNoRequest;
    *slot = nullptr;
    auto* handle = static_cast<SpeechHandle*>(CodecAlloc(sizeof(SpeechHandle)));
    if (!handle) return kSpeechNoMemory;
    handle->magic = kSpeechMagic;
    handle->type = type;
    handle->state = static_cast<float*>(CodecAlloc(64 * sizeof(float)));
    if (!handle->state) {
        handle->magic = 0;
        CodecFree(handle);
        return kSpeechNoMemory;
    }
    // Zeros stand for silence before the first frame.
    std::memset(handle->state, 0, 64 * sizeof(float));
    // Linked in only when complete, so a walk of the list meets no half-built handle.
    std::lock_guard<std::mutex> guard(LiveLock());
    handle->previousLive = nullptr;
    handle->nextLive = gLiveHandles;
    if (gLiveHandles) gLiveHandles->previousLive = handle;
    gLiveHandles = handle;
    *slot = handle;
    return kSpeechDone;
}

// Clears the slot on success; on an error status the slot and the handle stay as they were.
uint16_t Destroy(SpeechHandle** slot, uint8_t type) {
    if (!slot || !*slot) return kSpeechNoRequest;
    SpeechHandle* handle = *slot;
    if (!IsLive(handle)) return kSpeechBadHandle;
    if (handle->type != type) return kSpeechNotEncoder;
    {
        // Unlinked before the memory is freed, so IsLive cannot walk into it.
        std::lock_guard<std::mutex> guard(LiveLock());
        if (handle->previousLive)
            handle->previousLive->nextLive = handle->nextLive;
        else
            gLiveHandles = handle->nextLive;
        if (handle->nextLive) handle->nextLive->previousLive = handle->previousLive;
    }
    handle->magic = 0;
    handle->type = 0;
    CodecFree(handle->state);
    CodecFree(handle);
    *slot = nullptr;
    return kSpeechDone;
}

// Liveness comes first because reading the type would touch the handle. Both the read and the
// write position are checked for either direction, so an encoder's request needs a valid read
// position too. A bufferSize of 0 fails at the read position.
uint16_t Check(SpeechHandle* handle, SpeechRequest* request, uint8_t type) {
    if (!IsLive(handle)) return kSpeechBadHandle;
    if (handle->type != type) return type == kSpeechEncoderType ? kSpeechNotEncoder : kSpeechNotDecoder;
    if (!request) return kSpeechNoRequest;
    if (!request->buffer) return kSpeechNoBuffer;
    if (!request->samples) return kSpeechNoSamples;
    if (request->readByte >= request->bufferSize) return kSpeechBadReadByte;
    if (request->writeByte >= request->bufferSize) return kSpeechBadWriteByte;
    if (request->readBit > 7) return kSpeechBadReadBit;
    if (request->writeBit > 7) return kSpeechBadWriteBit;
    return kSpeechDone;
}

// Per-coefficient levels of the band levels.
void SpreadLevels(const int32_t* bandLevels, float* levels) {
    for (int k = 0; k < kBands; ++k) {
        for (int i = kBandEdges[k]; i < kBandEdges[k + 1]; ++i) levels[i] = static_cast<float>(bandLevels[k]);
    }
}

}  // namespace

namespace speech {

// Two calls of Analyse make one windowed transform of the 256 samples; the coefficients of the
// first call are dropped.
void TransformBlock(const float* block, float* coefficients) {
    float state[64];
    float scratch[128];
    Analyse(state, block, scratch);  // fold the previous half into the state
    Analyse(state, block + 128, coefficients);
}

// Equals 1024 * log2(energy), or 2048 * log2 of the root mean square amplitude: energy 4 gives
// 2048. Energies below 1 count as 1, giving level 0 and keeping the logarithm finite.
int32_t BandLevel(float energy) {
    if (energy < 1.0f) energy = 1.0f;
    return static_cast<int32_t>(std::floor(1477.3197 * std::log(static_cast<double>(energy)) + 0.5));
}

// Searches for the offset at which CountBits spends the budget, then trims any excess. Encoder and
// decoder must get identical counts, so a change to any rounding, step or limit here changes the
// stream format. The budget must be positive.
int32_t AllocateBits(const float* levels, int count, int budget, int* bits) {
    float largest = 0.0f;
    for (int i = 0; i < count; ++i) largest = levels[i] > largest ? levels[i] : largest;
    // Scales the largest level to between 2^14 and 2^15 so that it fits 16 bits: 20000 gives shift
    // 0, 40000 gives -1.
    int sh = NormShift(static_cast<int32_t>(largest)) - 16;
    int16_t a[128];
    for (int i = 0; i < count; ++i) {
        int16_t v = static_cast<int16_t>(ShiftBy(static_cast<int32_t>(levels[i]), sh));
        // Takes three quarters of the scaled level: 20000 becomes 15000.
        a[i] = static_cast<int16_t>((v * 24576) >> 15);
    }
    // 2^s is 2048 level units under the same scaling, the price of one bit.
    int s = sh + 11;
    int32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += a[i];
    // First guess: without rounding and limits, the offset that spends the budget is (sum - budget
    // * 2^s) / count.
    int32_t d = sum - ShiftBy(budget, s);
    int k = NormShift(d);
    // 4228 / 32768 is about 16 / 124, so these two lines divide d by 124; the constant is tied to
    // kCoded. For 124 levels of 20000, d is 1454496 and the offset 11728.
    int32_t q = ((ShiftBy(d, k) >> 16) * 4228) >> 15;
    int32_t off = 12 - k >= 0 ? ShiftBy(q, 12 - k) : q >> (k - 12);
    int n = CountBits(a, count, s, off, nullptr);
    int evaluations = 1;
    int32_t chosen = off;
    if (n != budget) {
        // Scales the miss up to keep precision, then forms a step of about miss * 2^s / 124. In
        // the same example 248 bits are counted, 50 too many, and the step is 825. The miss is not
        // zero here, so the doubling ends.
        int32_t delta = static_cast<int16_t>(n - budget);
        int e = 0;
        while (delta < 0x4000 && delta >= -0x4000) delta *= 2, ++e;
        int32_t step = (delta * 4228) >> 15;
        step = ShiftBy(step, s - 4 - e);
        int32_t previousOff, previousCount;
        // Repeats the same step until the count crosses or meets the budget, or 20 counts have
        // been made.
        do {
            previousOff = off, previousCount = n;
            off += step;
            n = CountBits(a, count, s, off, nullptr);
            ++evaluations;
        } while ((previousCount - budget) * (n - budget) > 0 && evaluations < 20);
        chosen = off;
        if (n != budget) {
            // Halve the interval between the last offset above the budget and the other one.
            int32_t offA = n > budget ? off : previousOff, countA = n > budget ? n : previousCount;
            int32_t offC = n > budget ? previousOff : off, countC = n > budget ? previousCount : n;
            // Equal levels gain or lose bits together, so the exact budget may be unreachable; the
            // shared limit of 20 counts ends the search.
            while (n != budget && evaluations < 20) {
                int32_t mid = (static_cast<int16_t>(offA) + static_cast<int16_t>(offC)) >> 1;
                n = CountBits(a, count, s, mid, nullptr);
                ++evaluations;
                if (n > budget)
                    offA = mid, countA = n;
                else
                    offC = mid, countC = n;
            }
            int da = countA - budget, dc = countC - budget;
            // Takes the side whose count is nearer the budget; on a tie, offC.
            chosen = (da < 0 ? -da : da) < (dc < 0 ? -dc : dc) ? offA : offC;
        }
    }
    int total = CountBits(a, count, s, chosen, bits);
    // Coefficients are served from the lowest up; the one that crosses the budget keeps what is
    // left and the rest get none. With 124 equal levels at 2 bits each, the first 99 use all 198
    // bits.
    if (total > budget) {
        int running = 0, i = 0;
        for (; i < count && running < budget; ++i) running += bits[i];
        bits[i - 1] -= running - budget;
        for (; i < count; ++i) bits[i] = 0;
        total = budget;
    }
    return budget - total;
}

}  // namespace speech

// The tvx:: prefix reaches the shared function above; a plain Create would find this member
// instead.
uint16_t SpeechEncoder::Create(SpeechHandle** slot) {
    return tvx::Create(slot, kSpeechEncoderType);
}
uint16_t SpeechDecoder::Create(SpeechHandle** slot) {
    return tvx::Create(slot, kSpeechDecoderType);
}
uint16_t SpeechEncoder::Destroy(SpeechHandle** slot) {
    return tvx::Destroy(slot, kSpeechEncoderType);
}
uint16_t SpeechDecoder::Destroy(SpeechHandle** slot) {
    return tvx::Destroy(slot, kSpeechDecoderType);
}

// Positions in the request advance only on success, so a refused call leaves it unchanged.
uint16_t SpeechEncoder::EncodeFrame(SpeechHandle* handle, SpeechRequest* request) {
    uint16_t status = Check(handle, request, kSpeechEncoderType);
    if (status) return status;
    float x[256], c1[128], c2[128];
    for (int i = 0; i < 256; ++i) x[i] = request->samples[i];
    // The order matters: the first call leaves in the state what the second one overlaps with.
    Analyse(handle->state, x, c1);
    Analyse(handle->state, x + 128, c2);
    BitCursor out{request->buffer, request->bufferSize, request->writeByte, request->writeBit};
    int32_t bandLevels[kBands];
    for (int k = 0; k < kBands; ++k) {
        double energy = 0;
        int width = kBandEdges[k + 1] - kBandEdges[k];
        // Energy is averaged over both halves, since one level per band serves the two.
        for (int i = kBandEdges[k]; i < kBandEdges[k + 1]; ++i) energy += c1[i] * c1[i] + c2[i] * c2[i];
        int32_t level = speech::BandLevel(static_cast<float>(energy / (2 * width)));
        if (k == 0) {
            int best = 0;
            for (int j = 1; j < 64; ++j) {
                // Picks the nearest entry; on a tie the lower index stays.
                int64_t dj = level - kFirstLevels[j], db = level - kFirstLevels[best];
                if (dj * dj < db * db) best = j;
            }
            out.Write(static_cast<uint32_t>(best), 6);
            bandLevels[0] = kFirstLevels[best];
        } else {
            // Measured from the previous band's quantised level, the one the decoder will have, so
            // errors do not pile up. Levels 10000 and 11000 code as 10191, then step 809 as 696,
            // giving 10887.
            int32_t step = level - bandLevels[k - 1];
            int best = 0;
            for (int j = 1; j < 32; ++j) {
                int64_t dj = step - kLevelSteps[j], db = step - kLevelSteps[best];
                if (dj * dj < db * db) best = j;
            }
            out.Write(static_cast<uint32_t>(best), 5);
            bandLevels[k] = kLevelSteps[best] + bandLevels[k - 1];
        }
    }
    float levels[kCoded];
    SpreadLevels(bandLevels, levels);
    int bits[kCoded];
    // Uses the quantised levels, not the measured ones, because the decoder has nothing else to
    // repeat this from.
    int spare = speech::AllocateBits(levels, kCoded, kBudget, bits);
    for (int half = 0; half < 2; ++half) {
        const float* c = half ? c2 : c1;
        for (int i = 0; i < kCoded; ++i) {
            int b = bits[i];
            if (b <= 0) continue;
            // Divides by the band amplitude, 2^(level / 2048), to reach the units of kQuantiser.
            float v = c[i] / std::pow(2.0f, levels[i] / 2048.0f);
            const float* table = kQuantiser + (1 << b) - 1;
            // The nearest reconstruction value; on equal distance the lower one.
            int lo = 0, hi = (1 << b) - 1;
            // Narrows to two neighbouring entries of the ascending table. For 2 bits and v 1.0
            // they are 0.375361 and 1.47179, and the second is nearer, so index 3 is written.
            // Values beyond the table take its end entry.
            while (hi - lo > 1) {
                int mid = (lo + hi) / 2;
                if (table[mid] <= v)
                    lo = mid;
                else
                    hi = mid;
            }
            int index = (v - table[lo] <= table[hi] - v) ? lo : hi;
            if (v < table[0]) index = 0;
            out.Write(static_cast<uint32_t>(index), b);
        }
        // Padding makes the second half start at bit 116 + 198 = 314 whatever the first half used.
        if (half == 0) out.Pad(spare, true);
    }
    request->writeByte = out.byte;
    request->writeBit = out.bit;
    return kSpeechDone;
}

uint16_t SpeechDecoder::DecodeFrame(SpeechHandle* handle, SpeechRequest* request) {
    uint16_t status = Check(handle, request, kSpeechDecoderType);
    if (status) return status;
    BitCursor in{request->buffer, request->bufferSize, request->readByte, request->readBit};
    int32_t bandLevels[kBands];
    // Six bits cannot exceed 63 nor five bits 31, so any input indexes inside the level tables.
    bandLevels[0] = kFirstLevels[in.Read(6)];
    for (int k = 1; k < kBands; ++k) bandLevels[k] = kLevelSteps[in.Read(5)] + bandLevels[k - 1];
    float levels[kCoded];
    SpreadLevels(bandLevels, levels);
    int bits[kCoded];
    // Must come after all levels are read and before any coefficient, as it gives the width of
    // each index.
    int spare = speech::AllocateBits(levels, kCoded, kBudget, bits);
    float out[256];
    for (int half = 0; half < 2; ++half) {
        float c[128];
        for (int i = 0; i < kCoded; ++i) {
            float amplitude = std::pow(2.0f, levels[i] / 2048.0f);
            int b = bits[i];
            if (b > 0) {
                c[i] = kQuantiser[(1 << b) - 1 + static_cast<int>(in.Read(b))] * amplitude;
            } else {
                // Lines without bits get noise at the band's level, its sign from the clock.
                int32_t r = HashNoiseInteger(static_cast<int32_t>(MillisecondClock() & 0x7FFFFFFF));
                // The magnitude is the band amplitude at half its power. As the sign follows the
                // clock, decoding the same frame twice can give different samples.
                c[i] = amplitude * (r <= 16384 ? -0.7071f : 0.7071f);
            }
        }
        // The top four coefficients are not in the stream, but the transform reads all 128.
        for (int i = kCoded; i < 128; ++i) c[i] = 0;
        // Skips the padding that EncodeFrame wrote between the halves.
        if (half == 0) in.Pad(spare, false);
        Synthesise(handle->state, c, out + 128 * half);
    }
    for (int i = 0; i < 256; ++i) {
        // The range is tested before the cast, because converting an out-of-range float to int16_t
        // is undefined. Fractions are cut off, not rounded.
        float v = out[i];
        // A hostile stream can drive the synthesis to NaN: it plays as silence.
        request->samples[i] = v != v          ? int16_t{0}
                              : v > 32767.0f    ? int16_t{32767}
                              : v < -32768.0f ? int16_t{-32768}
                                              : static_cast<int16_t>(v);
    }
    request->sampleCount = kSpeechFrameSamples;
    // Stored for the next call, so frames can be read one after another from a wrapping buffer.
    request->readByte = in.byte;
    request->readBit = in.bit;
    return kSpeechDone;
}

}  // namespace tvx
