/*
 * Encodes script values as marker-tagged bytes and decodes them again, with the buffer's mode
 * deciding the direction. TransferValue is the centre: it handles simple values itself and hands
 * containers to TransferObject, whose member and element loops call back into TransferValue, so
 * nested graphs are walked by recursion under one depth counter. Both directions enter containers
 * and XML documents into a shared reference table, and their order of entry gives the indices that
 * stand for repeated objects. One of the Init methods must run first, and ClearReferences starts
 * the numbering again from zero without touching the buffer. The shared-object methods at the end
 * wrap the same transfers in versions, flag bytes or event lengths.
 */
#include "remote/AmfCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/DateValue.h"
#include "script/ScriptObject.h"

namespace tvx {

// Indexed directly by marker value, so the rows must stay in the order of the AmfMarker enum. The
// writer reads the pairs column for its depth check, and the reader takes the width of a text
// length from lengthBytes.
const AmfMarkerInfo kAmfMarkers[kAmfMarkerCount] = {
    {kAmfNumber, "number", 0, 8, false, true},
    {kAmfBoolean, "boolean", 0, 1, false, true},
    {kAmfString, "string", 2, 0, false, true},
    {kAmfObject, "object", 0, 0, true, true},
    {kAmfMovieClip, "movie clip", 2, 0, false, false},
    {kAmfNull, "null", 0, 0, false, true},
    {kAmfUndefined, "undefined", 0, 0, false, true},
    {kAmfReference, "reference", 0, 2, false, true},
    {kAmfEcmaArray, "ECMA array", 4, 0, true, true},
    {kAmfObjectEnd, "object end", 0, 0, false, false},
    {kAmfStrictArray, "strict array", 4, 0, false, true},
    {kAmfDate, "date", 0, 10, false, true},
    {kAmfLongString, "long string", 4, 0, false, true},
    {kAmfUnsupported, "not encodable", 0, 0, false, true},
    {kAmfRecordSet, "record set", 0, 0, false, false},
    {kAmfXmlDocument, "XML document", 4, 0, false, true},
    {kAmfTypedObject, "typed object", 2, 0, true, true},
};

namespace {

constexpr uint8_t kNativeKindXml = 10;

// The value is resolved first, and one without an object pointer counts as not being a function.
bool IsFunctionValue(ScriptValue v) {
    ScriptObject* o = v.Resolved().GetObjectPointer();
    return o != nullptr && o->IsFunction();
}

// Whether an Array has a member whose name is not all decimal digits (DontEnum and function-valued
// members are not looked at): such an array cannot be a strict array.
bool HasNonIndexProperty(CorePlayer* player, ScriptObject* object) {
    object->SettleArguments();
    PropertyIterator it;
    it.Start(object, false);
    while (ScriptProperty* p = it.Next()) {
        if ((p->GetFlags() & kDontEnum) || IsFunctionValue(p->value)) continue;
        // An interned integer name starting with a digit has no sign or space: digits all through.
        ScriptString* s = p->NameString();
        if (s != nullptr && s->auxBlock != nullptr && s->length > 0) {
            const uint16_t first = s->GetWideText()[0];
            if (first >= '0' && first <= '9') continue;
        }
        // Names that did not pass the quick test are checked character by character. A missing or
        // empty name counts as a non-index name, and so does \"12a\", because of its last
        // character.
        const char* text = player->NameText(p->Name());
        if (text == nullptr || *text == 0) return true;
        for (const char* c = text; *c; ++c)
            if (*c < '0' || *c > '9') return true;
    }
    return false;
}

// Names already written for one object: the nearest definition along the prototype chain wins.
class NameSet {
public:
    // The first 16 names live in the object itself, so only a block that replaced them is given
    // back.
    ~NameSet() {
        if (names_ != inline_) FreeMemory(names_);
    }
    bool Contains(uint32_t name) const {
        for (int32_t i = 0; i < count_; ++i)
            if (names_[i] == name) return true;
        return false;
    }
    // Capacity doubles when full, 16 to 32 and so on. If the larger block cannot be had, the set
    // stays as it was and the new name goes unrecorded.
    void Add(uint32_t name) {
        if (count_ == capacity_) {
            int32_t grown = capacity_ * 2;
            uint32_t* block = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * static_cast<size_t>(grown)));
            if (block == nullptr) return;
            std::memcpy(block, names_, sizeof(uint32_t) * static_cast<size_t>(count_));
            if (names_ != inline_) FreeMemory(names_);
            names_ = block;
            capacity_ = grown;
        }
        names_[count_++] = name;
    }

private:
    uint32_t inline_[16];
    uint32_t* names_ = inline_;
    int32_t count_ = 0;
    int32_t capacity_ = 16;
};

}  // namespace

