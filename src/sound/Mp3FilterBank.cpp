#include "sound/Mp3FilterBank.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "sound/Mp3Tables.h"

namespace tvx {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Four floats handled as one value; each lane computes exactly what the scalar expression would.
typedef float Vec4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Vec4 Load4(const float* p) {
    Vec4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void Store4(float* p, Vec4 v) {
    std::memcpy(p, &v, sizeof(v));
}

struct FilterTables {
    // Plain inverse transforms: the 36- and 12-point cosines and the four windows.
    float imdct36[36][18];  // cos(pi / 72 (2i + 19)(2k + 1))
    float imdct12[12][6];   // cos(pi / 24 (2i + 7)(2k + 1))
    float window[4][36];
    float windowShort[12];
    // Fast inverse transforms. The unfolding of the DCT-IV's 18 values into 36 samples negates three
    // quarters of them: the signs are taken into the windows, which are spread over the four lanes (for
    // a mixed block's lowest four subbands, lanes 0 and 1 take the normal window).
    float laneWindow[4][36][4];
    float mixedLaneWindow[4][36][4];
    float laneWindowShort[12][4];
    float preScale[18];   // 1 / (2 cos(pi / 72 (2k + 1))): DCT-IV from DCT-II
    float splitScale[9];  // 1 / (2 cos(pi / 36 (2i + 1))): the odd half of DCT-II of 18
    float dct6[6][6];     // cos(pi / 24 (2m + 1)(2k + 1)): DCT-IV of 6
    // Synthesis.
    alignas(16) float synthesisWindow[512];
    float dctFactors[5][16];  // 1 / (2 cos((2i + 1) pi / 2n)) for n = 32, 16, 8, 4, 2

    FilterTables() {
        for (int i = 0; i < 36; ++i) {
            for (int k = 0; k < 18; ++k)
                imdct36[i][k] = static_cast<float>(std::cos(kPi / 72.0 * (2 * i + 19) * (2 * k + 1)));
        }
        for (int i = 0; i < 12; ++i) {
            for (int k = 0; k < 6; ++k)
                imdct12[i][k] = static_cast<float>(std::cos(kPi / 24.0 * (2 * i + 7) * (2 * k + 1)));
            windowShort[i] = static_cast<float>(std::sin(kPi / 12.0 * (i + 0.5)));
        }
        for (int i = 0; i < 36; ++i) {
            double normal = std::sin(kPi / 36.0 * (i + 0.5));
            window[0][i] = static_cast<float>(normal);
            window[1][i] = static_cast<float>(i < 18   ? normal
                                              : i < 24 ? 1.0
                                              : i < 30 ? std::sin(kPi / 12.0 * (i - 18 + 0.5))
                                                       : 0.0);
            window[3][i] = static_cast<float>(i < 6    ? 0.0
                                              : i < 12 ? std::sin(kPi / 12.0 * (i - 6 + 0.5))
                                              : i < 18 ? 1.0
                                                       : normal);
            window[2][i] = 0;
        }
        for (int type = 0; type < 4; ++type) {
            for (int i = 0; i < 36; ++i) {
                float w = i < 9 ? window[type][i] : -window[type][i];
                for (int l = 0; l < 4; ++l) {
                    laneWindow[type][i][l] = w;
                    mixedLaneWindow[type][i][l] = l < 2 ? (i < 9 ? window[0][i] : -window[0][i]) : w;
                }
            }
        }
        for (int i = 0; i < 12; ++i) {
            float w = i < 3 ? windowShort[i] : -windowShort[i];
            for (int l = 0; l < 4; ++l) laneWindowShort[i][l] = w;
        }
        for (int k = 0; k < 18; ++k)
            preScale[k] = static_cast<float>(1.0 / (2.0 * std::cos(kPi / 72.0 * (2 * k + 1))));
        for (int i = 0; i < 9; ++i)
            splitScale[i] = static_cast<float>(1.0 / (2.0 * std::cos(kPi / 36.0 * (2 * i + 1))));
        for (int m = 0; m < 6; ++m) {
            for (int k = 0; k < 6; ++k)
                dct6[m][k] = static_cast<float>(std::cos(kPi / 24.0 * (2 * m + 1) * (2 * k + 1)));
        }
        for (int i = 0; i < 257; ++i) {
            int32_t v = kMp3SynthesisWindow[i];
            synthesisWindow[i] = static_cast<float>(v / 65536.0);
            if (i != 0) synthesisWindow[512 - i] = static_cast<float>(((i & 63) ? -v : v) / 65536.0);
        }
        for (int level = 0, n = 32; n >= 2; ++level, n >>= 1) {
            for (int i = 0; i < n / 2; ++i) {
                dctFactors[level][i] =
                    static_cast<float>(1.0 / (2.0 * std::cos((2 * i + 1) * kPi / (2.0 * n))));
            }
        }
    }
};

const FilterTables& Bank() {
    static const FilterTables* tables = new FilterTables();
    return *tables;
}

// ---- inverse transforms ----

// One time sample of 32 subbands: add the overlap, keep the new overlap, negate the odd subbands of odd
// samples, four subbands at a time.
inline void OverlapRow(const Vec4* z, float* overlap, float* output, int i, int sb0) {
    static const Int4 kOddLanes = {0, INT32_MIN, 0, INT32_MIN};
    float* o = overlap + i * 32 + sb0;
    Vec4 v = z[i] + Load4(o);
    if (i & 1) v = Vec4(Int4(v) ^ kOddLanes);
    Store4(output + i * 32 + sb0, v);
    Store4(o, z[18 + i]);
}

// X[k] = sum y[n] cos(pi (2n + 1) k / 18), n and k from 0 to 8. The even outputs take the sums of
// mirrored inputs, the odd ones their differences; cos 60 and cos 90 leave few products.
template <class T>
inline void Dct9(const T* y, T* x) {
    const float c10 = 0.98480775301220806f, c20 = 0.93969262078590838f, c30 = 0.86602540378443865f;
    const float c40 = 0.76604444311897804f, c50 = 0.64278760968653933f, c70 = 0.34202014332566873f;
    const float c80 = 0.17364817766693035f;
    T s0 = y[0] + y[8], s1 = y[1] + y[7], s2 = y[2] + y[6], s3 = y[3] + y[5];
    T d0 = y[0] - y[8], d1 = y[1] - y[7], d2 = y[2] - y[6], d3 = y[3] - y[5];
    T y4 = y[4];
    T e = s1 * 0.5f - y4;
    x[0] = s0 + s1 + s2 + s3 + y4;
    x[2] = s0 * c20 - s2 * c80 - s3 * c40 + e;
    x[4] = s0 * c40 - s2 * c20 + s3 * c80 - e;
    x[6] = (s0 + s2 + s3) * 0.5f - s1 - y4;
    x[8] = s0 * c80 + s2 * c40 - s3 * c20 - e;
    T m1 = d1 * c30;
    x[1] = d0 * c10 + m1 + d2 * c50 + d3 * c70;
    x[3] = (d0 - d2 - d3) * c30;
    x[5] = d0 * c50 - m1 - d2 * c70 + d3 * c10;
    x[7] = d0 * c70 - m1 + d2 * c10 - d3 * c50;
}

// c[m] = sum x[k] cos(pi / 72 (2m + 1)(2k + 1)): the DCT-IV of 18 is the DCT-II of the inputs scaled by
// 1 / (2 cos(pi / 72 (2k + 1))) with neighbouring outputs summed; that DCT-II splits into two of 9.
template <class T>
inline void Dct4Of18(const T* x, T* c) {
    const FilterTables& t = Bank();
    T a[9], b[9], ea[9], eb[9];
    for (int i = 0; i < 9; ++i) {
        T p = x[i] * t.preScale[i], q = x[17 - i] * t.preScale[17 - i];
        a[i] = p + q;
        b[i] = (p - q) * t.splitScale[i];
    }
    Dct9(a, ea);
    Dct9(b, eb);
    // DCT-II: C[2j] = ea[j], C[2j + 1] = eb[j] + eb[j + 1], C[17] = eb[8]; then c[m] = C[m] + C[m + 1].
    for (int j = 0; j < 8; ++j) {
        T odd = eb[j] + eb[j + 1];
        c[2 * j] = ea[j] + odd;
        c[2 * j + 1] = odd + ea[j + 1];
    }
    c[16] = ea[8] + eb[8];
    c[17] = eb[8];
}

// The 36 windowed samples of four long-block subbands (window rows of four lanes, signs included).
inline void LongLanes(const Vec4* x, const float (*window)[4], Vec4* z) {
    Vec4 c[18];
    Dct4Of18(x, c);
    for (int i = 0; i < 9; ++i) z[i] = c[i + 9] * Load4(window[i]);
    for (int i = 9; i < 27; ++i) z[i] = c[26 - i] * Load4(window[i]);
    for (int i = 27; i < 36; ++i) z[i] = c[i - 27] * Load4(window[i]);
}

// The same for short blocks: each window's 6 lines through a DCT-IV of 6, unfolded to 12 samples, placed
// 6 apart from sample 6 on.
inline void ShortLanes(const Vec4* x, Vec4* z) {
    const FilterTables& t = Bank();
    for (int i = 0; i < 36; ++i) z[i] = Vec4{};
    for (int w = 0; w < 3; ++w) {
        const Vec4* in = x + 6 * w;
        Vec4 c[6];
        for (int m = 0; m < 6; ++m) {
            Vec4 sum = in[0] * t.dct6[m][0];
            for (int k = 1; k < 6; ++k) sum += in[k] * t.dct6[m][k];
            c[m] = sum;
        }
        Vec4* out = z + 6 + 6 * w;
        for (int i = 0; i < 3; ++i) out[i] += c[i + 3] * Load4(t.laneWindowShort[i]);
        for (int i = 3; i < 9; ++i) out[i] += c[8 - i] * Load4(t.laneWindowShort[i]);
        for (int i = 9; i < 12; ++i) out[i] += c[i - 9] * Load4(t.laneWindowShort[i]);
    }
}

// Lane l of x[k] = line k of subband l: the four rows of 18 turned by 4 x 4 blocks.
inline void GatherLanes(const float* lines, Vec4* x) {
    for (int k = 0; k < 16; k += 4) {
        __m128 r0 = _mm_loadu_ps(lines + k), r1 = _mm_loadu_ps(lines + 18 + k);
        __m128 r2 = _mm_loadu_ps(lines + 36 + k), r3 = _mm_loadu_ps(lines + 54 + k);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        x[k] = Vec4(r0), x[k + 1] = Vec4(r1), x[k + 2] = Vec4(r2), x[k + 3] = Vec4(r3);
    }
    auto pair = [lines](int row) {
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lines + 18 * row + 16)));
    };
    __m128 low = _mm_movelh_ps(pair(0), pair(1)), high = _mm_movelh_ps(pair(2), pair(3));
    x[16] = Vec4(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    x[17] = Vec4(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

void Mp3InverseTransformPlain(const float* lines, int blockType, bool mixed, int subbands, float* overlap,
                              float* output) {
    const FilterTables& t = Bank();
    for (int sb = 0; sb < 32; ++sb) {
        float z[36] = {};
        int type = mixed && sb < 2 ? 0 : blockType;
        const float* x = lines + sb * 18;
        if (sb >= subbands) {
            // nothing but the overlap
        } else if (type == 2) {
            for (int w = 0; w < 3; ++w) {
                for (int i = 0; i < 12; ++i) {
                    float sum = 0;
                    for (int k = 0; k < 6; ++k) sum += x[w * 6 + k] * t.imdct12[i][k];
                    z[6 + 6 * w + i] += sum * t.windowShort[i];
                }
            }
        } else {
            for (int i = 0; i < 36; ++i) {
                float sum = 0;
                for (int k = 0; k < 18; ++k) sum += x[k] * t.imdct36[i][k];
                z[i] = sum * t.window[type][i];
            }
        }
        for (int i = 0; i < 18; ++i) {
            float* o = overlap + i * 32 + sb;
            float v = z[i] + *o;
            *o = z[18 + i];
            output[i * 32 + sb] = (sb & 1) && (i & 1) ? -v : v;
        }
    }
}

void Mp3InverseTransformFast(const float* lines, int blockType, bool mixed, int subbands, float* overlap,
                             float* output) {
    const FilterTables& t = Bank();
    for (int sb0 = 0; sb0 < 32; sb0 += 4) {
        Vec4 z[36];
        if (sb0 >= subbands) {
            for (Vec4& v : z) v = Vec4{};
        } else {
            // Subbands past `subbands` in this group hold zeros and come out as zeros.
            Vec4 x[18];
            GatherLanes(lines + sb0 * 18, x);
            bool mixedGroup = mixed && sb0 == 0;
            if (blockType != 2) {
                LongLanes(x, mixedGroup ? t.mixedLaneWindow[blockType] : t.laneWindow[blockType], z);
            } else if (!mixedGroup) {
                ShortLanes(x, z);
            } else {
                // Lanes 0 and 1 are long blocks, lanes 2 and 3 short ones.
                Vec4 longZ[36];
                LongLanes(x, t.laneWindow[0], longZ);
                ShortLanes(x, z);
                for (int i = 0; i < 36; ++i) z[i] = Vec4{longZ[i][0], longZ[i][1], z[i][2], z[i][3]};
            }
        }
        for (int i = 0; i < 18; ++i) OverlapRow(z, overlap, output, i, sb0);
    }
}

// ---- polyphase synthesis ----

namespace {

// In-place DCT-II of N values (N a power of two up to 32), unscaled: X[k] = sum x[i] cos(pi (2i + 1) k / 2N);
// split into the even and odd halves at every level, unrolled by the compiler.
// T is a float, or a Vec4 carrying four independent transforms, one per lane.
template <int N, int Level, class T>
inline void Dct(T* x, const float (*factors)[16]) {
    if constexpr (N == 1) {
        (void)x;
        (void)factors;
    } else {
        constexpr int kHalf = N / 2;
        T a[kHalf], b[kHalf];
        const float* f = factors[Level];
        for (int i = 0; i < kHalf; ++i) {
            a[i] = x[i] + x[N - 1 - i];
            b[i] = (x[i] - x[N - 1 - i]) * f[i];
        }
        Dct<kHalf, Level + 1, T>(a, factors);
        Dct<kHalf, Level + 1, T>(b, factors);
        for (int m = 0; m < kHalf - 1; ++m) {
            x[2 * m] = a[m];
            x[2 * m + 1] = b[m] + b[m + 1];
        }
        x[N - 2] = a[kHalf - 1];
        x[N - 1] = b[kHalf - 1];
    }
}

// The 64 matrixed values of one slot follow from the 32 of its cosine transform by symmetry; they go in
// at the ring's new offset.
inline void PushSlot(const float* x, float* ring, int* offset) {
    int off = *offset = (*offset - 64) & 1023;
    float* vv = ring + off;
    for (int i = 0; i < 16; ++i) vv[i] = x[i + 16];
    vv[16] = 0;
    for (int i = 17; i < 48; ++i) vv[i] = -x[48 - i];
    for (int i = 48; i < 64; ++i) vv[i] = -x[i - 48];
}

// One slot's 32 samples from the ring: eight pairs of 32-value runs weighted by the window, scaled,
// clamped, rounded to nearest (ties to even) and stored at the stride. Plain form.
void WindowSlotPlain(const float* v, int off, int16_t* pcm, int stride) {
    const float* d = Bank().synthesisWindow;
    for (int j = 0; j < 32; ++j) {
        float acc = 0;
        for (int i = 0; i < 8; ++i) {
            const float* v1 = v + ((off + 128 * i) & 1023);
            const float* v2 = v + ((off + 128 * i + 96) & 1023);
            acc += v1[j] * d[64 * i + j] + v2[j] * d[64 * i + 32 + j];
        }
        float y = std::fmin(std::fmax(acc * 32768.0f, -32768.0f), 32767.0f);
        pcm[j * stride] = static_cast<int16_t>(std::nearbyint(y));
    }
}

// The same from a slot's 32 transformed values in a row of 36 whose last four are -0 (negated, they give
// the plain form's +0): four values per vector, reversed by a shuffle and negated by the sign bit.
inline void PushSlotVector(const float* x, float* ring, int* offset) {
    int off = *offset = (*offset - 64) & 1023;
    float* vv = ring + off;
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int q = 0; q < 4; ++q) {
        _mm_store_ps(vv + 4 * q, _mm_load_ps(x + 16 + 4 * q));
        _mm_store_ps(vv + 48 + 4 * q, _mm_xor_ps(_mm_load_ps(x + 4 * q), sign));
    }
    // vv[16 + j] = -x[32 - j] for j = 0..31, with x[32] the row's -0.
    for (int q = 0; q < 8; ++q) {
        __m128 r = _mm_loadu_ps(x + 29 - 4 * q);
        _mm_store_ps(vv + 16 + 4 * q, _mm_xor_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3)), sign));
    }
}

