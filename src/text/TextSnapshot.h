// A text snapshot: the static text directly inside one clip, for TextSnapshot objects (native kind 26).
// It keeps no pointer to display objects: the clip is found again from the display tree's root along its
// depth path, and each item's instance as the clip's static-text child at the item's depth, so a clip that
// went makes every operation answer empty.
//
// Ranges are inclusive (from, to) over all items' characters, items in tab order.
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

class CorePlayer;
class DisplayObject;
class ScriptObject;

constexpr uint8_t kNativeKindTextSnapshot = 0x1a;

struct TextSnapshotItem {
    int32_t count;
    int32_t depth;
    int32_t tabIndex;
};

class TextSnapshot {
public:
    static constexpr int32_t kMaxPath = 32;

    // Null when the clip is no sprite, lies too deep, or its text cannot be read.
    static TextSnapshot* Create(CorePlayer* player, DisplayObject* clip);
    // Clears the items' selections (when the clip is still there) and frees the record.
    void Destroy(CorePlayer* player);

    DisplayObject* FindClip(CorePlayer* player) const;
    DisplayObject* FindItemInstance(DisplayObject* clip, const TextSnapshotItem& item) const;

    int32_t GetCount() const { return total; }
    void SetSelected(CorePlayer* player, int32_t from, int32_t to, bool selected);
    bool GetSelected(CorePlayer* player, int32_t from, int32_t to);
    // New UTF-16 texts (AllocateMemory, 0-terminated; null only without memory) and their lengths.
    uint16_t* GetText(CorePlayer* player, int32_t from, int32_t to, bool lineEndings, int32_t* length);
    uint16_t* GetSelectedText(CorePlayer* player, bool lineEndings, int32_t* length);
    // x, y and the distance in pixels; -1 when nothing is near enough.
    int32_t HitTestTextNearPos(CorePlayer* player, double x, double y, double maxDistance);
    int32_t FindText(int32_t start, const uint16_t* pattern, int32_t patternLength, bool caseSensitive) const;
    // Bytes red, green, blue, alpha.
    void SetSelectColor(CorePlayer* player, uint32_t color);
    bool GetTextRunInfo(CorePlayer* player, int32_t from, int32_t to, ScriptObject* array);
    void ClearSelections(DisplayObject* clip);

    int32_t pathLength = 0;
    int32_t path[kMaxPath] = {};
    int32_t total = 0;
    int32_t itemCount = 0;
    TextSnapshotItem* items = nullptr;  // owned, in tab order
    uint16_t* text = nullptr;           // owned: every item's text joined in display order
    int32_t textLength = 0;

private:
    // Calls visit(instance, itemIndex, localFrom, localTo, offset) for the item-local parts of a range;
    // false when the clip is gone.
    template <typename Visit>
    bool ForEachRange(CorePlayer* player, int32_t from, int32_t to, Visit visit);
};

// Fills a new snapshot's items and joined text from the clip's static-text children: the text in display
// order, the items sorted into tab order. False without memory or when a text cannot be read (the caller
// destroys the snapshot then).
bool TextSnapshotList(TextSnapshot* snapshot, DisplayObject* clip);

// Native class 1067: 0 the constructor, 1 getCount, 2 setSelected, 3 getSelected, 4 getText,
// 5 getSelectedText, 6 hitTestTextNearPos, 7 findText, 8 setSelectColor, 9 getTextRunInfo.
void NativeTextSnapshot(NativeCall* call);

}  // namespace tvx