// Destroy runs first so that a codec used before starts with an empty table, depth zero and no old
// buffer.
void AmfCodec::InitWriter(CorePlayer* player, bool strictArrays) {
    Destroy();
    buffer.InitWriter();
    player_ = player;
    strictArrays_ = strictArrays;
}

void AmfCodec::InitReader(const uint8_t* data, int32_t length, CorePlayer* player, bool strictArrays) {
    Destroy();
    buffer.InitReader(data, length);
    player_ = player;
    strictArrays_ = strictArrays;
}

void AmfCodec::Destroy() {
    ClearReferences();
    buffer.Destroy();
    depth_ = 0;
}

// The held object references are released while the table still exists, and the collector root
// goes before the block it describes. The buffer and the depth are left alone, so this may be
// called between two values of one image; the next object entered then gets index 0.
void AmfCodec::ClearReferences() {
    for (int32_t i = 0; i < count_; ++i) ReleaseObjectRef(table_[i]);
    delete tableRoot_;
    tableRoot_ = nullptr;
    if (table_ != nullptr) FreeMemory(table_);
    table_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    if (written_ != nullptr) FreeMemory(written_);
    written_ = nullptr;
    writtenSlots_ = 0;
    writtenCount_ = 0;
}

namespace {

// The multiplication spreads nearby pointer words, and the shift, which binds tighter than the
// exclusive or, folds the high half into the low bits, the only ones a small mask keeps (mask 63
// for 64 slots).
inline uint32_t SlotOf(uint32_t word, uint32_t mask) {
    const uint32_t h = word * 0x9E3779B1u;
    return (h ^ h >> 16) & mask;
}

}  // namespace

// Linear probing from the hashed slot until the object or an empty slot (word 0) is met. The loop
// ends because the table is at most half full. The early return also covers the table not yet
// allocated, where slots minus one would be no usable mask.
int32_t AmfCodec::WrittenIndex(const ScriptObject* object) const {
    if (writtenCount_ == 0) return -1;
    const uint32_t word = PointerToWord(object), mask = writtenSlots_ - 1;
    for (uint32_t i = SlotOf(word, mask);; i = (i + 1) & mask) {
        if (written_[i].object == word) return written_[i].index;
        if (written_[i].object == 0) return -1;
    }
}

void AmfCodec::RememberWritten(const ScriptObject* object, int32_t index) {
    // Growth happens before an insertion would pass half full: with 64 slots the 32nd object still
    // fits (64 > 64 is false), and the 33rd (66 > 64) moves the table to 128. The count must stay
    // a power of two for the mask to work.
    if (2 * (writtenCount_ + 1) > writtenSlots_) {
        const uint32_t slots = writtenSlots_ == 0 ? 64 : writtenSlots_ * 2;
        auto* grown = static_cast<WrittenSlot*>(AllocateMemory(sizeof(WrittenSlot) * slots));
        if (grown == nullptr) {
            // Unremembered, the object is written whole again when met again: a longer image, never a wrong one.
            return;
        }
        std::memset(grown, 0, sizeof(WrittenSlot) * slots);
        // Entries are placed afresh rather than copied across, because the slot of a word depends
        // on the mask, which has just changed.
        for (uint32_t i = 0; i < writtenSlots_; ++i) {
            if (written_[i].object == 0) continue;
            uint32_t at = SlotOf(written_[i].object, slots - 1);
            while (grown[at].object != 0) at = (at + 1) & (slots - 1);
            grown[at] = written_[i];
        }
        if (written_ != nullptr) FreeMemory(written_);
        written_ = grown;
        writtenSlots_ = slots;
    }
    // Probed again with the current mask, as the table may have been replaced above. An object
    // already present gets the new index and is not counted twice.
    const uint32_t word = PointerToWord(object), mask = writtenSlots_ - 1;
    uint32_t at = SlotOf(word, mask);
    while (written_[at].object != 0 && written_[at].object != word) at = (at + 1) & mask;
    if (written_[at].object == 0) ++writtenCount_;
    written_[at] = WrittenSlot{word, index};
}

