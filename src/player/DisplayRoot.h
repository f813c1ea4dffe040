// The root of the display tree of one player: the stage view, the root instance under which every level
// shows, the action lists display events queue on, and the display-list operations (placing, moving,
// removing instances, and merging the list a backward seek rebuilt).
#pragma once
#include <cstdint>

#include "core/PointerArray.h"
#include "player/DisplayObject.h"
#include "render/RenderView.h"
#include "script/ActionList.h"

namespace tvx {

class CorePlayer;
class MovieStream;
class OffscreenBuffer;
class ScanlineRenderer;
struct PlacementRecord;

class DisplayRoot {
public:
    // Instances above an instance, its level's included, at most. Placement recurses into each new
    // sprite's first frame, so this also bounds that native recursion: deeper placements are refused.
    static constexpr int kMaxNesting = 256;

    explicit DisplayRoot(CorePlayer* player);
    ~DisplayRoot();
    DisplayRoot(const DisplayRoot&) = delete;
    DisplayRoot& operator=(const DisplayRoot&) = delete;

    bool IsValid() const { return rootInstance != nullptr; }

    // A new instance under parent at the request's depth, or null when nothing was placed.
    DisplayObject* PlaceCharacter(DisplayObject* parent, const PlacementRecord& request);
    // Applies a move to the child at exactly the request's depth; null when there is none or when its
    // transform is held by script.
    DisplayObject* MoveCharacter(DisplayObject* parent, const PlacementRecord& request);
    // The instance removed, or null (nothing at that depth, already being removed, or deferred for unload).
    DisplayObject* RemoveCharacter(DisplayObject* parent, int32_t depth);
    // Removes the instance at a list link; false when the removal waits for unload handlers.
    bool RemoveCharacterNow(DisplayObject** link);
    // Completes removals that waited for unload handlers; called after the action queue drained.
    void RemovePendingClips();
    // Saves the children of an instance whose frames a backward seek replays.
    void BeginRebuild(DisplayObject* instance);
    // Merges the rebuilt children with the saved ones so that instances that stay keep their identity.
    void MergeRebuiltList();

    // Background colour with a priority: a colour set with a higher priority is not overridden.
    void SetBackgroundColor(uint32_t color, int priority);
    void ForgetTrackedInstance(DisplayObject* instance);
    // The button state machine fed with the instance under the mouse (null: none) and the buttons; true
    // when the tracked button changed. Least form until buttons react to the mouse: no target rolls out
    // the tracked button.
    bool TrackMouse(DisplayObject* target, int32_t buttons);
    // Whether any instance in the tree (or in a list being rebuilt) shows the character.
    bool UsesCharacter(const CharacterRecord* character) const;
    void InvalidateRect(const Rect& area) { stageView.AddInvalidRect(area, false); }

    // Timelines attached to the display (newest first).
    void AttachTimeline(Timeline* timeline);
    void DetachTimeline(Timeline* timeline);
    int32_t TimelineCount() const { return timelines_.Count(); }
    // Advances every attached timeline one frame (the frame routine's walk), newest first; timelines
    // attached during the walk wait for the next one.
    void AdvanceTimelines();
    Timeline* TimelineAt(int32_t i) const { return reinterpret_cast<Timeline*>(timelines_.At(i)); }

    // Instance allocation from the player's collector: a constructed instance, or null.
    DisplayObject* NewInstance();
    // The deleting form of teardown: Destroy, then the record goes back to the collector.
    static void DeleteInstance(DisplayObject* instance);
    // A record that a teardown walk left inert: the collector frees it once nothing refers to it.
    void KeepInert(DisplayObject* instance) {
        if (instance == cursor_) cursor_ = nullptr;
    }

    CorePlayer* player;
    GarbageCollector* collector;
    RenderView stageView;
    // Stage twips to view pixels; the view code sets it.
    TransformMatrix screenMatrix;
    // Stage twips to the current renderer's sub-pixels, for the drawing walk.
    TransformMatrix stageMatrix;
    // The renderer the stage is drawn with (made on first use, owned).
    ScanlineRenderer* renderer = nullptr;
    ScanlineRenderer* CurrentRenderer();

    // The walk that adds the areas of changed instances to the views, when something changed.
    void UpdateInvalidRegions();
    // Draws the whole display tree into a target at an anti-aliasing scale (1, 2 or 4): the
    // background, then every visible instance. False when nothing could be drawn.
    bool DrawFrame(OffscreenBuffer* target, int32_t scale);
    void ReleaseRenderCaches();
    DisplayObject* rootInstance = nullptr;

    // Backward-seek rebuild.
    DisplayObject* rebuilding = nullptr;
    DisplayObject* savedChildren = nullptr;
    bool textSyncNeeded = false;

    int32_t nameCounter = 0;

    // The button under the mouse and what it remembers.
    DisplayObject* trackedButton = nullptr;
    DisplayObject* trackedParent = nullptr;
    CharacterRecord* trackedCharacter = nullptr;
    int32_t trackedDepth = 0;
    uint16_t trackedRatio = 0;
    uint32_t trackedState = 0;

    bool noUnload = false;
    bool pendingRemoval = false;
    bool cachesInUse = false;
    bool changed = false;
    bool usesDeviceEditText = false;
    uint32_t backgroundColor = 0xFFFFFFFF;
    int backgroundPriority = 0;

    ActionList initActions;
    ActionList mainActions;
    ActionList secondActions;

    // Forgets the search cursor; code that relinks children other than through these operations calls it.
    void ForgetSearchCursor() { cursor_ = nullptr; }

private:
    // The link of the first child of parent whose depth is not below depth. Starts after the child found
    // last in the same parent when that lies below the depth, since a frame's tags go up the depths.
    DisplayObject** FindChildLink(DisplayObject* parent, int32_t depth);
    // Gives a new instance its script class (movies of version 6 and later).
    void ConstructPlacedObject(DisplayObject* instance);
    // What a new instance gets for its kind of character.
    void SetUpKind(DisplayObject* instance, const PlacementRecord& request);
    bool NewScriptTimeline(DisplayObject* instance, bool withTags);
    // Clip actions of a sprite or loaded clip, its initialize event, and its load event unless the data
    // raises it later.
    void AttachClipActions(DisplayObject* instance, const PlacementRecord& request, bool loadEventLater);
    void AssignName(DisplayObject* instance, const PlacementRecord& request);
    void RequestBitmapCache(DisplayObject* instance, const PlacementRecord& request);
    BitmapCacheView* EnsureBitmapCache(DisplayObject* instance);
    void TakeOverFrom(DisplayObject* survivor, DisplayObject* rebuilt);

    // The child found by the last search: always linked in its parent's list, or inert (no character).
    DisplayObject* cursor_ = nullptr;
    PointerArray timelines_;  // oldest first
    uint32_t advanceTick_ = 0;
    uint32_t timelineChanges_ = 0;
    // The collector scans this record: the tree, the list a rebuild saved and the remembered instances
    // hang from it.
    CollectorRoot* scanRoot_ = nullptr;
};

}  // namespace tvx
