#include "bitmap/JpegDecoder.h"

#include <bit>
#include <cstring>

#include "core/MemoryHeap.h"
#include "player/TagReader.h"
#include "render/PixelBuffer.h"

extern "C" {
#include <jerror.h>
}

namespace tvx {

namespace {

// Four bytes per pixel that read as the native 32-bit value A<<24 | R<<16 | G<<8 | B.
constexpr J_COLOR_SPACE kNativeArgb = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

constexpr long kWorkingMemory = 1L << 30;

// Rows handed to the library per call when it writes straight into the target.
constexpr int kRowsPerRead = 16;

JpegDecoder* DecoderOf(j_common_ptr library) { return static_cast<JpegDecoder*>(library->client_data); }

// The error manager: nothing is printed or kept, and a failure returns to the glue's set-up point.
void ErrorExit(j_common_ptr library) { longjmp(DecoderOf(library)->errors.jump, 1); }
// Warnings (level -1) are not printed either; the one that says the scan's data ended early is kept.
void EmitMessage(j_common_ptr library, int level) {
    if (level != -1 || library->err->msg_code != JWRN_HIT_MARKER || library->is_decompressor == FALSE) return;
    JpegDecoder* d = DecoderOf(library);
    d->scanCutShort = true;
    if (d->failWhenDataEnds) longjmp(d->errors.jump, 1);
}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
void ResetErrors(j_common_ptr library) {
    library->err->num_warnings = 0;
    library->err->msg_code = 0;
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// After a failure: the library back at the start of a datastream, its tables kept, and the source
// forgetting the rest of the failed datastream.
void Recover(JpegDecoder* d) {
    if (d->created) jpeg_abort_decompress(&d->decompressor);
    d->imageReady = false;
    d->source.Reset(d->source.stream);
}

}  // namespace

// ---- the source ----

void JpegStreamSource::Reset(TagReader* newStream) {
    base.next_input_byte = output_;
    base.bytes_in_buffer = 0;
    base.init_source = InitSource;
    base.fill_input_buffer = Fill;
    base.skip_input_data = Skip;
    base.resync_to_restart = jpeg_resync_to_restart;
    base.term_source = TermSource;
    stream = newStream;
    exhausted = false;
    state_ = kScan;
    atStart_ = true;
    lengthHigh_ = 0;
    segmentLeft_ = 0;
    outputCount_ = 0;
}

int32_t JpegStreamSource::Present(const uint8_t* in, int32_t count) {
    outputCount_ = 0;
    for (int32_t i = 0; i < count;) {
        const uint8_t b = in[i];
        switch (state_) {
            case kScan: {
                // Entropy-coded data and bytes between segments: only an FF can start a marker.
                const void* ff = std::memchr(in + i, 0xFF, size_t(count - i));
                const int32_t n = ff ? int32_t(static_cast<const uint8_t*>(ff) - (in + i)) : count - i;
                std::memcpy(output_ + outputCount_, in + i, size_t(n));
                outputCount_ += n;
                i += n;
                if (ff) {
                    state_ = kMarker;  // the FF is held until the marker code shows what it starts
                    ++i;
                }
                continue;
            }
            case kMarker:
                ++i;
                if (b == 0xFF) {
                    Put(0xFF);  // a fill byte; the new FF is held
                } else if (b == 0x00 || b == 0x01 || (b >= 0xD0 && b <= 0xD7)) {
                    Put(0xFF);
                    Put(b);
                    state_ = kScan;
                } else if (b == 0xD8) {
                    if (!atStart_) {
                        Put(0xFF);
                        Put(0xD9);
                    }
                    Put(0xFF);
                    Put(0xD8);
                    atStart_ = false;
                    state_ = kScan;
                } else if (b == 0xD9) {
                    if (atStart_) {
                        Put(0xFF);
                        Put(0xD8);
                    }
                    Put(0xFF);
                    Put(0xD9);
                    atStart_ = true;
                    state_ = kScan;
                } else {
                    Put(0xFF);
                    Put(b);
                    atStart_ = false;
                    state_ = kLengthHigh;
                }
                continue;
            case kLengthHigh:
                ++i;
                Put(b);
                lengthHigh_ = b;
                state_ = kLengthLow;
                continue;
            case kLengthLow:
                ++i;
                Put(b);
                segmentLeft_ = (lengthHigh_ << 8 | b) - 2;
                state_ = segmentLeft_ > 0 ? kSegment : kScan;
                continue;
            case kSegment: {
                const int32_t n = segmentLeft_ < count - i ? segmentLeft_ : count - i;
                std::memcpy(output_ + outputCount_, in + i, size_t(n));
                outputCount_ += n;
                i += n;
                segmentLeft_ -= n;
                if (segmentLeft_ == 0) state_ = kScan;
                continue;
            }
        }
    }
    return outputCount_;
}

boolean JpegStreamSource::Fill(j_decompress_ptr library) {
    JpegStreamSource& s = DecoderOf(reinterpret_cast<j_common_ptr>(library))->source;
    int32_t produced = 0;
    while (produced == 0) {
        int32_t n = s.stream ? s.stream->ReadBytes(s.input_, kChunk) : 0;
        if (n <= 0) {
            // The data ended: it reads as ending with an end-of-image marker, so the library
            // never waits for more.
            s.exhausted = true;
            s.input_[0] = 0xFF;
            s.input_[1] = 0xD9;
            n = 2;
        }
        produced = s.Present(s.input_, n);
    }
    s.base.next_input_byte = s.output_;
    s.base.bytes_in_buffer = size_t(produced);
    return TRUE;
}

void JpegStreamSource::Skip(j_decompress_ptr library, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = library->src;
    while (size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        Fill(library);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

// ---- the decoder ----

JpegDecoder::JpegDecoder() {
    std::memset(&decompressor, 0, sizeof(decompressor));
    std::memset(&errors, 0, sizeof(errors));
    std::memset(&source, 0, sizeof(source));
    created = false;
    imageReady = false;
    imageWhole = false;
    failWhenDataEnds = false;
    scanCutShort = false;
    scanline = nullptr;
    lockedTarget = nullptr;
}

JpegDecoder::~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&decompressor);
    FreeMemory(scanline);
}

bool JpegDecoder::ReadHeader(TagReader* stream) { return JpegOpen(this, stream) == 0; }

void JpegDecoder::SetStream(TagReader* stream) {
    source.stream = stream;
    source.exhausted = false;
}

bool JpegDecoder::ReadImage(PixelBuffer* target, bool) { return JpegReadImage(this, target) == 0; }

namespace {

// The steps of JpegOpen after its return point is set; a library failure leaves them through
// the error manager, so nothing here needs clean-up of its own.
int OpenSteps(JpegDecoder* d, TagReader* stream, bool fresh) {
    jpeg_decompress_struct* c = &d->decompressor;
    if (!fresh) {
        d->imageReady = jpeg_read_header(c, FALSE) == JPEG_HEADER_OK;
        return 0;
    }
    if (!d->created) {
        jpeg_error_mgr& e = d->errors.base;
        e.error_exit = ErrorExit;
        e.emit_message = EmitMessage;
        e.output_message = OutputMessage;
        e.format_message = FormatMessage;
        e.reset_error_mgr = ResetErrors;
        c->err = &e;
        c->client_data = d;
        jpeg_create_decompress(c);
        // A hostile header must not make the library take unbounded working memory (a progressive
        // image keeps all its coefficients); past this the image fails instead.
        c->mem->max_memory_to_use = kWorkingMemory;
        d->created = true;
    } else if (d->imageReady) {
        jpeg_abort_decompress(c);
        d->imageReady = false;
    }
    d->source.Reset(stream);
    c->src = &d->source.base;
    d->imageReady = jpeg_read_header(c, FALSE) == JPEG_HEADER_OK;
    return 0;
}

// One converted row of the library's output into 32-bit pixels.
void ConvertRow(const uint8_t* in, uint32_t* out, int32_t count, int components, bool cmyk) {
    for (int32_t x = 0; x < count; ++x, in += components) {
        uint32_t r, g, b;
        if (cmyk) {
            const int32_t base = 255 - in[3] / 2;
            r = uint32_t(base - in[0] > 0 ? base - in[0] : 0);
            g = uint32_t(base - in[1] > 0 ? base - in[1] : 0);
            b = uint32_t(base - in[2] > 0 ? base - in[2] : 0);
        } else if (components < 3) {
            r = g = b = in[0];
        } else {
            r = in[0];
            g = in[1];
            b = in[2];
        }
        out[x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
}

int ReadImageSteps(JpegDecoder* d, PixelBuffer* target) {
    jpeg_decompress_struct* c = &d->decompressor;
    d->imageWhole = false;
    d->scanCutShort = false;
    // Tables-only datastreams (and repeated start markers) come before the image's own.
    while (!d->imageReady) {
        if (jpeg_read_header(c, FALSE) == JPEG_HEADER_OK) {
            d->imageReady = true;
        } else if (d->source.exhausted) {
            return -1;
        }
    }
    const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
    const bool known = c->jpeg_color_space == JCS_GRAYSCALE || c->jpeg_color_space == JCS_RGB ||
                       c->jpeg_color_space == JCS_YCbCr;
    c->out_color_space = cmyk ? JCS_CMYK : known ? kNativeArgb : JCS_UNKNOWN;
    jpeg_calc_output_dimensions(c);
    const int32_t width = int32_t(c->output_width), height = int32_t(c->output_height);
    if (!target->notOwned && !target->bits) target->Create(BitmapFormat::Argb32, width, height, nullptr, false);
    if (!target->HasPixels() || target->format != BitmapFormat::Argb32) {
        Recover(d);
        return -1;
    }
    target->Lock();
    d->lockedTarget = target;
    jpeg_start_decompress(c);
    uint8_t* bits = target->notOwned ? target->lockedBits : target->bits;
    const int32_t rowBytes = target->rowBytes;
    if (c->out_color_space == kNativeArgb && target->width == width && target->height >= height && bits) {
        // The library writes the pixels in their final form straight into the target's rows.
        JSAMPROW rows[kRowsPerRead];
        while (c->output_scanline < c->output_height) {
            const int32_t first = int32_t(c->output_scanline);
            const int32_t n = height - first < kRowsPerRead ? height - first : kRowsPerRead;
            for (int32_t i = 0; i < n; ++i) rows[i] = bits + int64_t(first + i) * rowBytes;
            jpeg_read_scanlines(c, rows, JDIMENSION(n));
        }
    } else {
        const int components = c->output_components;
        d->scanline = static_cast<uint8_t*>(AllocateMemory(size_t(width) * size_t(components)));
        if (!d->scanline) longjmp(d->errors.jump, 1);
        const int32_t drawn = target->width < width ? target->width : width;
        while (c->output_scanline < c->output_height) {
            JSAMPROW row = d->scanline;
            jpeg_read_scanlines(c, &row, 1);
            const int32_t y = int32_t(c->output_scanline) - 1;
            if (y >= target->height || !bits) continue;
            uint32_t* out = reinterpret_cast<uint32_t*>(bits + int64_t(y) * rowBytes);
            if (c->out_color_space == kNativeArgb) {
                std::memcpy(out, d->scanline, size_t(drawn) * 4);
            } else {
                ConvertRow(d->scanline, out, drawn, components, cmyk);
            }
        }
        FreeMemory(d->scanline);
        d->scanline = nullptr;
    }
    // Past the last row only the end marker is read, which a file cut there lacks without a pixel lost.
    d->imageWhole = !d->source.exhausted && !d->scanCutShort;
    // A failure while finishing still counts: the target stays locked until the library is done.
    jpeg_finish_decompress(c);
    target->Unlock();
    d->lockedTarget = nullptr;
    d->imageReady = false;
    return 0;
}

// An end-of-image marker after a frame header and before its scan: the source puts one before a
// repeated start-of-image marker, and the image starts over with what follows.
bool RestartsTheImage(JpegDecoder* d) {
    if (!d->created || d->errors.base.msg_code != JERR_SOF_NO_SOS || d->source.exhausted) return false;
    jpeg_abort_decompress(&d->decompressor);
    d->imageReady = false;
    return true;
}

}  // namespace

// The return points of the library's failures live in these two functions, whose only locals are
// plain values: nothing with a destructor is ever skipped.
int JpegOpen(JpegDecoder* decoder, TagReader* stream) {
    volatile bool fresh = true;
    while (setjmp(decoder->errors.jump) != 0) {
        fresh = false;
        if (!RestartsTheImage(decoder)) {
            Recover(decoder);
            return -1;
        }
    }
    return OpenSteps(decoder, stream, fresh);
}

int JpegReadImage(JpegDecoder* decoder, PixelBuffer* target) {
    if (!decoder->created || !target) return -1;
    while (setjmp(decoder->errors.jump) != 0) {
        if (!decoder->lockedTarget && RestartsTheImage(decoder)) continue;
        if (PixelBuffer* locked = decoder->lockedTarget) {
            locked->Unlock();
            decoder->lockedTarget = nullptr;
            // Half-made pixels are not kept: the character stays empty.
            if (!locked->notOwned) locked->Release();
        }
        FreeMemory(decoder->scanline);
        decoder->scanline = nullptr;
        Recover(decoder);
        return -1;
    }
    return ReadImageSteps(decoder, target);
}

}  // namespace tvx
