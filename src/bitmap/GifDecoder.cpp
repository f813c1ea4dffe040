#include "bitmap/GifDecoder.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

GifDecoder::GifDecoder(const uint8_t* data, int32_t length, PixelBuffer* target)
    : length_(data && length > 0 ? length : 0), data_(data), target_(target) {
    work_ = static_cast<Work*>(AllocateMemory(sizeof(Work)));
    if (work_) std::memset(work_, 0, sizeof(Work));
    std::memset(&global_, 0, sizeof(global_));
}

GifDecoder::~GifDecoder() { FreeMemory(work_); }

bool GifDecoder::ReadBytes(uint8_t* dest, int32_t n) {
    if (n < 0 || int64_t(position_) + n > length_) return false;
    std::memcpy(dest, data_ + position_, size_t(n));
    position_ += n;
    return true;
}

bool GifDecoder::ReadColorTable(uint32_t count, ColorTable* table) {
    table->count = count;
    std::memset(table->rgb, 0, sizeof(table->rgb));
    if (int64_t(position_) + 3 * int64_t(count) > length_) return false;
    const uint8_t* p = data_ + position_;
    for (uint32_t i = 0; i < count; ++i, p += 3) table->rgb[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    position_ += int32_t(3 * count);
    return true;
}

bool GifDecoder::CheckSignature() {
    uint8_t head[13];
    position_ = 0;
    if (!data_ || !ReadBytes(head, 13)) return false;
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return false;
    screenWidth_ = uint16_t(head[6] | head[7] << 8);
    screenHeight_ = uint16_t(head[8] | head[9] << 8);
    const uint8_t flags = head[10];
    background_ = head[11];
    globalSize_ = uint16_t(2 << (flags & 7));
    if (flags & 0x80) return ReadColorTable(globalSize_, &global_);
    return true;
}

bool GifDecoder::SkipSubBlocks() {
    for (;;) {
        uint8_t size;
        if (!ReadBytes(&size, 1)) return false;
        if (size == 0) return true;
        if (int64_t(position_) + size > length_) return false;
        position_ += size;
    }
}

bool GifDecoder::Decode() {
    if (!data_ || !work_) return false;
    for (;;) {
        uint8_t introducer;
        if (!ReadBytes(&introducer, 1)) return false;
        if (introducer == 0x21) {
            uint8_t label;
            if (!ReadBytes(&label, 1)) return false;
            if (label == 0xF9) {
                uint8_t control[5];
                if (!ReadBytes(control, 5) || control[0] != 4) return false;
                if (control[1] & 1) transparent_ = control[4];
            }
            if (!SkipSubBlocks()) return false;
        } else if (introducer == 0x2C) {
            uint8_t d[9];
            if (!ReadBytes(d, 9)) return false;
            const int32_t left = d[0] | d[1] << 8, top = d[2] | d[3] << 8;
            const int32_t width = d[4] | d[5] << 8, height = d[6] | d[7] << 8;
            imageLeft_ = left;
            imageTop_ = top;
            imageWidth_ = width;
            imageHeight_ = height;
            const ColorTable* table = &global_;
            ColorTable local;
            if (d[8] & 0x80) {
                if (!ReadColorTable(2u << (d[8] & 7), &local)) return false;
                table = &local;
            }
            return DecodeLzw(left, top, width, height, table, (d[8] & 0x40) != 0);
        } else {
            return false;
        }
    }
}

namespace {

// Moves the row cursor down: one row, or through the interlace passes. False once every row of the
// image has been written.
bool NextRow(int32_t* y, int32_t* pass, int32_t height, bool interlaced) {
    static constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kPassStep[4] = {8, 8, 4, 2};
    if (!interlaced) {
        ++*y;
    } else {
        *y += kPassStep[*pass];
        while (*y >= height && *pass < 3) *y = kPassStart[++*pass];
    }
    return *y < height;
}

}  // namespace

inline int32_t GifDecoder::GetCode(int32_t codeSize) {
    Work& w = *work_;
    while (w.bitCount < codeSize) {
        if (w.blockLeft == 0) {
            if (!w.block) return -1;  // the sub-blocks ended before
            if (position_ >= length_ || data_[position_] == 0) {
                w.block = nullptr;
                return -1;
            }
            const int32_t size = data_[position_++];
            // A last sub-block cut short by the end of the data still gives what it holds.
            const int32_t available = length_ - position_ < size ? length_ - position_ : size;
            w.block = data_ + position_;
            w.blockLeft = uint16_t(available);
            position_ += available;
            if (available == 0) {
                w.block = nullptr;
                return -1;
            }
        }
        w.bits |= uint32_t(*w.block++) << w.bitCount;
        w.bitCount += 8;
        --w.blockLeft;
    }
    const int32_t code = int32_t(w.bits & ((1u << codeSize) - 1));
    w.bits >>= codeSize;
    w.bitCount -= codeSize;
    return code;
}

bool GifDecoder::DecodeLzw(int32_t left, int32_t top, int32_t width, int32_t height, const ColorTable* table,
                           bool interlaced) {
    // Where the image can be drawn: the logical screen, and within the target's own size.
    uint8_t* pixels = nullptr;
    int32_t rowBytes = 0, visibleWidth = 0, visibleHeight = 0;
    if (target_) {
        if (!target_->notOwned && !target_->bits) {
            target_->Create(BitmapFormat::Argb32, screenWidth_, screenHeight_, nullptr, false);
            target_->hasAlpha = transparent_ >= 0 ? 1 : 0;
        }
        if (target_->HasPixels()) {
            target_->Lock();
            pixels = target_->lockedBits;
            rowBytes = target_->rowBytes;
            visibleWidth = target_->width < screenWidth_ ? target_->width : screenWidth_;
            visibleHeight = target_->height < screenHeight_ ? target_->height : screenHeight_;
            if (!pixels) visibleWidth = visibleHeight = 0;
        }
    }
    const uint32_t mask = table->count - 1;
    uint32_t colors[256];
    for (uint32_t i = 0; i < 256; ++i) colors[i] = int32_t(i) == transparent_ ? 0 : 0xFF000000u | table->rgb[i];
    // The pixel of every character, the index already wrapped by the table's size.
    uint32_t ink[256];
    for (uint32_t i = 0; i < 256; ++i) ink[i] = colors[i & mask & 255];
    const uint32_t fill = background_ == transparent_ ? 0 : 0xFF000000u | table->rgb[background_];
    // The background goes everywhere the image does not; what the image's own rectangle does not get
    // from the data is filled after decoding (interlaced images are filled whole first, since their
    // rows arrive out of order).
    const int32_t drawnLeft = left < visibleWidth ? left : visibleWidth;
    const int32_t drawnRight = drawnLeft + (left >= visibleWidth ? 0 : (visibleWidth - left < width ? visibleWidth - left : width));
    for (int32_t y = 0; y < visibleHeight; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(pixels + int64_t(y) * rowBytes);
        const bool inImage = !interlaced && y >= top && y - top < height;
        for (int32_t x = 0; x < visibleWidth; ++x) {
            if (inImage && x == drawnLeft) x = drawnRight;
            if (x < visibleWidth) row[x] = fill;
        }
    }

    // The output cursor. Rows outside the visible part are decoded and dropped; once every row
    // of the image is written the rest of the data is not looked at.
    const int32_t drawnWidth = left >= visibleWidth ? 0 : (visibleWidth - left < width ? visibleWidth - left : width);
    int32_t x = 0, y = 0, pass = 0;
    auto rowAt = [&](int32_t row) -> uint32_t* {
        if (drawnWidth <= 0 || top + row >= visibleHeight) return nullptr;
        return reinterpret_cast<uint32_t*>(pixels + int64_t(top + row) * rowBytes) + left;
    };
    uint32_t* row = height > 0 ? rowAt(0) : nullptr;
    bool rowsLeft = width > 0 && height > 0;

    Work& w = *work_;
    w.block = data_;  // anything but null: no sub-block has ended yet
    w.blockLeft = 0;
    w.bits = 0;
    w.bitCount = 0;
    bool ok = true;
    uint8_t minimum = 0;
    if (!ReadBytes(&minimum, 1) || minimum > 11) {
        ok = false;
        rowsLeft = false;
    }
    const int32_t clear = 1 << (minimum & 15), end = clear + 1;
    for (int32_t i = 0; i < clear && i < 4096; ++i) w.length[i] = 1;
    int32_t next = clear + 2, codeSize = minimum + 1;
    int32_t previous = -1;  // none: the first code after a clear adds no entry
    uint8_t previousFirst = 0;
    while (rowsLeft) {
        int32_t code = GetCode(codeSize);
        if (code < 0) break;
        if (code == end) {
            while (GetCode(codeSize) >= 0) {
            }
            break;
        }
        if (code == clear) {
            codeSize = minimum + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code >= next && (previous < 0 || code > next)) {
            // Not in the table yet, the code stands for the previous string followed by its own first
            // character; only the next free code can mean that, one past it names entries never
            // written.
            ok = false;
            break;
        }
        if (previous >= 0 && next >= 4096) {
            // The string would need a table entry past the last one.
            ok = false;
            break;
        }
        const bool repeat = code >= next;
        const int32_t length = repeat ? w.length[previous] + 1 : w.length[code];
        uint8_t first;
        if (x + length <= width && (!row || x + length <= drawnWidth)) {
            // The whole string lands in this row: write it from its end backwards, without the stack.
            uint32_t* p = row ? row + x + length - 1 : nullptr;
            int32_t walk = code;
            if (repeat) {
                if (p) *p-- = ink[previousFirst];
                walk = previous;
            }
            while (walk >= clear + 2) {
                if (p) *p-- = ink[w.suffix[walk]];
                walk = w.prefix[walk];
            }
            first = uint8_t(walk);
            if (p) *p = ink[first];
            x += length - 1;
        } else {
            uint8_t* sp = w.stack + sizeof(w.stack);
            int32_t walk = code;
            if (repeat) {
                *--sp = previousFirst;
                walk = previous;
            }
            while (walk >= clear + 2 && sp > w.stack + 1) {
                *--sp = w.suffix[walk];
                walk = w.prefix[walk];
            }
            first = uint8_t(walk);
            *--sp = first;
            for (const uint8_t* stop = w.stack + sizeof(w.stack) - 1; sp < stop; ++sp) {
                if (row && x < drawnWidth) row[x] = ink[*sp];
                if (++x < width) continue;
                x = 0;
                if (!NextRow(&y, &pass, height, interlaced)) break;
                row = rowAt(y);
            }
            if (y >= height) {
                rowsLeft = false;
            } else if (row && x < drawnWidth) {
                row[x] = ink[*sp];
            }
        }
        if (previous >= 0) {
            w.prefix[next] = uint16_t(previous);
            w.suffix[next] = first;
            w.length[next] = uint16_t(w.length[previous] + 1);
            ++next;
            if (next >= (1 << codeSize) && codeSize < 12) ++codeSize;
        }
        previous = code;
        previousFirst = first;
        // The string's last character is placed; the cursor moves past it.
        if (!rowsLeft) break;
        if (++x < width) continue;
        x = 0;
        if (!NextRow(&y, &pass, height, interlaced)) break;
        row = rowAt(y);
    }
    // The cursor passed the last row: every pixel came from the data.
    whole_ = ok && width > 0 && y >= height;
    if (!interlaced) {
        for (; y < height; ++y, x = 0) {
            if (uint32_t* r = rowAt(y))
                for (; x < drawnWidth; ++x) r[x] = fill;
        }
    }
    if (target_ && target_->HasPixels()) target_->Unlock();
    return ok;
}

}  // namespace tvx
