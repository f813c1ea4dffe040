/*
 * Makes PNG, GIF and JPEG files in memory and reads them back through libpng, giflib and libjpeg,
 * so decoder tests have both input files and independent pixels to compare with. For PNG and GIF,
 * a picture's samples are packed or ordered and handed to the library, whose callback appends to a
 * byte vector; the readers go the other way, from a bounded cursor over the file to plain pixels.
 * libpng and libjpeg report errors by longjmp, so an inner function holds the setjmp while its
 * caller owns the buffers and destroys the library object on either outcome. The chunk and segment
 * helpers work on raw bytes instead.
 */
#include "ImageFiles.h"

#include "ImageWriter.h"
#include "core/MemoryHeap.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace tvx::testimages {

// ---- PNG ----

int PngChannels(int colorType) {
    // Gray (0) and palette (3) images take the default, one sample per pixel.
    switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// Smooth ramps with a little noise, repeatable because the generator is seeded by the caller. A
// nonzero range keeps samples below it; otherwise the depth sets the limit. At depth 8, x = 10, y
// = 20, c = 1 gives 40 + 80 + 40 = 160 plus 0 to 6 of noise. With 2 or 4 channels the last one is
// forced to an extreme about one time in five, which also applies to four-channel JPEG samples.
std::vector<uint32_t> PhotoSamples(int width, int height, int channels, int depth, uint32_t seed, uint32_t range) {
    std::mt19937 rng(seed);
    const uint32_t top = range ? range : (1u << depth);
    std::vector<uint32_t> out(size_t(width) * height * channels);
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint32_t ramp = uint32_t(x * (3 + c) + y * (5 - c) + c * 40);
                const uint32_t noise = rng() % 7;
                // Above 256 levels the ramp is multiplied by 257, so it fills both bytes of a
                // 16-bit sample: a ramp of 3 becomes 771, or 0x0303. The modulo makes the ramp
                // wrap, which adds hard edges to the picture.
                uint32_t v = (ramp * (top > 256 ? 257 : 1) + noise) % top;
                // Some fully transparent and fully opaque alpha, as real images have.
                if (c == channels - 1 && (channels == 2 || channels == 4) && rng() % 5 == 0) v = rng() % 2 ? top - 1 : 0;
                out[i++] = v;
            }
        }
    }
    return out;
}