// Takes a reference on the object, which ClearReferences releases. Callers in the codec pass
// count_ as the index, so the index equals the table position. When the table cannot grow, the
// buffer is marked bad and the object is not entered.
bool AmfCodec::AddReference(ScriptObject* object, int32_t index) {
    if (count_ == capacity_) {
        int32_t grown = capacity_ < 16 ? 16 : capacity_ * 2;
        ScriptObject** block =
            static_cast<ScriptObject**>(AllocateMemory(sizeof(ScriptObject*) * static_cast<size_t>(grown)));
        if (block == nullptr) {
            buffer.error = true;
            return false;
        }
        if (count_ > 0) std::memcpy(block, table_, sizeof(ScriptObject*) * static_cast<size_t>(count_));
        size_t bytes = sizeof(ScriptObject*) * static_cast<size_t>(grown);
        // The collector root spans the whole block and not just the used entries, so the unused
        // tail must hold nulls instead of stray memory.
        std::memset(block + count_, 0, bytes - sizeof(ScriptObject*) * static_cast<size_t>(count_));
        // The root is pointed at the new block before the old one is freed, so that it does not
        // describe released memory.
        if (tableRoot_ == nullptr)
            tableRoot_ = new CollectorRoot(player_->GetCollector(), block, bytes);
        else
            tableRoot_->SetRange(block, bytes);
        if (table_ != nullptr) FreeMemory(table_);
        table_ = block;
        capacity_ = grown;
    }
    AddObjectRef(object);
    table_[count_++] = object;
    // Only the writer looks objects up by their index; past the u16 range they are written whole.
    if (Writing() && index <= kMaxReferenceIndex) RememberWritten(object, index);
    return true;
}

// A successful call must be paired with one decrement of depth_. TransferObject does this on each
// of its return paths, and a missed one would shrink the nesting allowed to later values.
bool AmfCodec::EnterDepth() {
    if (depth_ >= kMaxDepth) {
        buffer.error = true;
        return false;
    }
    ++depth_;
    return true;
}

int32_t AmfCodec::Transfer(AmfSlot* slot, bool clear) {
    int32_t marker = TransferValue(slot, false);
    // Cleared only after the whole value, so repeats inside it can still be references while the
    // next value starts numbering from zero.
    if (clear) ClearReferences();
    return marker;
}

int32_t AmfCodec::TransferNamedValue(AmfSlot* slot, bool clear) {
    int32_t marker = TransferValue(slot, true);
    if (clear) ClearReferences();
    return marker;
}

// A name carries no marker byte of its own, just text with the short length form. That is why the
// end of a member list can be an empty name followed by the end marker.
void AmfCodec::TransferPropertyName(AmfSlot* slot) {
    if (Writing()) {
        WriteText(slot->name, kAmfString);
        return;
    }
    // A name that could not be read is interned as the empty string, so the slot still holds a
    // name; the caller finds the failure in the buffer's error flag.
    char* text = buffer.ReadString(kAmfString);
    player_->InternName(&slot->name, text != nullptr ? text : "");
    if (text != nullptr) FreeMemory(text);
}

void AmfCodec::WriteText(ScriptValue value, int32_t marker) {
    char* text = value.Resolved().CopyText();
    buffer.WriteString(text != nullptr ? text : "", marker);
    if (text != nullptr) FreeMemory(text);
}

// Searches the class registry of the current security context for the value that is this very
// constructor, and returns the first matching key. The scan is linear and runs twice for a typed
// object: once to choose the marker and once to write the name.
ScriptValue AmfCodec::RegisteredName(ScriptObject* constructor) {
    SecurityContext* context = player_->currentContext;
    ScriptObject* registry = context != nullptr ? context->ClassRegistry() : nullptr;
    if (registry == nullptr || constructor == nullptr) return ScriptValue();
    PropertyIterator it;
    it.Start(registry, false);
    while (ScriptProperty* p = it.Next())
        if (p->value.Resolved().GetObjectPointer() == constructor) return p->Name();
    return ScriptValue();
}

