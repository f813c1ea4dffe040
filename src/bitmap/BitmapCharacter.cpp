#include "bitmap/BitmapCharacter.h"

#include <zlib.h>

#include <cstring>

#include "bitmap/GifDecoder.h"
#include "bitmap/JpegDecoder.h"
#include "bitmap/PngDecoder.h"
#include "core/ZlibInflate.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace tvx {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Bytes of the current tag that exist from the reader's position.
int32_t BytesLeft(const TagReader& r) {
    const int32_t end = r.tagEnd < r.dataEnd ? r.tagEnd : r.dataEnd;
    return r.position < end ? end - r.position : 0;
}

// Tag 35's alpha plane over a decoded JPEG: each pixel takes its alpha byte, and no colour byte
// stays above it. Pixels the plane does not reach stay opaque.
void ApplyAlphaPlane(PixelBuffer* pixels, const uint8_t* plane, int32_t length) {
    z_stream z;
    if (StartInflate(&z) != Z_OK) return;
    z.next_in = const_cast<Bytef*>(plane);
    z.avail_in = uInt(length);
    pixels->hasAlpha = 1;
    pixels->Lock();
    uint8_t* p = pixels->bits;
    int64_t remaining = int64_t(pixels->width) * pixels->height;
    uint8_t alpha[2048];
    while (remaining > 0 && p) {
        z.next_out = alpha;
        z.avail_out = uInt(remaining < 2048 ? remaining : 2048);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const int32_t produced = int32_t(z.next_out - alpha);
        if (produced == 0) break;
        for (int32_t i = 0; i < produced; ++i, p += 4) {
            const uint8_t a = alpha[i];
            for (int k = 0; k < 3; ++k)
                if (p[k] > a) p[k] = a;
            p[3] = a;
        }
        remaining -= produced;
        if (rc != Z_OK) break;
    }
    pixels->Unlock();
    inflateEnd(&z);
}

// Tags 20 and 36: a colour table (formats 0 to 3) and rows of pixels, all in one zlib stream.
void DecodeLossless(PixelBuffer* pixels, TagReader& r, bool withAlpha) {
    const uint32_t format = r.ReadU8();
    const int32_t width = int32_t(r.ReadU16());
    const int32_t height = int32_t(r.ReadU16());
    const uint32_t count = format <= 3 ? r.ReadU8() + 1 : 0;
    if (format > 5) return;
    z_stream z;
    if (StartInflate(&z) != Z_OK) return;
    z.next_in = const_cast<Bytef*>(r.data + r.position);
    z.avail_in = uInt(BytesLeft(r));

    // Entries the stream never reaches, and indexes past the count, read as transparent black.
    ColorTable table;
    std::memset(&table, 0, sizeof(table));
    table.count = count;
    const uInt entryBytes = withAlpha ? 4 : 3;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[4] = {0, 0, 0, 255};
        z.next_out = e;
        z.avail_out = entryBytes;
        int rc = Z_OK;
        while (z.avail_out && rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out) break;
        table.entries[i][0] = e[2];
        table.entries[i][1] = e[1];
        table.entries[i][2] = e[0];
        table.entries[i][3] = e[3];
        if (rc != Z_OK) break;
    }

    const BitmapFormat f = static_cast<BitmapFormat>(format);
    pixels->Create(f, width, height, format <= 3 ? &table : nullptr, false);
    pixels->hasAlpha = withAlpha ? 1 : 0;
    if (pixels->bits) {
        pixels->Lock();
        const int64_t size = int64_t(pixels->rowBytes) * height;
        z.next_out = pixels->bits;
        z.avail_out = uInt(size);
        while (z.avail_out && inflate(&z, Z_NO_FLUSH) == Z_OK) {
        }
        // Rows the stream never reached are zero, not leftover memory.
        std::memset(z.next_out, 0, z.avail_out);
        if (format == 4 || format == 5) SwapPixelByteOrder(pixels->bits, int32_t(size), int32_t(format));
        pixels->Unlock();
    }
    inflateEnd(&z);
}