namespace {

// The destination of libpng's writes. It only borrows the vector, which must outlive the write
// struct.
struct MemoryWrite {
    std::vector<uint8_t>* out;
};

void PngWriteData(png_structp png, png_bytep data, png_size_t size) {
    auto* w = static_cast<MemoryWrite*>(png_get_io_ptr(png));
    w->out->insert(w->out->end(), data, data + size);
}
// libpng needs a real function here: given null it falls back to its own flush, which treats the
// io pointer as a FILE.
void PngFlush(png_structp) {}

// A read cursor shared by the PNG and GIF callbacks. It borrows the bytes, and position never
// passes size.
struct MemoryRead {
    const uint8_t* data;
    size_t size, position;
};

void PngReadData(png_structp png, png_bytep data, png_size_t size) {
    auto* r = static_cast<MemoryRead*>(png_get_io_ptr(png));
    // png_error does not return, so a truncated file jumps back to ReadPngInto before the copy can
    // run.
    if (r->position + size > r->size) png_error(png, "read past the end");
    std::memcpy(data, r->data + r->position, size);
    r->position += size;
}

// Lays the samples out as PNG rows, each starting on a byte boundary, and fills rows with pointers
// into the returned vector. Returning the vector keeps its buffer, so the pointers hold for as
// long as the caller keeps the result.
std::vector<uint8_t> PackRows(const PngPicture& s, std::vector<png_bytep>* rows) {
    const int channels = PngChannels(s.colorType);
    // Bits are rounded up to whole bytes: 5 gray pixels of depth 2 are 10 bits, so 2 bytes.
    const size_t rowBytes = (size_t(s.width) * channels * s.depth + 7) / 8;
    std::vector<uint8_t> packed(rowBytes * s.height, 0);
    size_t i = 0;
    for (int y = 0; y < s.height; ++y) {
        uint8_t* row = packed.data() + rowBytes * y;
        for (int x = 0; x < s.width * channels; ++x) {
            const uint32_t v = s.samples[i++];
            // PNG stores 16-bit samples with the high byte first.
            if (s.depth == 16) {
                row[2 * x] = uint8_t(v >> 8);
                row[2 * x + 1] = uint8_t(v);
            } else if (s.depth == 8) {
                row[x] = uint8_t(v);
            } else {
                const int perByte = 8 / s.depth;
                // The leftmost sample takes the highest bits. At depth 2, x = 1 is shifted by 8 -
                // 2 * 2 = 4, so a sample of 3 sets 0x30. The OR relies on packed starting as zeros
                // and on samples that fit the depth.
                row[x / perByte] |= uint8_t(v << (8 - s.depth * (x % perByte + 1)));
            }
        }
    }
    rows->resize(s.height);
    for (int y = 0; y < s.height; ++y) (*rows)[y] = packed.data() + rowBytes * y;
    return packed;
}

bool WritePngInto(const PngPicture& s, png_structp png, png_infop info, png_bytep* rows, MemoryWrite* w) {
    // libpng errors return here a second time. The vectors live in WritePng, so the jump skips no
    // destructor; keep objects with destructors out of this function.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, w, PngWriteData, PngFlush);
    // This buffer size is also the size at which libpng splits the compressed data into IDAT
    // chunks, so a small idatSize gives many chunks.
    png_set_compression_buffer_size(png, png_size_t(s.idatSize));
    // With every filter allowed, libpng chooses one for each row, so a reader has to undo
    // different filters within one image.
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.depth, s.colorType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palettes and their alphas are copied into arrays of 256, so a picture must not carry more
    // entries than that.
    png_color palette[256];
    if (!s.palette.empty()) {
        const int n = int(s.palette.size() / 3);
        for (int i = 0; i < n; ++i) palette[i] = {s.palette[3 * i], s.palette[3 * i + 1], s.palette[3 * i + 2]};
        png_set_PLTE(png, info, palette, n);
    }
    png_byte alphas[256];
    // A tRNS chunk holds either palette alphas or one key colour, and the alphas win if both are
    // given. Fewer alphas than palette entries is valid: PNG treats the rest as opaque.
    if (!s.paletteAlpha.empty()) {
        std::memcpy(alphas, s.paletteAlpha.data(), s.paletteAlpha.size());
        png_set_tRNS(png, info, alphas, int(s.paletteAlpha.size()), nullptr);
    } else if (!s.key.empty()) {
        png_color_16 key{};
        if (s.key.size() == 1) {
            key.gray = s.key[0];
        } else {
            key.red = s.key[0];
            key.green = s.key[1];
            key.blue = s.key[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // libpng's fixed-point gamma counts in units of 1/100000, so 45455 stands for 0.45455. Zero
    // writes no gAMA chunk.
    if (s.gamma) png_set_gAMA_fixed(png, info, png_fixed_point(s.gamma));
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool ReadPngInto(png_structp png, png_infop info, MemoryRead* r, uint8_t** out, int* width, int* height,
                 std::vector<png_bytep>* rows) {
    // A failure after the allocation below leaves the buffer in *out for the caller to free.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, r, PngReadData);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The transforms bring every colour type to 8-bit RGBA: palettes, low depths and tRNS are
    // expanded, 16-bit samples lose their low byte, gray is tripled, and 0xFF is added only where
    // no alpha exists. They must be set before png_read_update_info, which recomputes the row
    // size.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers are spaced 4 bytes per pixel, so any other row size would not match the
    // buffer.
    if (png_get_rowbytes(png, info) != size_t(w) * 4) return false;
    *out = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
    if (!*out) return false;
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = *out + size_t(w) * 4 * y;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    *width = int(w);
    *height = int(h);
    return true;
}

}  // namespace

// Returns an empty vector on failure, never a partly written file.
std::vector<uint8_t> WritePng(const PngPicture& picture) {
    std::vector<png_bytep> rows;
    std::vector<uint8_t> packed = PackRows(picture, &rows);
    std::vector<uint8_t> out;
    MemoryWrite w{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = WritePngInto(picture, png, info, rows.data(), &w);
    png_destroy_write_struct(&png, &info);
    if (!ok) out.clear();
    return out;
}

// Returns RGBA bytes from malloc, which the caller releases with std::free, or null on failure.
// The sizes are set only on success.
uint8_t* DecodePngWithLibpng(const std::vector<uint8_t>& file, int* width, int* height) {
    uint8_t* out = nullptr;
    std::vector<png_bytep> rows;
    MemoryRead r{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!ReadPngInto(png, info, &r, &out, width, height, &rows)) {
        std::free(out);
        out = nullptr;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::vector<uint8_t> ReadPngRgba(const std::vector<uint8_t>& file, int* width, int* height) {
    uint8_t* pixels = DecodePngWithLibpng(file, width, height);
    if (!pixels) return {};
    std::vector<uint8_t> out(pixels, pixels + size_t(*width) * *height * 4);
    std::free(pixels);
    return out;
}

// Length, type, data, CRC. The length counts the data alone, and the CRC covers type and data,
// hence the start at offset 4. A 13-byte IHDR begins 00 00 00 0D and takes 25 bytes in all. The
// type must have four characters.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c;
    const uint32_t n = uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8) c.push_back(uint8_t(n >> s));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    uLong crc = crc32(0, c.data() + 4, uInt(4 + data.size()));
    for (int s = 24; s >= 0; s -= 8) c.push_back(uint8_t(crc >> s));
    return c;
}

std::vector<uint8_t> PngHeaderChunk(uint32_t width, uint32_t height, int depth, int colorType, int interlace) {
    std::vector<uint8_t> d;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
    d.push_back(uint8_t(depth));
    d.push_back(uint8_t(colorType));
    // The two zeros are the compression and filter methods, the only values PNG defines for them
    // in IHDR. The other fields go in as given, without a range check.
    d.push_back(0);
    d.push_back(0);
    d.push_back(uint8_t(interlace));
    return PngChunk("IHDR", d);
}

// Adds only the signature. Chunks keep the caller's order, and IEND appears only if it is among
// them.
std::vector<uint8_t> PngFile(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
    return f;
}

// Lists each chunk with the offset of its length field, its type and its data size. The walk
// starts behind the 8-byte signature and steps over 12 bytes of framing plus the data: an IHDR at
// 8 with 13 bytes puts the next chunk at 33. CRCs are not checked.
std::vector<ChunkPlace> PngChunks(const std::vector<uint8_t>& file) {
    std::vector<ChunkPlace> out;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
                           file[at + 3];
        out.push_back({at, std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), n});
        at += 12 + n;
    }
    return out;
}

// Scales colours by a / 256 with truncation: 200 at alpha 128 becomes 25600 >> 8 = 100. Opaque
// pixels need their own branch, since 255 * 255 >> 8 would darken white to 254. At alpha 0 the
// colour is dropped.
uint32_t PremultipliedArgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0) return 0;
    if (a == 255) return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    return uint32_t(a) << 24 | (uint32_t(r) * a >> 8) << 16 | (uint32_t(g) * a >> 8) << 8 | (uint32_t(b) * a >> 8);
}

// ---- GIF ----

namespace {

int GifWriteData(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

int GifReadData(GifFileType* gif, GifByteType* data, int size) {
    auto* r = static_cast<MemoryRead*>(gif->UserData);
    // At the end of the data this returns fewer bytes than asked, which giflib takes as a read
    // failure.
    const size_t n = std::min(size_t(size), r->size - r->position);
    std::memcpy(data, r->data + r->position, n);
    r->position += n;
    return int(n);
}

// An empty table gives null, which tells giflib to write none. giflib also returns null unless the
// entry count is a power of two. It copies the colours, so the local vector may go, and the caller
// frees the map.
ColorMapObject* MakeMap(const std::vector<uint8_t>& rgb) {
    if (rgb.empty()) return nullptr;
    const int n = int(rgb.size() / 3);
    std::vector<GifColorType> colors(n);
    for (int i = 0; i < n; ++i) colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    return GifMakeMapObject(n, colors.data());
}

}  // namespace

std::vector<uint8_t> WriteGif(const GifPicture& picture) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWriteData, &error);
    if (!gif) return {};
    // The version has to be set before the screen descriptor, because giflib writes the signature
    // along with it.
    EGifSetGifVersion(gif, picture.gif89);
    ColorMapObject* global = MakeMap(picture.globalTable);
    bool ok = EGifPutScreenDesc(gif, picture.screenWidth, picture.screenHeight, 8, picture.background, global) == GIF_OK;
    for (const GifFrame& f : picture.frames) {
        if (!ok) break;
        if (f.transparentIndex >= 0) {
            // The graphic control block: 1 is the transparency flag, then two bytes of delay and
            // the transparent index. It applies to the image that follows, so it is written first.
            const uint8_t gce[4] = {1, 0, 0, uint8_t(f.transparentIndex)};
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_OK;
        }
        ColorMapObject* local = MakeMap(f.localTable);
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local) == GIF_OK;
        // giflib keeps its own copy of the map, so this one is freed whether or not the descriptor
        // was written.
        GifFreeMapObject(local);
        // giflib writes lines in the order given: an interlaced image is handed over pass by pass.
        std::vector<int> order;
        if (f.interlace) {
            // The four GIF passes. Ten rows go out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = starts[p]; y < f.height; y += steps[p]) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (int y : order) {
            if (!ok) break;
            std::vector<GifPixelType> line(f.indices.begin() + size_t(y) * f.width,
                                           f.indices.begin() + size_t(y + 1) * f.width);
            ok = EGifPutLine(gif, line.data(), f.width) == GIF_OK;
        }
    }
    GifFreeMapObject(global);
    // Closing writes the trailer and releases gif, so it runs even after an earlier failure, and
    // its own failure also discards the output.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    return ok ? out : std::vector<uint8_t>{};
}