// The window of WindowSlotPlain, four samples per vector. off is a multiple of 64 and the ring and the
// window are 16-byte aligned, so each run of 32 values lies unwrapped and aligned.
void WindowSlotVector(const float* v, int off, int16_t* pcm, int stride) {
    const float* d = Bank().synthesisWindow;
    __m128 acc[8];
    for (__m128& a : acc) a = _mm_setzero_ps();
    for (int i = 0; i < 8; ++i) {
        const float* v1 = v + ((off + 128 * i) & 1023);
        const float* v2 = v + ((off + 128 * i + 96) & 1023);
        const float* d1 = d + 64 * i;
        const float* d2 = d1 + 32;
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            __m128 p1 = _mm_mul_ps(_mm_load_ps(v1 + 4 * b), _mm_load_ps(d1 + 4 * b));
            __m128 p2 = _mm_mul_ps(_mm_load_ps(v2 + 4 * b), _mm_load_ps(d2 + 4 * b));
            acc[b] = _mm_add_ps(acc[b], _mm_add_ps(p1, p2));
        }
    }
    alignas(16) int16_t rounded[32];
    const __m128 scale = _mm_set1_ps(32768.0f), hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
    for (int b = 0; b < 8; b += 2) {
        __m128 a0 = _mm_min_ps(_mm_max_ps(_mm_mul_ps(acc[b], scale), lo), hi);
        __m128 a1 = _mm_min_ps(_mm_max_ps(_mm_mul_ps(acc[b + 1], scale), lo), hi);
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a0), _mm_cvtps_epi32(a1));
        if (stride == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + 4 * b), packed);
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(rounded + 4 * b), packed);
        }
    }
    if (stride != 1) {
        for (int j = 0; j < 32; ++j) pcm[j * stride] = rounded[j];
    }
}

}  // namespace

