#include "remote/DataLeaves.h"

#include <algorithm>
#include <set>

#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Far deeper than any table the player keeps; below it a value is one leaf.
constexpr size_t kDeepestPath = 16;

bool IsPlainObject(ScriptValue value) {
    ScriptObject* o = value.Resolved().GetObjectPointer();
    return o != nullptr && o->nativeKind == 0 && !o->IsFunction();
}

// Calls visit(name, value) for each member a save writes: neither hidden nor a function.
template <typename Visit>
void ForEachKeptMember(ScriptObject* object, Visit visit) {
    PropertyIterator it;
    it.Start(object, false);
    while (ScriptProperty* p = it.Next()) {
        if (p->GetFlags() & kDontEnum) continue;
        const ScriptValue value = p->value.Resolved();
        if (ScriptObject* o = value.GetObjectPointer(); o != nullptr && o->IsFunction()) continue;
        const uint16_t* text = p->Name().GetWideText();
        if (text == nullptr) continue;
        visit(std::u16string(reinterpret_cast<const char16_t*>(text)), value);
    }
}

class Collector {
public:
    Collector(CorePlayer* player, std::map<DataLeaves::Path, DataLeaves::Leaf>* out) : out_(out) {
        codec_.InitWriter(player, false);
    }
    void Walk(ScriptObject* object, DataLeaves::Path* path) {
        seen_.insert(object);
        bool any = false;
        ForEachKeptMember(object, [&](std::u16string name, ScriptValue value) {
            any = true;
            path->push_back(std::move(name));
            ScriptObject* child = value.GetObjectPointer();
            if (IsPlainObject(value) && path->size() < kDeepestPath && seen_.count(child) == 0) {
                Walk(child, path);
            } else {
                Add(*path, value, false);
            }
            path->pop_back();
        });
        // An empty table is kept as one (not at the top: data without members is no file at all).
        if (!any && !path->empty()) Add(*path, ScriptValue(), true);
    }

private:
    void Add(const DataLeaves::Path& path, ScriptValue value, bool emptyObject) {
        DataLeaves::Leaf& leaf = (*out_)[path];
        leaf.emptyObject = emptyObject;
        if (emptyObject) return;
        const int32_t start = codec_.buffer.position;
        AmfSlot slot;
        slot.value.InitCopy(value);
        codec_.Transfer(&slot, true);
        leaf.bytes.assign(codec_.buffer.data + start, codec_.buffer.data + codec_.buffer.position);
    }

    AmfCodec codec_;
    std::set<const ScriptObject*> seen_;
    std::map<DataLeaves::Path, DataLeaves::Leaf>* out_;
};

// The member of that exact name (case counts), or null.
ScriptProperty* FindMember(CorePlayer* player, ScriptObject* object, const std::u16string& name,
                           ScriptValue* interned) {
    player->InternWideString(interned, reinterpret_cast<const uint16_t*>(name.c_str()));
    ScriptProperty* p = object->FindProperty(*interned, true);
    return p != nullptr && !(p->GetFlags() & kDontEnum) ? p : nullptr;
}

// The value at the path below data (undefined when not there).
ScriptValue ValueAt(CorePlayer* player, ScriptObject* data, const DataLeaves::Path& path) {
    ScriptObject* o = data;
    for (size_t i = 0; i < path.size(); ++i) {
        ScriptValue name;
        ScriptProperty* p = o != nullptr ? FindMember(player, o, path[i], &name) : nullptr;
        if (p == nullptr) return ScriptValue();
        if (i + 1 == path.size()) return p->value.Resolved();
        o = p->value.Resolved().GetObjectPointer();
    }
    return ScriptValue();
}

void Remove(CorePlayer* player, ScriptObject* target, const DataLeaves::Path& path) {
    ScriptObject* o = target;
    for (size_t i = 0; i + 1 < path.size() && o != nullptr; ++i) {
        ScriptValue name;
        ScriptProperty* p = FindMember(player, o, path[i], &name);
        o = p != nullptr && IsPlainObject(p->value) ? p->value.Resolved().GetObjectPointer() : nullptr;
    }
    ScriptValue name;
    if (o != nullptr && FindMember(player, o, path.back(), &name) != nullptr) o->DeleteProperty(name);
}

