// The tag reader's record readers. Two halves, chosen by the first byte:
//  - arbitrary bytes under an arbitrary start, limit and read sequence: reads stay inside the data (the
//    buffer is exactly as large as the data plus the terminating zero the movie buffer keeps), strings and
//    copies come from where the reader stood, bounded reads respect the limit, and a string the current
//    tag's end cuts comes out as none;
//  - records written by the movie builder from values in the input read back to the same values, and the
//    reader ends exactly where the writer stopped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzCheck.h"
#include "TagWriter.h"
#include "core/MemoryHeap.h"
#include "player/TagReader.h"

namespace {

// A cursor over the unread input. Once the bytes run out each read gives zero and leaves the
// cursor where it is, so callers take what they need without length checks. It is passed by value,
// so a callee's reads do not move the caller's copy.
struct Input {
    const uint8_t* p;
    size_t left;
    uint32_t Byte() { return left ? (--left, *p++) : 0; }
    uint32_t U16() { return Byte() | Byte() << 8; }
    uint32_t U32() { return U16() | U16() << 16; }
};

// The upper end is inclusive: the terminating zero sits at data + dataEnd, so an empty string
// found there points exactly at it.
bool InData(const char* s, const uint8_t* data, int32_t dataEnd) {
    return reinterpret_cast<const uint8_t*>(s) >= data && reinterpret_cast<const uint8_t*>(s) <= data + dataEnd;
}

// Takes ownership of the copy and frees it. The start must be the reader's position before the
// call, and end is exclusive: "abc" read from 5 passes with an end of 8 and fails with 7. Null and
// empty copies pass whatever the start, which may be negative or past the data.
void CheckCopy(const char* copy, const uint8_t* data, int32_t start, int32_t end) {
    if (!copy) return;
    size_t n = std::strlen(copy);
    if (n > 0) {
        // Summed in 64 bits so that a large start cannot overflow and slip under the end.
        FUZZ_CHECK(start >= 0 && static_cast<int64_t>(start) + static_cast<int64_t>(n) <= end);
        FUZZ_CHECK(std::memcmp(copy, data + start, n) == 0);
    }
    tvx::FreeMemory(const_cast<char*>(copy));
}

// The first 19 bytes are settings: one for the version, four for the limit, two for the start and
// twelve operations. What is left becomes the reader's data, so these reads must all come before
// in.left is used. A short input leaves zero operations, which are plain ReadU8 calls, over empty
// data.
void ArbitraryBytes(Input in) {
    const int32_t version = static_cast<int32_t>(in.Byte());
    int32_t limit = static_cast<int32_t>(in.U32());
    // For example, -2 becomes 65534.
    if (limit < -1) limit &= 0xFFFF;  // kNoLimit or a position
    // The range is -40 to 559, so the start can also lie well past the end of short data.
    const int32_t start = static_cast<int32_t>(in.U16() % 600) - 40;  // a few negative starts too
    uint8_t ops[12];
    for (uint8_t& op : ops) op = static_cast<uint8_t>(in.Byte());

    const int32_t dataEnd = static_cast<int32_t>(in.left);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(in.left + 1));
    if (in.left) std::memcpy(data, in.p, in.left);
    data[in.left] = 0;

