// The JPEG layer over libjpeg-turbo: a data source reading a movie's tag data in 512-byte pieces and
// an error manager that hands every library failure back to the caller as a status, never ending
// the process. Datastreams may begin with an end-of-image marker (an empty tables datastream), and a
// start-of-image marker inside a datastream starts the image over; the source arranges both.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace tvx {

struct PixelBuffer;
struct TagReader;

// The source handlers and the marker scan that presents the data to the library.
class JpegStreamSource {
public:
    static constexpr int32_t kChunk = 512;

    static boolean Fill(j_decompress_ptr decompressor);
    static void Skip(j_decompress_ptr decompressor, long count);

    // Starts a new stream: nothing buffered, the next marker opens a datastream.
    void Reset(TagReader* stream);

    jpeg_source_mgr base;
    TagReader* stream;
    // The stream had nothing more to give: the library is being fed end-of-image markers.
    bool exhausted;

private:
    // Copies input to output, making a leading end-of-image marker an empty datastream and a
    // repeated start-of-image marker the start of a new datastream; returns the output length.
    int32_t Present(const uint8_t* input, int32_t count);
    void Put(uint8_t byte) { output_[outputCount_++] = byte; }

    enum ScanState : uint8_t { kScan, kMarker, kLengthHigh, kLengthLow, kSegment };
    ScanState state_;
    bool atStart_;      // the next marker is the first of a datastream
    uint8_t lengthHigh_;
    int32_t segmentLeft_;
    int32_t outputCount_;
    uint8_t input_[kChunk];
    // Each marker can gain two bytes.
    uint8_t output_[2 * kChunk + 4];
};

// The library's error manager and the place a failing call returns to.
struct JpegErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads markers up to the image's first scan, or through a tables-only datastream.
    bool ReadHeader(TagReader* stream);
    // A new stream for the next image; bytes already buffered are read first.
    void SetStream(TagReader* stream);
    // Decodes the image into the target (32-bit; made here when the target has no pixels).
    bool ReadImage(PixelBuffer* target, bool unused = false);
    // The size the last header announced (0 before an image header was read).
    int GetWidth() const { return int(decompressor.image_width); }
    int GetHeight() const { return int(decompressor.image_height); }

    jpeg_decompress_struct decompressor;
    JpegErrorManager errors;
    JpegStreamSource source;
    // The library object exists; its header reading reached an image's first scan.
    bool created;
    bool imageReady;
    // The last image read had every row from its data: the data did not end before them, nor did a
    // marker come before the scan's data was all there.
    bool imageWhole;
    // A scan whose data ends early fails the read at once, rather than the rest being made up: for a
    // caller that only asks whether the image is whole.
    bool failWhenDataEnds;
    // The library met a marker, or the data's end, before the scan's data was all there.
    bool scanCutShort;
    // Held here rather than in locals, so that a failure returning through the error manager
    // still finds them.
    uint8_t* scanline;
    PixelBuffer* lockedTarget;
};

// 0 on success, -1 on failure.
int JpegOpen(JpegDecoder* decoder, TagReader* stream);
int JpegReadImage(JpegDecoder* decoder, PixelBuffer* target);

}  // namespace tvx
