// A placed character instance on a display list, and the block of its rarely used properties.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "script/ScriptValue.h"

namespace tvx {

class BitmapCacheView;
struct BitmapDataLink;
class ChildNameFilter;
class CorePlayer;
class DisplayObject;
class DisplayRoot;
class DrawnShape;
class MovieStream;
class RenderView;
struct ScalingGridTransform;
class TextFieldEngine;
class Timeline;
class VideoDecoder;
struct CharacterRecord;
struct NativeCall;
struct FillRecord;
struct PixelBuffer;
struct RasterEdge;
struct RenderState;
class ScanlineRenderer;
struct TextRenderSettings;
struct TextSelection;
struct TextImage;

// A script value as a blend mode: undefined and null give 1 (normal), a number its value truncated toward
// zero (no range check), a string the index of the name it equals byte for byte. False, mode unchanged, for
// a string that names no mode and for any other value.
bool ParseBlendMode(CorePlayer* player, ScriptValue value, int32_t* mode);

// Stores a pointer to a collected object into a slot that lies in a collected object or in native memory,
// passing the write barrier while the collector marks.
template <class T, class V>
inline void StoreReference(GarbageCollector* collector, T*& slot, V* value) {
    slot = value;
    GarbageCollector::WriteBarrierAt(&slot, value, collector);
}

// Properties most instances never change. Every instance shares one default block until a setter first
// changes a value; then it gets a block of its own, from the collector.
struct InstanceProps {
    DisplayObject* unloadHead = nullptr;
    DisplayObject* maskPartner = nullptr;
    PixelBuffer* videoFrame = nullptr;
    TextRenderSettings* textRenderSettings = nullptr;
    char* dropTargetPath = nullptr;
    TextFieldEngine* textField = nullptr;
    TextSelection* textSelection = nullptr;
    BitmapCacheView* bitmapCache = nullptr;
    int32_t tabIndex = -1;
    DrawnShape* drawnShape = nullptr;
    ColorTransformRecord colorTransform;
    Rect scalingGrid;  // empty = none
    VideoDecoder* videoSource = nullptr;
    uint16_t videoFrameNumber = 0;
    uint16_t clipDepth = 0;
    uint8_t blendMode = 1;
    uint8_t focusRect = 0xFF;
    uint16_t ratio = 0;

    InstanceProps() { scalingGrid.SetEmpty(); }
    // The block every instance starts with; never changed.
    static InstanceProps* Default();
};

// Fills a grid record (already Init'ed with the parent's matrix) for an instance's grid rectangle; false
// when the grid does not apply (a grid thinner than a twip, a rotated, skewed or mirrored instance, empty
// content bounds, or a margin that is not positive).
bool SetupScalingGrid(ScalingGridTransform* record, const DisplayObject* instance, const ScalingGridTransform* inherited,
                      const Rect& grid);

// The embedded image of instance's text field whose clip is the child at exactly depth; null when the
// instance has no field with images, no such child, or the child is being removed.
TextImage* FindTextFieldImage(const DisplayObject* instance, int32_t depth);

class DisplayObject : public CollectedObject {
public:
    enum Flags : uint32_t {
        kChanged = 0x1,
        kBoundsDirty = 0x2,
        kTransformByScript = 0x4,
        kDrawn = 0x8,
        kVisible = 0x10,
        kConstructed = 0x20,
        kBeingRemoved = 0x40,
        kLockRoot = 0x80,
        kLockCenter = 0x100,
        kMaskOwner = 0x200,
        kCreatedByScript = 0x400,
        kButtonStateMask = 0xE000,
        kRefreshCacheAreas = 0x40000,
        kAutomaticName = 0x80000,
    };
    static constexpr int kButtonStateShift = 13;
    static constexpr int32_t kScriptDepthBase = 16384;

    DisplayObject();
    // A new instance from the collector (no links, no character, empty bounds, the shared properties), or
    // null without memory.
    static DisplayObject* Create(GarbageCollector* collector);
    // Runs Destroy.
    ~DisplayObject() override;
    DisplayObject(const DisplayObject&) = delete;
    DisplayObject& operator=(const DisplayObject&) = delete;