// Draws the first image over the background of the whole screen as ARGB, with 0 for transparent
// pixels. On failure the result is empty and the sizes are left alone.
std::vector<uint32_t> ReadGifFirstImage(const std::vector<uint8_t>& file, int* width, int* height) {
    MemoryRead r{file.data(), file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, GifReadData, &error);
    if (!gif) return {};
    std::vector<uint32_t> out;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        const SavedImage& image = gif->SavedImages[0];
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb{};
        // Without a control block the call below leaves gcb as it is. A transparent index left at
        // 0 would then wrongly make the first colour transparent.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        const int transparent = gcb.TransparentColor;
        const int count = map ? map->ColorCount : 256;
        auto colour = [&](int index) -> uint32_t {
            // Table sizes are powers of two, so the mask wraps indexes past the end: with 2
            // entries, 3 reads entry 1. The wrapped index is the one compared with the transparent
            // one.
            index &= count - 1;
            if (index == transparent) return 0;
            if (!map || index >= map->ColorCount) return 0xFF000000u;
            const GifColorType& c = map->Colors[index];
            return 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
        };
        *width = gif->SWidth;
        *height = gif->SHeight;
        // The background goes through the same lookup, so it becomes 0 when it is the transparent
        // index.
        out.assign(size_t(gif->SWidth) * gif->SHeight, colour(gif->SBackGroundColor));
        const GifImageDesc& d = image.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int sx = d.Left + x, sy = d.Top + y;
                // An image may run past the right and bottom edges of the screen; those pixels are
                // dropped. DGifSlurp has already put interlaced rows in display order.
                if (sx >= gif->SWidth || sy >= gif->SHeight) continue;
                out[size_t(sy) * gif->SWidth + sx] = colour(image.RasterBits[size_t(y) * d.Width + x]);
            }
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

