/*
 * Turns the bytes of a PNG file into premultiplied 32-bit pixels in the target buffer.
 * CheckSignature must succeed first: it reads the header and leaves the interlace flag in pass_
 * and the read position behind IHDR, and Decode uses up both. Decode walks the chunks, inflates
 * the image data into one buffer laid out pass after pass, and lets TakeRows undo the filters
 * there as rows become whole. Rows then go through StoreOneRow and StoreRow, with FinishPixel
 * giving the final form. Palette, transparency and gamma chunks only change state the conversion
 * reads, so a late one forces a second conversion by StoreAll.
 */
#include "bitmap/PngDecoder.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "core/MemoryHeap.h"
#include "core/ZlibInflate.h"

namespace tvx {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Packs the letters in the byte order BigU32 reads, so a type from the data compares directly with
// these constants. The step through uint8_t keeps a negative char from spreading its sign bits.
constexpr uint32_t ChunkType(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
constexpr uint32_t kIhdr = ChunkType('I', 'H', 'D', 'R');
constexpr uint32_t kIdat = ChunkType('I', 'D', 'A', 'T');
constexpr uint32_t kIend = ChunkType('I', 'E', 'N', 'D');
constexpr uint32_t kPlte = ChunkType('P', 'L', 'T', 'E');
constexpr uint32_t kTrns = ChunkType('t', 'R', 'N', 'S');
constexpr uint32_t kGama = ChunkType('g', 'A', 'M', 'A');

// Adam7: x start, y start, x step, y step; row 0 stands for a plain image.
constexpr int32_t kPasses[8][4] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                   {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The casts come before the shifts so that a first byte of 0x80 or more is not shifted into the
// sign of an int.
inline uint32_t BigU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A sample of 1, 2, 4 or 8 bits widened to 8 bits.
inline uint32_t WidenGray(uint32_t v, int32_t depth) {
    switch (depth) {
        case 1: return v ? 255 : 0;
        // The factors repeat the bit pattern through the byte, so the largest sample reaches 255:
        // 3 * 0x55 = 255, and a 2-bit sample of 2 gives 170.
        case 2: return v * 0x55;
        case 4: return v * 0x11;
        default: return v & 255;
    }
}

// StoreRow relies on this check: it divides by the depth for packed samples, and treats colour
// types 2, 4 and 6 as having one or two whole bytes per sample.
bool AcceptedFormat(int32_t colorType, int32_t depth) {
    switch (colorType) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

inline uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// Undoes one row's filter in place; prior is the same pass's previous row, or null for its first.
void Unfilter(uint8_t* row, const uint8_t* prior, int32_t count, int32_t bpp, uint32_t filter) {
    // bpp is the distance back to the same byte of the pixel on the left, at least 1. Bytes left
    // of the row count as zero, which is why loops start at bpp, and they must run forwards
    // because row[i - bpp] has to be restored already. Sums wrap modulo 256: 250 + 10 gives 4.
    switch (filter) {
        case 1:
            for (int32_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
            break;
        case 2:
            // The row above a pass's first row counts as zeros, so there is nothing to add.
            if (!prior) break;
            for (int32_t i = 0; i < count; ++i) row[i] = uint8_t(row[i] + prior[i]);
            break;
        case 3:
            if (!prior) {
                for (int32_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + (row[i - bpp] >> 1));
                break;
            }
            for (int32_t i = 0; i < bpp && i < count; ++i) row[i] = uint8_t(row[i] + (prior[i] >> 1));
            // The sum is formed as an int and halved before it is cut to a byte: 200 and 100 give
            // 150, not the 22 that a sum wrapped to 8 bits would.
            for (int32_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + ((row[i - bpp] + prior[i]) >> 1));
            break;
        case 4:
            if (!prior) {
                // With no row above, Paeth always picks the left byte.
                for (int32_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
                break;
            }
            // With the left and upper-left bytes zero, the Paeth choice comes down to the byte
            // above.
            for (int32_t i = 0; i < bpp && i < count; ++i) row[i] = uint8_t(row[i] + prior[i]);
            for (int32_t i = bpp; i < count; ++i) {
                const int32_t a = row[i - bpp], b = prior[i], c = prior[i - bpp];
                // These are the distances of a, b and c from a + b - c. For a = 100, b = 110, c =
                // 105 they are 5, 5 and 0, so c is chosen.
                const int32_t pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                // The order of the tests settles ties as left, above, upper left. The encoder used
                // the same order, so changing it would corrupt the rest of the row.
                const int32_t p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                row[i] = uint8_t(row[i] + p);
            }
            break;
        default:
            // None, and types the standard does not define, leave the bytes as they are.
            break;
    }
}

}  // namespace

// Null data gets length 0 whatever length was passed.
PngDecoder::PngDecoder(const uint8_t* data, int32_t length, PixelBuffer* target)
    : target_(target), length_(data ? length : 0), data_(data) {}

bool PngDecoder::ReadBytes(const uint8_t** out, int32_t n) {
    // The sum is taken in 64 bits so that it cannot overflow. A refused read leaves both the
    // position and *out as they were.
    if (n < 0 || int64_t(position_) + n > length_) return false;
    *out = data_ + position_;
    position_ += n;
    return true;
}

int32_t PngDecoder::ReadChunkHeader(uint32_t* type) {
    const uint8_t* head;
    if (!data_ || !ReadBytes(&head, 8)) return -1;
    const uint32_t length = BigU32(head);
    *type = BigU32(head + 4);
    // Data and CRC must both lie inside the file before either is read. The limit of 2^31 - 1
    // keeps the returned length from turning negative and passing for the end marker.
    if (length > 0x7FFFFFFFu || int64_t(position_) + length + 4 > length_) return -1;
    // zlib's CRC-32 is the one the standard defines (reflected 0xEDB88320, all ones in and out).
    uint32_t crc = uint32_t(crc32(0, head + 4, 4));
    // The sum covers the type and the data but not the length field. The position stays at the
    // data, so the caller has to step over the four CRC bytes itself.
    crc = uint32_t(crc32(crc, data_ + position_, uInt(length)));
    if (crc != BigU32(data_ + position_ + length)) return -1;
    // IEND, a cut file and a damaged chunk all end Decode's loop the same way; whole_ tells
    // whether the rows were complete by then.
    if (*type == kIend) return -1;
    return int32_t(length);
}

// Starts again from the first byte. A refusal returns before the size is stored, so a fresh
// decoder keeps width_ at 0 and Decode declines to run.
bool PngDecoder::CheckSignature() {
    const uint8_t* p;
    position_ = 0;
    refusedWidth_ = refusedHeight_ = 0;
    if (!data_ || !ReadBytes(&p, 8) || std::memcmp(p, kSignature, 8) != 0 || position_ >= length_) return false;
    uint32_t type;
    if (ReadChunkHeader(&type) != 13 || type != kIhdr) return false;
    ReadBytes(&p, 13);
    const uint32_t w = BigU32(p), h = BigU32(p + 4);
    const int32_t depth = p[8], colorType = p[9];
    if (!AcceptedFormat(colorType, depth) || p[10] != 0 || p[11] != 0 || p[12] > 1) return false;
    // The standard's sides are 1 to 2^31 - 1.
    if (w < 1 || h < 1 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
    // Tested last, so that TooLarge reports a size only for a header that is acceptable in all
    // other respects.
    if (w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide)) {
        refusedWidth_ = w;
        refusedHeight_ = h;
        return false;
    }
    width_ = int32_t(w);
    height_ = int32_t(h);
    bitDepth_ = depth;
    colorType_ = colorType;
    // Holds the interlace flag (0 or 1) for now; Decode turns it into a range of passes and then
    // uses pass_ as its counter.
    pass_ = p[12];
    if (colorType == 4 || colorType == 6) hasAlpha_ = 1;
    position_ += 4;  // the CRC, already checked
    return true;
}

bool PngDecoder::TooLarge(int32_t* width, int32_t* height) const {
    // An accepted side is at least 1, so 0 can stand for no refusal; the outputs are then left
    // unwritten.
    if (refusedWidth_ == 0) return false;
    *width = int32_t(refusedWidth_);
    *height = int32_t(refusedHeight_);
    return true;
}

// Sets the pass fields that the row methods share, so it must run whenever pass_ changes, and with
// pass_ no higher than 7.
int32_t PngDecoder::GetPassGeometry() {
    const int32_t* g = kPasses[pass_];
    pixelBytes_ = (bitDepth_ + 7) / 8;
    // Counts the columns of the pass, rounding up: a width of 10 in pass 4 (start 2, step 4) gives
    // (10 - 2 + 3) / 4 = 2, columns 2 and 6.
    passWidth_ = width_ > g[0] ? (width_ - g[0] + g[2] - 1) / g[2] : 0;
    // Rounds one channel up to whole bytes before multiplying by the channels. That is exact
    // because depths below 8 occur only with a single channel.
    rowBytes_ = (passWidth_ * bitDepth_ + 7) / 8;
    passRows_ = height_ > g[1] ? (height_ - g[1] + g[3] - 1) / g[3] : 0;
    const int32_t channels = colorType_ == 2 ? 3 : colorType_ == 4 ? 2 : colorType_ == 6 ? 4 : 1;
    rowBytes_ *= channels;
    pixelBytes_ *= channels;
    if (rowBytes_ == 0 || passRows_ == 0) return 0;
    // Adds the filter byte that leads each row, after the test above so that an empty pass takes
    // no bytes at all. With sides up to kMaxSide the product stays near 66 million at most.
    rowBytes_ += 1;
    return rowBytes_ * passRows_;
}

bool PngDecoder::ReadPalette(const uint8_t* chunk, int32_t length) {
    lookupReady_ = false;
    if (length % 3 != 0 || length > 768) return false;
    for (int32_t i = 0; i < 256; ++i) {
        // Indexes past the end of the palette give a clear pixel. Entries present start opaque, so
        // transparency has to be applied after this, not before.
        palette_[i] = i < length / 3 ? Opaque(chunk[3 * i], chunk[3 * i + 1], chunk[3 * i + 2]) : 0;
    }
    return true;
}

bool PngDecoder::ReadTransparency(const uint8_t* chunk, int32_t length) {
    lookupReady_ = false;
    hasAlpha_ = 1;
    switch (colorType_) {
        case 3:
            if (length > 256) return false;
            // Entries beyond the chunk's length keep the alpha they have.
            for (int32_t i = 0; i < length; ++i) palette_[i] = (palette_[i] & 0xFFFFFF) | uint32_t(chunk[i]) << 24;
            return true;
        case 0: {
            if (length != 2) return false;
            const uint32_t v = uint32_t(chunk[0]) << 8 | chunk[1];
            const uint32_t gray = bitDepth_ == 16 ? v >> 8 : WidenGray(v, bitDepth_);
            // The key carries alpha 255 so that a black key differs from 0, which means no key.
            transparentColor_ = Opaque(gray, gray, gray);
            return true;
        }
        case 2: {
            if (length != 6) return false;
            // Picks the byte StoreRow will keep: the high one of a 16-bit sample (0x12 of 0x1234),
            // the low one for 8-bit images.
            const int32_t k = bitDepth_ == 16 ? 0 : 1;
            transparentColor_ = Opaque(chunk[k], chunk[2 + k], chunk[4 + k]);
            return true;
        }
        default: return true;
    }
}

bool PngDecoder::ReadGamma(const uint8_t* chunk, int32_t length) {
    lookupReady_ = false;
    if (length != 4) return false;
    const double g = double(BigU32(chunk));
    // The chunk stores gamma times 100000. A stored 100000 gives an exponent of 1 / 2.2, and entry
    // 64 becomes 255 * 0.25^0.4545, cut to 135. A stored 0 makes the exponent infinite and all
    // entries 0, which leaves the table out of use.
    const double e = 1.0 / (g * 0.00001 * 2.2);
    double x = 0.0;
    for (int32_t i = 0; i < 256; ++i, x += 1.0 / 256.0) {
        const double v = 255.0 * std::pow(x, e);
        rerov_[i] = uint8_t(v >= 0.0 && v < 256.0 ? int32_t(v) : 0);
    }
    return true;
}

inline uint32_t PngDecoder::FinishPixel(uint32_t c) const {
    // The key is compared before the gamma table is applied, because it is given in the file's own
    // sample values.
    if (transparentColor_ && ((c ^ transparentColor_) & 0xFFFFFF) == 0) return 0;
    if (rerov_[255]) {
        c = (c & 0xFF000000u) | uint32_t(rerov_[(c >> 16) & 255]) << 16 | uint32_t(rerov_[(c >> 8) & 255]) << 8 |
            rerov_[c & 255];
    }
    const uint32_t a = c >> 24;
    // Opaque pixels must leave here: the product below divides by 256 and cuts, so 255 at alpha
    // 255 would drop to 254. For other alphas, 200 at 128 gives 100.
    if (a == 255) return c;
    if (a == 0) return 0;
    return a << 24 | (((c >> 16) & 255) * a >> 8) << 16 | (((c >> 8) & 255) * a >> 8) << 8 | ((c & 255) * a >> 8);
}

void PngDecoder::StoreRow(const uint8_t* s, uint32_t* out, int32_t step) {
    const int32_t n = passWidth_;
    const int32_t depth = bitDepth_;
    switch (colorType_) {
        case 0:
        case 3:
            if (depth == 16) {
                for (int32_t x = 0; x < n; ++x, out += step) {
                    // Samples of 16 bits are stored high byte first, and only that byte is used.
                    const uint32_t g = s[2 * x];
                    *out = FinishPixel(Opaque(g, g, g));
                }
            } else {
                // Every sample value has one final pixel: look it up.
                if (!lookupReady_) {
                    for (uint32_t v = 0; v < 256; ++v) {
                        // Gray indexes are masked to the depth so that all 256 entries can be
                        // filled whatever the depth; the packed loop below reads only the first
                        // ones.
                        const uint32_t g = WidenGray(v & ((1u << depth) - 1), depth);
                        lookup_[v] = FinishPixel(colorType_ == 3 ? palette_[v] : Opaque(g, g, g));
                    }
                    lookupReady_ = true;
                }
                if (depth == 8) {
                    for (int32_t x = 0; x < n; ++x, out += step) *out = lookup_[s[x]];
                    break;
                }
                const int32_t perByte = 8 / depth;
                const uint32_t mask = (1u << depth) - 1;
                for (int32_t x = 0; x < n; x += perByte) {
                    const uint32_t byte = *s++;
                    // The last byte of a row may be partly filled: 10 pixels of 1 bit take 8 from
                    // the first byte and 2 from the second.
                    const int32_t count = n - x < perByte ? n - x : perByte;
                    // The leftmost pixel sits in the highest bits: at depth 2 the shifts are 6, 4,
                    // 2 and 0.
                    for (int32_t j = 0; j < count; ++j, out += step) *out = lookup_[(byte >> (8 - depth * (j + 1))) & mask];
                }
            }
            break;
        case 2: {
            const int32_t k = depth == 16 ? 2 : 1;
            for (int32_t x = 0; x < n; ++x, out += step, s += 3 * k) *out = FinishPixel(Opaque(s[0], s[k], s[2 * k]));
            break;
        }
        case 4: {
            const int32_t k = depth == 16 ? 2 : 1;
            for (int32_t x = 0; x < n; ++x, out += step, s += 2 * k) {
                *out = FinishPixel(uint32_t(s[k]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[0]) << 8 | s[0]);
            }
            break;
        }
        case 6: {
            // Must give the same words as FinishPixel without key or table, so a change to the
            // premultiplication there belongs here too.
            if (depth == 8 && !transparentColor_ && !rerov_[255]) {
                // The common case, without the per-pixel checks.
                // Without branches: a factor of 256 keeps an opaque pixel's colour exact, and alpha 0
                // clears every byte.
                for (int32_t x = 0; x < n; ++x, out += step, s += 4) {
                    const uint32_t a = s[3];
                    const uint32_t m = a + (a == 255 ? 1u : 0u);
                    *out = a << 24 | (s[0] * m >> 8) << 16 | (s[1] * m >> 8) << 8 | (s[2] * m >> 8);
                }
                break;
            }
            const int32_t k = depth == 16 ? 2 : 1;
            for (int32_t x = 0; x < n; ++x, out += step, s += 4 * k) {
                *out = FinishPixel(uint32_t(s[3 * k]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[k]) << 8 | s[2 * k]);
            }
            break;
        }
        default: break;
    }
}

void PngDecoder::StoreOneRow(const uint8_t* row, int32_t r) {
    const int32_t* g = kPasses[pass_];
    // Row 1 of pass 3 (start 4, step 8) lands on image row 12. StoreRow then spaces the pixels by
    // the pass's x step, so passes interleave directly in the target.
    const int32_t y = g[3] * r + g[1];
    uint32_t* out = reinterpret_cast<uint32_t*>(target_->bits + int64_t(y) * target_->rowBytes) + g[0];
    StoreRow(row, out, g[2]);
}

void PngDecoder::NextPass() {
    do {
        ++pass_;
    } while (pass_ <= lastPass_ && GetPassGeometry() == 0);
}

void PngDecoder::TakeRows(uint8_t* image, int64_t available, bool store) {
    // A chunk can end in the middle of a row; cursor_ and rowInPass_ hold the place until the next
    // call brings the rest.
    while (pass_ <= lastPass_ && cursor_ + rowBytes_ <= available) {
        uint8_t* row = image + cursor_;
        // A pass's first row gets no prior row, since the bytes before it belong to another pass.
        Unfilter(row + 1, rowInPass_ ? row + 1 - rowBytes_ : nullptr, rowBytes_ - 1, pixelBytes_, row[0]);
        if (store) StoreOneRow(row + 1, rowInPass_);
        // The cursor must move before NextPass, which replaces rowBytes_ with the next pass's
        // value.
        cursor_ += rowBytes_;
        if (++rowInPass_ == passRows_) {
            rowInPass_ = 0;
            NextPass();
        }
    }
}

// Expects TakeRows to have unfiltered the whole buffer, as it skips the filter bytes unread.
void PngDecoder::StoreAll(const uint8_t* image) {
    for (pass_ = firstPass_; pass_ <= lastPass_; ++pass_) {
        if (GetPassGeometry() == 0) continue;
        for (int32_t r = 0; r < passRows_; ++r, image += rowBytes_) StoreOneRow(image + 1, r);
    }
}

bool PngDecoder::Decode() {
    if (!data_ || width_ <= 0) return false;
    firstPass_ = pass_ != 0 ? 1 : 0;
    lastPass_ = pass_ != 0 ? 7 : 0;
    int64_t size = 0;
    for (pass_ = firstPass_; pass_ <= lastPass_; ++pass_) size += GetPassGeometry();
    if (size <= 0 || size > 0x7FFFFFFF) return false;
    uint8_t* image = static_cast<uint8_t*>(AllocateMemory(size_t(size)));
    if (!image) return false;
    // The row cursor: rows are unfiltered as soon as the image data holds them whole.
    pass_ = firstPass_ - 1;
    NextPass();
    cursor_ = 0;
    rowInPass_ = 0;

    z_stream z;
    bool inflating = false, ended = false, sawIdat = false, sawPalette = false, ok = true;
    // Rows are also converted as they arrive, while they are in the cache, unless a chunk that
    // changes the conversion comes after the image data: then every row is converted at the end.
    bool made = false, storing = false, changedLate = false;
    int64_t inflated = 0;
    uint32_t type;
    int32_t length;
    while (ok && (length = ReadChunkHeader(&type)) >= 0) {
        const uint8_t* chunk = nullptr;
        ReadBytes(&chunk, length);
        position_ += 4;  // the CRC, already checked
        switch (type) {
            case kIdat:
                // Pixels are created at the first image data, and only for a target that has none.
                // Otherwise the data is still inflated and checked, but nothing is stored.
                if (!sawIdat && target_ && !target_->notOwned && !target_->bits) {
                    made = true;
                    target_->Create(BitmapFormat::Argb32, width_, height_, nullptr, false);
                    if (target_->bits) target_->Lock();
                    storing = target_->bits && (colorType_ != 3 || sawPalette);
                }
                sawIdat = true;
                // All IDAT chunks continue one zlib stream, so it is started once.
                if (!inflating) {
                    if (StartInflate(&z) != Z_OK) {
                        ok = false;
                        break;
                    }
                    inflating = true;
                }
                // An empty chunk gives zlib nothing to do, which it would report as an error.
                if (ended || length == 0) break;
                z.next_in = const_cast<Bytef*>(chunk);
                z.avail_in = uInt(length);
                z.next_out = image + inflated;
                z.avail_out = uInt(size - inflated);
                {
                    const int rc = inflate(&z, Z_SYNC_FLUSH);
                    // avail_out is the room left in the whole buffer, so this is the running total
                    // and not this chunk's share.
                    inflated = size - z.avail_out;
                    if (rc == Z_STREAM_END) ended = true;
                    else if (rc != Z_OK) ok = false;
                }
                // The rows may be changed in place between calls because inflate keeps its own
                // window for later back references.
                if (ok) TakeRows(image, inflated, storing && !changedLate);
                break;
            case kPlte:
                sawPalette = true;
                ok = ReadPalette(chunk, length);
                changedLate = changedLate || sawIdat;
                break;
            case kTrns:
                ok = ReadTransparency(chunk, length);
                changedLate = changedLate || sawIdat;
                break;
            case kGama:
                ok = ReadGamma(chunk, length);
                changedLate = changedLate || sawIdat;
                break;
            default: break;
        }
    }
    if (inflating) inflateEnd(&z);
    if (ok && colorType_ == 3 && sawIdat && !sawPalette) ok = false;
    // A cut file can still return true here with whole_ false, so a caller that needs all rows has
    // to ask Whole().
    whole_ = ok && sawIdat && inflated == size;
    if (made && target_->bits) {
        if (ok) {
            // Rows the image data never reached read as zero bytes, never as leftover memory.
            if (inflated < size) std::memset(image + inflated, 0, size_t(size - inflated));
            const bool convertedSoFar = storing && !changedLate;
            // Takes the remaining rows, zeroed ones included, and has to come before StoreAll,
            // which needs them unfiltered.
            TakeRows(image, size, convertedSoFar);
            if (!convertedSoFar) StoreAll(image);
            target_->hasAlpha = hasAlpha_;
            target_->Unlock();
        } else {
            // A failed decode leaves the target without pixels, as it came.
            target_->Unlock();
            target_->Release();
        }
    }
    FreeMemory(image);
    return ok;
}

}  // namespace tvx