// Decides the marker before any byte is written. The object is handed back for object values only,
// and the constructor only when the answer is a typed object.
int32_t AmfCodec::ChooseMarker(ScriptValue value, ScriptObject** object, ScriptObject** constructor) {
    ScriptValue v = value.Resolved();
    switch (v.GetType()) {
        case ScriptValue::kTagInteger:
        case ScriptValue::kTagDouble:
            return kAmfNumber;
        case ScriptValue::kUndefined:
        case ScriptValue::kTagClip:  // clips are not encoded
            return kAmfUndefined;
        case ScriptValue::kTagString:
        case ScriptValue::kTagName: {
            char* text = v.CopyText();
            // The length is measured on the copied text, the form WriteText writes, because the
            // short form has a 16-bit length: 65535 bytes is still a string, 65536 becomes a long
            // string.
            size_t n = text != nullptr ? std::strlen(text) : 0;
            if (text != nullptr) FreeMemory(text);
            return n < 65536 ? kAmfString : kAmfLongString;
        }
        case ScriptValue::kNull:
            return kAmfNull;
        case ScriptValue::kBoolean:
            return kAmfBoolean;
        case ScriptValue::kTagObject:
            break;
        default:
            return kAmfUnsupported;
    }
    ScriptObject* o = v.GetObjectPointer();
    *object = o;
    // Tested before the kind of object is looked at, so whatever was remembered as written becomes
    // a reference. This is also what ends the recursion on cyclic graphs.
    if (WrittenIndex(o) >= 0) return kAmfReference;
    switch (o->nativeKind) {
        case 0: {
            // The standard names spare interning both texts again for every object written.
            const StandardNames& names = player_->Names().Standard();
            ScriptValue c;
            // The hidden constructor member is consulted only when the plain one is absent or is
            // not a function. A constructor without a registered name gives an ordinary object
            // marker.
            if (!player_->GetMember(o, names.constructor, &c, 0, nullptr) || !IsFunctionValue(c))
                player_->GetMember(o, names.constructorHidden, &c, 0, nullptr);
            ScriptObject* f = c.Resolved().GetObjectPointer();
            if (f != nullptr && f->IsFunction() && RegisteredName(f).IsNonEmptyName()) {
                *constructor = f;
                return kAmfTypedObject;
            }
            return kAmfObject;
        }
        // With strict arrays enabled, an array holding 0, 1 and 2 is strict. Adding an enumerable
        // member x that is not a function makes it an ECMA array, since the strict form has no
        // place for names.
        case kNativeKindArray:
            return strictArrays_ && !HasNonIndexProperty(player_, o) ? kAmfStrictArray : kAmfEcmaArray;
        case kNativeKindDate:
            return kAmfDate;
        case kNativeKindXml:
            return kAmfXmlDocument;
        default:
            return kAmfUnsupported;
    }
}

// Returns the marker written or read, or -1 when the reader could not get a marker byte. The name,
// if asked for, comes first in both directions.
int32_t AmfCodec::TransferValue(AmfSlot* slot, bool withName) {
    if (withName) TransferPropertyName(slot);
    if (Writing()) {
        ScriptObject* object = nullptr;
        ScriptObject* constructor = nullptr;
        int32_t marker = ChooseMarker(slot->value, &object, &constructor);
        ScriptValue v = slot->value.Resolved();
        // Checked before the marker goes out, so that undefined can take the container's place as
        // a complete value. As TransferObject is not reached at the limit, its own depth check
        // does not fail while writing.
        bool pairs = kAmfMarkers[marker].pairs || marker == kAmfStrictArray;
        if (pairs && depth_ >= kMaxDepth) {
            // Deeper than a reader accepts: the image is marked bad rather than stored cut.
            buffer.error = true;
            buffer.WriteU8(kAmfUndefined);
            return kAmfUndefined;
        }
        buffer.WriteU8(static_cast<uint32_t>(marker));
        switch (marker) {
            case kAmfNumber:
                buffer.WriteDouble(v.GetNumber());
                break;
            case kAmfBoolean:
                buffer.WriteU8(v.GetBoolean() ? 1 : 0);
                break;
            case kAmfString:
            case kAmfLongString:
                WriteText(v, marker);
                break;
            case kAmfReference:
                // The index fits in 16 bits because AddReference remembers no object with an index
                // above 65535.
                buffer.WriteU16(static_cast<uint32_t>(WrittenIndex(object)));
                break;
            case kAmfDate: {
                double t = 0;
                GetDateTimeValue(object, &t);
                buffer.WriteDouble(t);
                // Readers ignore the zone; UTC is as good an answer as any.
                buffer.WriteU16(0);
                break;
            }
            case kAmfXmlDocument:
                WriteXml(object);
                break;
            case kAmfObject:
            case kAmfEcmaArray:
            case kAmfStrictArray:
            case kAmfTypedObject:
                TransferObject(slot, marker, object, constructor);
                break;
            // Null, undefined and unsupported values consist of their marker alone.
            default:
                break;
        }
        return marker;
    }

    int32_t marker = static_cast<int32_t>(buffer.ReadU8());
    if (buffer.error) return -1;
    switch (marker) {
        case kAmfNumber:
            slot->value.ReplaceWithNumberTraced(buffer.ReadDouble(), player_);
            break;
        case kAmfBoolean:
            slot->value.ReplaceWithBool(buffer.ReadU8() != 0);
            break;
        case kAmfString:
        case kAmfLongString:
        case kAmfMovieClip: {
            // The table picks the length width. The movie clip marker has a two-byte length there,
            // so its body is read as a short string.
            char* text = buffer.ReadString(kAmfMarkers[marker].lengthBytes == 2 ? kAmfString : kAmfLongString);
            slot->value.ReplaceWithStringTraced(player_, text != nullptr ? text : "", player_->CurrentVersion());
            if (text != nullptr) FreeMemory(text);
            break;
        }
        case kAmfNull:
            slot->value.ReplaceWithNull();
            break;
        case kAmfUndefined:
        case kAmfUnsupported:
            slot->value.ReplaceWithUndefined();
            break;
        // The table already holds containers whose members are still being read, so an object can
        // refer to itself or to one that encloses it. An index not yet entered leaves the slot's
        // value unchanged.
        case kAmfReference: {
            uint32_t index = buffer.ReadU16();
            if (!buffer.error && index < static_cast<uint32_t>(count_)) slot->value.ReplaceWithObjectTraced(table_[index]);
            break;
        }
        case kAmfDate:
            ReadDate(slot);
            break;
        case kAmfXmlDocument:
            ReadXml(slot);
            break;
        case kAmfObject:
        case kAmfEcmaArray:
        case kAmfStrictArray:
        case kAmfTypedObject:
            TransferObject(slot, marker, nullptr, nullptr);
            break;
        // No body is consumed here. The object end marker takes this path, and its return value is
        // what stops ReadMembers.
        default:
            break;
    }
    return marker;
}

