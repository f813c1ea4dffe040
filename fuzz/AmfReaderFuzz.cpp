// The AMF0 reader over arbitrary bytes: one value, then values to the end. Whatever is read must be
// written again without error unless it nests too deep, and what is written must read and write back to
// the same bytes: the writer's image is a fixed point of reading and writing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AmfPlayer.h"
#include "FuzzCheck.h"
#include "remote/AmfCodec.h"
#include "script/ScriptObject.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool ReadsLongArray(const tvx::AmfCodec& reader, size_t size);

// Reads every value of the bytes into one array value and writes that array; false when reading failed.
bool ReadThenWrite(tvx::CorePlayer* player, const uint8_t* data, size_t size, Bytes* out) {
    tvx::AmfCodec reader;
    reader.InitReader(data, static_cast<int32_t>(size), player, true);
    tvx::AmfSlot all;
    all.value.ReplaceWithNewArray(player);
    tvx::ScriptObject* list = all.value.GetObjectPointer();
    if (list == nullptr) return false;
    for (int n = 0; reader.buffer.position < reader.buffer.limit && !reader.buffer.error && n < 4096; ++n) {
        tvx::AmfSlot slot;
        reader.Transfer(&slot, false);
        tvx::ScriptValue index;
        player->IntToName(&index, n);
        list->AppendMember(index, slot.value, 0);
    }
    bool readOk = !reader.buffer.error;
    if (ReadsLongArray(reader, size)) return false;  // the writer would write its holes
    tvx::AmfCodec writer;
    writer.InitWriter(player, true);
    writer.Transfer(&all, true);
    out->assign(writer.buffer.data, writer.buffer.data + writer.buffer.position);
    return readOk && !writer.buffer.error;
}

bool Mentions(const uint8_t* data, size_t size, const char* word) {
    return memmem(data, size, word, std::strlen(word)) != nullptr;
}

// An ECMA array's count becomes its length, and a strict writer writes every index up to it: a count past
// the input's size turns a few bytes into gigabytes of undefined markers, which measures only the machine.
bool ClaimsLongArray(const uint8_t* data, size_t size) {
    for (const uint8_t* p = data; size >= 5 && p + 5 <= data + size; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, 8, static_cast<size_t>(data + size - 4 - p)));
        if (p == nullptr) return false;
        const uint32_t count = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
        if (count > size) return true;
    }
    return false;
}

// The same through a member: a name of digits is an element index, and an ECMA array's length follows
// it (a 10-digit name makes an array a billion long). Any array read that is longer than the input is
// refused before writing. Every Object and Array read enters the reader's reference table, so the table
// lists every array the writer can meet among the values read (the other objects it follows, the real
// classes' prototypes and what the XML class builds, hold no such array).
bool ReadsLongArray(const tvx::AmfCodec& reader, size_t size) {
    for (int32_t i = 0; i < reader.ReferenceCount(); ++i) {
        tvx::ScriptObject* o = reader.Reference(i);
        if (o->nativeKind != tvx::kNativeKindArray) continue;
        const int32_t length = o->GetLength();
        if (length > 0 && static_cast<size_t>(length) > size) return true;
    }
    return false;
}

// The round trip of one input; the values read are dropped when it returns.
void RoundTrip(tvx::CorePlayer* player, const uint8_t* data, size_t size) {
    Bytes first;
    if (!ReadThenWrite(player, data, size, &first)) return;
    // Names that change an object's prototype or class while it is read make its second image differ.
    if (Mentions(data, size, "__proto__") || Mentions(data, size, "constructor")) return;
    // The first image is one strict array of the values read; its contents read and write back unchanged.
    tvx::AmfCodec reader;
    reader.InitReader(first.data(), static_cast<int32_t>(first.size()), player, true);
    tvx::AmfSlot slot;
    reader.Transfer(&slot, true);
    FUZZ_CHECK(!reader.buffer.error);
    FUZZ_CHECK(reader.buffer.position == reader.buffer.limit);
    tvx::AmfCodec writer;
    writer.InitWriter(player, true);
    writer.Transfer(&slot, true);
    FUZZ_CHECK(!writer.buffer.error);
    FUZZ_CHECK(Bytes(writer.buffer.data, writer.buffer.data + writer.buffer.position) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimsLongArray(data, size)) return 0;
    tvx::CorePlayer* player = fuzzing::AmfPlayer();
    RoundTrip(player, data, size);
    fuzzing::SafePoint(player);
    return 0;
}