    // ---- copy-on-write property setters (equal values change nothing) ----
    void SetUnloadHead(DisplayObject* value);
    void SetMask(DisplayObject* partner);
    void SetVideoFrame(PixelBuffer* value);
    void SetTextRenderSettings(TextRenderSettings* value);
    // The instance's text render settings, made from its character's settings tag on first use.
    TextRenderSettings* GetTextRenderSettings();
    void SetDropTargetPath(char* value);
    void SetTextField(TextFieldEngine* value);
    void SetTextSelection(TextSelection* value);
    void SetBitmapCache(BitmapCacheView* value);
    void SetTabIndex(int32_t value);
    void ClearTabIndex() { SetTabIndex(-1); }
    void SetDrawnShape(DrawnShape* value);
    void SetColorTransform(const ColorTransformRecord& value);
    void SetScalingGrid(const Rect& value);
    void SetVideoSource(VideoDecoder* value);
    void SetVideoFrameNumber(uint16_t value);
    void SetClipDepth(uint16_t value);
    void SetBlendMode(uint8_t value);
    void SetFocusRect(uint8_t value);
    void SetRatio(uint16_t value);
    bool HasOwnProps() const { return props != InstanceProps::Default(); }

    // Name of a blend mode 1..14 into result; any other number leaves it as it was.
    void GetBlendModeName(ScriptValue* result) const;
    // The blend-mode property from a script value (ParseBlendMode): on success the low byte of the mode
    // is stored; anything else changes nothing.
    void SetBlendModeValue(ScriptValue value);
    static const char* BlendModeName(int mode);
    // Index of a blend mode name, -1 when it is none of them.
    static int ParseBlendModeName(const char* name);

    // Recomputes rotation, axis angles and scales from the matrix.
    void UpdateScaleAndRotation();
    // The rectangle an edit text shows, local twips: its field's when it has one, else its character's.
    void GetFieldBounds(Rect* out) const;
    // Bounds of the instance and its children in its parent's space (the stage's with toStage), twips.
    void GetBounds(Rect* out, bool toStage, bool contentRect) const;
    void AccumulateBounds(const TransformMatrix& m, Rect* out, bool isRoot, bool contentRect) const;
    // The instance's own content (no children) under its full matrix m.
    void GetOwnBounds(const TransformMatrix& m, Rect* out, bool contentRect) const;
    // The drawn shape whose content stands for the instance's own (shapes and clips), or null.
    const DrawnShape* DrawnContent() const;
    // The local rectangle of the instance's own content; without full, from version 8, the bounds of
    // the paths without their strokes.
    void GetContentRect(bool full, Rect* out) const;
    // Device bounds of the instance's own content under the matrix, version-8 rules: the paths'
    // bounds grown by the part of the strokes that lies outside them, measured as the strokes scale.
    void GetCharacterBoundsForVersion8(const TransformMatrix& m, Rect* out) const;
    // The path rectangle under the matrix, grown on every side by the stroke rectangle's overhang.
    // Stroke kind: bit 1 strokes that scale, bit 2 strokes that keep their width, 0xff unknown.
    void InflateBoundsForStrokes(const Rect& path, const Rect& stroke, const TransformMatrix& m, Rect* out,
                                 uint32_t strokeKind) const;
    // The scale (2, 3), size (8, 9) and rotation (10) setter: the kept values change and the matrix is
    // rebuilt from them (4 to 7 only rebuild).
    void SetGeometryProperty(int32_t property, double value);
    // 8 without a timeline; else the version of the timeline's root movie.
    int32_t GetVersion() const;
    // The timeline whose clip receives the instance's actions and holds its variables: from version 6 a
    // button's or text field's are those of the enclosing clip. Null at the top.
    Timeline* GetActionTarget() const;
    bool IsDescendantOf(const DisplayObject* ancestor) const;
    DisplayRoot* GetDisplayRoot() const;
    // The player the instance belongs to (through its view's display root), or null.
    CorePlayer* GetPlayer() const;
    // The collector that holds the instance's references, through its view's display root; null when the
    // instance is not placed.
    GarbageCollector* GetCollector() const;
    // Link stores of the display list, through the write barrier.
    void SetParent(DisplayObject* value) {
        StoreReference(GetCollector(), parent, value);
        if (value) value->NoteChildName(this);
    }
    void SetNextSibling(DisplayObject* value) { StoreReference(GetCollector(), nextSibling, value); }
    void SetFirstChild(DisplayObject* value) { StoreReference(GetCollector(), firstChild, value); }
    void SetTimeline(Timeline* value) { StoreReference(GetCollector(), timeline, value); }
    // The instance name: a name value refers to a collected string, so the store passes the barrier.
    // Target paths through the instance change with it.
    void SetName(ScriptValue value);
    // The view this instance's children draw into.
    RenderView* GetDrawingView() const;
    bool HasBitmapCache() const;
    bool WantsBitmapCache() const;
    // The cache view of the instance, made when missing (the display root then knows caches are in
    // use); null without memory or display root.
    BitmapCacheView* EnsureBitmapCache();
    // cacheAsBitmap: true when the cache view asks for caching (flag 0x2 or filters, 0x10).
    void GetCacheAsBitmap(ScriptValue* result) const;
    // With an argument: asks for caching or stops asking by its truth; a change redraws.
    void SetCacheAsBitmap(NativeCall* call);
    // filters: a new array of copies of the cache view's filters, undefined without a cache view.
    void GetFilters(ScriptValue* result, CorePlayer* player) const;
    // With an argument: copies of the array's filter objects become the cache view's filter list (made
    // when missing); caching is asked for while the list is not empty.
    void SetFilters(NativeCall* call);
    uint8_t Kind() const;
    bool IsSprite() const;

