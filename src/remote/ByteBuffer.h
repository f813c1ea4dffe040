// A big-endian cursor over a block of bytes, in one of two modes. A writer owns a block that grows as it
// appends; a reader borrows the caller's block. Reads past the end never fault: they set the sticky
// error flag, move the position on anyway and answer zero, so a caller tests the flag once after a run
// of reads. A write that cannot get memory is dropped whole, leaving a short but well-formed prefix.
#pragma once
#include <cstdint>

namespace tvx {

class ByteBuffer {
public:
    ByteBuffer() { InitWriter(); }
    ~ByteBuffer() { Destroy(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void InitWriter();
    void InitReader(const uint8_t* data, int32_t length);
    // Frees the block when the buffer owns it; the buffer is then an empty writer.
    void Destroy();

    // Room for n more bytes after the position; false when memory ran out.
    bool Reserve(int32_t n);

    uint32_t ReadU8();
    uint32_t ReadU16();
    uint32_t ReadU32();
    double ReadDouble();
    // Marker 2 reads a u16 length, any other a u32 one; a new zero-ended copy (AllocateMemory) the caller
    // frees, empty when the length passes the end. *length, when given, receives the byte count.
    char* ReadString(int32_t marker, int32_t* length = nullptr);
    // Skips n bytes (error when they are not there).
    void Skip(int64_t n);

    void WriteU8(uint32_t v);
    void WriteU16(uint32_t v);
    void WriteU32(uint32_t v);
    void WriteDouble(double v);
    void WriteBytes(const uint8_t* bytes, int32_t n);
    // Marker 2: u16 length, marker 12: u32 length, then the bytes; nothing for any other marker.
    void WriteString(const char* text, int32_t marker);
    void WriteStringBytes(const char* text, int32_t n, int32_t marker);

    // The movie format's record header, big-endian here: BeginTag, the body, EndTag.
    void BeginTag(int32_t code, bool longForm);
    void EndTag();
    // The code, -1 when the header could not be read; *length gets the body length.
    int32_t ReadTagHeader(uint32_t* length);

    // Changes the u32 at a position already written (a length patched after its body).
    void PatchU32(int32_t at, uint32_t v);

    bool error = false;
    bool ownsData = true;
    uint8_t* data = nullptr;
    int32_t position = 0;
    // Capacity for a writer, readable length for a reader.
    int32_t limit = 0;
    int32_t openTagCode = 0;
    int32_t openTagStart = 0;
    bool openTagLong = false;

    int64_t Remaining() const { return position < limit ? static_cast<int64_t>(limit) - position : 0; }

private:
    // The next n readable bytes, or null (error set, position moved on) when they are not all there.
    const uint8_t* Take(int64_t n);
};

}  // namespace tvx
