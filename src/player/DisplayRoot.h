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
struct DeviceTextCanvas;
struct FillRecord;
struct PlacementRecord;
struct RasterEdge;
struct RenderState;

// Whether two transforms and colour transforms are exactly equal; matrices of different modes are both
// compared as floats, so a fixed identity equals a float one.
bool TransformAndColorEqual(const TransformMatrix& ma, const TransformMatrix& mb, const ColorTransformRecord& ca,
                            const ColorTransformRecord& cb);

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
    // Exchanges the children at two depths (stored depths), or moves the one at the first depth to the
    // second when that is free; both get the moved-by-script flags, so the timeline no longer moves them.
    // The parents are expected to be one instance.
    void SwapDepths(DisplayObject* firstParent, int32_t firstDepth, DisplayObject* secondParent, int32_t secondDepth);
    // The instance removed, or null (nothing at that depth, already being removed, or deferred for unload).
    DisplayObject* RemoveCharacter(DisplayObject* parent, int32_t depth);
    // Removes the instance at a list link; false when the removal waits for unload handlers.
    bool RemoveCharacterNow(DisplayObject** link);
    // Completes removals that waited for unload handlers; called after the action queue drained.
    void RemovePendingClips();
    // Saves the children of an instance whose frames a backward seek replays.
    // Stand-in: the renderer's pass word and uncovered-pixels byte that the seek rebuild would set are not kept
    // (nothing reads them yet).
    void BeginRebuild(DisplayObject* instance);
    // Merges the rebuilt children with the saved ones so that instances that stay keep their identity.
    void MergeRebuiltList();

    // Background colour with a priority: only a higher priority than the stored one replaces the colour;
    // a change of colour redraws the whole stage.
    void SetBackgroundColor(uint32_t color, int priority);
    // Back to white for a new movie, unless the colour was set with priority 2 or more.
    void ResetBackgroundColor();
    // A removed instance is neither tracked nor the one under the mouse any more.
    void ForgetTrackedInstance(DisplayObject* instance);
    // The button state machine fed with the instance under the mouse (null: none) and the buttons (above
    // 0: pressed); true when the state changed. Leaving one button for another happens in one call. Script
    // that runs meanwhile (getters of "enabled") may remove either instance: the machine then forgets it.
    bool TrackMouse(DisplayObject* hit, int32_t buttons);
    // Shows a button's state (1 up, 2 over, 3 down, 4 down outside) by placing the records of that state as
    // its children and removing the others; nothing for button-like clips or a state already shown.
    void ShowButtonState(DisplayObject* instance, uint32_t state, bool force);
    // Transition 0..8 of a button (condition actions, handler, sound) or a button-like clip (clip event).
    void RunButtonActions(DisplayObject* instance, int32_t transition);
    // Whether any instance in the tree (or in a list being rebuilt) shows the character.
    bool UsesCharacter(const CharacterRecord* character) const;

    // Timelines attached to the display (newest first): a movie or sprite stream attaching to the display.
    // Without memory for the entry the movie is not attached; the others stay.
    void AddMovie(MovieStream* movie);
    void DetachTimeline(Timeline* timeline);
    int32_t TimelineCount() const { return timelines_.Count(); }
    // Advances every attached timeline one frame (the frame routine's walk), newest first; timelines
    // attached during the walk wait for the next one.
    void AdvanceTimelines();
    Timeline* TimelineAt(int32_t i) const { return reinterpret_cast<Timeline*>(timelines_.At(i)); }
    // Printing visits frames and comes back, and the movie must not notice: between Begin and End (they
    // nest) the timelines shown when it began queue no frame scripts and start no sounds (Timeline::
    // kPrintVisit). Timelines made meanwhile are new instances and run as any new instance does.
    void BeginPrintVisit();
    void EndPrintVisit();

    // Instance allocation from the player's collector: a constructed instance, or null.
    DisplayObject* NewInstance();
    // The deleting form of teardown: Destroy, then the record goes back to the collector.
    static void DeleteInstance(DisplayObject* instance);
    // A record that a teardown walk left inert: the collector frees it once nothing refers to it.
    void KeepInert(DisplayObject* instance) {
        if (instance == cursor_) cursor_ = nullptr;
        for (DisplayObject*& tail : waitingTails_) {
            if (tail == instance) tail = nullptr;
        }
    }

    CorePlayer* player;
    GarbageCollector* collector;
    RenderView stageView;
    // Stage twips to the stage view's sub-pixels (UpdateStageMatrix sets it).
    TransformMatrix stageMatrix;
    // The renderer drawing is done with: the stage view's own, except while another path draws.
    ScanlineRenderer* renderer;
    ScanlineRenderer* CurrentRenderer() { return renderer; }
    // Installs another renderer (null: none) and returns the one before; a renderer gets the player.
    ScanlineRenderer* SetCurrentRenderer(ScanlineRenderer* next);
    void SetCorePlayer(CorePlayer* owner);

    // ---- the stage mapping ----
    // Scale modes: the low 4 bits; alignment bits (left wins over right, top over bottom; none centres).
    static constexpr uint32_t kShowAll = 0, kNoBorder = 1, kExactFit = 2, kNoScale = 3;
    static constexpr uint32_t kAlignLeft = 0x10, kAlignRight = 0x20, kAlignTop = 0x40, kAlignBottom = 0x80;
    // Maps the frame (twips) onto the view (pixels; empty: the frame's own size) at the anti-aliasing
    // level (0..2: scale 1 << level). A new matrix redraws everything; the same one does nothing.
    void UpdateStageMatrix(const Rect& frame, const Rect& view, int32_t level, uint32_t mode);
    // Maps an instance's print frame (twips, in the instance's own space) onto a target, top-left first.
    void FitStageForPrint(DisplayObject* instance, const Rect& frame, const Rect& target, int32_t level);
    // The last instance whose content covers a point (device pixels), or null.
    DisplayObject* FindInstanceAt(Point point);
    // The instance that takes the mouse at a point (device pixels): null outside the stage. With anyClip a
    // sprite whose content is hit answers too.
    DisplayObject* FindMouseTargetAt(Point point, bool anyClip);
    // The state the display tree is drawn and hit-tested under: the stage matrix, no colour change.
    void GetStageState(RenderState* out) const;
    // The stage matrix in device pixels.
    void GetScreenMatrix(TransformMatrix* out) const;
    // Device pixels per movie pixel; exactly 1 while the stage view captures a near-unit scale.
    void GetStageScale(double* sx, double* sy) const;
    // While nonzero a new matrix at an unchanged anti-aliasing scale is ignored.
    int32_t holdStageMatrix = 0;
    // The first keeps the renderer from supersampling; the second adds mode bit 4 (4 = 2 << 1).
    int32_t qualityNoSupersample = 0;
    int32_t qualityModeFlag = 0;

    // ---- invalid rectangles of the stage ----
    // Both grow the area by two device pixels for anti-aliased edges.
    void InvalidateRect(const Rect& area) { stageView.AddInvalidRect(area, true); }
    void InvalidateStage() { stageView.AddInvalidRect(stageView.extent, true); }
    // A new extent, the whole stage, and every instance re-examined.
    void InvalidateEverything();
    // Teardown of the stage: every attached movie forgets the display root and the stage view lets go of
    // its buffer. The destructor runs it; the view itself is part of the display root.
    void DestroyStage();
    // The stage draws into a buffer someone else owns (null: none).
    void AttachScreenBuffer(OffscreenBuffer* buffer);
    // The focus rectangle (stage sub-pixels) where it stands, through the bitmap caches above the instance.
    void InvalidateFocusRect(DisplayObject* instance);
    // The walk that adds the areas of changed instances to the views, when something changed.
    void UpdateInvalidRegions();

    // ---- redraw ----
    // Draws every invalid rectangle of the stage view into its target and empties the list; the pixel
    // rectangles drawn join the screen list.
    void DrawInvalidRects();
    // One rectangle (device pixels): background, display tree and focus rectangle in one pass.
    void DrawArea(const Rect& area);
    // Adds the focus rectangle's four strips for the view being drawn; the edge list to free, or null.
    RasterEdge* DrawFocusRect(FillRecord* fill, RenderView* view);
    void FreeFocusEdges(FillRecord* fill, RasterEdge* edges);
    // The rectangles (pixels) to copy to the window: at most four.
    void AddScreenRect(const Rect& area);
    int32_t TakeScreenRects(Rect out[InvalidRectList::kMaxRects]);
    void ClearScreenRects() { screenRects.Clear(); }
    InvalidRectList screenRects;
    // The instance that shows the focus rectangle, and the rectangle in stage sub-pixels (empty: none).
    DisplayObject* focusInstance = nullptr;
    Rect focusRect;

    void ReleaseRenderCaches();
    DisplayObject* rootInstance = nullptr;
    // While a page is printed only this instance and what descends from it draw content (null: all).
    DisplayObject* printTarget = nullptr;
    // Set while a page is printed as paths: geometry built without a renderer keeps curves and direction.
    bool vectorPrinting = false;

    // Backward-seek rebuild.
    DisplayObject* rebuilding = nullptr;
    DisplayObject* savedChildren = nullptr;
    bool textSyncNeeded = false;

    // The button under the mouse and what it remembers.
    DisplayObject* trackedButton = nullptr;
    DisplayObject* trackedParent = nullptr;
    CharacterRecord* trackedCharacter = nullptr;
    int32_t trackedDepth = 0;
    uint16_t trackedRatio = 0;
    uint32_t trackedState = 0;
    // The instance under the mouse while one tracking call runs.
    DisplayObject* currentHit = nullptr;

    // Links the depth searches of placing, moving, removing and waiting for unload have walked: the
    // work the display list's length costs.
    uint64_t linksWalked = 0;
    bool noUnload = false;
    bool pendingRemoval = false;
    bool cachesInUse = false;
    bool changed = false;
    bool usesDeviceEditText = false;
    bool usesDeviceStaticText = false;
    // Open while a stage area is drawn and device-font text may be written into its pixels.
    DeviceTextCanvas* deviceTextCanvas = nullptr;
    uint32_t backgroundColor = 0xFFFFFFFF;
    int backgroundPriority = 0;

    ActionList initActions;
    ActionList mainActions;
    ActionList secondActions;

    // Forgets the search cursor; code that relinks children other than through these operations calls it.
    void ForgetSearchCursor() {
        cursor_ = nullptr;
        for (DisplayObject*& tail : waitingTails_) tail = nullptr;
    }
    // The instance's cache view, made when missing; caches are in use from then on.
    BitmapCacheView* EnsureBitmapCache(DisplayObject* instance);

