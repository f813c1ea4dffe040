// The AMF0 codec: script values to bytes and back, one routine for both directions. A writer reads
// script values and appends to its own growing buffer; a reader consumes the caller's bytes and stores
// script values into the slots it is given. Every per-type step is written once with a branch on the
// direction, and one marker table (kAmfMarkers) says how each marker's body is laid out for both.
//
// Contracts a caller relies on:
// - Objects enter the reference table in the same order on both sides (before their members), and so do
//   XML documents, so a reference index means the same object to this system's reader and writer. A
//   writer finds the objects it wrote through its own table, never through marks in the objects.
//   Indices above 65535 cannot be written as u16: such objects are written whole again.
// - Reading never trusts the input: nesting deeper than kMaxDepth, a strict-array count larger than the
//   bytes left, or any read past the end sets the buffer's error flag; the values read so far stay
//   well-formed script values. Callers test `buffer.error` after a run of transfers.
// - Writing a graph deeper than kMaxDepth writes undefined there and sets the error flag, so a caller
//   can refuse the image rather than store a cut one.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "remote/ByteBuffer.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;

enum AmfMarker : uint8_t {
    kAmfNumber = 0,
    kAmfBoolean = 1,
    kAmfString = 2,
    kAmfObject = 3,
    kAmfMovieClip = 4,
    kAmfNull = 5,
    kAmfUndefined = 6,
    kAmfReference = 7,
    kAmfEcmaArray = 8,
    kAmfObjectEnd = 9,
    kAmfStrictArray = 10,
    kAmfDate = 11,
    kAmfLongString = 12,
    kAmfUnsupported = 13,
    kAmfRecordSet = 14,
    kAmfXmlDocument = 15,
    kAmfTypedObject = 16,
    kAmfMarkerCount = 17,
};

// How a marker's body starts: the width of its leading length or count (0 none), the fixed bytes that
// follow it (a double, a flag, an index...), and whether the body holds name/value pairs ended by 00 00 09.
struct AmfMarkerInfo {
    uint8_t marker;
    const char* name;
    uint8_t lengthBytes;  // 2 or 4: a length (text) or count (arrays) before the rest
    uint8_t fixedBytes;   // bytes of a fixed-size body (number 8, boolean 1, reference 2, date 10)
    bool pairs;           // members as name/value pairs and an end marker
    bool written;         // a writer of this system may produce it
};
extern const AmfMarkerInfo kAmfMarkers[kAmfMarkerCount];

// A value with its name, as a property holds them. The value holds a count of its own.
struct AmfSlot {
    ScriptValue value;
    ScriptValue name;
    uint8_t flags = 0;
    AmfSlot() = default;
    AmfSlot(const AmfSlot&) = delete;
    AmfSlot& operator=(const AmfSlot&) = delete;
    ~AmfSlot() { value.Clear(); }
};

class AmfCodec {
public:
    static constexpr int32_t kMaxDepth = 512;
    static constexpr int32_t kMaxReferenceIndex = 0xFFFF;

    AmfCodec() = default;
    virtual ~AmfCodec() { Destroy(); }
    AmfCodec(const AmfCodec&) = delete;
    AmfCodec& operator=(const AmfCodec&) = delete;

    void InitWriter(CorePlayer* player, bool strictArrays);
    void InitReader(const uint8_t* data, int32_t length, CorePlayer* player, bool strictArrays);
    void Destroy();
    bool Writing() const { return buffer.ownsData; }

    // One value without a name (Transfer) or preceded by its name; clear empties the reference table
    // afterwards. The marker written or read is returned.
    int32_t Transfer(AmfSlot* slot, bool clear);
    int32_t TransferNamedValue(AmfSlot* slot, bool clear);
    int32_t TransferValue(AmfSlot* slot, bool withName);

    void ClearReferences();
    bool AddReference(ScriptObject* object, int32_t index);
    int32_t ReferenceCount() const { return count_; }
    // The objects entered so far, in the order of their indices (0 <= index < ReferenceCount()).
    ScriptObject* Reference(int32_t index) const { return table_[index]; }

    // The data section of a local shared-object file: a u32 version, then name, value and a flag byte per
    // enumerable, non-function member, up to the end of the block. Writing answers whether a member was
    // written; reading stores the version and whether a member came flagged as changed.
    // With marks each member's flag byte is its cell flags (a remote object's local copy), else 0.
    bool WriteSharedObjectData(ScriptObject* data, uint32_t version, bool marks = false);
    void ReadSharedObjectData(ScriptObject* data, uint32_t* version, int32_t end, bool clear, bool* changed);
    // The change events of a remote shared object's data: each member marked changed (cell flag 1) and
    // not yet sent (flag 2) becomes a change (3, name and value) or, holding null or undefined, a delete
    // (10, the name), each with its u32 length; the member is marked sent. True when an event was written.
    bool WriteSharedObjectChanges(ScriptObject* data, bool clear);

    ByteBuffer buffer;

private:
    int32_t ChooseMarker(ScriptValue value, ScriptObject** object, ScriptObject** constructor);
    void TransferObject(AmfSlot* slot, int32_t marker, ScriptObject* object, ScriptObject* constructor);
    void WriteMembers(ScriptObject* object);
    void WriteStrictArray(ScriptObject* object);
    void ReadMembers(ScriptObject* object);
    void TransferPropertyName(AmfSlot* slot);
    void WriteText(ScriptValue value, int32_t marker);
    void ReadDate(AmfSlot* slot);
    void ReadXml(AmfSlot* slot);
    void WriteXml(ScriptObject* object);
    ScriptObject* Construct(const char* className, int32_t argc);
    // The registered class name of a constructor in the running domain, or null.
    ScriptValue RegisteredName(ScriptObject* constructor);
    bool EnterDepth();

    // The writer's index of an object it has written, or -1. Kept here rather than in the objects, so a
    // writer started while another writes (a getter that flushes) neither sees nor clears the other's.
    int32_t WrittenIndex(const ScriptObject* object) const;
    void RememberWritten(const ScriptObject* object, int32_t index);

    CorePlayer* player_ = nullptr;
    ScriptObject** table_ = nullptr;
    // The table lives in native memory: the collector sees its objects through this root.
    CollectorRoot* tableRoot_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    // Open addressing, object word to index; a power-of-two number of slots, at most half full.
    struct WrittenSlot {
        uint32_t object;
        int32_t index;
    };
    WrittenSlot* written_ = nullptr;
    uint32_t writtenSlots_ = 0;
    uint32_t writtenCount_ = 0;
    int32_t depth_ = 0;
    bool strictArrays_ = false;
};

}  // namespace tvx