// The caller has already pushed argc arguments. If the class is missing or script has been
// aborted, they are dropped here so the operand stack stays balanced. Null tells the caller to
// build a fallback object.
ScriptObject* AmfCodec::Construct(const char* className, int32_t argc) {
    ScriptObject* global = player_->GetGlobalObject();
    ScriptValue cls;
    ScriptObject* constructor = nullptr;
    if (global != nullptr && player_->GetMemberByName(global, className, &cls, 0, nullptr))
        constructor = cls.Resolved().GetObjectPointer();
    if (constructor == nullptr || player_->scriptAbort) {
        for (int32_t i = 0; i < argc; ++i) player_->DropValue();
        return nullptr;
    }
    player_->CallMethodAndRun(constructor, nullptr, ScriptValue(), argc, 1, nullptr, 0, 0);
    if (player_->OperandCount() == 0) return nullptr;
    ScriptValue result;
    player_->PopValue(&result);
    return result.Resolved().GetObjectPointer();
}

// Consumes the ten-byte body, eight for the time and two for the ignored zone, before testing for
// errors, so no object is made from a short read. Dates enter the reference table on neither side;
// adding them on one side only would shift later indices.
void AmfCodec::ReadDate(AmfSlot* slot) {
    double t = buffer.ReadDouble();
    buffer.ReadU16();
    if (buffer.error) return;
    ScriptObject* date = Construct("Date", 0);
    if (date == nullptr) {
        // With no usable Date constructor, a plain object is given the class by name, and the time
        // is stored in it just the same.
        date = player_->CreateScriptObject(0);
        if (date == nullptr) return;
        player_->AttachClassByName(date, "Date", false);
    }
    SetDateTimeValue(date, t, player_);
    slot->value.ReplaceWithObjectTraced(date);
}

// The document takes its index before its text is produced, so a later occurrence in the same
// image is written as a reference.
void AmfCodec::WriteXml(ScriptObject* object) {
    AddReference(object, count_);
    CharBuffer text;
    player_->ValueToCharBuffer(ScriptValue::Pointer(object, ScriptValue::kTagObject), &text);
    buffer.WriteStringBytes(text.Data() != nullptr ? text.Data() : "", text.Length(), kAmfLongString);
}

void AmfCodec::ReadXml(AmfSlot* slot) {
    char* text = buffer.ReadString(kAmfLongString);
    if (buffer.error || text == nullptr) {
        if (text != nullptr) FreeMemory(text);
        return;
    }
    // The XML class parses its text when constructed with it, under the running movie's rules.
    ScriptValue arg;
    arg.SetString(player_, text, player_->CurrentVersion());
    FreeMemory(text);
    // If the argument cannot be pushed, the constructor is not called. Both failures lead to the
    // same fallback, an empty object with the XML class attached.
    ScriptObject* xml = player_->PushValue(arg) ? Construct("XML", 1) : nullptr;
    if (xml == nullptr) {
        xml = player_->CreateScriptObject(0);
        if (xml == nullptr) return;
        player_->AttachClassByName(xml, "XML", false);
    }
    slot->value.ReplaceWithObjectTraced(xml);
    // The writer counted the document; the reader counts it too, so later indices agree.
    AddReference(xml, count_);
}