private:
    // Tracks an instance in a state, remembering where it stands; state 1 tracks nothing.
    void SetTracked(DisplayObject* instance, uint32_t state);
    // Installs a new stage matrix, scale and renderer mode word; anything new redraws everything.
    void SetStageMatrix(const TransformMatrix& next, int32_t scale, uint32_t modeWord);
    // The link of the first child of parent whose depth is not below depth. Starts after the child that
    // held the link found last in the same parent when that lies below the depth, since a frame's tags
    // go up the depths.
    DisplayObject** FindChildLink(DisplayObject* parent, int32_t depth);
    // The remembered child of parent's list furthest on below depth, or null: where a search may start.
    DisplayObject* SearchStart(const DisplayObject* parent, int32_t depth) const;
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
    void TakeOverFrom(DisplayObject* survivor, DisplayObject* rebuilt);

    // The child before the link the last search found: always linked in its parent's list, or inert (no
    // character).
    DisplayObject* cursor_ = nullptr;
    // The last children of the latest groups of children waiting for unload at one depth (negative
    // depths, at the front of their lists), newest first; linked as the cursor is. Searches at higher
    // depths start after them, so that a script replacing clips with unload handlers at a few depths does
    // not walk every waiting clip at each step.
    static constexpr int kWaitingTails = 4;
    DisplayObject* waitingTails_[kWaitingTails] = {};
    // Notes a child that went to a waiting depth and is the only one there so far.
    void NoteWaitingTail(DisplayObject* instance);
    PointerArray timelines_;  // oldest first
    int32_t printVisits_ = 0;
    uint32_t advanceTick_ = 0;
    uint32_t timelineChanges_ = 0;
    // The collector scans this record: the tree, the list a rebuild saved and the remembered instances
    // hang from it.
    CollectorRoot* scanRoot_ = nullptr;
};

}  // namespace tvx
