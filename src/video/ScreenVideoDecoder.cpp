/*
 * Decodes screen-capture packets into a grid of blocks that outlives each packet, so a packet
 * needs to carry only the blocks that changed. Decode checks the header, has SetupGrid keep or
 * rebuild the grid, lets DecodeBlockSet walk the cells and then draws into the instance's surface.
 * Block data is unpacked into spare_, which Commit swaps with the block's pixels. Version 2 also
 * uses scratch_ for colour codes and reference buffers in each block, which a plain block fills
 * and later primed or band blocks read. A new picture or block size drops every block along with
 * its references.
 */
#include "video/ScreenVideoDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "player/DisplayObject.h"
#include "remote/MessageBuffer.h"
#include "video/CodecAlloc.h"

namespace tvx {

const uint32_t ScreenVideoDecoder::kDefaultPalette[kPaletteSize] = {
    0x000000, 0x333333, 0x666666, 0x999999, 0xcccccc, 0xffffff, 0x330000, 0x660000,
    0x990000, 0xcc0000, 0xff0000, 0x003300, 0x006600, 0x009900, 0x00cc00, 0x00ff00,
    0x000033, 0x000066, 0x000099, 0x0000cc, 0x0000ff, 0x333300, 0x666600, 0x999900,
    0xcccc00, 0xffff00, 0x003333, 0x006666, 0x009999, 0x00cccc, 0x00ffff, 0x330033,
    0x660066, 0x990099, 0xcc00cc, 0xff00ff, 0xffff33, 0xffff66, 0xffff99, 0xffffcc,
    0xff33ff, 0xff66ff, 0xff99ff, 0xffccff, 0x33ffff, 0x66ffff, 0x99ffff, 0xccffff,
    0xcccc33, 0xcccc66, 0xcccc99, 0xccccff, 0xcc33cc, 0xcc66cc, 0xcc99cc, 0xccffcc,
    0x33cccc, 0x66cccc, 0x99cccc, 0xffcccc, 0x999933, 0x999966, 0x9999cc, 0x9999ff,
    0x993399, 0x996699, 0x99cc99, 0x99ff99, 0x339999, 0x669999, 0xcc9999, 0xff9999,
    0x666633, 0x666699, 0x6666cc, 0x6666ff, 0x663366, 0x669966, 0x66cc66, 0x66ff66,
    0x336666, 0x996666, 0xcc6666, 0xff6666, 0x333366, 0x333399, 0x3333cc, 0x3333ff,
    0x336633, 0x339933, 0x33cc33, 0x33ff33, 0x663333, 0x993333, 0xcc3333, 0xff3333,
    0x003366, 0x336600, 0x660033, 0x006633, 0x330066, 0x663300, 0x336699, 0x669933,
    0x993366, 0x339966, 0x663399, 0x996633, 0x6699cc, 0x99cc66, 0xcc6699, 0x66cc99,
    0x9966cc, 0xcc9966, 0x99ccff, 0xccff99, 0xff99cc, 0x99ffcc, 0xcc99ff, 0xffcc99,
    0x111111, 0x222222, 0x444444, 0x555555, 0xaaaaaa, 0xbbbbbb, 0xdddddd, 0xeeeeee,
};

namespace {

// Any of these three bits sends a version-2 block through InflateBlock; a block with none of them
// is plain and becomes the new reference.
constexpr uint8_t kPrime = 0x1;
constexpr uint8_t kNotKept = 0x2;
constexpr uint8_t kBand = 0x4;
constexpr int32_t kPaletteBytes = 3 * ScreenVideoDecoder::kPaletteSize;

// Bits 3 and 4 of the format byte: 0 means blue-green-red bytes and 2 means colour codes, so 0x10
// gives 2. Blocks with the values 1 and 3 are inflated but leave the pixels alone.
int32_t PixelForm(uint8_t format) { return (format >> 3) & 3; }

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    // The product is checked by division first, since it could wrap where size_t has 32 bits and
    // yield a block smaller than zlib asked for.
    if (size && items > SIZE_MAX / size) return Z_NULL;
    return CodecAlloc(size_t(items) * size);
}

void ZFree(voidpf, voidpf block) { CodecFree(block); }

// An inflate stream on the codec allocator; raw deflate for negative window bits.
bool OpenInflate(z_stream* z, int windowBits) {
    // zlib reads next_in, avail_in and opaque during initialisation, so they must be zero before
    // the call and not stack leftovers.
    std::memset(z, 0, sizeof(*z));
    z->zalloc = ZAlloc;
    z->zfree = ZFree;
    return inflateInit2(z, windowBits) == Z_OK;
}

// A whole zlib stream into at most capacity bytes: false unless the stream ends inside the room.
bool InflateWhole(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity, int32_t* produced) {
    *produced = 0;
    // Empty data is a success with nothing produced, which the block decoders take as "keep the
    // old pixels".
    if (length <= 0) return true;
    z_stream z;
    if (!OpenInflate(&z, 15)) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(length);
    z.next_out = out;
    z.avail_out = uInt(capacity);
    // With Z_FINISH a single call has to reach the end of the stream. Data that is cut short, or
    // that needs more than capacity bytes, gives another result and so false.
    const int result = inflate(&z, Z_FINISH);
    *produced = capacity - int32_t(z.avail_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

}  // namespace

ScreenVideoDecoder::~ScreenVideoDecoder() {
    // FreeGrid also releases scratch_ and spare_. The colour table and the palette do not depend
    // on the grid size and survive rebuilds, so they are released only here.
    FreeGrid();
    CodecFree(colourTable_);
    CodecFree(palette_);
}

int32_t ScreenVideoDecoder::CodecIdAt(int32_t index) {
    return index == 0 ? kCodecScreen : index == 1 ? kCodecScreen2 : -1;
}

bool ScreenVideoDecoder::DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool) {
    // The frame byte belongs to the packet here.
    const uint8_t* data = nullptr;
    int32_t length = 0;
    // A header of 0 bytes leaves the frame byte at data[0], where Decode reads the frame type and
    // the codec from it.
    return MessagePayload(message, 0, &data, &length) && Decode(instance, data, length);
}

bool ScreenVideoDecoder::DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length) {
    return Decode(instance, data, length);
}

