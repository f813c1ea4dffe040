/*
 * Turns raw samples into complete PNG, GIF and JPEG files in memory. The PNG path packs samples
 * into rows, pass by pass when interlaced, filters them, compresses all rows as one zlib stream
 * and wraps the parts with PngChunk. The GIF path writes its own LZW codes without ever using a
 * dictionary entry, and the JPEG path feeds rows to libjpeg and returns through a long jump if
 * compression fails. The PNG and GIF writers do not check the sample count, so callers must supply
 * width times height pixels.
 */
#include "ImageWriter.h"

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "MovieBuilder.h"

extern "C" {
#include <jpeglib.h>
}

namespace tvx::builder {

namespace {

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// Types 0 (gray) and 3 (palette) both have one channel and share the last case.
int Channels(int colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

// The filtered bytes of one row (filter byte first), from its raw bytes and the row above.
void FilterRow(std::vector<uint8_t>& out, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, int type) {
    out.push_back(uint8_t(type));
    for (size_t i = 0; i < n; ++i) {
        // a is the byte one pixel to the left, b the one above and c the one above a. Neighbours
        // outside the image or pass count as 0.
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior ? prior[i] : 0, c = prior && i >= bpp ? prior[i - bpp] : 0;
        int predictor = 0;
        if (type == 1) predictor = a;
        if (type == 2) predictor = b;
        if (type == 3) predictor = (a + b) / 2;
        if (type == 4) {
            // The Paeth choice: the neighbour closest to a + b - c wins, ties going to a, then b.
            // With a 10, b 20 and c 12 the distances are 8, 2 and 6, so b is taken.
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        // The difference wraps modulo 256, which a reader undoes by adding: 5 - 10 is stored as
        // 251.
        out.push_back(uint8_t(row[i] - predictor));
    }
}

}  // namespace

std::vector<uint8_t> PngChunk(const char type[4], const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    PutBig32(c, uint32_t(data.size()));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the skip of four bytes.
    PutBig32(c, uint32_t(crc32(0, c.data() + 4, uInt(4 + data.size()))));
    return c;
}

std::vector<uint8_t> WriteSimplePng(int width, int height, int colorType, int depth, bool interlace,
                                    const std::vector<uint32_t>& samples,
                                    const std::vector<std::vector<uint8_t>>& extraChunks) {
    const int channels = Channels(colorType);
    // Each entry is x start, y start, x step, y step. Entry 0 is the whole image, 1 to 7 are the
    // Adam7 passes.
    static const int kPass[8][4] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                    {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    // Filters work on whole bytes, so depths below 8 still use a distance of 1.
    const size_t bpp = size_t(std::max(1, channels * depth / 8));
    std::vector<uint8_t> filtered;
    int filter = 0;
    for (int p = interlace ? 1 : 0; p <= (interlace ? 7 : 0); ++p) {
        const int* g = kPass[p];
        // Rounds up the number of columns the pass hits: pass 2 starts at 4 with step 8, so width
        // 5 gives 1 and width 4 gives 0.
        const int pw = width > g[0] ? (width - g[0] + g[2] - 1) / g[2] : 0;
        const int ph = height > g[1] ? (height - g[1] + g[3] - 1) / g[3] : 0;
        // An empty pass adds nothing to the stream, not even filter bytes.
        if (pw == 0 || ph == 0) continue;
        const size_t passRow = (size_t(pw) * channels * depth + 7) / 8;
        std::vector<uint8_t> prior, row;
        for (int r = 0; r < ph; ++r) {
            // Gather the pass's pixels of this row, re-packed at the pass's width.
            row.assign(passRow, 0);
            const int y = g[1] + r * g[3];
            for (int x = 0; x < pw; ++x) {
                for (int c = 0; c < channels; ++c) {
                    const uint32_t v = samples[(size_t(y) * width + size_t(g[0] + x * g[2])) * channels + c];
                    const size_t index = size_t(x) * channels + c;
                    if (depth == 16) {
                        row[2 * index] = uint8_t(v >> 8);
                        row[2 * index + 1] = uint8_t(v);
                    } else if (depth == 8) {
                        row[index] = uint8_t(v);
                    } else {
                        const size_t per = size_t(8 / depth);
                        // The leftmost pixel takes the highest bits: at depth 2, index 1 is
                        // shifted by 8 - 2 * 2 = 4. A sample of 2^depth or more would spill into
                        // its neighbour.
                        row[index / per] |= uint8_t(v << (8 - depth * int(index % per + 1)));
                    }
                }
            }
            // The first row of each pass has no row above, while the filter type runs on across
            // passes.
            FilterRow(filtered, row.data(), r ? prior.data() : nullptr, passRow, bpp, filter);
            filter = (filter + 1) % 5;
            prior = row;
        }
    }
    std::vector<uint8_t> ihdr;
    PutBig32(ihdr, uint32_t(width));
    PutBig32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, uint8_t(interlace ? 1 : 0)});
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& chunk : {PngChunk("IHDR", ihdr)}) file.insert(file.end(), chunk.begin(), chunk.end());
    for (const auto& chunk : extraChunks) file.insert(file.end(), chunk.begin(), chunk.end());
    const std::vector<uint8_t> idat = PngChunk("IDAT", ZlibCompress(filtered));
    const std::vector<uint8_t> iend = PngChunk("IEND", {});
    file.insert(file.end(), idat.begin(), idat.end());
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}

std::vector<uint8_t> WriteLiteralGif(int width, int height, const std::vector<uint8_t>& table,
                                     const std::vector<uint8_t>& indices, bool interlace, int transparent) {
    // Finds the smallest power of two that holds the table: 12 bytes are 4 entries, so bits
    // becomes 2. The header stores bits - 1.
    int bits = 1;
    while ((size_t(3) << bits) < table.size()) ++bits;
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                              uint8_t(height >> 8), uint8_t(0x80 | (bits - 1)), 0, 0};
    f.insert(f.end(), table.begin(), table.end());
    f.resize(13 + (size_t(3) << bits), 0);
    if (transparent >= 0) f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                       uint8_t(interlace ? 0x40 : 0)});
    // Pixels in file order: pass by pass when interlaced.
    std::vector<uint8_t> order;
    auto rowOut = [&](int y) { order.insert(order.end(), indices.begin() + long(y) * width, indices.begin() + long(y + 1) * width); };
    if (interlace) {
        const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = starts[p]; y < height; y += steps[p]) rowOut(y);
    } else {
        for (int y = 0; y < height; ++y) rowOut(y);
    }
    // Literal codes only, with a clear code well before the table fills; the code size follows the
    // table a reader builds.
    const int minimum = std::max(2, bits), clear = 1 << minimum;
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int accBits = 0, size = minimum + 1, next = clear + 2, sinceClear = 0;
    // Codes are packed from the lowest bit up: 4 and then 1, at 3 bits each, give 4 + 1 * 8 = 12.
    auto put = [&](int code) {
        acc |= uint32_t(code) << accBits;
        for (accBits += size; accBits >= 8; accBits -= 8, acc >>= 8) data.push_back(uint8_t(acc));
    };
    // Runs one step past the last pixel, so a clear code is written even for an empty image.
    for (size_t i = 0; i <= order.size(); ++i) {
        if (i % 2000 == 0) {
            put(clear);
            size = minimum + 1;
            next = clear + 2;
            sinceClear = 0;
        }
        if (i == order.size()) break;
        put(order[i]);
        // A reader adds one table entry per code except for the first after a clear. With clear 4,
        // next starts at 6 and reaches 8 on the third pixel, so the codes after it take 4 bits. At
        // most 2000 pixels between clears keeps next below 4096.
        if (sinceClear++ > 0 && ++next >= (1 << size) && size < 12) ++size;
    }
    put(clear + 1);
    if (accBits) data.push_back(uint8_t(acc));
    f.push_back(uint8_t(minimum));
    // The data is cut into blocks of at most 255 bytes, each after its length; the zero byte below
    // ends the list.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        f.push_back(uint8_t(n));
        f.insert(f.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    f.push_back(0);
    f.push_back(0x3B);
    return f;
}

