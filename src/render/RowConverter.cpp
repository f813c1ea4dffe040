/*
 * Converts rows of pixels between surface formats: plain copies, dithered packing to 16 bits,
 * widening from 16 bits, and blending of Argb32 sources. GetRowConverter installs the process-wide
 * table on first use and returns the routine for a destination and source pair, or null where
 * there is none. A routine takes its pointers, pixel count and dither position from a
 * RowConverterJob. The vector forms work on blocks of four and hand the rest of the row to the
 * plain form, so a change to one needs the same change in the other, or the last pixels of a row
 * would differ.
 */
#include "render/RowConverter.h"

#include <cstring>

#include "render/RasterTables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tvx {

namespace {

// Going through memcpy allows pixels at any address. The word has the processor's byte order, and
// the channel positions used below need the lowest byte first.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline void Store16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Channels as bytes of a 32-bit word: blue lowest, then green, red, alpha.
inline uint32_t ChannelOf(uint32_t pixel, int k) { return (pixel >> (8 * k)) & 0xff; }

// The shifted values still carry the higher fields, so this relies on WidenFiveBits using the low
// five bits alone. The result is marked opaque, as 16-bit pixels have no alpha here.
inline uint32_t Widen555(uint32_t v) {
    return 0xFF000000u | WidenFiveBits(v >> 10) << 16 | WidenFiveBits(v >> 5) << 8 | WidenFiveBits(v);
}
inline uint32_t Widen565(uint32_t v) {
    return 0xFF000000u | WidenFiveBits(v >> 11) << 16 | WidenSixBits((v >> 5) & 63) << 8 | WidenFiveBits(v);
}

// c = source + destination x (256 - a) >> 8 per channel. Premultiplied sources stay within
// 0..255; anything else is held at 255 instead of carrying into the next channel.
inline uint32_t BlendChannel(uint32_t s, uint32_t d, uint32_t a) {
    // With s = 128, d = 200 and a = 128 this gives 128 + (200 x 128 >> 8) = 228.
    const uint32_t c = s + ((d * (256 - a)) >> 8);
    return c > 255 ? 255 : c;
}
// The same on all four channels, two per word: each 16-bit lane holds at most 510 before it is
// limited to 255, so no lane carries into the next.
inline uint32_t Blend32(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 24;
    // The formula would give the same: the inverse is 1, and d x 1 >> 8 is 0 for every channel.
    if (a == 255) return s;
    const uint32_t inverse = 256 - a;
    // Blue and red share this word, green and alpha the next. A product is at most 255 x 256 =
    // 65280, so it stays inside its 16-bit lane; the mask then removes the bits shifted down from
    // the upper lane.
    uint32_t low = (s & 0x00ff00ff) + ((((d & 0x00ff00ff) * inverse) >> 8) & 0x00ff00ff);
    uint32_t high = ((s >> 8) & 0x00ff00ff) + (((((d >> 8) & 0x00ff00ff) * inverse) >> 8) & 0x00ff00ff);
    // Bit 8 of a lane is set just when the sum passed 255. Multiplying it by 0xff fills the low
    // byte: a lane of 300 (0x12C) becomes 255.
    low = (low | ((low >> 8) & 0x00010001) * 0xff) & 0x00ff00ff;
    high = (high | ((high >> 8) & 0x00010001) * 0xff) & 0x00ff00ff;
    return low | high << 8;
}

inline uint32_t Pack555Dithered(uint32_t pixel, uint32_t d) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        uint32_t v = (ChannelOf(pixel, k) + d) >> 3;
        // Without the limit a channel of 255 with a dither of 1 would give 256 >> 3 = 32 and spill
        // into the next field.
        out |= (v > 31 ? 31 : v) << (5 * k);
    }
    return out;
}
// Green has one more bit, so it takes half the dither.
inline uint32_t Pack565Dithered(uint32_t pixel, uint32_t d) {
    uint32_t b = (ChannelOf(pixel, 0) + d) >> 3, g = (ChannelOf(pixel, 1) + d / 2) >> 2,
             r = (ChannelOf(pixel, 2) + d) >> 3;
    if (b > 31) b = 31;
    if (g > 63) g = 63;
    if (r > 31) r = 31;
    return r << 11 | g << 5 | b;
}