bool ScreenVideoDecoder::IsKeyFrame(DisplayObject*, const uint8_t* data, int32_t length) {
    // The high four bits hold the frame type, so 0x13 and 0x16 are both key frames.
    return data && length >= 5 && (data[0] >> 4) == 1;
}

bool ScreenVideoDecoder::ConvertFrame(PixelBuffer* buffer) {
    if (!grid_ || !buffer) return false;
    // This is the full copy: it draws every block and leaves the changed flags set, so the
    // instance's own surface still gets its update later.
    CopyToSurface(buffer);
    return true;
}

bool BlockInflater::Inflate(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t* outLength) {
    *outLength = 0;
    return false;
}

bool ScreenVideoDecoder::Inflate(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity,
                                 int32_t* outLength) {
    // Block data goes through this virtual step, while ReadPalette calls InflateWhole directly.
    return InflateWhole(data, length, out, capacity, outLength);
}

bool ScreenVideoDecoder::Decode(DisplayObject* instance, const uint8_t* data, int32_t length) {
    // Seven bytes cover the five header bytes plus either one version-1 block size or the
    // version-2 flags byte and one more, so data[5] can be read without another check.
    if (!data || length < 7) return false;
    const int32_t frameType = data[0] >> 4, codec = data[0] & 15;
    if (frameType == 0 || (codec != kCodecScreen && codec != kCodecScreen2)) return false;
    // Each pair of bytes holds a block size in its top four bits and a 12-bit picture size below.
    // For example 0x31 0x40 gives blocks of (3 + 1) * 16 = 64 and a width of 0x140 = 320.
    const int32_t blockWidth = ((data[1] >> 4) + 1) * 16, width = (data[1] & 15) << 8 | data[2];
    const int32_t blockHeight = ((data[3] >> 4) + 1) * 16, height = (data[3] & 15) << 8 | data[4];
    if (width == 0 || height == 0) return false;
    // An unchanged geometry keeps the grid, and with it the pixels and references that later
    // packets build on.
    if (!SetupGrid(width, height, blockWidth, blockHeight)) return false;
    // Blocks committed before a refusal stay in the grid with their changed flag set, so the next
    // accepted packet of the same geometry draws them too.
    if (!DecodeBlocks(data, length, codec)) return false;
    lastCodec_ = codec;
    ++framesDecoded;
    ResetSpanCache();
    if (instance) {
        PrepareVideoSurface(instance, width, height, false, false);
        // The surface pointer is read after the preparation, which may have recreated the surface
        // at the new size.
        if (PixelBuffer* surface = instance->props->videoFrame) CopyToSurface(surface, true);
    }
    return true;
}

