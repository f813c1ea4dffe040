/*
 * Encodes pictures into screen video packets of version 1 or 2. Encode cuts the picture into a
 * grid of blocks, and EncodeBlock turns each into a length-prefixed deflated entry, or into
 * nothing when its pixels are unchanged. Each block remembers what was sent before, and later
 * entries build on that, so packets must be decoded in the order they were made, from a key frame
 * on. Bad input and zlib failures end the process through Fail.
 */
#include "ScreenVideoEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tvx::builder {

// Colours as 0xRRGGBB. The position is the code written to the stream, so the order matters, and
// 128 entries keep each code below 0x80.
const uint32_t ScreenVideoEncoder::kDefaultPalette[128] = {
    0x000000, 0x333333, 0x666666, 0x999999, 0xcccccc, 0xffffff, 0x330000, 0x660000, 0x990000, 0xcc0000, 0xff0000,
    0x003300, 0x006600, 0x009900, 0x00cc00, 0x00ff00, 0x000033, 0x000066, 0x000099, 0x0000cc, 0x0000ff, 0x333300,
    0x666600, 0x999900, 0xcccc00, 0xffff00, 0x003333, 0x006666, 0x009999, 0x00cccc, 0x00ffff, 0x330033, 0x660066,
    0x990099, 0xcc00cc, 0xff00ff, 0xffff33, 0xffff66, 0xffff99, 0xffffcc, 0xff33ff, 0xff66ff, 0xff99ff, 0xffccff,
    0x33ffff, 0x66ffff, 0x99ffff, 0xccffff, 0xcccc33, 0xcccc66, 0xcccc99, 0xccccff, 0xcc33cc, 0xcc66cc, 0xcc99cc,
    0xccffcc, 0x33cccc, 0x66cccc, 0x99cccc, 0xffcccc, 0x999933, 0x999966, 0x9999cc, 0x9999ff, 0x993399, 0x996699,
    0x99cc99, 0x99ff99, 0x339999, 0x669999, 0xcc9999, 0xff9999, 0x666633, 0x666699, 0x6666cc, 0x6666ff, 0x663366,
    0x669966, 0x66cc66, 0x66ff66, 0x336666, 0x996666, 0xcc6666, 0xff6666, 0x333366, 0x333399, 0x3333cc, 0x3333ff,
    0x336633, 0x339933, 0x33cc33, 0x33ff33, 0x663333, 0x993333, 0xcc3333, 0xff3333, 0x003366, 0x336600, 0x660033,
    0x006633, 0x330066, 0x663300, 0x336699, 0x669933, 0x993366, 0x339966, 0x663399, 0x996633, 0x6699cc, 0x99cc66,
    0xcc6699, 0x66cc99, 0x9966cc, 0xcc9966, 0x99ccff, 0xccff99, 0xff99cc, 0x99ffcc, 0xcc99ff, 0xffcc99, 0x111111,
    0x222222, 0x444444, 0x555555, 0xaaaaaa, 0xbbbbbb, 0xdddddd, 0xeeeeee,
};