// Handles the container markers in both directions. The writer enters the object before its
// members, so for a lone object whose member self points to itself, the object has index 0 and
// self is written as a reference to 0.
void AmfCodec::TransferObject(AmfSlot* slot, int32_t marker, ScriptObject* object, ScriptObject* constructor) {
    if (!EnterDepth()) return;
    if (Writing()) {
        AddReference(object, count_);
        if (marker == kAmfEcmaArray || marker == kAmfStrictArray) {
            int32_t length = object->GetLength();
            // An ECMA array carries its length as well as name/value pairs, while a strict array
            // has the length followed by bare values. A negative length is written as zero.
            buffer.WriteU32(static_cast<uint32_t>(length < 0 ? 0 : length));
        } else if (marker == kAmfTypedObject) {
            WriteText(RegisteredName(constructor), kAmfString);
        }
        if (marker == kAmfStrictArray)
            WriteStrictArray(object);
        else
            WriteMembers(object);
        --depth_;
        return;
    }

    ScriptObject* registered = nullptr;
    ScriptObject* made = nullptr;
    if (marker == kAmfObject || marker == kAmfTypedObject) {
        made = player_->CreateScriptObject(0);
        if (made == nullptr) {
            buffer.error = true;
            --depth_;
            return;
        }
        // The slot receives the new object before its members are read, so the caller has whatever
        // was decoded even if a later member fails.
        slot->value.ReplaceWithObjectTraced(made);
        if (marker == kAmfObject) {
            player_->AttachClass(made, player_->Names().Standard().object, false);
        } else {
            char* name = buffer.ReadString(kAmfString);
            SecurityContext* context = player_->currentContext;
            ScriptObject* registry = context != nullptr ? context->ClassRegistry() : nullptr;
            // An empty name, a missing registry or an unknown class leaves registered null. The
            // members are still read, but no class constructor is run.
            if (name != nullptr && registry != nullptr && *name != 0) {
                ScriptValue key;
                player_->InternName(&key, name);
                ScriptProperty* p = registry->FindPropertyByRule(key);
                registered = p != nullptr ? p->value.Resolved().GetObjectPointer() : nullptr;
            }
            if (name != nullptr) FreeMemory(name);
            if (registered != nullptr) {
                // DontEnum keeps this link out of later member enumeration, so WriteMembers does
                // not write it as data.
                made->SetMemberByName("constructor", ScriptValue::Pointer(registered, ScriptValue::kTagObject),
                                      kDontEnum | kDontDelete);
                // Instances take the class's prototype object, so that they are instances of the class.
                ScriptValue proto;
                if (player_->GetMemberByName(registered, "prototype", &proto, 0, nullptr) && proto.IsObject())
                    made->SetProto(proto.Resolved(), kDontEnum | kDontDelete);
            } else if (player_->CurrentVersion() > 7) {
                // From version 8 on, a typed object whose class is not registered is treated as a
                // plain Object; under earlier versions no class is attached here.
                player_->AttachClass(made, player_->Names().Standard().object, false);
            }
        }
    } else {
        uint32_t count = buffer.ReadU32();
        // Every element of a strict array takes at least its marker byte, and no Array is longer than
        // 2^31 - 1: larger counts are lies, never a reason to build a huge array.
        if (buffer.error || count > 0x7FFFFFFFu ||
            (marker == kAmfStrictArray && static_cast<int64_t>(count) > buffer.Remaining())) {
            buffer.error = true;
            --depth_;
            return;
        }
        // Room for the first members, so a small table is not regrown as they arrive. Counts are claims:
        // arrays nested in one another may each claim the same bytes left, so the room is capped (a
        // larger array grows as its members are really read).
        constexpr int64_t kRoomCap = 16;
        // A name/value pair needs at least three bytes, two for the name length and one for the
        // marker. An ECMA array claiming 1000 members with 30 bytes left gets room for min(1000,
        // 16, 10) = 10.
        const int64_t room = std::min<int64_t>({static_cast<int64_t>(count), kRoomCap,
                                               marker == kAmfStrictArray ? buffer.Remaining() : buffer.Remaining() / 3});
        slot->value.ReplaceWithObject(player_->CreateArray(static_cast<uint32_t>(room)));
        made = slot->value.GetObjectPointer();
        if (made == nullptr) {
            buffer.error = true;
            --depth_;
            return;
        }
        // The length is the claimed count, not the room reserved above. The strict-array loop
        // below takes its limit from it.
        made->SetLength(static_cast<int32_t>(count), true);
    }
    // Entered after the count or class name and before the members, the same point in the order as
    // on the writing side. Moving it past the members would give nested objects the lower indices
    // and break references.
    AddReference(made, count_);
    if (marker == kAmfStrictArray) {
        int32_t length = made->GetLength();
        for (int32_t i = 0; i < length && !buffer.error; ++i) {
            AmfSlot element;
            TransferValue(&element, false);
            ScriptValue name;
            player_->IntToName(&name, i);
            made->AppendMember(name, element.value, 0);
        }
    } else {
        ReadMembers(made);
    }
    // The registered constructor runs on the object only after the members are in place, so it can
    // see them. It is skipped after a read error or a script abort, and any result left on the
    // operand stack is dropped.
    if (registered != nullptr && !buffer.error && !player_->scriptAbort) {
        player_->CallMethodAndRun(made, nullptr, ScriptValue(), 0, 0, registered, 0, 0);
        if (player_->OperandCount() > 0) player_->DropValue();
    }
    --depth_;
}

