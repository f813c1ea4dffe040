/*
 * Converts a script object to and from the bytes of a local shared-object file through an AmfCodec
 * and its ByteBuffer. Writing puts marker, format, kept value, name and members into one tag.
 * Reading takes them in the same order and checks tag, marker, format and name before any member
 * reaches the object, so both sides must change together.
 */
#include "remote/SolFile.h"

#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "remote/AmfCodec.h"
#include "script/ScriptObject.h"

namespace tvx::SolFile {

namespace {
constexpr uint8_t kMarker[4] = {'T', 'C', 'S', 'O'};
}

bool Write(CorePlayer* player, const char* name, ScriptObject* data, uint32_t kept, std::vector<uint8_t>* out,
           bool* hasData, uint32_t version, bool marks) {
    AmfCodec codec;
    codec.InitWriter(player, false);
    ByteBuffer& b = codec.buffer;
    b.BeginTag(kTagCode, true);
    b.WriteBytes(kMarker, 4);
    b.WriteU16(kFormatVersion);
    b.WriteU32(kept);
    b.WriteString(name, 2);
    *hasData = codec.WriteSharedObjectData(data, version, marks);
    b.EndTag();
    // On failure out keeps its old bytes, though hasData has already been set.
    if (b.error) return false;
    out->assign(b.data, b.data + b.position);
    return true;
}

bool Read(CorePlayer* player, const uint8_t* bytes, int32_t length, const char* name, ScriptObject* data,
          uint32_t* kept, uint32_t* version, bool* changed) {
    if (length < 10) return true;
    AmfCodec codec;
    codec.InitReader(bytes, length, player, false);
    ByteBuffer& b = codec.buffer;
    uint32_t tagLength = 0;
    // Compared in 64 bits, a length of 0xFFFFFFFF counts as 4294967295 rather than -1 and is
    // refused.
    if (b.ReadTagHeader(&tagLength) != kTagCode || static_cast<int64_t>(tagLength) > b.Remaining()) return false;
    int32_t end = b.position + static_cast<int32_t>(tagLength);
    // Nothing of the first record reads into what follows it.
    b.limit = end;
    // Braced initialisers run left to right, so the four reads follow file order.
    uint8_t marker[4] = {static_cast<uint8_t>(b.ReadU8()), static_cast<uint8_t>(b.ReadU8()),
                         static_cast<uint8_t>(b.ReadU8()), static_cast<uint8_t>(b.ReadU8())};
    if (std::memcmp(marker, kMarker, 4) != 0) return false;
    const uint32_t format = b.ReadU16();
    if (format < 2 || format > 4) return false;
    // Formats 2 and 3 leave kept untouched; format 4 sets it even if the name then mismatches.
    if (format == 4) *kept = b.ReadU32();
    char* stored = b.ReadString(2);
    bool same = !b.error && stored != nullptr && EqualsIgnoreCase(stored, name);
    if (stored != nullptr) FreeMemory(stored);
    if (!same) return false;
    uint32_t objectVersion = 0;
    bool marked = false;
    codec.ReadSharedObjectData(data, &objectVersion, end, true, &marked);
    if (!b.error) {
        if (version != nullptr) *version = objectVersion;
        if (changed != nullptr) *changed = marked;
        return true;
    }
    // A damaged file gives an empty object, never part of one.
    if (data != nullptr) data->ClearProperties();
    return false;
}

}  // namespace tvx::SolFile