// JPEG data of tags 21 and 35, tried once more after the movie's bitmaps are dropped when memory
// may have been what failed.
bool DecodeJpeg(MovieStream* movie, PixelBuffer* pixels, TagReader& r) {
    JpegDecoder* decoder = new JpegDecoder();
    if (!decoder) return false;
    const int32_t start = r.position;
    bool ok = false;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
        if (attempt) {
            movie->dictionary.ReleaseBitmaps();
            r.position = start;
        }
        ok = decoder->ReadHeader(&r) && decoder->ReadImage(pixels);
    }
    delete decoder;
    return ok;
}

}  // namespace

void DecodeBitmapCharacter(Timeline* owner, CharacterRecord* record) {
    if (!record || record->kind != kCharBitmap) return;
    PixelBuffer* pixels = &record->type.bitmap;
    if (pixels->HasPixels()) return;
    pixels->Release();
    MovieStream* movie = record->ownerMovie ? record->ownerMovie : owner ? owner->rootMovie : nullptr;
    if (!movie || !movie->Buffer() || !record->definition) return;

    // A reader over the kept tag: it starts at the tag's header and can read to the end of what
    // has arrived.
    const uint8_t* tag = record->DefinitionBytes();
    const int64_t available = int64_t(movie->bytesLoaded) - (tag - movie->Buffer());
    if (available < 2 || available > 0x7FFFFFFF) return;
    TagReader r;
    r.Init(tag, 0, movie->GetOwnVersion(), TagReader::kNoLimit, int32_t(available));
    const int code = r.ReadTagHeader(int32_t(available));
    if (code == -2) {
        if (movie->player) movie->player->ReportCorruptTag(movie);
        return;
    }
    if (code < 0) return;
    r.ReadU16();  // the character id
    const int32_t tagEnd = r.tagEnd;

    switch (code) {
        case kTagJpegBitmap:
            if (!movie->jpegTables) return;
            movie->jpegTables->SetStream(&r);
            movie->jpegTables->ReadImage(pixels);
            // The reader goes with this call; the shared decoder must not keep it.
            movie->jpegTables->SetStream(nullptr);
            return;
        case kTagJpegBitmap2:
        case kTagJpegBitmapWithAlpha: {
            if (code == kTagJpegBitmapWithAlpha) {
                const uint32_t declared = r.ReadU32();
                // The image length is what the tag really holds at most.
                const int32_t left = BytesLeft(r);
                r.tagEnd = r.position + (declared < uint32_t(left) ? int32_t(declared) : left);
            }
            const uint8_t* image = r.data + r.position;
            const int32_t length = BytesLeft(r);
            if (length >= 8 && std::memcmp(image, kPngSignature, 8) == 0) {
                pixels->Init();
                PngDecoder png(image, length, pixels);
                if (png.CheckSignature()) png.Decode();
                return;
            }
            if (length >= 6 && (std::memcmp(image, "GIF87a", 6) == 0 || std::memcmp(image, "GIF89a", 6) == 0)) {
                pixels->Init();
                GifDecoder gif(image, length, pixels);
                if (gif.CheckSignature()) gif.Decode();
                return;
            }
            const int32_t imageEnd = r.tagEnd;
            if (!DecodeJpeg(movie, pixels, r)) return;
            if (code == kTagJpegBitmapWithAlpha && pixels->bits) {
                const int32_t planeEnd = tagEnd < r.dataEnd ? tagEnd : r.dataEnd;
                if (planeEnd > imageEnd) ApplyAlphaPlane(pixels, r.data + imageEnd, planeEnd - imageEnd);
            }
            return;
        }
        case kTagLosslessBitmap:
        case kTagLosslessBitmapWithAlpha:
            DecodeLossless(pixels, r, code == kTagLosslessBitmapWithAlpha);
            return;
        default:
            return;
    }
}

}  // namespace tvx