// The end marker finishes the list, not the empty name before it. A member during which the buffer
// failed is discarded, while those already appended stay.
void AmfCodec::ReadMembers(ScriptObject* object) {
    while (!buffer.error) {
        AmfSlot member;
        int32_t marker = TransferValue(&member, true);
        if (marker == kAmfObjectEnd || buffer.error) break;
        // The object was made by this reader: its members are new names but for duplicates.
        if (member.name.IsInternedString()) object->AppendMember(member.name, member.value, member.flags);
    }
}

// Walks the prototype chain so inherited data members are written too, as if they were the
// object's own. The step limit makes the walk end even on a very long or circular chain.
void AmfCodec::WriteMembers(ScriptObject* object) {
    NameSet written;
    int steps = 0;
    for (ScriptObject* o = object; o != nullptr && steps < kMaxProtoSteps; o = o->GetProto(), ++steps) {
        o->SettleArguments();
        PropertyIterator it;
        it.Start(o, false);
        while (ScriptProperty* p = it.Next()) {
            if ((p->GetFlags() & kDontEnum) || IsFunctionValue(p->value)) continue;
            uint32_t name = p->NamePointer();
            if (written.Contains(name)) continue;
            written.Add(name);
            AmfSlot member;
            member.name = p->Name();
            member.value.InitCopy(p->value.Resolved());
            TransferValue(&member, true);
        }
    }
    // An empty name and the end marker, the three bytes 00 00 09 that make the reader leave its
    // member loop.
    buffer.WriteU16(0);
    buffer.WriteU8(kAmfObjectEnd);
}

void AmfCodec::WriteStrictArray(ScriptObject* object) {
    const int32_t length = object->GetLength();
    // A long array with few elements (a count read from a few bytes makes one) has its holes written
    // from the list of the elements present, not by interning and looking up every index. The list
    // holds while the object gains no name: an element's getter may add one, and the list is then
    // taken again from there.
    const bool sparse = length > 64 && static_cast<int64_t>(length) > 2 * static_cast<int64_t>(object->used);
    int32_t* present = nullptr;
    uint32_t presentCount = 0, next = 0;
    uint64_t listedShape = 0;
    // Replaces the list with the indices present from the given one up to the length, and notes
    // the object's shape so that a later change can be noticed.
    auto list = [&](int32_t from) {
        if (present != nullptr) FreeMemory(present);
        present = object->ExistingElementIndices(from, length, &presentCount);
        next = 0;
        listedShape = object->shape;
    };
    if (sparse) list(0);
    for (int32_t i = 0; i < length;) {
        if (sparse) {
            if (object->shape != listedShape) list(i);
            while (next < presentCount && present[next] < i) ++next;
            // With elements at 5 and 900 in a length of 1000, the loop writes 5 holes, element 5,
            // 894 holes, element 900 and then 99 holes, giving exactly 1000 values.
            const int32_t holesEnd = next < presentCount ? present[next] : length;
            if (holesEnd > i) {
                const int32_t run = holesEnd - i;
                if (buffer.Reserve(run)) {
                    // An undefined value is a single marker byte without a body, so a run of holes
                    // is simply that byte repeated, written straight into the reserved space.
                    std::memset(buffer.data + buffer.position, kAmfUndefined, static_cast<size_t>(run));
                    buffer.position += run;
                } else {
                    // An image without these bytes would still claim the whole count: refuse it.
                    buffer.error = true;
                }
                // Advances even when the reservation failed, so the loop still ends.
                i = holesEnd;
                continue;
            }
        }
        ScriptValue name;
        player_->IntToName(&name, i);
        // A missing, hidden or function-valued element leaves the slot at its default, but a value
        // is still transferred. Skipping it would move later elements down and make the written
        // count wrong.
        ScriptProperty* p = object->FindPropertyByRule(name);
        AmfSlot element;
        if (p != nullptr && !(p->GetFlags() & kDontEnum) && !IsFunctionValue(p->value))
            element.value.InitCopy(p->value.Resolved());
        TransferValue(&element, false);
        ++i;
    }
    if (present != nullptr) FreeMemory(present);
}