namespace {

// base must stay the first member, because JpegFailed casts libjpeg's pointer to it back to the
// whole struct.
struct JpegFailure {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default would end the process.
void JpegFailed(j_common_ptr c) { longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

// Holds the setjmp in its own frame, which stays active during all the calls below, as longjmp
// requires.
bool Compress(jpeg_compress_struct* c, JpegFailure* e, const uint8_t* samples, int components, int quality,
              bool progressive) {
    if (setjmp(e->jump)) return false;
    jpeg_set_defaults(c);
    if (components == 4) jpeg_set_colorspace(c, JCS_CMYK);
    jpeg_set_quality(c, quality, TRUE);
    if (progressive) jpeg_simple_progression(c);
    jpeg_start_compress(c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + size_t(c->next_scanline) * c->image_width * components);
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
    return true;
}

}  // namespace

std::vector<uint8_t> WriteJpegFile(int width, int height, int components, const std::vector<uint8_t>& samples,
                                   int quality, bool progressive) {
    jpeg_compress_struct c;
    JpegFailure e;
    c.err = jpeg_std_error(&e.base);
    e.base.error_exit = JpegFailed;
    e.base.emit_message = JpegQuiet;
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    const bool ok = Compress(&c, &e, samples.data(), components, quality, progressive);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out;
    // libjpeg allocates the buffer, as it starts null, and its final address and size are set when
    // compression finishes, so they are read only on success.
    if (ok) out.assign(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace tvx::builder
