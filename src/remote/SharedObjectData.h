// Change tracking below the `data` of remote shared objects.
//
// Every object stored below a remote object's `data` (at any depth; plain objects and arrays, never
// functions) keeps a list of holder entries, one per member of another tracked object that refers to it.
// A store or delete anywhere below `data` walks those lists up to `data`, where the member that leads to
// the change gets bit 0 of its cell flags (0 in step, 1 changed, 2 sent, 3 sent and changed since) and
// its shared object is marked as having something to send.
//
// Contracts a caller relies on:
// - The script engine calls OnPropertySet after every store into an object for which IsTracked holds
//   (the old value in hand) and DeleteProperty in place of a script's delete of a member of one.
// - Holder entries live in collector memory reached from the held object's extension record and hold a
//   counted reference to their holder, so a holder never dies under a list that names it. Lists are
//   walked with work lists, never by recursion: data nested to any depth is linked, marked and unlinked
//   with a bounded stack.
// - Inside a Quiet scope stores still link and unlink but mark nothing: that is how values coming from
//   the server or from the local copy's file are stored.
// - Data objects of local shared objects are not tracked (their files are compared as images).
#pragma once
#include <cstdint>

#include "script/ScriptObject.h"

namespace tvx {

class SharedObject;

namespace SharedObjectData {

constexpr uint8_t kNativeKindData = 20;

// True for a data object (whether or not its shared object is remote) and for objects below one.
inline bool IsTracked(const ScriptObject* object) {
    return object->nativeKind == kNativeKindData || object->Extension()->sharedObjectLinks != nullptr;
}

// After a store of entry's member (oldValue is what it held before): links the new value, unlinks the
// old one and marks the change.
void OnPropertySet(ScriptObject* object, ScriptProperty* entry, ScriptValue oldValue);
// A script's delete of a member: false for a missing member or one whose deletion waits for the server.
// On the data of a remote object the member stays, undefined and hidden, until the server confirms.
bool DeleteProperty(ScriptObject* object, ScriptValue name);
// A member of a tracked object went without a script's delete (an array shrinking): the old value is
// unlinked and the change marked.
void OnPropertyRemoved(ScriptObject* object, ScriptValue oldValue);

// The object's members were rearranged in place (an array sorted): the change is marked, links stay.
void OnObjectChanged(ScriptObject* object);

// Registers data as the holder of everything stored below it (after reading a file or a clear).
void LinkNestedObjects(ScriptObject* data);
// The members of holder stop counting as held by it (a data object that is replaced or let go).
void UnlinkMembers(ScriptObject* holder);
// An object going away lets go of its holders (not during a sweep, when they may be gone already).
void DropLinks(ScriptObject* object);
// Holder entries of an object (tests).
int32_t HolderCount(const ScriptObject* object);
// The shared object whose data this is, or null.
SharedObject* RecordOfData(const ScriptObject* data);

class Quiet {
public:
    Quiet() { ++depth; }
    ~Quiet() { --depth; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
    static int32_t depth;
};

}  // namespace SharedObjectData
}  // namespace tvx