void ScreenVideoDecoder::FreeGrid() {
    if (grid_) {
        for (int32_t i = 0; i < rows_ * columns_; ++i) {
            ScreenVideoBlock* block = grid_[i];
            // Cells are null when SetupGrid ran out of memory partway through.
            if (!block) continue;
            CodecFree(block->pixels);
            CodecFree(block->refPixels);
            CodecFree(block->refCodes);
            // The block was built by placement new in codec memory, so it is destroyed by hand and
            // its memory returned separately.
            block->~ScreenVideoBlock();
            CodecFree(block);
        }
        CodecFree(grid_);
    }
    grid_ = nullptr;
    // Forgetting the surface forces a full copy after a rebuild; otherwise new blocks without
    // changes would leave the old picture standing.
    copiedSurface_ = nullptr;
    copiedBits_ = nullptr;
    rows_ = columns_ = 0;
    width_ = height_ = 0;
    // Both work buffers are sized from the block size, so they go with the grid. EnsureTables and
    // Reserve allocate them again on demand.
    CodecFree(scratch_);
    scratch_ = nullptr;
    CodecFree(spare_);
    spare_ = nullptr;
    spareCapacity_ = 0;
}

bool ScreenVideoDecoder::SetupGrid(int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight) {
    if (grid_ && width == width_ && height == height_ && blockWidth == blockWidth_ && blockHeight == blockHeight_)
        return true;
    FreeGrid();
    // The factor 3.12 keeps this above the three bytes per pixel that Commit and InflateBlock rely
    // on. A 64 x 64 block needs 12288 bytes: 4096 * 312 / 100 = 12779, plus 32 and rounded down to
    // a multiple of 16 gives 12800. A 16 x 16 block would get 816 and is raised to 1024.
    scratchSize_ = std::max(1024, (blockWidth * blockHeight * 312 / 100 + 32) & ~15);
    blockWidth_ = blockWidth;
    blockHeight_ = blockHeight;
    // Rounded up, so a partial block at the edge gets its own cell: a width of 330 with blocks of
    // 64 gives 6 columns, the last 10 pixels wide.
    const int32_t columns = (width + blockWidth - 1) / blockWidth, rows = (height + blockHeight - 1) / blockHeight;
    // The cells start as null so that FreeGrid can walk a grid that is only partly built.
    grid_ = static_cast<ScreenVideoBlock**>(CodecAllocFilled(sizeof(ScreenVideoBlock*) * size_t(columns * rows), 0));
    if (!grid_) return false;
    // The counts are stored before the cells are filled, because FreeGrid uses them to find the
    // blocks to release if an allocation fails below.
    rows_ = rows;
    columns_ = columns;
    width_ = width;
    height_ = height;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < columns; ++column) {
            void* memory = CodecAlloc(sizeof(ScreenVideoBlock));
            if (!memory) {
                FreeGrid();
                return false;
            }
            auto* block = new (memory) ScreenVideoBlock();
            // A remainder of 0 means the picture ends on a block border, so the last column keeps
            // the full width.
            block->width = column == columns - 1 && width % blockWidth ? width % blockWidth : blockWidth;
            block->height = row == rows - 1 && height % blockHeight ? height % blockHeight : blockHeight;
            grid_[row * columns + column] = block;
        }
    return true;
}

ScreenVideoBlock* ScreenVideoDecoder::BlockAt(int32_t column, int32_t row) const {
    if (!grid_ || column < 0 || row < 0 || column >= columns_ || row >= rows_) return nullptr;
    return grid_[row * columns_ + column];
}

