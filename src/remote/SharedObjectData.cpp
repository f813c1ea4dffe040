/*
 * Keeps, for plain objects and arrays stored below a remote shared object's data, a list of the
 * holders that refer to them, and uses those lists to carry a change back up to the data member it
 * lies under. Linking walks downward when a value is stored, and unlinking does the same when it
 * goes. Marking walks upward from the changed object, flags the members of data objects and sets
 * remoteChanged on their record. The notification functions expect the engine's change to be made
 * already and take the old value as an argument, because the links still describe the state before
 * it.
 */
#include "remote/SharedObjectData.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "core/GarbageCollector.h"
#include "player/CorePlayer.h"
#include "remote/SharedObjectList.h"

namespace tvx::SharedObjectData {

// While this count is above zero, changes mark nothing and a deleted data member goes at once
// instead of being hidden. Links are still kept up to date.
int32_t Quiet::depth = 0;

namespace {

// One member of a holder that refers to the object whose list this is. Collector memory, scanned: the
// holder's word keeps the holder seen by the marker, and a counted reference keeps it from being reaped.
struct HolderEntry {
    uint32_t holder;
    uint32_t next;
};

// The list has one entry per referring member, not per holder: an object stored in both data.a and
// data.b has two entries for data.
HolderEntry* Head(const ScriptObject* object) { return static_cast<HolderEntry*>(object->Extension()->sharedObjectLinks); }

ScriptObject* HolderOf(const HolderEntry* e) { return static_cast<ScriptObject*>(WordToPointer(e->holder)); }
HolderEntry* NextOf(const HolderEntry* e) { return static_cast<HolderEntry*>(WordToPointer(e->next)); }

void SetHead(ScriptObject* object, HolderEntry* entry) {
    void** links = object->GetExtensionLinks();
    if (links == nullptr) return;
    BarrierForContainer(object->Extension(), PointerToWord(entry));
    *links = entry;
}

// Plain objects and arrays are followed; functions, clips and native objects are not.
ScriptObject* Linkable(ScriptValue value) {
    ScriptObject* o = value.Resolved().GetObjectPointer();
    if (o == nullptr || o->IsFunction()) return nullptr;
    return o->nativeKind == 0 || o->nativeKind == kNativeKindArray ? o : nullptr;
}

// Returns false when no collector or memory is to be had; Link then does not descend into the
// child. The new entry goes to the front of the list.
bool AddEntry(ScriptObject* child, ScriptObject* holder) {
    GarbageCollector* gc = CollectorOfObject(child);
    auto* entry = gc ? static_cast<HolderEntry*>(gc->Alloc(sizeof(HolderEntry), kCollectZero | kCollectPointers)) : nullptr;
    if (entry == nullptr) return false;
    AddObjectRef(holder);
    entry->holder = PointerToWord(holder);
    BarrierForContainer(entry, entry->holder);
    entry->next = PointerToWord(Head(child));
    BarrierForContainer(entry, entry->next);
    SetHead(child, entry);
    return true;
}

// Takes out a single entry of the holder, so other members of the same holder that refer to the
// child keep theirs. The result is false when the holder had none.
bool RemoveEntry(ScriptObject* child, ScriptObject* holder) {
    HolderEntry* previous = nullptr;
    for (HolderEntry* e = Head(child); e != nullptr; previous = e, e = NextOf(e)) {
        if (HolderOf(e) != holder) continue;
        if (previous != nullptr)
            previous->next = e->next;
        else
            SetHead(child, NextOf(e));
        if (GarbageCollector* gc = CollectorOfObject(e)) gc->Free(e);
        ReleaseObjectRef(holder);
        return true;
    }
    return false;
}

template <typename Visit>
void ForEachLinkableMember(ScriptObject* object, Visit visit) {
    PropertyIterator it;
    it.Start(object, false);
    while (ScriptProperty* p = it.Next())
        if (ScriptObject* m = Linkable(p->value)) visit(m);
}

void Link(ScriptObject* holder, ScriptObject* child) {
    std::vector<std::pair<ScriptObject*, ScriptObject*>> work{{holder, child}};
    while (!work.empty()) {
        ScriptObject* h = work.back().first;
        ScriptObject* c = work.back().second;
        work.pop_back();
        // Must be read before AddEntry, which makes the list non-empty. A child that was held
        // already has its members linked, so stopping there avoids duplicate entries and ends the
        // walk on cycles.
        const bool wasHeld = Head(c) != nullptr;
        if (!AddEntry(c, h) || wasHeld) continue;
        // Newly below data: its own members come along.
        ForEachLinkableMember(c, [&](ScriptObject* m) { work.push_back({c, m}); });
    }
}

void Unlink(ScriptObject* holder, ScriptObject* child) {
    std::vector<std::pair<ScriptObject*, ScriptObject*>> work{{holder, child}};
    while (!work.empty()) {
        ScriptObject* h = work.back().first;
        ScriptObject* c = work.back().second;
        work.pop_back();
        // An object with an entry left is still held by another member, so its own members stay
        // linked.
        if (!RemoveEntry(c, h) || Head(c) != nullptr) continue;
        // No longer below any data: neither is what it holds, through it.
        ForEachLinkableMember(c, [&](ScriptObject* m) { work.push_back({c, m}); });
    }
}

// The remote shared object that tracks a data object; null for local objects and stale data objects.
SharedObject* TrackingRecord(const ScriptObject* data) {
    SharedObject* record = RecordOfData(data);
    return record != nullptr && !(record->flags & SharedObject::kLocal) ? record : nullptr;
}

// Only members of data objects carry the mark; for a nested object or a missing entry this does
// nothing. With data.a = {b: {}}, setting a field of b passes b and the object in a unmarked, then
// flags the member a of data.
void MarkEntry(ScriptObject* object, ScriptProperty* entry) {
    if (object->nativeKind != kNativeKindData || entry == nullptr) return;
    SharedObject* record = TrackingRecord(object);
    if (record == nullptr) return;
    entry->SetCellFlagBit0();
    record->remoteChanged = true;
}

// Marks the member, then every member on every path from the object up to a data object.
void MarkChange(ScriptObject* object, ScriptProperty* entry) {
    if (Quiet::depth > 0) return;
    MarkEntry(object, entry);
    if (Head(object) == nullptr) return;
    std::vector<ScriptObject*> work{object};
    // Script objects can refer to each other in a circle; without this set the upward walk would
    // not end.
    std::unordered_set<ScriptObject*> seen{object};
    while (!work.empty()) {
        ScriptObject* x = work.back();
        work.pop_back();
        for (HolderEntry* e = Head(x); e != nullptr; e = NextOf(e)) {
            ScriptObject* h = HolderOf(e);
            if (!seen.insert(h).second) continue;
            PropertyIterator it;
            it.Start(h, false);
            while (ScriptProperty* p = it.Next())
                if (p->value.Resolved().GetObjectPointer() == x) MarkEntry(h, p);
            work.push_back(h);
        }
    }
}

// A data object counts by its record, any other object by having at least one holder.
bool Tracking(const ScriptObject* object) {
    return object->nativeKind == kNativeKindData ? TrackingRecord(object) != nullptr : Head(object) != nullptr;
}

bool IsPendingDeletion(const ScriptProperty* p) {
    return (p->GetFlags() & kDontEnum) && p->value.IsUndefined() && p->GetCellFlags() != 0;
}

}  // namespace

SharedObject* RecordOfData(const ScriptObject* data) {
    if (data == nullptr || data->nativeKind != kNativeKindData) return nullptr;
    CorePlayer* player = data->Player();
    // The word holds the record's id plus one, so zero can mean no record: id 0 is kept as 1.
    const uint32_t word = data->Extension()->nativeData.word;
    if (player == nullptr || player->sharedObjects == nullptr || word == 0) return nullptr;
    SharedObject* record = player->sharedObjects->ById(static_cast<int32_t>(word - 1));
    // A record may have moved on to another data object; the old one then no longer resolves to
    // it.
    return record != nullptr && record->CurrentData() == data ? record : nullptr;
}

void OnPropertySet(ScriptObject* object, ScriptProperty* entry, ScriptValue oldValue) {
    if (!Tracking(object)) return;
    ScriptObject* before = Linkable(oldValue);
    ScriptObject* after = Linkable(entry->value);
    // Storing the same object again leaves the links alone, but the member is still marked below.
    if (before != after) {
        if (before != nullptr) Unlink(object, before);
        if (after != nullptr) Link(object, after);
    }
    // A value stored over a deletion still waiting for the server brings the member back.
    if (object->nativeKind == kNativeKindData && (entry->GetFlags() & kDontEnum) && entry->GetCellFlags() != 0 &&
        !entry->value.IsUndefined())
        entry->ClearFlags(kDontEnum);
    MarkChange(object, entry);
}

bool DeleteProperty(ScriptObject* object, ScriptValue name) {
    if (!Tracking(object)) return object->DeleteProperty(name);
    ScriptProperty* entry = object->FindProperty(name, object->IsCaseSensitive());
    // Deleting a member whose deletion is already waiting reports false, as for a missing one.
    if (entry == nullptr || entry->IsPermanent() || IsPendingDeletion(entry)) return false;
    if (object->nativeKind == kNativeKindData && Quiet::depth == 0) {
        // Hidden until the server confirms the deletion; then it goes for good.
        const ScriptValue old(entry->value.ResolvedWord());
        // The links must go while the old value is known; the slot is overwritten with undefined
        // next.
        if (ScriptObject* before = Linkable(old)) Unlink(object, before);
        const ScriptValue undefined;
        object->SetSlotValue(entry, undefined);
        entry->SetFlags(kDontEnum);
        MarkChange(object, entry);
        return true;
    }
    // The engine's delete unlinks the old value and marks the change (OnPropertyRemoved).
    return object->DeleteProperty(name);
}

void OnPropertyRemoved(ScriptObject* object, ScriptValue oldValue) {
    if (!Tracking(object)) return;
    if (ScriptObject* before = Linkable(oldValue)) Unlink(object, before);
    // The entry is gone, so there is nothing to flag on the object itself; only the members
    // leading to it are marked.
    MarkChange(object, nullptr);
}

void OnObjectChanged(ScriptObject* object) {
    if (!Tracking(object)) return;
    if (object->nativeKind == kNativeKindData) {
        // Every member of data may have moved.
        PropertyIterator it;
        it.Start(object, false);
        while (ScriptProperty* p = it.Next()) MarkChange(object, p);
        return;
    }
    MarkChange(object, nullptr);
}

// Call once for a given set of members: each call adds another entry per member, and UnlinkMembers
// takes away only one.
void LinkNestedObjects(ScriptObject* data) {
    if (data == nullptr) return;
    ForEachLinkableMember(data, [&](ScriptObject* m) { Link(data, m); });
}

void UnlinkMembers(ScriptObject* holder) {
    if (holder == nullptr) return;
    ForEachLinkableMember(holder, [&](ScriptObject* m) { Unlink(holder, m); });
}

void DropLinks(ScriptObject* object) {
    HolderEntry* e = Head(object);
    if (e == nullptr) return;
    // The list is detached before any holder is released, so code run by a release finds it empty.
    SetHead(object, nullptr);
    while (e != nullptr) {
        HolderEntry* next = NextOf(e);
        ReleaseObjectRef(HolderOf(e));
        if (GarbageCollector* gc = CollectorOfObject(e)) gc->Free(e);
        e = next;
    }
}

// Counts referring members, so a holder that refers to the object twice counts as two.
int32_t HolderCount(const ScriptObject* object) {
    int32_t n = 0;
    for (HolderEntry* e = Head(object); e != nullptr; e = NextOf(e)) ++n;
    return n;
}

}  // namespace tvx::SharedObjectData