// Stores the value at the path below target, making the tables on the way; `onlyWhereNone` leaves a
// value the target has at the path (or on the way to it) as it is.
void Put(CorePlayer* player, ScriptObject* target, const DataLeaves::Path& path, ScriptValue value,
         bool onlyWhereNone) {
    ScriptObject* o = target;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        ScriptValue name;
        ScriptProperty* p = FindMember(player, o, path[i], &name);
        if (p != nullptr && IsPlainObject(p->value)) {
            o = p->value.Resolved().GetObjectPointer();
            continue;
        }
        if (p != nullptr && onlyWhereNone) return;
        ScriptValue table;
        table.ReplaceWithNewObject(player);
        ScriptObject* made = table.GetObjectPointer();
        if (made == nullptr) return;
        player->AttachClassByName(made, "Object", false);
        o->SetMember(name, table, 0);
        table.Clear();
        o = made;
    }
    ScriptValue name;
    ScriptProperty* p = FindMember(player, o, path.back(), &name);
    if (p != nullptr && onlyWhereNone) return;
    o->SetMember(name, value, 0);
}

// Lookups and stores of the merge compare names with case, as the settings movie (version 8) does,
// whatever the running movie's version.
class CaseSensitiveNames {
public:
    explicit CaseSensitiveNames(CorePlayer* player)
        : player_(player), lookup_(player->lookupMovie), version_(player->runningVersion) {
        player->lookupMovie = nullptr;
        player->runningVersion = 8;
    }
    ~CaseSensitiveNames() {
        player_->lookupMovie = lookup_;
        player_->runningVersion = version_;
    }
    CaseSensitiveNames(const CaseSensitiveNames&) = delete;
    CaseSensitiveNames& operator=(const CaseSensitiveNames&) = delete;

private:
    CorePlayer* player_;
    MovieStream* lookup_;
    uint8_t version_;
};

// Whether a path strictly below `path` is among the leaves.
bool HasLeafBelow(const std::map<DataLeaves::Path, DataLeaves::Leaf>& leaves, const DataLeaves::Path& path) {
    auto it = leaves.upper_bound(path);
    return it != leaves.end() && it->first.size() > path.size() &&
           std::equal(path.begin(), path.end(), it->first.begin());
}

}  // namespace

void DataLeaves::Collect(CorePlayer* player, ScriptObject* data) {
    leaves_.clear();
    if (data == nullptr) return;
    Collector collector(player, &leaves_);
    Path path;
    collector.Walk(data, &path);
}

void DataLeaves::AddChanged(const DataLeaves& before, const DataLeaves& after) {
    for (const auto& [path, leaf] : after.leaves_) {
        auto was = before.leaves_.find(path);
        if (was == before.leaves_.end() || !(was->second == leaf)) leaves_[path] = leaf;
    }
}

void DataLeaves::ApplyChanges(CorePlayer* player, const DataLeaves& base, const DataLeaves& current,
                              const DataLeaves& defaults, ScriptObject* data, ScriptObject* target) {
    if (data == nullptr || target == nullptr) return;
    CaseSensitiveNames names(player);
    // Removals first: a table that became a value, or a value that became a table, is then stored whole.
    for (const auto& [path, leaf] : base.leaves_) {
        if (current.leaves_.count(path) != 0 || HasLeafBelow(current.leaves_, path)) continue;
        Remove(player, target, path);
    }
    for (const auto& [path, leaf] : current.leaves_) {
        auto was = base.leaves_.find(path);
        if (was != base.leaves_.end() && was->second == leaf) continue;
        auto filled = defaults.leaves_.find(path);
        const bool onlyWhereNone =
            leaf.emptyObject || (filled != defaults.leaves_.end() && filled->second == leaf);
        Put(player, target, path, ValueAt(player, data, path), onlyWhereNone);
    }
}

}  // namespace tvx