bool ScreenVideoDecoder::Reserve(uint8_t** buffer, int32_t* capacity, int32_t size) {
    // Buffers only grow. A larger one is reused as it is, so its tail may hold bytes from an
    // earlier block.
    if (*buffer && *capacity >= size) return true;
    CodecFree(*buffer);
    *buffer = static_cast<uint8_t*>(CodecAlloc(size_t(size)));
    *capacity = *buffer ? size : 0;
    return *buffer != nullptr;
}

bool ScreenVideoDecoder::EnsureTables() {
    // The tables are made once, by the first version-2 packet. A packet's palette therefore stays
    // in force for later packets until another replaces it.
    if (!colourTable_) {
        colourTable_ = static_cast<uint32_t*>(CodecAlloc(32768 * sizeof(uint32_t)));
        if (!colourTable_) return false;
        // Each 5-bit channel moves to the top of its byte with the low three bits zero, so 0x7fff
        // becomes 0xf8f8f8.
        for (uint32_t v = 0; v < 32768; ++v)
            colourTable_[v] = ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
    }
    if (!palette_) {
        palette_ = static_cast<uint32_t*>(CodecAlloc(kPaletteSize * sizeof(uint32_t)));
        if (!palette_) return false;
        std::memcpy(palette_, kDefaultPalette, sizeof(kDefaultPalette));
    }
    // Tested apart from the tables, because FreeGrid drops scratch_ while the tables remain.
    if (!scratch_) scratch_ = static_cast<uint8_t*>(CodecAlloc(size_t(scratchSize_)));
    return scratch_ != nullptr;
}