void Mp3SynthesisePlain(const float* slots, float* ring, int* offset, int16_t* output, int stride) {
    for (int slot = 0; slot < 18; ++slot) {
        float x[32];
        std::memcpy(x, slots + slot * 32, sizeof(x));
        Dct<32, 0>(x, Bank().dctFactors);
        PushSlot(x, ring, offset);
        WindowSlotPlain(ring, *offset, output + slot * 32 * stride, stride);
    }
}

void Mp3SynthesiseVector(const float* slots, float* ring, int* offset, int16_t* output, int stride) {
    // The transforms of four slots at once, one slot per lane: each lane does the plain form's operations
    // in the same order, so the values are the same. Slots 16 and 17 share a vector with two idle lanes.
    alignas(16) float padded[20 * 32];
    std::memcpy(padded, slots, sizeof(float) * 18 * 32);
    std::memset(padded + 18 * 32, 0, sizeof(float) * 2 * 32);
    alignas(16) float transformed[20][36];
    for (int first = 0; first < 18; first += 4) {
        Vec4 x[32];
        // 4 x 4 blocks turned so that lane l holds slot first + l.
        for (int i = 0; i < 32; i += 4) {
            __m128 r0 = _mm_load_ps(padded + (first + 0) * 32 + i), r1 = _mm_load_ps(padded + (first + 1) * 32 + i);
            __m128 r2 = _mm_load_ps(padded + (first + 2) * 32 + i), r3 = _mm_load_ps(padded + (first + 3) * 32 + i);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            x[i] = Vec4(r0), x[i + 1] = Vec4(r1), x[i + 2] = Vec4(r2), x[i + 3] = Vec4(r3);
        }
        Dct<32, 0>(x, Bank().dctFactors);
        for (int i = 0; i < 32; i += 4) {
            __m128 r0 = __m128(x[i]), r1 = __m128(x[i + 1]), r2 = __m128(x[i + 2]), r3 = __m128(x[i + 3]);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_store_ps(transformed[first + 0] + i, r0), _mm_store_ps(transformed[first + 1] + i, r1);
            _mm_store_ps(transformed[first + 2] + i, r2), _mm_store_ps(transformed[first + 3] + i, r3);
        }
    }
    for (int slot = 0; slot < 18; ++slot) {
        _mm_store_ps(transformed[slot] + 32, _mm_set1_ps(-0.0f));
        PushSlotVector(transformed[slot], ring, offset);
        WindowSlotVector(ring, *offset, output + slot * 32 * stride, stride);
    }
}

}  // namespace tvx