    // Marks the instance for re-examination at the next redraw, and its ancestors' bounds dirty.
    void Invalidate();
    void InvalidateBounds();
    // Drops the cached geometry: edges and fills go back to the allocator.
    void ReleaseRenderCache();
    void ReleaseRenderCacheTree();

    // ---- drawing (the walk that feeds the rasterizer) ----
    // The renderer the instance's fills are bound to: the display root's current one.
    ScanlineRenderer* GetRenderer() const;
    // Fills the cached edge and fill lists from the character when they are empty, mapping points
    // through the scaling grid when one is given.
    void BuildCharacterGeometry(const RenderState& state, bool asMask, const ScalingGridTransform* grid = nullptr);
    void BuildStaticText(const RenderState& state, ScanlineRenderer* renderer, bool asMask);
    // An attached bitmap: its rectangle filled with the bitmap (nothing once the bitmap is disposed).
    void BuildAttachedBitmapGeometry(const RenderState& state, ScanlineRenderer* renderer);
    // A video: decodes onward to the frame the ratio (or the stream's fixed frame) selects, then one
    // bitmap-filled rectangle over the character's bounds, or a mask fill.
    void BuildVideoGeometry(const RenderState& state, ScanlineRenderer* renderer, bool asMask);
    // The decoding step alone: the frames from the nearest usable start up to the wanted one.
    void DecodeVideoFrames();
    // The link of an attached-bitmap instance (character kind 12), else null.
    BitmapDataLink* AttachedBitmapLink() const;
    // An attached bitmap copied straight into the renderer's target where nothing needs the rasterizer
    // (unscaled, on whole pixels, no colour transform, clip, blend group or mask): true when the instance
    // is dealt with (drawn, or nothing to draw), false when it must be drawn as a bitmap fill. Pixel
    // snapping moves the state's translation to whole pixels either way.
    bool DrawAttachedBitmapDirect(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill);
    // Text fills pushed onto the cached fill list with the counter as their order number (the
    // counter then grows by one); null, counter unchanged, without memory. A solid fill takes a
    // packed colour (bytes red, green, blue, alpha) through the state's colour transform; a
    // glyph-run fill is of kind 3 (perChannel) or 4, green, translucent and not prepared.
    FillRecord* AddSolidFill(uint32_t packedRgba, const RenderState* state, int32_t* counter);
    FillRecord* AddGlyphRunFill(int32_t* counter, bool perChannel);
    // ---- bitmap caches (DisplayCacheDraw.cpp) ----
    // The area (device sub-pixels) the subtree covers under m, its own matrix included: nested caches by
    // their filtered output, scroll windows by the window. A cached instance sets up its cache rectangle.
    void ComputeCachedBounds(const TransformMatrix& m, Rect* out) const;
    // The invalid-region walk of an instance that wants a cache (state: its own device state).
    void UpdateCachedInvalidRegion(RenderState& state, uint32_t passed);
    // Draws the instance through its cache into the renderer (state: its own, blend groups pushed). False
    // when the caller must draw its content itself, with the state and clip as this left them (a view
    // without a surface scrolls the state and clips by its scroll window).
    bool DrawThroughCache(ScanlineRenderer* renderer, RenderState& state, FillRecord** clipFill,
                          const ScalingGridTransform* grid);
    void RunCacheFilters(const RenderState& state, bool hadInvalid);
    // A rectangle of stage sub-pixels into the sub-pixels of the view this instance's content draws into
    // (GetDrawingView): moved by every bitmap cache with a surface on the way down from the stage.
    void StageRectToDrawingView(Rect* rect) const;
    // Dirties a rectangle of stage sub-pixels where it lies in the drawing view (a cache's own pixels, not
    // the stage, when the instance is cached or inside a cache), and the instance, so the walk reaches it.
    void InvalidateThroughCaches(const Rect& rect);
    // The mask partner whose cached pixels mask this cached instance by their alpha: both cached with a
    // surface, neither opaque, drawing into the same view. Null when the partner clips as vector shapes.
    DisplayObject* BitmapMaskPartner() const;
    void CompositeCache(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill);
    void DrawWithoutSurface(ScanlineRenderer* renderer, RenderState& state, FillRecord** clipFill);
    // A grid laid out for the device space of `from`, moved with the instance's matrix to `to` (into its
    // cache or its scroll window): the grid itself when nothing moved, else the moved copy in `record`.
    static const ScalingGridTransform* PrepareCacheScalingGrid(const ScalingGridTransform* grid, const TransformMatrix& from,
                                                               const TransformMatrix& to, ScalingGridTransform* record);
    void Draw(ScanlineRenderer* renderer, const RenderState& parentState, FillRecord* clipFill,
              const ScalingGridTransform* grid = nullptr);
    void RenderContent(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill,
                       const ScalingGridTransform* grid = nullptr);
    // An edit-text instance: its field draws device text into the area's pixels and hands its glyph
    // lists to the rasterizer.
    void RenderTextField(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill);
    // Draws the mask's subtree into one new mask fill that becomes *clipFill.
    void ApplyMask(ScanlineRenderer* renderer, DisplayObject* mask, FillRecord** clipFill, const RenderState* state);
    void DrawAsMask(ScanlineRenderer* renderer, const RenderState& parentState, FillRecord* maskFill);
    // Draws a clip layer and the siblings it clips; the first sibling beyond its clip depth.
    DisplayObject* DrawClipLayer(ScanlineRenderer* renderer, const RenderState& parentState, FillRecord* clipFill);
    // From the parent's space to the renderer: the parents' matrices and the stage matrix.
    void GetConcatenatedMatrix(RenderState* out) const;
    // From the object's own twips to the stage's device pixels, as the stage drawing places it.
    void GetDeviceMatrix(TransformMatrix* out) const;
    // Bounds on the stage view (sub-pixels) of an object that can take the keyboard focus (a sprite, an
    // edit text or a button); empty for every other kind. The focus rectangle is drawn around them and
    // tab order sorts by them. With local: the content bounds a scaling grid divides, in the object's
    // own twips (a button's hit-state characters at the origin, without their records' matrices).
    void ComputeBounds(Rect* out, bool local = false) const;