namespace {

// Calls visit on each member a shared object's data section carries, in table order: not DontEnum (unless
// it holds undefined) and not a function.
template <typename Visit>
void ForEachDataMember(ScriptObject* data, Visit visit) {
    data->SettleArguments();
    PropertyIterator it;
    it.Start(data, false);
    while (ScriptProperty* p = it.Next()) {
        bool hidden = (p->GetFlags() & kDontEnum) != 0;
        // A hidden member holding undefined is let through, which allows WriteSharedObjectChanges
        // to report it as a delete event.
        if ((hidden && !p->value.IsUndefined()) || IsFunctionValue(p->value)) continue;
        visit(p);
    }
}

}  // namespace

// The version is written even without a data object. On a fresh table the data object takes index
// 0, so a member that points back to it becomes a reference.
bool AmfCodec::WriteSharedObjectData(ScriptObject* data, uint32_t version, bool marks) {
    buffer.WriteU32(version);
    if (data == nullptr) return false;
    AddReference(data, count_);
    bool any = false;
    ForEachDataMember(data, [&](ScriptProperty* p) {
        AmfSlot member;
        member.name = p->Name();
        member.value.InitCopy(p->value.Resolved());
        TransferValue(&member, true);
        // Local objects keep no per-member change marks.
        buffer.WriteU8(marks ? p->GetCellFlags() & 3 : 0);
        any = true;
    });
    return any;
}

bool AmfCodec::WriteSharedObjectChanges(ScriptObject* data, bool clear) {
    if (data == nullptr) return false;
    bool any = false;
    ForEachDataMember(data, [&](ScriptProperty* p) {
        const uint8_t marks = p->GetCellFlags();
        // Only a member with the changed bit set and the sent bit clear goes on: marks of 1 pass,
        // while 0, 2 and 3 are skipped.
        if ((marks & 2) || !(marks & 1)) return;
        p->SetCellFlags(2);
        const ScriptValue v = p->value.Resolved();
        const bool change = !v.IsNull() && !v.IsUndefined();
        buffer.WriteU8(change ? 3 : 10);
        // The length is not known until the body is written, so four bytes are held here and
        // patched afterwards. Deleting x writes a three-byte name, leaving the position at at + 7,
        // and 7 - 4 gives the length 3.
        const int32_t at = buffer.position;
        buffer.WriteU32(0);
        AmfSlot member;
        member.name = p->Name();
        if (change) {
            member.value.InitCopy(v);
            TransferValue(&member, true);
        } else {
            TransferPropertyName(&member);
        }
        // With clear set, references are dropped after each event, so an event's indices start at
        // zero and do not depend on the events before it.
        if (clear) ClearReferences();
        buffer.PatchU32(at, static_cast<uint32_t>(buffer.position - at - 4));
        any = true;
    });
    return any;
}

// Without a data object the members are still consumed and the changed flag still reported, but
// nothing is stored. Reading stops at end, at an object end marker or at the first error.
void AmfCodec::ReadSharedObjectData(ScriptObject* data, uint32_t* version, int32_t end, bool clear, bool* changed) {
    *version = buffer.ReadU32();
    // Takes the same position as in WriteSharedObjectData, before any member, so that references
    // to the data object resolve.
    if (data != nullptr) AddReference(data, count_);
    while (!buffer.error && buffer.position < end) {
        AmfSlot member;
        int32_t marker = TransferValue(&member, true);
        if (marker == kAmfObjectEnd || buffer.error) break;
        uint32_t flags = buffer.ReadU8();
        if (buffer.error) break;
        if (flags & 1) *changed = true;
        if (data != nullptr) {
            ScriptProperty* p = data->SetMember(member.name, member.value, 0);
            // Either stored bit, changed or sent, sets cell flag 1 on the member. Only the changed
            // bit is reported through the changed output, so a stored 2 marks the member without
            // setting that output.
            if (p != nullptr && (flags & 3) != 0) p->SetCellFlags(1);
        }
    }
    if (clear) ClearReferences();
}

}  // namespace tvx
