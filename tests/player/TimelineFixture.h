// A player with a display tree and a root level, and a readable dump of display lists, for the timeline,
// display-list and definition tests.
#pragma once
#include <gtest/gtest.h>

// Tag descriptions are written with designated initializers naming only the fields a tag has; every other field
// has its default. GCC 12 still warns about the fields left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "core/GarbageCollector.h"
#include "TimelineTags.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"

namespace tvx::testing {

// The player's own display tree and level 0, so that level paths ("_level0.a") and the level list see
// the movie the test loads.
struct Stage {
    CorePlayer player;
    DisplayRoot& display = *player.display;
    MovieStream& level = *player.rootLevel;
    GarbageCollector& collector = *player.GetCollector();

    // Delivers a whole movie and starts it (its first frame runs).
    void Load(const std::vector<uint8_t>& bytes) {
        level.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        level.Finish();
    }
    void Tick() { display.AdvanceTimelines(); }
    // The level's own instance.
    DisplayObject* LevelInstance() const { return level.owner; }
    DisplayObject* ChildAt(int32_t depth, DisplayObject* parent = nullptr) const {
        for (DisplayObject* c = (parent ? parent : LevelInstance())->firstChild; c; c = c->nextSibling) {
            if (c->depth == depth) return c;
        }
        return nullptr;
    }
    std::string Name(const DisplayObject* d) const {
        const char* text = player.NameText(d->name);
        return text ? text : "";
    }
};

// One instance as the tags describe it: depth, character id, name, translation, the colour terms that
// differ from identity, and its children.
inline std::string Describe(const Stage& stage, const DisplayObject* list) {
    std::string out;
    for (const DisplayObject* d = list; d; d = d->nextSibling) {
        if (!out.empty()) out += " ";
        out += std::to_string(d->depth) + ":" + std::to_string(d->character ? d->character->id : -1);
        std::string name = stage.Name(d);
        if (!name.empty()) out += ":" + name;
        out += "@" + std::to_string(d->matrix.tx) + "," + std::to_string(d->matrix.ty);
        const ColorTransformRecord& cx = d->props->colorTransform;
        if (cx.flags) {
            out += "[" + std::to_string(cx.redMultiplier) + "," + std::to_string(cx.alphaMultiplier) + "," +
                   std::to_string(cx.redAdder) + "]";
        }
        if (d->firstChild) out += "{" + Describe(stage, d->firstChild) + "}";
    }
    return out;
}

inline std::string DisplayList(const Stage& stage) {
    return stage.LevelInstance() ? Describe(stage, stage.LevelInstance()->firstChild) : "<no level>";
}

}  // namespace tvx::testing