    // A boolean property of the instance's script object (getters run), as scripts see it from the
    // character's movie; the fallback when there is no object or the property is absent or undefined.
    bool GetScriptProperty(const char* name, bool fallback) const;
    // "trackAsMenu", defaulting to the button character's flag.
    bool GetTrackAsMenu() const;

    // The scaling grid for the instance's content and its children, for one pass: its own grid set
    // up in record when it applies, else the inherited one when the instance is a shape, else null.
    const ScalingGridTransform* PrepareScalingGrid(const RenderState& parentState, ScalingGridTransform* record,
                                                   const ScalingGridTransform* inherited) const;

    // ---- hit testing (points in the view's device sub-pixels) ----
    // A sprite whose clip events or script handlers take the mouse (press, release, roll, drag, key press).
    bool ActsAsButton() const;
    // Whether the instance's own content covers the point under its state; with buttonsOnly only an
    // instance that acts as a button, by the winding of its whole subtree.
    bool HitTestContent(const RenderState& state, const Point& point, bool buttonsOnly, const ScalingGridTransform* grid = nullptr);
    // Winding crossings summed over the subtree. With asMask: this instance when they do not cancel, else
    // null. Without (a clip layer filtering its siblings): the sibling to examine next, the first one beyond
    // the clip depth when the point is outside. With a counter the crossings are only added to it.
    DisplayObject* HitTestShapeTree(const RenderState& parentState, const Point& point, bool asMask, int32_t* counter);
    // Records in *result the last instance of the subtree whose content is hit, honouring masks and clip
    // layers; with buttonsOnly only instances that act as buttons count. `inherited`: the grid of the
    // parent, which reaches shapes directly inside it.
    void HitTestChildren(DisplayObject** result, const RenderState& parentState, const Point& point,
                         bool includeInvisible, bool buttonsOnly, const ScalingGridTransform* inherited = nullptr);
    // The instance that takes the mouse at the point: buttons, button-like clips, and with anyClip sprites
    // whose subtree is hit; the last one in drawing order wins.
    void HitTest(DisplayObject** result, const RenderState& parentState, const Point& point, bool maskFlag,
                 bool anyClip, const ScalingGridTransform* grid = nullptr);

