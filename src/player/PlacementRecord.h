// A request to place (or move) a character at a depth: filled from a place tag, a button record or a
// script, and handed to the display root.
#pragma once
#include <cstdint>

#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "script/ScriptValue.h"

namespace tvx {

class FilterList;
class ScriptObject;
class Timeline;
struct CharacterRecord;

struct PlacementRecord {
    enum Flags : uint32_t {
        kMove = 0x01,
        kHasCharacter = 0x02,
        kHasMatrix = 0x04,
        kHasColorTransform = 0x08,
        kHasRatio = 0x10,
        kHasName = 0x20,
        kHasClipDepth = 0x40,
        kHasClipActions = 0x80,
        kHasFilters = 0x100,
        kHasBlendMode = 0x200,
        kHasCacheAsBitmap = 0x400,
        kOwnStreamCopy = 0x10000,
        kCreatedByScript = 0x20000,
    };

    // Clears every optional field.
    void Init() { *this = PlacementRecord(); }

    TransformMatrix matrix;
    ColorTransformRecord colorTransform;
    uint32_t flags = 0;
    CharacterRecord* character = nullptr;
    Timeline* timeline = nullptr;
    int32_t depth = 0;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    uint8_t transformByScript = 0;
    ScriptValue name;
    const uint8_t* clipActions = nullptr;
    int32_t clipActionsLength = 0;
    int32_t clipActionsPosition = 0;
    int32_t version = 0;
    ScriptObject* initObject = nullptr;
    uint8_t lockRoot = 0;
    uint8_t blendMode = 1;
    FilterList* filters = nullptr;
    uint8_t cacheAsBitmap = 0;
};

}  // namespace tvx