bool ReadGifLayout(const std::vector<uint8_t>& file, GifLayout* layout) {
    MemoryRead r{file.data(), file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&r, GifReadData, &error);
    if (!gif) return false;
    const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const GifImageDesc& d = gif->SavedImages[0].ImageDesc;
        *layout = {gif->SWidth, gif->SHeight, d.Left, d.Top, d.Width, d.Height};
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// ---- JPEG ----

namespace {

// base must stay the first member: libjpeg only knows a jpeg_error_mgr pointer, and the handlers
// cast it back to reach jump.
struct JpegError {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    // error_exit must not return to libjpeg, and the library's default would end the process.
    longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void JpegQuiet(j_common_ptr, int) {}
// Warnings counted, as the library's own handler counts them, without printing.
void JpegCountWarnings(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

// Decodes all rows in libjpeg's default output colours: 1, 3 or 4 components. The results live
// with the caller because of the jump; after a failure they may be partly filled.
bool DecompressInto(jpeg_decompress_struct* d, std::vector<uint8_t>* out, int* width, int* height, int* components) {
    JpegError* e = reinterpret_cast<JpegError*>(d->err);
    if (setjmp(e->jump)) return false;
    jpeg_read_header(d, TRUE);
    jpeg_start_decompress(d);
    *width = int(d->output_width);
    *height = int(d->output_height);
    *components = d->output_components;
    out->assign(size_t(d->output_width) * d->output_height * d->output_components, 0);
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = out->data() + size_t(d->output_scanline) * d->output_width * d->output_components;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
    return true;
}

// A decompressor over the file in memory, its failures returning through e's jump point and its
// messages going to emit; destroyed by the caller.
void OpenJpeg(jpeg_decompress_struct* d, JpegError* e, const std::vector<uint8_t>& file,
              void (*emit)(j_common_ptr, int)) {
    // jpeg_std_error fills in every handler, so the overrides come after it. The error manager
    // must be in place before jpeg_create_decompress, which can already report errors. d keeps
    // pointers to e and to the file's bytes, so both must outlive it.
    d->err = jpeg_std_error(&e->base);
    e->base.error_exit = JpegErrorExit;
    e->base.emit_message = emit;
    jpeg_create_decompress(d);
    jpeg_mem_src(d, file.data(), static_cast<unsigned long>(file.size()));
}

}  // namespace

std::vector<uint8_t> WriteJpeg(int width, int height, JpegKind kind, uint32_t seed, int quality) {
    const int components = kind == JpegKind::Gray ? 1 : kind == JpegKind::Cmyk ? 4 : 3;
    // Depth 8 keeps samples below 256, so narrowing them to bytes loses nothing.
    std::vector<uint32_t> samples = PhotoSamples(width, height, components, 8, seed);
    return builder::WriteJpegFile(width, height, components, std::vector<uint8_t>(samples.begin(), samples.end()),
                                  quality, kind == JpegKind::Progressive);
}

bool ReadJpeg(const std::vector<uint8_t>& file, int* width, int* height, int* components, std::vector<uint8_t>* out) {
    jpeg_decompress_struct d;
    JpegError e;
    OpenJpeg(&d, &e, file, JpegQuiet);
    const bool ok = DecompressInto(&d, out, width, height, components);
    jpeg_destroy_decompress(&d);
    return ok;
}

// libjpeg repairs much damaged data with a mere warning, so success alone does not show that a
// file is intact. This also demands a warning count of zero.
bool JpegReadsWithoutWarning(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct d;
    JpegError e;
    OpenJpeg(&d, &e, file, JpegCountWarnings);
    std::vector<uint8_t> out;
    int width, height, components;
    const bool ok = DecompressInto(&d, &out, &width, &height, &components) && e.base.num_warnings == 0;
    jpeg_destroy_decompress(&d);
    return ok;
}

namespace {

// The warning ends the reading where it is met.
void JpegStopAtEarlyEnd(j_common_ptr cinfo, int level) {
    // Level -1 marks a warning, and this code means that the compressed data ran into a marker too
    // early. The value 2 tells this jump apart from the 1 of JpegErrorExit.
    if (level == -1 && cinfo->err->msg_code == JWRN_HIT_MARKER) longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 2);
}

// 0 once every row was read, 1 for a failure, 2 for the warning.
int ReadRowsUntilEarlyEnd(jpeg_decompress_struct* d, std::vector<uint8_t>* row) {
    JpegError* e = reinterpret_cast<JpegError*>(d->err);
    if (const int jumped = setjmp(e->jump)) return jumped;
    jpeg_read_header(d, TRUE);
    jpeg_start_decompress(d);
    // Only the point where reading ends matters, so every row overwrites the same buffer.
    row->resize(size_t(d->output_width) * size_t(d->output_components));
    JSAMPROW rows[1] = {row->data()};
    while (d->output_scanline < d->output_height) jpeg_read_scanlines(d, rows, 1);
    return 0;
}

}  // namespace

bool JpegDataEndsBeforeItsRows(const std::vector<uint8_t>& file) {
    jpeg_decompress_struct d;
    JpegError e;
    OpenJpeg(&d, &e, file, JpegStopAtEarlyEnd);
    std::vector<uint8_t> row;
    const int ended = ReadRowsUntilEarlyEnd(&d, &row);
    jpeg_destroy_decompress(&d);
    // Other failures return 1 and count as false, as does a file whose rows are all there.
    return ended == 2;
}

std::vector<uint32_t> ReadJpegArgb(const std::vector<uint8_t>& file) {
    int w, h, n;
    std::vector<uint8_t> raw;
    if (!ReadJpeg(file, &w, &h, &n, &raw)) return {};
    std::vector<uint32_t> out;
    for (size_t i = 0; i < raw.size(); i += n) {
        uint32_t r, g, b;
        if (n == 1) {
            r = g = b = raw[i];
        } else if (n == 4) {
            // Four components are combined as 255 minus half the fourth, minus the colour's own
            // sample, clamped at 0. With 100 in the fourth and 50 in the first, base is 205 and
            // red 155; with 255 and 200, base is 128 and red 0.
            const int base = 255 - raw[i + 3] / 2;
            r = uint32_t(std::max(0, base - raw[i]));
            g = uint32_t(std::max(0, base - raw[i + 1]));
            b = uint32_t(std::max(0, base - raw[i + 2]));
        } else {
            r = raw[i];
            g = raw[i + 1];
            b = raw[i + 2];
        }
        out.push_back(0xFF000000u | r << 16 | g << 8 | b);
    }
    return out;
}

// Splits a JPEG into a tables-only stream and an image without them. Quantization (0xDB) and
// Huffman (0xC4) segments before the first scan go to tables, everything else to image. The input
// must start with its two-byte start marker and hold whole segments.
void SplitJpegTables(const std::vector<uint8_t>& file, std::vector<uint8_t>* tables, std::vector<uint8_t>* image) {
    *tables = {0xFF, 0xD8};
    *image = {0xFF, 0xD8};
    size_t i = 2;
    while (i + 4 <= file.size() && file[i] == 0xFF && file[i + 1] != 0xDA) {
        // A segment's length counts its own two bytes but not the marker: a length of 67 ends 69
        // bytes after i.
        const size_t end = i + 2 + (size_t(file[i + 2]) << 8 | file[i + 3]);
        std::vector<uint8_t>* to = file[i + 1] == 0xDB || file[i + 1] == 0xC4 ? tables : image;
        to->insert(to->end(), file.begin() + long(i), file.begin() + long(end));
        i = end;
    }
    // From the first scan on, the bytes are copied unchanged, including the file's own end marker.
    // Tables between later scans therefore stay with the image, and only the tables stream needs
    // an end marker added.
    image->insert(image->end(), file.begin() + long(i), file.end());
    tables->insert(tables->end(), {0xFF, 0xD9});
}

// Leaves freed blocks of this size filled with 0xAB, so that a later allocation which reuses one
// does not start out as zeros. All four are held before any is freed; otherwise the allocator
// could hand out the same block each time.
void DirtyTheHeap(size_t size) {
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) {
        void* p = AllocateMemory(size);
        if (p) std::memset(p, 0xAB, size);
        blocks.push_back(p);
    }
    for (void* p : blocks) FreeMemory(p);
}

}  // namespace tvx::testimages
