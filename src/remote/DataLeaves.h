// A shared object's data seen as its leaves, so that two players changing one file merge what each
// changed rather than each writing back the whole of what it read.
//
// A leaf is a value below `data` reached through plain objects (no arrays, functions or other objects of
// a native kind): its path is the member names from `data` down to it, its content the value's AMF0
// bytes. A plain object without members is a leaf of its own, so that an empty table is kept. Only what a
// save writes is seen: members that are neither hidden (DontEnum) nor functions. An object met a second
// time, or too deep, is a leaf whole.
//
// The merge (ApplyChanges) is three-way: `base` is the data as this player last read or wrote the file,
// `current` the data as it now stands, and the target the data the file holds now, perhaps changed by
// another player since. Every leaf current added, changed or removed since base is set or removed in the
// target; the target keeps everything else, so that of two players each keeps the other's changes, and a
// value both changed is the one merged last. A leaf listed among the defaults and still holding its
// default value is set only where the target has no value, and an empty table only where the target has
// none: what the player filled in of its own accord never undoes anyone's choice.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvx {

class CorePlayer;
class ScriptObject;

class DataLeaves {
public:
    using Path = std::vector<std::u16string>;
    struct Leaf {
        std::vector<uint8_t> bytes;
        bool emptyObject = false;
        bool operator==(const Leaf& other) const = default;
    };

    // The leaves of the data (none without).
    void Collect(CorePlayer* player, ScriptObject* data);
    void Clear() { leaves_.clear(); }
    // Adds every leaf of `after` that `before` lacks or holds otherwise (later values replace earlier).
    void AddChanged(const DataLeaves& before, const DataLeaves& after);

    // Into target, what `current` (the leaves of `data`) changed since `base`, as described above. Stores
    // and removals run case-sensitively, whatever movie the player runs.
    static void ApplyChanges(CorePlayer* player, const DataLeaves& base, const DataLeaves& current,
                             const DataLeaves& defaults, ScriptObject* data, ScriptObject* target);

private:
    std::map<Path, Leaf> leaves_;
};

}  // namespace tvx