    tvx::TagReader r;
    r.Init(data, start, version, limit, dataEnd);
    // The lower of limit and data end: a limit of 300 over 100 bytes gives 100. Bounded reads are
    // checked against this value.
    const int32_t boundedEnd = limit != tvx::TagReader::kNoLimit && limit < dataEnd ? limit : dataEnd;
    // One reader serves all twelve operations, so position, tag end and pending bits carry over
    // from one to the next. The low four bits of an operation pick the read and the higher bits
    // supply its arguments.
    for (uint8_t op : ops) {
        const int32_t at = r.position;
        switch (op % 16) {
            case 0: r.ReadU8(); break;
            case 1: r.ReadU16(); break;
            case 2: r.ReadU32(); break;
            case 3: {
                uint32_t v = r.ReadU16Bounded();
                // A reader standing exactly at the limit is already refused here, whereas the
                // bounded string read below is refused only past it.
                if (limit != tvx::TagReader::kNoLimit && at >= limit) FUZZ_CHECK(v == 0 && r.position == at);
                break;
            }
            // The widths come from the operation itself: 0x34 asks for 6 signed bits and 3
            // unsigned ones, and the largest, 0xF4, for 30 and 15.
            case 4: r.ReadSBits(op >> 3); r.ReadUBits(op >> 4); r.ReadBit(); break;
            case 5: { tvx::Rect rect; r.ReadRect(&rect); break; }
            case 6: { tvx::TransformMatrix m; r.ReadMatrix(&m); break; }
            case 7: { tvx::ColorTransformRecord cx; r.ReadColorXform(&cx, op & 0x10); break; }
            case 8: { tvx::ColorWords c; uint32_t packed; r.ReadRgb(&c, op & 0x10); r.ReadPackedRgba(&packed, op & 0x20); break; }
            case 9: {
                const char* s = r.ReadString();
                if (at < 0) {
                    FUZZ_CHECK(s == nullptr);
                } else if (!s) {
                    // Only the end of a tag inside the data cuts a string.
                    FUZZ_CHECK(r.tagEnd < dataEnd && r.position == (at > r.tagEnd ? at : r.tagEnd));
                } else {
                    // A reader that already stood at or past the end has no bytes to point at, so
                    // its pointer is not checked.
                    FUZZ_CHECK(s && (at >= dataEnd || InData(s, data, dataEnd)));
                    FUZZ_CHECK(r.position <= (at > dataEnd ? at : dataEnd));
                    // Even an empty string consumes its terminator, so a read that begins inside
                    // the data must advance.
                    if (at < dataEnd) FUZZ_CHECK(r.position > at);
                }
                break;
            }
            case 10: {
                const char* s = r.ReadStringBounded();
                bool refused = at < 0 || (limit != tvx::TagReader::kNoLimit && at > limit);
                if (refused) FUZZ_CHECK(s == nullptr && r.position == at);
                else if (!s) FUZZ_CHECK(r.tagEnd < dataEnd && r.position == (at > r.tagEnd ? at : r.tagEnd));
                else FUZZ_CHECK(r.position <= (at > boundedEnd ? at : boundedEnd));
                break;
            }
            case 11: CheckCopy(r.ReadStringCopy(), data, at, dataEnd); break;
            case 12: CheckCopy(r.ReadStringBoundedCopy(), data, at, boundedEnd); break;
            case 13: {
                uint8_t buffer[64];
                // The largest operation that lands here is 253, which asks for 63 bytes and so
                // fits the buffer.
                int32_t n = r.ReadBytes(buffer, op >> 2);
                FUZZ_CHECK(n >= 0 && n <= (op >> 2));
                if (n > 0) {
                    // A count above zero must satisfy three ends at once: the data, the current
                    // tag and, on the next line, the limit.
                    FUZZ_CHECK(at >= 0 && at + n <= dataEnd && at + n <= r.tagEnd);
                    FUZZ_CHECK(limit == tvx::TagReader::kNoLimit || at + n <= limit);
                    FUZZ_CHECK(std::memcmp(buffer, data + at, static_cast<size_t>(n)) == 0);
                    FUZZ_CHECK(r.position == at + n);
                }
                break;
            }
            case 14: r.ReadSoundInfo(nullptr); { tvx::SoundInfo info; r.ReadSoundInfo(&info); } break;
            case 15: {
                // A snapshot, because a result of -1 must leave position, tagStart and tagEnd as
                // they were. A header that is accepted sets tagEnd, which the later string and
                // byte reads of this run are then checked against.
                tvx::TagReader before = r;
                int code = r.ReadTagHeader(op & 1 ? dataEnd : boundedEnd);
                if (code == -1) {
                    FUZZ_CHECK(r.position == before.position && r.tagStart == before.tagStart &&
                               r.tagEnd == before.tagEnd);
                } else if (code >= 0) {
                    FUZZ_CHECK(code <= 1023 && r.tagStart == at && r.position <= r.tagEnd &&
                               r.tagEnd <= (op & 1 ? dataEnd : boundedEnd));
                } else {
                    FUZZ_CHECK(code == -2);
                }
                break;
            }
        }
        FUZZ_CHECK(r.bitCount >= 0 && r.bitCount <= 32);
    }
    std::free(data);
}

// Signed values of at most `bits` bits, so that the field widths of the records can hold them.
int32_t Narrow(uint32_t v, int bits) { return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits); }