void ScreenVideoDecoder::ReadPalette(const uint8_t* data, int32_t length) {
    // One byte of room past the palette tells an exact palette from a longer stream.
    uint8_t rgb[kPaletteBytes + 1];
    int32_t produced = 0;
    // The stream must give exactly 384 bytes. Any other outcome keeps the current palette and does
    // not refuse the packet.
    if (!InflateWhole(data, length, rgb, sizeof(rgb), &produced) || produced != kPaletteBytes) return;
    for (int32_t i = 0; i < kPaletteSize; ++i)
        palette_[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
}

bool ScreenVideoDecoder::DecodeBlocks(const uint8_t* data, int32_t length, int32_t codec) {
    // A version-1 packet has no flags byte: its blocks start right after the header.
    if (codec != kCodecScreen2) return DecodeBlockSet(data + 5, length - 5, codec) > 0;
    if (!EnsureTables()) return false;
    for (int32_t i = 0; i < rows_ * columns_; ++i) grid_[i]->decoded = 0;
    // Bit 0 announces a palette and bit 1 a second set of blocks.
    const uint8_t flags = data[5];
    int32_t position = 6;
    if (flags & 1) {
        if (length - position < 2) return false;
        const int32_t size = data[position] << 8 | data[position + 1];
        position += 2;
        if (size > 0 && size <= length - position) {
            ReadPalette(data + position, size);
            // The position moves past the palette even when ReadPalette did not accept it, so the
            // block sizes that follow are still read from the right place.
            position += size;
        }
    }
    const int32_t first = DecodeBlockSet(data + position, length - position, codec);
    if (first <= 0) return false;
    position += first;
    if ((flags & 2) && position < length) {
        // Cleared again because DecodeBlockSet skips blocks marked as decoded; without this the
        // second set could not update a block the first one had filled.
        for (int32_t i = 0; i < rows_ * columns_; ++i) grid_[i]->decoded = 0;
        if (DecodeBlockSet(data + position, length - position, codec) < 0) return false;
    }
    return true;
}

// Cells come in grid order from the bottom band up, each with a two-byte size, high byte first:
// 0x01 0x02 announces 258 bytes, and 0 leaves the block as it is. Every cell needs a size, so data
// that ends early refuses the packet.
int32_t ScreenVideoDecoder::DecodeBlockSet(const uint8_t* data, int32_t length, int32_t codec) {
    int32_t position = 0;
    for (int32_t row = 0; row < rows_; ++row)
        for (int32_t column = 0; column < columns_; ++column) {
            if (length - position < 2) return -1;
            const int32_t size = data[position] << 8 | data[position + 1];
            position += 2;
            if (size > length - position) return -1;
            const uint8_t* body = data + position;
            // Advanced before the block is decoded, so that skipping a block still leads to the
            // next size.
            position += size;
            if (size == 0) continue;
            ScreenVideoBlock* block = grid_[row * columns_ + column];
            if (codec == kCodecScreen2) {
                if (block->decoded) continue;
                // Sizes of 0 were skipped above, so the format byte is present.
                const uint8_t format = body[0];
                int32_t header = 1;
                uint8_t bandStart = 0, bandHeight = 0;
                if (format & kBand) {
                    // A block too short for its band bytes is refused.
                    if (size < 3) return -1;
                    bandStart = body[1];
                    bandHeight = body[2];
                    header = 3;
                }
                // DecodeBlockV2 and InflateBlock take the format and the band from the block, so
                // these must be stored before the call.
                block->format = format;
                block->bandStart = bandStart;
                block->bandHeight = bandHeight;
                if (!DecodeBlockV2(block, body + header, size - header)) return -1;
            } else if (codec == kCodecScreen) {
                int32_t produced = 0;
                if (!Reserve(&spare_, &spareCapacity_, scratchSize_)) return -1;
                if (!Inflate(body, size, spare_, scratchSize_, &produced)) return -1;
                // Version-1 pixels do not become a reference: refPixels still holds the last plain
                // version-2 picture.
                if (produced > 0) Commit(block, produced);
            }
        }
    return position;
}

void ScreenVideoDecoder::Commit(ScreenVideoBlock* block, int32_t length) {
    const int32_t bytes = block->width * block->height * 3;
    // The spare buffer may carry old pixels, so the part the stream did not reach is cleared. If
    // 12000 of 12288 bytes arrived, the last 288 become 0.
    if (length < bytes) std::memset(spare_ + length, 0, size_t(bytes - length));
    // Swapping avoids a copy. After a block's first commit spare_ is null, and the next Reserve
    // allocates it.
    std::swap(block->pixels, spare_);
    std::swap(block->capacity, spareCapacity_);
    block->length = bytes;
    block->changed = 1;
}

bool ScreenVideoDecoder::DecodeBlockV2(ScreenVideoBlock* block, const uint8_t* data, int32_t length) {
    const uint8_t format = block->format;
    const int32_t bytes = block->width * block->height * 3;
    if (!Reserve(&spare_, &spareCapacity_, scratchSize_)) return false;
    int32_t produced = 0;
    // A plain block needs no history, and it is the one kind that renews refPixels and refCodes.
    if ((format & (kPrime | kNotKept | kBand)) == 0) {
        if (PixelForm(format) == 0) {
            if (!Inflate(data, length, spare_, scratchSize_, &produced)) return false;
        } else {
            int32_t codes = 0;
            if (!Inflate(data, length, scratch_, scratchSize_, &codes)) return false;
            if (codes > 0 && PixelForm(format) == 2) {
                // The codes are kept before they are expanded, so they can prime a later block
                // even if they do not fit this one.
                if (!Reserve(&block->refCodes, &block->codesCapacity, codes)) return false;
                std::memcpy(block->refCodes, scratch_, size_t(codes));
                block->codesLength = codes;
                // Codes that do not fit the block leave its pixels as they were.
                if (!ExpandColourCodes(spare_, bytes, &produced, scratch_, codes, format)) produced = 0;
            }
        }
        // Nothing usable came out, but the packet goes on: the block keeps its pixels and is not
        // marked as decoded.
        if (produced <= 0) return true;
        Commit(block, produced);
        if (!Reserve(&block->refPixels, &block->refCapacity, bytes)) return false;
        // Taken from block->pixels, since after the swap in Commit spare_ holds the previous
        // picture.
        std::memcpy(block->refPixels, block->pixels, size_t(bytes));
        block->refLength = bytes;
    } else {
        if (!InflateBlock(spare_, spareCapacity_, &produced, data, length, block)) return false;
        if (produced <= 0) return true;
        Commit(block, produced);
    }
    block->decoded = 1;
    return true;
}

bool ScreenVideoDecoder::InflateBlock(uint8_t* out, int32_t capacity, int32_t* outLength, const uint8_t* data,
                                      int32_t length, ScreenVideoBlock* block) {
    *outLength = 0;
    const uint8_t format = block->format;
    const int32_t rowBytes = block->width * 3, bytes = rowBytes * block->height;
    // Each block handled here needs a full reference picture from an earlier plain block, even
    // when its data would not read it.
    if (!block->refPixels || block->refLength < bytes || capacity < bytes) return false;
    int32_t head = 0, room = bytes;
    if (format & kBand) {
        // A band past the block's top would make the rows after it a negative count.
        if (block->bandStart + block->bandHeight > block->height) return false;
        // For a block 64 pixels wide a row is 192 bytes, so a band of 16 rows from row 8 has head
        // = 1536 and room = 3072.
        head = block->bandStart * rowBytes;
        // A band height of 0 reaches to the block's top.
        room = block->bandHeight ? block->bandHeight * rowBytes : bytes - head;
        // Rows outside the band return to the reference picture, not to the current pixels.
        std::memcpy(out, block->refPixels, size_t(bytes));
        // Rows of the band the stream does not give keep the current picture.
        if (block->length >= bytes) std::memcpy(out + head, block->pixels + head, size_t(room));
    }
    if (length > 0) {
        z_stream z;
        // Primed data is raw deflate, because zlib accepts a dictionary straight after
        // initialisation only in that mode; with a zlib header the stream itself has to ask for
        // one.
        if (!OpenInflate(&z, (format & kPrime) ? -15 : 15)) return false;
        if (format & kPrime) {
            // The previous picture (or its codes) becomes the window the new data refers back to.
            const uint8_t* prime = block->refPixels;
            int32_t primeLength = block->refLength;
            // Coded data refers back to codes, not pixels, so the kept codes are the window when
            // there are any.
            if (PixelForm(format) != 0 && block->codesLength > 0) {
                prime = block->refCodes;
                primeLength = block->codesLength;
            }
            if (primeLength <= 0 || inflateSetDictionary(&z, prime, uInt(primeLength)) != Z_OK) {
                // The stream already owns memory, so it has to be ended on this early way out as
                // well.
                inflateEnd(&z);
                return false;
            }
        }
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(length);
        if (PixelForm(format) != 0) {
            // Codes take one or two bytes per pixel while the output takes three, so they are
            // collected in scratch_ before being expanded.
            z.next_out = scratch_;
            z.avail_out = uInt(scratchSize_);
            const int result = inflate(&z, Z_FINISH);
            const int32_t codes = scratchSize_ - int32_t(z.avail_out);
            if (inflateEnd(&z) != Z_OK) return false;
            // A corrupt or unknown colour-coded block keeps its pixels.
            if (result != Z_STREAM_END || PixelForm(format) != 2) return true;
            int32_t expanded = 0;
            if (!ExpandColourCodes(out + head, bytes - head, &expanded, scratch_, codes, format)) return true;
            // A band block was filled from the reference beforehand and needs no clearing;
            // otherwise the tail still holds stale bytes.
            if (!(format & kBand) && expanded < bytes) std::memset(out + expanded, 0, size_t(bytes - expanded));
        } else {
            z.next_out = out + head;
            z.avail_out = uInt(room);
            // Unlike Z_FINISH, this flush mode lets a stream that has not reached its end return
            // Z_OK, so partial pixel data is accepted.
            const int result = inflate(&z, Z_SYNC_FLUSH);
            const int32_t made = room - int32_t(z.avail_out);
            // A corrupt band shows black.
            if (result != Z_OK && result != Z_STREAM_END) std::memset(out + head, 0, size_t(room));
            else if (!(format & kBand) && made < room) std::memset(out + made, 0, size_t(room - made));
            if (inflateEnd(&z) != Z_OK) return false;
        }
    } else if (!(format & kBand)) {
        return true;  // nothing to decode
    }
    *outLength = bytes;
    return true;
}

bool ScreenVideoDecoder::ExpandColourCodes(uint8_t* out, int32_t limit, int32_t* outLength, const uint8_t* codes,
                                           int32_t codeLength, uint8_t format) {
    *outLength = 0;
    if (PixelForm(format) != 2 || !palette_ || !colourTable_) return false;
    // Count first, so that codes that would not fit write nothing.
    int32_t pixels = 0;
    // Counts pixels: a byte with its high bit set takes the next byte with it, so 0x05 0x85 0x90
    // is two pixels.
    for (int32_t i = 0; i < codeLength; ++i, ++pixels)
        if (codes[i] & 0x80) ++i;
    if (codeLength > 0 && (codes[codeLength - 1] & 0x80)) {
        // A two-byte code may end the data only when its first byte is not the last one.
        int32_t i = 0;
        while (i < codeLength) i += (codes[i] & 0x80) ? 2 : 1;
        // The last byte alone does not settle it. In 0x85 0x90 the final byte is the second half
        // of a code and the walk ends at 2, but in 0x05 0x90 it starts a code and the walk reaches
        // 3, past the length.
        if (i > codeLength) return false;
    }
    if (int64_t(pixels) * 3 > limit) return false;
    uint8_t* p = out;
    for (int32_t i = 0; i < codeLength; ++i) {
        // A set high bit leaves 15 bits of colour across two bytes: 0xfc 0x00 gives index 0x7c00,
        // which is 0xf80000. Otherwise the byte is below 128 and always a valid palette index.
        const uint32_t rgb = (codes[i] & 0x80) ? colourTable_[(codes[i] & 0x7f) << 8 | codes[i + 1]] : palette_[codes[i]];
        if (codes[i] & 0x80) ++i;
        // Lowest byte first gives blue, green, red, the order CopyToSurface reads back.
        p[0] = uint8_t(rgb);
        p[1] = uint8_t(rgb >> 8);
        p[2] = uint8_t(rgb >> 16);
        p += 3;
    }
    *outLength = int32_t(p - out);
    return true;
}

void ScreenVideoDecoder::CopyToSurface(PixelBuffer* surface, bool incremental) {
    if (!surface || surface->format != BitmapFormat::Argb32 || !surface->bits || !grid_) return;
    // Only the surface the last incremental copy filled already shows the unchanged blocks.
    const bool changedOnly = incremental && surface == copiedSurface_ && surface->bits == copiedBits_ &&
                             surface->width == width_ && surface->height == height_;
    surface->Lock();
    // A surface of another size gets the part that overlaps, counted from the top left corner.
    const int32_t width = std::min(width_, surface->width), height = std::min(height_, surface->height);
    for (int32_t row = 0; row < rows_; ++row)
        for (int32_t column = 0; column < columns_; ++column) {
            ScreenVideoBlock* block = grid_[row * columns_ + column];
            if (changedOnly && !block->changed) continue;
            // Only the incremental copy clears the flag, since the flags describe that surface
            // alone.
            if (incremental) block->changed = 0;
            const int32_t x0 = column * blockWidth_;
            // Negative for columns right of a narrower surface; the loop below then does nothing.
            const int32_t w = std::min(block->width, width - x0);
            for (int32_t k = 0; k < block->height && w > 0; ++k) {
                // Stored rows go upward from the band's lowest surface row.
                const int32_t y = height_ - 1 - row * blockHeight_ - k;
                // With a height of 100 and blocks of 64, row 0 starts at y = 99 and row 1 at y =
                // 35, ending at y = 0. Lines below a shorter surface are left out.
                if (y < 0 || y >= height) continue;
                auto* dst = reinterpret_cast<uint32_t*>(surface->bits + int64_t(surface->rowBytes) * y) + x0;
                // A block that has never been decoded has no pixels to read and is drawn as opaque
                // black.
                if (block->length <= 0) {
                    std::fill(dst, dst + w, 0xff000000u);
                    continue;
                }
                const uint8_t* src = block->pixels + int64_t(k) * block->width * 3;
                for (int32_t x = 0; x < w; ++x, src += 3)
                    dst[x] = 0xff000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
            }
        }
    surface->Unlock();
    // Recorded only after an incremental copy, because a full copy into some other buffer says
    // nothing about the instance's surface.
    if (incremental) {
        copiedSurface_ = surface;
        copiedBits_ = surface->bits;
    }
}

VideoDecoder* CreateScreenVideoDecoder() {
    // The object lives in codec memory, and a failed allocation gives null instead of an
    // exception.
    void* memory = CodecAlloc(sizeof(ScreenVideoDecoder));
    return memory ? new (memory) ScreenVideoDecoder() : nullptr;
}

}  // namespace tvx