void CopyRow16(const RowConverterJob& job) {
    // The count must not be negative, as the cast would turn it into an enormous length.
    const size_t bytes = size_t(job.count) * 2;
    if (bytes == 0) return;
    // CopyBytesFast copies front to back, so fastCopy does not suit a destination that starts
    // inside the source; memmove handles any overlap.
    if (job.fastCopy) CopyBytesFast(job.destination, job.source, bytes);
    else std::memmove(job.destination, job.source, bytes);
}

template <uint32_t (*Pack)(uint32_t, uint32_t)>
void PackDithered(const RowConverterJob& job) {
    // The dither is tied to the job's row and column rather than to the start of the run, so
    // adjoining runs continue one pattern: a run at column 6 starts with entry 2.
    const uint8_t* dither = kOrderedDither4x4[job.row & 3];
    for (int32_t i = 0; i < job.count; ++i) {
        Store16(job.destination + 2 * i, Pack(Load32(job.source + 4 * i), dither[(job.column + i) & 3]));
    }
}

template <uint32_t (*Pack)(uint32_t, uint32_t), uint32_t (*Widen)(uint32_t)>
void BlendPackDithered(const RowConverterJob& job) {
    const uint8_t* dither = kOrderedDither4x4[job.row & 3];
    for (int32_t i = 0; i < job.count; ++i) {
        const uint32_t s = Load32(job.source + 4 * i);
        // A transparent pixel has to be skipped, not blended: widening the destination and
        // dithering it again could change its value although nothing was drawn.
        if ((s >> 24) == 0) continue;
        uint8_t* d = job.destination + 2 * i;
        Store16(d, Pack(Blend32(s, Widen(Load16(d))), dither[(job.column + i) & 3]));
    }
}

void CopyBgr(const RowConverterJob& job) {
    // The three low bytes are blue, green and red, already in destination order; the fourth is
    // left out.
    for (int32_t i = 0; i < job.count; ++i) std::memcpy(job.destination + 3 * i, job.source + 4 * i, 3);
}

void BlendInto24(const RowConverterJob& job) {
    for (int32_t i = 0; i < job.count; ++i) {
        const uint32_t s = Load32(job.source + 4 * i);
        const uint32_t a = s >> 24;
        if (a == 0) continue;
        uint8_t* d = job.destination + 3 * i;
        // Works byte by byte, since a 32-bit access to a three-byte pixel would touch its
        // neighbour and, at the end of the row, memory beyond it.
        for (int k = 0; k < 3; ++k) d[k] = uint8_t(BlendChannel(ChannelOf(s, k), d[k], a));
    }
}

template <uint32_t (*Widen)(uint32_t)>
void Widen16(const RowConverterJob& job) {
    for (int32_t i = 0; i < job.count; ++i) Store32(job.destination + 4 * i, Widen(Load16(job.source + 2 * i)));
}

// The fourth byte of an Rgb32 source is not taken as alpha; it is forced to 255 so the copied
// pixels are opaque in the destination.
void CopyOpaque32(const RowConverterJob& job) {
    for (int32_t i = 0; i < job.count; ++i)
        Store32(job.destination + 4 * i, Load32(job.source + 4 * i) | 0xFF000000u);
}

void BlendInto32(const RowConverterJob& job) {
    for (int32_t i = 0; i < job.count; ++i) {
        const uint32_t s = Load32(job.source + 4 * i);
        if ((s >> 24) == 0) continue;
        // Alpha goes through the same formula as the colours, so an opaque destination stays
        // opaque: a source alpha of 64 over 255 gives 64 + (255 x 192 >> 8) = 64 + 191 = 255.
        Store32(job.destination + 4 * i, Blend32(s, Load32(job.destination + 4 * i)));
    }
}

#if defined(__SSE2__)