// The byte in what selects the record by its remainder and the optional parts by its bits: 28
// gives a matrix with scale and rotation, 29 a colour transform with multipliers, adders and
// alpha.
void RoundTrip(Input in) {
    const uint32_t what = in.Byte();
    // Zero to seven leading bytes move the record, so the reader is also tried from a start other
    // than zero.
    const size_t prefix = in.Byte() % 8;
    tvx::builder::TagWriter w;
    for (size_t i = 0; i < prefix; ++i) w.U8(in.Byte());
    const size_t recordStart = w.Size();

    tvx::builder::RectDesc rect;
    tvx::builder::MatrixDesc matrix;
    tvx::builder::ColorTransformDesc cx;
    const bool withAlpha = (what & 4) != 0;
    switch (what % 3) {
        case 0:
            // 31 bits leaves -0x40000000 to 0x3FFFFFFF; 0x40000000 from the input becomes
            // -0x40000000.
            rect.xmin = Narrow(in.U32(), 31);
            rect.xmax = Narrow(in.U32(), 31);
            rect.ymin = Narrow(in.U32(), 31);
            rect.ymax = Narrow(in.U32(), 31);
            w.Rect(rect);
            break;
        case 1:
            // The values below are drawn even when their flag is off. The comparison then expects
            // the reader's defaults in their place.
            matrix.hasScale = (what & 8) != 0;
            matrix.hasRotate = (what & 16) != 0;
            matrix.scaleX = Narrow(in.U32(), 31);
            matrix.scaleY = Narrow(in.U32(), 31);
            matrix.rotateSkew0 = Narrow(in.U32(), 31);
            matrix.rotateSkew1 = Narrow(in.U32(), 31);
            matrix.tx = Narrow(in.U32(), 31);
            matrix.ty = Narrow(in.U32(), 31);
            w.Matrix(matrix);
            break;
        case 2:
            cx.hasMultiply = (what & 8) != 0;
            cx.hasAdd = (what & 16) != 0;
            // 15 bits leaves -16384 to 16383, so 0x4000 becomes -16384.
            cx.redMul = Narrow(in.U16(), 15), cx.greenMul = Narrow(in.U16(), 15);
            cx.blueMul = Narrow(in.U16(), 15), cx.alphaMul = Narrow(in.U16(), 15);
            cx.redAdd = Narrow(in.U16(), 15), cx.greenAdd = Narrow(in.U16(), 15);
            cx.blueAdd = Narrow(in.U16(), 15), cx.alphaAdd = Narrow(in.U16(), 15);
            w.ColorTransform(cx, withAlpha);
            break;
    }
    const size_t recordEnd = w.Size();
    w.U8(in.Byte());  // a byte after the record, which the reader must not take

    const std::vector<uint8_t>& bytes = w.Data();
    tvx::TagReader r;
    r.Init(bytes.data(), static_cast<int32_t>(recordStart), 8, tvx::TagReader::kNoLimit,
           static_cast<int32_t>(bytes.size()));
    // Must branch on the same remainder as the writing switch, since only that one descriptor was
    // filled.
    switch (what % 3) {
        case 0: {
            tvx::Rect got;
            r.ReadRect(&got);
            FUZZ_CHECK(got.xmin == rect.xmin && got.xmax == rect.xmax && got.ymin == rect.ymin &&
                       got.ymax == rect.ymax);
            break;
        }
        case 1: {
            tvx::TransformMatrix got;
            r.ReadMatrix(&got);
            // An absent scale reads as 0x10000, which is 1.0 in 16.16 fixed point, and an absent
            // rotation as 0.
            FUZZ_CHECK(got.a.fixed == (matrix.hasScale ? matrix.scaleX : 0x10000));
            FUZZ_CHECK(got.d.fixed == (matrix.hasScale ? matrix.scaleY : 0x10000));
            FUZZ_CHECK(got.b.fixed == (matrix.hasRotate ? matrix.rotateSkew0 : 0));
            FUZZ_CHECK(got.c.fixed == (matrix.hasRotate ? matrix.rotateSkew1 : 0));
            FUZZ_CHECK(got.tx == matrix.tx && got.ty == matrix.ty);
            break;
        }
        case 2: {
            tvx::ColorTransformRecord got;
            r.ReadColorXform(&got, withAlpha);
            FUZZ_CHECK(got.redMultiplier == (cx.hasMultiply ? cx.redMul : 256));
            FUZZ_CHECK(got.greenMultiplier == (cx.hasMultiply ? cx.greenMul : 256));
            FUZZ_CHECK(got.blueMultiplier == (cx.hasMultiply ? cx.blueMul : 256));
            // Alpha needs both the flag and withAlpha; otherwise it must stay at 256, the
            // multiplier that changes nothing, even if an alpha value was drawn.
            FUZZ_CHECK(got.alphaMultiplier == (cx.hasMultiply && withAlpha ? cx.alphaMul : 256));
            FUZZ_CHECK(got.redAdder == (cx.hasAdd ? cx.redAdd : 0));
            FUZZ_CHECK(got.greenAdder == (cx.hasAdd ? cx.greenAdd : 0));
            FUZZ_CHECK(got.blueAdder == (cx.hasAdd ? cx.blueAdd : 0));
            FUZZ_CHECK(got.alphaAdder == (cx.hasAdd && withAlpha ? cx.alphaAdd : 0));
            break;
        }
    }
    // The records are bit-packed but end on a whole byte, so the reader must also have skipped the
    // padding bits.
    FUZZ_CHECK(r.position == static_cast<int32_t>(recordEnd));
}

}  // namespace

// The top bit of the first byte picks the half and its other bits are ignored. That byte is
// dropped before either half sees the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Input in{data + 1, size - 1};
    if (data[0] & 0x80) RoundTrip(in);
    else ArbitraryBytes(in);
    return 0;
}