namespace {

// Does not return, so callers carry on without a check of their own.
void Fail(const char* what) {
    std::fprintf(stderr, "ScreenVideoEncoder: %s\n", what);
    std::abort();
}

// A stream made once per thread and window kind, reset for each use: made afresh, its some 270 KB were
// taken from the system and given back for every block, most of the time a video of a few hundred
// pictures took to encode.
struct Deflater {
    z_stream z{};
    // Set only once deflateInit2 has succeeded, so the destructor, run when the thread ends, does
    // not close a stream that was never opened.
    bool made = false;
    ~Deflater() {
        if (made) deflateEnd(&z);
    }
};

// Compresses bytes in one go. A positive windowBits gives a zlib stream with header and checksum,
// a negative one raw deflate data. Only the sign picks the cached stream, so its first use fixes
// the window size; callers keep to 15 and -15.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes, int windowBits, const std::vector<uint8_t>* dictionary) {
    thread_local Deflater wrapped, raw;
    Deflater& d = windowBits > 0 ? wrapped : raw;
    if (!d.made) {
        if (deflateInit2(&d.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            Fail("deflateInit2");
        d.made = true;
    } else if (deflateReset(&d.z) != Z_OK) {
        Fail("deflateReset");
    }
    z_stream& z = d.z;
    // A reset forgets the earlier dictionary, so it is set again on each use, and before any input
    // is compressed. The reader of a raw stream must supply the same bytes, as nothing in the
    // stream names them.
    if (dictionary && deflateSetDictionary(&z, dictionary->data(), uInt(dictionary->size())) != Z_OK)
        Fail("deflateSetDictionary");
    // deflateBound covers the worst case, so a single call with Z_FINISH must reach the end of the
    // stream and anything else is an error.
    std::vector<uint8_t> out(deflateBound(&z, uLong(bytes.size())) + 16);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate");
    out.resize(out.size() - z.avail_out);
    return out;
}

// High byte first: 0x1234 gives 12 34. A larger value aborts rather than losing its upper bits,
// which would put the reader out of step with the entries.
void PutU16(std::vector<uint8_t>& out, size_t v) {
    if (v > 0xffff) Fail("a block or palette larger than 65535 bytes");
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

std::vector<uint8_t> DeflateZlib(const std::vector<uint8_t>& bytes) { return Deflate(bytes, 15, nullptr); }

std::vector<uint8_t> DeflateRawPrimed(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& dictionary) {
    return Deflate(bytes, -15, &dictionary);
}

ScreenVideoEncoder::ScreenVideoEncoder(int version, int blockWidth, int blockHeight)
    : palette(kDefaultPalette, kDefaultPalette + 128), version_(version), blockWidth_(blockWidth),
      blockHeight_(blockHeight) {
    // Block sides are multiples of 16 from 16 to 256 because the packet stores side / 16 - 1 in
    // four bits: 16 becomes 0 and 256 becomes 15.
    if ((version != 1 && version != 2) || blockWidth % 16 || blockHeight % 16 || blockWidth < 16 ||
        blockWidth > 256 || blockHeight < 16 || blockHeight > 256)
        Fail("bad version or block size");
}

// Gives the block as 24-bit pixels, blue first: 0x112233 becomes 33 22 11. Row 0 of the result is
// the block's bottom row, and the row numbers in EncodeBlock count the same way.
std::vector<uint8_t> ScreenVideoEncoder::BlockPixels(const ScreenPicture& picture, const Block& block) const {
    std::vector<uint8_t> bgr;
    bgr.reserve(size_t(block.width) * block.height * 3);
    for (int k = 0; k < block.height; ++k) {
        const int y = block.y + block.height - 1 - k;  // stored rows go bottom-up
        for (int x = 0; x < block.width; ++x) {
            const uint32_t rgb = picture.At(block.x + x, y);
            bgr.push_back(uint8_t(rgb));
            bgr.push_back(uint8_t(rgb >> 8));
            bgr.push_back(uint8_t(rgb >> 16));
        }
    }
    return bgr;
}

// An exact palette colour takes one byte, its index. Other colours take two, with the top bit set
// and five bits per channel, which loses the low three bits of each. 0x123456 has channels 2, 6
// and 10 after the shift, so v is 0x08CA and the bytes are 88 CA. The palette must not exceed 128
// entries, or an index would run into the marker bit.
std::vector<uint8_t> ScreenVideoEncoder::Codes(const uint8_t* bgr, size_t pixels) const {
    std::vector<uint8_t> codes;
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t rgb = uint32_t(bgr[3 * i + 2]) << 16 | uint32_t(bgr[3 * i + 1]) << 8 | bgr[3 * i];
        auto found = std::find(palette.begin(), palette.end(), rgb);
        if (found != palette.end()) {
            codes.push_back(uint8_t(found - palette.begin()));
            continue;
        }
        const uint32_t v = (rgb >> 19 & 31) << 10 | (rgb >> 11 & 31) << 5 | (rgb >> 3 & 31);
        codes.push_back(uint8_t(0x80 | v >> 8));
        codes.push_back(uint8_t(v));
    }
    return codes;
}

// Returns the block's entry, or an empty vector when nothing changed and this is no key frame.
// current holds the pixels of the last entry and decides whether to send; reference holds those of
// the last plain version 2 entry and is what bands and priming are measured against.
std::vector<uint8_t> ScreenVideoEncoder::EncodeBlock(Block& block, const std::vector<uint8_t>& pixels, bool keyFrame) {
    if (!keyFrame && pixels == block.current) return {};
    block.current = pixels;
    std::vector<uint8_t> entry;
    if (version_ == 1) {
        const std::vector<uint8_t> body = DeflateZlib(pixels);
        PutU16(entry, body.size());
        entry.insert(entry.end(), body.begin(), body.end());
        return entry;
    }
    const int form = options.colourCodes ? 2 : 0;
    const size_t rowBytes = size_t(block.width) * 3;
    auto payloadOf = [&](size_t from, size_t to) {  // rows [from, to) of the block, as the form wants them
        if (!form) return std::vector<uint8_t>(pixels.begin() + from * rowBytes, pixels.begin() + to * rowBytes);
        return Codes(pixels.data() + from * rowBytes, (to - from) * block.width);
    };
    uint8_t format = uint8_t(form << 3);
    int bandStart = -1, bandHeight = 0;
    // Without a reference there is nothing to build on, so a block's first version 2 entry is
    // plain whatever the options say.
    bool plain = keyFrame || block.reference.empty() || !(options.prime || options.band || options.notKept);
    if (!plain && options.band) {
        // Finds the lowest and highest row that differ from the reference; unchanged rows between
        // them are sent too. Changes in rows 3 and 7 give a band starting at 3 with height 5.
        int lo = -1, hi = -1;
        for (int k = 0; k < block.height; ++k)
            if (!std::equal(pixels.begin() + k * rowBytes, pixels.begin() + (k + 1) * rowBytes,
                            block.reference.begin() + k * rowBytes)) {
                if (lo < 0) lo = k;
                hi = k;
            }
        if (lo >= 0) {
            bandStart = lo;
            bandHeight = hi - lo + 1;
        } else if (!options.prime && !options.notKept) {
            // The block differs from the last entry but equals the reference again, so there is no
            // band to send. With no other option asked for, it goes out whole.
            plain = true;
        }
    }
    std::vector<uint8_t> body;
    if (plain) {
        const std::vector<uint8_t> payload = payloadOf(0, block.height);
        body = DeflateZlib(payload);
        // Only a plain entry renews the reference; band, primed and not-kept entries leave it
        // alone.
        block.reference = pixels;
        if (form) block.codes = payload;
    } else {
        const std::vector<uint8_t> payload =
            bandStart >= 0 ? payloadOf(bandStart, bandStart + bandHeight) : payloadOf(0, block.height);
        if (bandStart >= 0) format |= 4;
        if (options.notKept) format |= 2;
        if (options.prime) {
            format |= 1;
            // The dictionary has the same form as the payload where possible: the stored codes for
            // colour codes, else the reference pixels.
            body = DeflateRawPrimed(payload, form && !block.codes.empty() ? block.codes : block.reference);
        } else {
            body = DeflateZlib(payload);
        }
    }
    // The length counts the format byte and, for a band, its start and height: a body of 100 bytes
    // gives 101 or 103.
    PutU16(entry, body.size() + (bandStart >= 0 ? 3 : 1));
    entry.push_back(format);
    if (bandStart >= 0) {
        entry.push_back(uint8_t(bandStart));
        entry.push_back(uint8_t(bandHeight));
    }
    entry.insert(entry.end(), body.begin(), body.end());
    return entry;
}

// Makes one packet and updates the state of the blocks. Sides stop at 4095 because the packet has
// 12 bits for each.
std::vector<uint8_t> ScreenVideoEncoder::Encode(const ScreenPicture& picture, bool keyFrame) {
    if (picture.width < 1 || picture.width > 4095 || picture.height < 1 || picture.height > 4095 ||
        picture.pixels.size() != size_t(picture.width) * picture.height)
        Fail("bad picture");
    if (picture.width != width_ || picture.height != height_) {
        // A new size rebuilds the decoder's grid: everything is sent again.
        width_ = picture.width;
        height_ = picture.height;
        // Rounded up so that a partial block covers the rest: width 100 with blocks of 32 gives 4
        // columns, the last 4 pixels wide.
        columns_ = (width_ + blockWidth_ - 1) / blockWidth_;
        rows_ = (height_ + blockHeight_ - 1) / blockHeight_;
        blocks_.assign(size_t(columns_) * rows_, Block());
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < columns_; ++c) {
                Block& b = blocks_[size_t(r) * columns_ + c];
                b.x = c * blockWidth_;
                b.width = std::min(blockWidth_, width_ - b.x);
                b.height = std::min(blockHeight_, height_ - r * blockHeight_);
                // Grid rows count from the bottom of the picture. With height 100 and blocks of
                // 32, row 0 starts at y 68 and the 4-pixel row 3 at y 0.
                b.y = height_ - r * blockHeight_ - b.height;
            }
        keyFrame = true;
    }
    std::vector<uint8_t> out;
    // The high half is 1 for a key frame and 2 otherwise, the low half 3 or 6 for the version: a
    // version 2 key frame starts with 0x16.
    out.push_back(uint8_t((keyFrame ? 1 : 2) << 4 | (version_ == 1 ? 3 : 6)));
    // Block size and picture size share 16 bits: blocks of 32 and width 100 give 0x1064.
    PutU16(out, size_t(blockWidth_ / 16 - 1) << 12 | size_t(width_));
    PutU16(out, size_t(blockHeight_ / 16 - 1) << 12 | size_t(height_));
    const bool second = version_ == 2 && options.secondSet;
    if (version_ == 2) {
        out.push_back(uint8_t((options.paletteBytes.empty() ? 0 : 1) | (second ? 2 : 0)));
        if (!options.paletteBytes.empty()) {
            const std::vector<uint8_t> body = DeflateZlib(options.paletteBytes);
            PutU16(out, body.size());
            out.insert(out.end(), body.begin(), body.end());
            // A full table of 128 colours also replaces the encoder's own palette, before any
            // block is encoded with it. Data of another size is sent but leaves the palette as it
            // was.
            if (options.paletteBytes.size() == 384)
                for (int i = 0; i < 128; ++i)
                    palette[i] = uint32_t(options.paletteBytes[3 * i]) << 16 |
                                 uint32_t(options.paletteBytes[3 * i + 1]) << 8 | options.paletteBytes[3 * i + 2];
        }
    }
    std::vector<std::vector<uint8_t>> entries(blocks_.size());
    // Each block is encoded once, before the sets are written, because EncodeBlock changes the
    // block's state and a second call would find it unchanged.
    for (size_t i = 0; i < blocks_.size(); ++i) entries[i] = EncodeBlock(blocks_[i], BlockPixels(picture, blocks_[i]), keyFrame);
    for (int set = 0; set < (second ? 2 : 1); ++set)
        for (size_t i = 0; i < blocks_.size(); ++i) {
            // With two sets, even columns go in the first and odd ones in the second. Each set
            // still has a place for every block, so the others get a zero length.
            const bool inThisSet = !second || int(i % columns_) % 2 == set;
            if (inThisSet && !entries[i].empty()) {
                out.insert(out.end(), entries[i].begin(), entries[i].end());
            } else {
                out.push_back(0);
                out.push_back(0);
            }
        }
    return out;
}

// The packet follows the two numbers without a length of its own.
TagWriter VideoFrameBody(uint16_t streamId, uint16_t frame, const std::vector<uint8_t>& packet) {
    TagWriter w;
    w.U16(streamId).U16(frame).Bytes(packet);
    return w;
}

}  // namespace tvx::builder