// Four pixels at once: source + destination x (256 - a) >> 8 with saturation, and the
// destination kept where the source alpha is 0.
inline __m128i BlendFour(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_srli_epi32(s, 24);
    const __m128i inverse = _mm_sub_epi32(_mm_set1_epi32(256), alpha);
    // Puts the factor into both 16-bit halves of each pixel; the unpacking below doubles it again,
    // so all four channel lanes of a pixel have it.
    const __m128i inverse16 = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
    // The low 16 bits of the product are enough, because 255 x 256 = 65280 still fits. The shift
    // that follows must be the logical one, or products from 32768 up would turn negative.
    const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(inverse16, inverse16));
    const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(inverse16, inverse16));
    const __m128i scaled = _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
    const __m128i blended = _mm_adds_epu8(s, scaled);
    // Where alpha is 0 the sum would still add any colour left in the source, so the destination
    // is selected instead, as the plain form does by skipping.
    const __m128i keep = _mm_cmpeq_epi32(alpha, zero);
    return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended));
}

void BlendInto32Vector(const RowConverterJob& job) {
    int32_t i = 0;
    for (; i + 4 <= job.count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(job.source + 4 * i));
        __m128i* out = reinterpret_cast<__m128i*>(job.destination + 4 * i);
        _mm_storeu_si128(out, BlendFour(s, _mm_loadu_si128(out)));
    }
    // Zero to three pixels remain. The column need not move here because BlendInto32 does not
    // dither.
    RowConverterJob rest = job;
    rest.destination += 4 * i;
    rest.source += 4 * i;
    rest.count -= i;
    BlendInto32(rest);
}

// Dither bytes of one pixel: blue and red take d, green d or (565) d / 2.
template <bool kHalfGreen>
inline uint32_t DitherBytes(uint32_t d) {
    // The alpha byte gets no dither. With d = 7 and halved green the word is 0x00070307.
    return d | (kHalfGreen ? d / 2 : d) << 8 | d << 16;
}

// A 5-bit field widened as kFiveBitExpansion does: 8v + 7, 0 for 0, 12 and 28 one step lower.
inline __m128i WidenFiveBitLanes(__m128i v) {
    // For v = 12 this is 103, lowered to 95; v = 31 gives 255. Zero is cleared at the end so that
    // black stays black instead of becoming 7.
    const __m128i widened = _mm_or_si128(_mm_slli_epi32(v, 3), _mm_set1_epi32(7));
    const __m128i lowered = _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(12)), _mm_cmpeq_epi32(v, _mm_set1_epi32(28)));
    return _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()),
                            _mm_sub_epi32(widened, _mm_and_si128(lowered, _mm_set1_epi32(8))));
}