    // ---- invalid regions ----
    // Bounds of the instance's own content under the state's matrix.
    void GetCharacterBounds(const RenderState& state, Rect* out) const;
    // The walk before a redraw: changed instances add their old and new areas to their view.
    static constexpr uint32_t kHiddenAncestor = 0x20000;
    void UpdateInvalidRegion(const RenderState& parentState, uint32_t inherited);

    // ---- teardown ----
    // Releases everything the instance owns or is referred to by; leaves an inert record.
    void Destroy();
    // Unlinks and destroys every descendant at once.
    void DestroyChildren();
    // Raises the unload events of the sprites below; keeps those with unload work pending. True when an
    // unload event was queued somewhere in the subtree.
    bool RemoveChildrenForUnload();
    // Links a child that waits for its unload handlers back into parent's list at depth -1 - depth, before
    // every child at that depth or above, so that it sorts before every live child and every child
    // removed earlier from the same depth.
    // from, when given, is a child of parent's list below the waiting depth to search from. Answers the
    // links walked to find the place.
    static int32_t MoveToRemovedDepth(DisplayObject* parent, DisplayObject* child, DisplayObject* from = nullptr);
    // Brings every edit-text field of the subtree in step with its variable, in child order.
    static void SyncTextFieldVariables(DisplayObject* instance);
    // Adds the area last drawn (and the cache's) to the view's invalid areas.
    void InvalidateDrawnArea();
    // False when no child carries the name (an interned name; compared with or without case); true when
    // one may. Clips with many children answer from a set of their children's names, made here.
    bool MayHaveChildNamed(ScriptValue name);
    // A child took a name, or this instance as its parent.
    void NoteChildName(DisplayObject* child);
    void ForgetChildNames();

    InstanceProps* props;
    DisplayObject* parent = nullptr;
    DisplayObject* nextSibling = nullptr;
    DisplayObject* firstChild = nullptr;
    ScriptValue name;
    CharacterRecord* character = nullptr;
    int32_t depth = 0;
    Timeline* timeline = nullptr;
    RenderView* view = nullptr;
    TransformMatrix matrix;
    RasterEdge* cachedEdges = nullptr;
    FillRecord* cachedFills = nullptr;
    uint32_t flags = 0;
    double rotation = 0.0;
    int32_t xAxisAngle = 0;
    int32_t yAxisAngle = 0;
    double xScale = 0.0;
    double yScale = 0.0;
    Rect drawnBounds;

private:
    ChildNameFilter* childNames_ = nullptr;
    // The instance named by the "hitArea" member of a clip's script object, or null.
    DisplayObject* GetHitArea() const;
    // Adds the crossings of this subtree (state already holds this instance's matrix) to *counter.
    void CountShapeTree(const RenderState& state, const Point& point, bool asMask, int32_t* counter);
    // False when the instance has a mask and the point lies outside it.
    bool PassesMask(const Point& point);
    // The children in both passes of the mouse walk: clip layers filter their siblings, then take the
    // mouse themselves only as buttons.
    void HitTestChildList(DisplayObject** result, const RenderState& state, const Point& point, bool maskFlag,
                          bool anyClip, const ScalingGridTransform* grid);
    // The instance's own block, made on first change; null when it cannot be made.
    InstanceProps* OwnProps();
};

}  // namespace tvx