template <bool kSixBitGreen>
void BlendPackDitheredVector(const RowConverterJob& job) {
    const uint8_t* dither = kOrderedDither4x4[job.row & 3];
    // Blocks of four start at columns of the same phase, so one dither vector serves the row.
    const __m128i dithers = _mm_setr_epi32(int(DitherBytes<kSixBitGreen>(dither[(job.column + 0) & 3])),
                                           int(DitherBytes<kSixBitGreen>(dither[(job.column + 1) & 3])),
                                           int(DitherBytes<kSixBitGreen>(dither[(job.column + 2) & 3])),
                                           int(DitherBytes<kSixBitGreen>(dither[(job.column + 3) & 3])));
    const __m128i fiveBits = _mm_set1_epi32(0x1f);
    // SSE2 packs 32-bit lanes to 16 bits with signed saturation only, so a value such as 0xF800
    // would be cut to 0x7FFF. Less 0x8000 it is 30720, which fits.
    const __m128i bias = _mm_set1_epi32(0x8000);
    int32_t i = 0;
    for (; i + 4 <= job.count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(job.source + 4 * i));
        uint8_t* d = job.destination + 2 * i;
        // Loads exactly eight bytes, four pixels, and extends them with zeros to 32-bit lanes, so
        // that the fields can be shifted out without a sign.
        const __m128i v = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), _mm_setzero_si128());
        __m128i widened = _mm_or_si128(WidenFiveBitLanes(_mm_and_si128(v, fiveBits)), _mm_set1_epi32(int(0xFF000000u)));
        if (kSixBitGreen) {
            const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(0x3f));
            const __m128i g8 = _mm_andnot_si128(_mm_cmpeq_epi32(g, _mm_setzero_si128()),
                                                _mm_or_si128(_mm_slli_epi32(g, 2), _mm_set1_epi32(3)));
            widened = _mm_or_si128(widened, _mm_slli_epi32(g8, 8));
            // Red needs no mask, since nothing lies above bit 15 in the zero-extended lane.
            widened = _mm_or_si128(widened, _mm_slli_epi32(WidenFiveBitLanes(_mm_srli_epi32(v, 11)), 16));
        } else {
            widened = _mm_or_si128(widened,
                                   _mm_slli_epi32(WidenFiveBitLanes(_mm_and_si128(_mm_srli_epi32(v, 5), fiveBits)), 8));
            // The mask matters here: bit 15 of a 555 pixel is no part of red and would otherwise
            // reach the widening.
            widened = _mm_or_si128(widened,
                                   _mm_slli_epi32(WidenFiveBitLanes(_mm_and_si128(_mm_srli_epi32(v, 10), fiveBits)), 16));
        }
        // Saturating at 255 before the shift gives the same top values as the plain form's limits.
        const __m128i c = _mm_adds_epu8(BlendFour(s, widened), dithers);
        __m128i packed;
        if (kSixBitGreen) {
            // Each shift moves the top bits of a channel straight to its field: green's six bits
            // go from 10..15 to 5..10, red's five from 19..23 to 11..15.
            packed = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 3), fiveBits),
                                               _mm_and_si128(_mm_srli_epi32(c, 5), _mm_set1_epi32(0x7e0))),
                                  _mm_and_si128(_mm_srli_epi32(c, 8), _mm_set1_epi32(0xf800)));
        } else {
            // Green keeps five bits, moved from 11..15 to 5..9, and red lands on 10..14, so bit 15
            // of a blended pixel is 0.
            packed = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 3), fiveBits),
                                               _mm_and_si128(_mm_srli_epi32(c, 6), _mm_set1_epi32(0x3e0))),
                                  _mm_and_si128(_mm_srli_epi32(c, 9), _mm_set1_epi32(0x7c00)));
        }
        // A transparent source leaves the destination pixel exactly as it was.
        const __m128i keep = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_setzero_si128());
        // Takes the stored value rather than the widened and repacked one, so even the unused top
        // bit of a 555 pixel survives.
        packed = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, packed));
        // 16-bit values through the signed pack: move them into its range and back.
        packed = _mm_packs_epi32(_mm_sub_epi32(packed, bias), _mm_sub_epi32(packed, bias));
        packed = _mm_add_epi16(packed, _mm_set1_epi16(int16_t(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
    }
    RowConverterJob rest = job;
    rest.destination += 2 * i;
    rest.source += 4 * i;
    rest.count -= i;
    // The plain form finds its dither entry from the column, so the column has to advance together
    // with the pointers.
    rest.column += i;
    if (kSixBitGreen) BlendPackDithered<Pack565Dithered, Widen565>(rest);
    else BlendPackDithered<Pack555Dithered, Widen555>(rest);
}

#endif

// Rows of the table are destinations and columns are sources; filling and lookup both go through
// here, so the order cannot differ between them.
constexpr int Index(SurfaceFormat destination, SurfaceFormat source) {
    return int(destination) * kSurfaceFormatCount + int(source);
}

RowConverter gRowConverters[kRowConverterCount];
bool gRowConvertersInstalled = false;

}  // namespace

void CopyRow32(const RowConverterJob& job) {
    const size_t bytes = size_t(job.count) * 4;
    if (bytes == 0) return;
    if (job.fastCopy) CopyBytesFast(job.destination, job.source, bytes);
    else std::memmove(job.destination, job.source, bytes);
}

void FillRowConverterTable(RowConverter table[kRowConverterCount], bool vector) {
    using F = SurfaceFormat;
    // Pairs not listed below stay null, for example any with an Rgb24 source, so callers must be
    // ready for a null converter.
    for (int i = 0; i < kRowConverterCount; ++i) table[i] = nullptr;
    table[Index(F::Rgb555, F::Rgb555)] = CopyRow16;
    table[Index(F::Rgb565, F::Rgb565)] = CopyRow16;
    table[Index(F::Rgb555, F::Rgb32)] = PackDithered<Pack555Dithered>;
    table[Index(F::Rgb555, F::Argb32)] = BlendPackDithered<Pack555Dithered, Widen555>;
    table[Index(F::Rgb565, F::Rgb32)] = PackDithered<Pack565Dithered>;
    table[Index(F::Rgb565, F::Argb32)] = BlendPackDithered<Pack565Dithered, Widen565>;
    table[Index(F::Rgb24, F::Rgb32)] = CopyBgr;
    table[Index(F::Rgb24, F::Argb32)] = BlendInto24;
    table[Index(F::Rgb32, F::Rgb555)] = Widen16<Widen555>;
    table[Index(F::Rgb32, F::Rgb565)] = Widen16<Widen565>;
    table[Index(F::Rgb32, F::Rgb32)] = CopyRow32;
    table[Index(F::Rgb32, F::Argb32)] = BlendInto32;
    table[Index(F::Argb32, F::Rgb555)] = Widen16<Widen555>;
    table[Index(F::Argb32, F::Rgb565)] = Widen16<Widen565>;
    table[Index(F::Argb32, F::Rgb32)] = CopyOpaque32;
    table[Index(F::Argb32, F::Argb32)] = BlendInto32;
#if defined(__SSE2__)
    // Replaces just the four blending entries with vector forms. This has to follow the plain
    // assignments, which would otherwise overwrite it.
    if (vector) {
        table[Index(F::Rgb32, F::Argb32)] = BlendInto32Vector;
        table[Index(F::Argb32, F::Argb32)] = BlendInto32Vector;
        table[Index(F::Rgb555, F::Argb32)] = BlendPackDitheredVector<false>;
        table[Index(F::Rgb565, F::Argb32)] = BlendPackDitheredVector<true>;
    }
#else
    (void)vector;
#endif
}

void InstallPixelConverters() {
    // The table may be wanted before any renderer has stored the processor flags.
    StoreProcessorFlags();
    // The choice is fixed at this point: a later change of gVectorFlag has no effect on the table,
    // and running the installation again stores the detected flags first.
    FillRowConverterTable(gRowConverters, gVectorFlag != 0);
    gRowConvertersInstalled = true;
}

RowConverter GetRowConverter(SurfaceFormat destination, SurfaceFormat source) {
    if (!gRowConvertersInstalled) InstallPixelConverters();
    // Rejects values cast from outside the enumeration before they can index past the table.
    if (int(destination) < 0 || int(destination) >= kSurfaceFormatCount || int(source) < 0 ||
        int(source) >= kSurfaceFormatCount)
        return nullptr;
    return gRowConverters[Index(destination, source)];
}

void CopyBytesFast(void* destination, const void* source, size_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
#if defined(__SSE2__) && defined(__x86_64__)
    // Copies up to seven single bytes until the destination is 8-byte aligned for the streaming
    // stores; the source may stay unaligned, as it is read through memcpy.
    while (count > 0 && (reinterpret_cast<uintptr_t>(d) & 7) != 0) {
        *d++ = *s++;
        --count;
    }
    if (count >= 64) {
        while (count >= 64) {
            // The prefetch is a hint and does not fault, even where it points past the end of the
            // source.
            _mm_prefetch(reinterpret_cast<const char*>(s + 568), _MM_HINT_NTA);
            for (int k = 0; k < 64; k += 8) {
                long long v;
                std::memcpy(&v, s + k, 8);
                // Streaming stores bypass the cache, so a long copy does not push other data out
                // of it.
                _mm_stream_si64(reinterpret_cast<long long*>(d + k), v);
            }
            d += 64;
            s += 64;
            count -= 64;
        }
        // Streaming stores are weakly ordered; the fence makes them visible before any store that
        // follows the copy.
        _mm_sfence();
    }
#endif
    // Finishes the up to 63 bytes left by the streaming loop, or copies everything when the build
    // has no such loop.
    while (count >= 4) {
        std::memcpy(d, s, 4);
        d += 4;
        s += 4;
        count -= 4;
    }
    while (count > 0) {
        *d++ = *s++;
        --count;
    }
}

}  // namespace tvx
