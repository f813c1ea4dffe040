// The model of a dynamic or input text field: its text held as display lines of formatted characters,
// the tables of distinct formats, and the layout that breaks the text into lines and measures them.
#pragma once
#include <cstdint>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "text/FieldTextRenderer.h"
#include "text/TextFormats.h"

namespace tvx {

struct CharacterRecord;
struct KeyEvent;
class CorePlayer;
class StyleSheetHolder;
class DisplayObject;
class MovieStream;
class TextFieldEngine;
class ScriptObject;
class StyleSheetHolder;
struct FillRecord;
struct RasterEdge;
struct RenderState;
struct FieldOffscreen;
class ScanlineRenderer;

enum : uint32_t {
    kFieldHasFont = 0x0001,
    kFieldHasMaxLength = 0x0002,
    kFieldHasTextColor = 0x0004,
    kFieldReadOnly = 0x0008,
    kFieldPassword = 0x0010,
    kFieldMultiline = 0x0020,
    kFieldWordWrap = 0x0040,
    kFieldHasText = 0x0080,
    kFieldEmbedFonts = 0x0100,
    kFieldHtml = 0x0200,
    kFieldWasStatic = 0x0400,
    kFieldBorder = 0x0800,
    kFieldNoSelect = 0x1000,
    kFieldHasLayout = 0x2000,
    kFieldAutoSize = 0x4000,
    // Set on a field whose caret is never drawn.
    kFieldNoCaret = 0x10000,
    kFieldBackground = 0x8000,
    kFieldHScrollSet = 0x80000,
};

// Native kinds of the script objects of fields and of TextFormats.
enum : uint8_t { kScriptKindTextField = 2, kScriptKindTextFormat = 18 };

struct LineMetrics {
    int32_t ascent, descent, leading, height;
};

// One {entry count, advance} pair of a line's run-position cache.
struct LineRun {
    int32_t count;
    double advance;
};

class TextLine {
public:
    explicit TextLine(TextFieldEngine* engine) : owner(engine) {}
    ~TextLine();
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    // False when the memory cannot be had; the line is then unchanged.
    bool InsertEntries(int32_t position, const CharEntry* newEntries, int32_t count, bool overwrite);
    void RemoveEntries(int32_t position, int32_t count);
    void Invalidate();
    bool EndsParagraph() const;

    TextFieldEngine* owner;
    CharEntry* entries = nullptr;
    // The allocation entries lie in: a line split off another keeps the tail of its array.
    CharEntry* base = nullptr;
    bool metricsValid = false;
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t leading = 0;
    int32_t height = 0;
    int32_t entryCount = 0;
    int32_t capacity = 0;
    LineRun* runs = nullptr;
    int32_t runCount = 0;
};

// The start of a line as measuring sees it, and its run-position cache once prepared.
struct LineStartInfo {
    const ParaFormat* para;
    int32_t lead;
    int32_t leftMargin;
    int32_t rightMargin;
    int32_t startX;
    int32_t available;
    const LineRun* runs;
    int32_t runCount;
};

// An image floating beside the text of an HTML field, anchored at a text position. Sizes and spaces are
// pixels; y is device units from the top of the text.
struct TextImage {
    TextImage() = default;
    ~TextImage() {
        FreeMemory(src);
        FreeMemory(alt);
        FreeMemory(href);
        FreeMemory(target);
        FreeMemory(id);
    }
    TextImage(const TextImage&) = delete;
    TextImage& operator=(const TextImage&) = delete;

    int32_t position = 0;
    // The linkage name of an exported character, or the URL of a file to load (owned).
    char* src = nullptr;
    bool isFile = false;
    bool loaded = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t align = 0;  // 1 right, else left
    int32_t hspace = 0;
    int32_t vspace = 0;
    int32_t y = 0;
    bool active = false;
    int32_t leftOffset = 0;
    int32_t rightOffset = 0;
    DisplayObject* clip = nullptr;
    // The clip that cuts a sized image to the field, removed with the image's clip.
    DisplayObject* maskClip = nullptr;
    bool beforeText = false;
    // From the markup (owned, null when absent): the alternative text, the link the placeholder sat in,
    // and the name a loaded clip answers to.
    char* alt = nullptr;
    char* href = nullptr;
    char* target = nullptr;
    char* id = nullptr;
    TextImage* next = nullptr;
};

// The formats saved while nested markup is read: the newest on top.
class HtmlFormatStack {
public:
    HtmlFormatStack() = default;
    ~HtmlFormatStack() { Clear(); }
    HtmlFormatStack(const HtmlFormatStack&) = delete;
    HtmlFormatStack& operator=(const HtmlFormatStack&) = delete;

    // False when the memory cannot be had; nothing is pushed then. name may be null.
    bool Push(const char* name, const CharFormat& charFormat, const ParaFormat& paraFormat);
    // Copies the top formats out and drops them; false when the stack is empty.
    bool Pop(CharFormat* charFormat, ParaFormat* paraFormat);
    void Clear();
    bool IsEmpty() const { return top_ == nullptr; }
    // Whether the top entry was pushed under name, ASCII case ignored.
    bool TopIs(const char* name) const;
    const char* TopName() const;
    // How the top element shows: 0 block (every push), 1 inline, 2 hidden, 3 an element without a style.
    int32_t TopDisplay() const;
    void SetTopDisplay(int32_t display);

private:
    struct HtmlFormatNode;
    HtmlFormatNode* top_ = nullptr;
};

class TextFieldEngine {
public:
    static constexpr int32_t kUnboundedLeft = 0x7FFFFFF;

    // An engine for a placed edit-text character of movie (either may be null: a measuring engine).
    TextFieldEngine(const CharacterRecord* character, MovieStream* movie);
    // A measuring engine: no character, the current format a copy of format.
    TextFieldEngine(MovieStream* movie, const CharFormat& format);
    // The engine of a placed edit-text instance: attaches itself to the instance, which frees it with
    // DestroyForInstance when it goes.
    static TextFieldEngine* CreateForInstance(DisplayObject* instance);
    static void DestroyForInstance(DisplayObject* instance);
    // An engine for an edit-text character alone, given to a temporary instance that stands for it (the
    // records of a button measured or hit-tested); no variable is bound. Null without memory.
    static TextFieldEngine* CreateForCharacter(const CharacterRecord* character, DisplayObject* instance);
    ~TextFieldEngine();
    TextFieldEngine(const TextFieldEngine&) = delete;
    TextFieldEngine& operator=(const TextFieldEngine&) = delete;

    // ---- set-up and formats ----
    void Setup(const CharFormat* format);
    void InitFormatFromDefinition(CharFormat* format, ParaFormat* para);
    int32_t InternCharFormat(const CharFormat& format);
    int32_t InternParaFormat(const ParaFormat& format);
    CharFormat* GetCharFormat(int32_t index) const;
    ParaFormat* GetParaFormat(int32_t index) const;
    void SetTextColor(uint32_t color);
    void InvalidateLayoutCaches();
    void SetAutoSize(int32_t mode);
    void ResetImageMargins();
    // ---- the bound variable ----
    // Keeps a copy of the name (nothing changes when it cannot be had) and binds again.
    void SetVariableName(const char* name);
    // Leaves the old binding and registers the field under the path its name resolves to from the
    // instance's clip; a field that had a path is then brought into step.
    void RebindVariable();
    // The variable's text becomes the field's; without the variable the pending text goes into both.
    void SyncVariable();
    // The field's text (as htmlText) becomes the variable's.
    void UpdateVariable();
    // A field bound like the one the player kept across a seek takes back its selection, scrolling and focus.
    void RestoreSavedFocus(CorePlayer* player);
    // Replaces the whole text: taken literally unless asHtml and the field is an HTML field.
    void SetText(const char* text, bool asHtml);
    // Text of the movie's encoding inserted at the selection; crAsLf turns every CR into LF.
    void InsertPlainText(const char* text, bool crAsLf);
    CorePlayer* Player() const;
    // Applies the style sheet's style for a tag name, or for a class (".name"), to the current format and
    // the default paragraph format; false when the field has no style sheet or it has no such style.
    // With a stack, a style found also sets how its element shows (the top entry's display).
    bool ApplyStyleSheetStyle(const char* name, bool isTag, HtmlFormatStack* stack = nullptr);
    // A sheet (null detaches it, changing no text) formats the field's markup from now on; the text is
    // read again at once.
    void SetStyleSheet(ScriptObject* sheet);
    // Reads the markup last given to a style-sheet field (else its own HTML) again; nothing without a sheet.
    void ReapplyStyleSheet();
    // The pointer at (x, y) in the field's layout units (twips for outline fields, device units for
    // device fonts): the link under it takes the sheet's hover or, with the button down, active style, and
    // a link it left gets its characters back.
    void UpdateLinkStyles(int32_t x, int32_t y, bool buttonDown);
    // The character drawn under a point of the layout units, -1 when none.
    int32_t LinkCharAt(int32_t x, int32_t y);
    // value null clears the text (when set) and keeps the flag.
    void SetRestrictText(const char* value);
    int32_t GetMovieVersion();
    int32_t Version() { return movieVersion ? movieVersion : GetMovieVersion(); }

    // ---- text access and storage ----
    void FindLine(int32_t position, int32_t* line, int32_t* offset) const;
    int32_t LineOffsetToPosition(int32_t line, int32_t offset) const;
    bool GetCharEntry(int32_t position, CharEntry* out) const;
    uint16_t GetCharCode(int32_t position) const;
    CharEntry* CopyEntries(int32_t begin, int32_t end) const;
    void WriteEntries(int32_t position, const CharEntry* newEntries);
    // The plain text, "\r" between paragraphs, as UTF-16 (AllocateMemory, 0-terminated).
    uint16_t* GetPlainText(int32_t* length) const;
    // New 8-bit texts (FreeMemory), UTF-8 from version 6, never null unless memory runs out. The plain
    // text writes separator (null: CR LF) for every LF and drops CR.
    char* GetPlainText(int32_t begin, int32_t end, const char* separator);
    char* WriteHtml(int32_t begin, int32_t end);
    // The htmlText value: HTML for an HTML field, else the plain text with "\r" between paragraphs.
    char* GetText();
    bool InsertLine(int32_t index);
    void DeleteLines(int32_t first, int32_t last);
    void DeleteRange(int32_t begin, int32_t end);

    // ---- editing (FieldEditing.cpp) ----
    // A key for the focused field: true when it may have changed the text.
    bool HandleKey(const KeyEvent& key);
    // One typed character: Unicode from version 6 (beyond the basic plane as its surrogate pair), else a
    // code-page byte or a lead << 8 | trail pair.
    void InsertChar(uint32_t code);
    // 8-bit text (UTF-8 from version 6, else the system code page) in place of the selection.
    void InsertText(const char* bytes, int32_t length, bool typed);
    // The one way text enters the field: units in place of the selection, in the current formats. Typed
    // text replaces whole characters and passes the restrict set, the embedded font's glyphs, the maximum
    // length and overwrite mode, each of which takes a surrogate pair whole or not at all.
    void ReplaceSelection(const uint16_t* units, int32_t count, bool typed);
    void DeleteSelection();
    // The selection grown to whole characters where an end splits a surrogate pair.
    void WidenSelectionToCharacters();
    // What a person types or pastes takes the place of: the selection grown to whole characters, or the
    // caret stepped before the pair it splits.
    void SelectWholeCharacters();
    void DeleteForward();
    void DeleteBackward();
    void CutSelection();
    void CopySelection();
    void PasteClipboard();
    // Text of the movie's encoding pasted at the selection as the person's (a single-line field takes no
    // line ends): the clipboard's, or the primary selection's under the middle button.
    void PasteText(const char* pasted);
    // The selection a person made (pointer or keys) offered as the desktop's primary selection; nothing
    // for an empty one or a password field's.
    void OfferPrimarySelection();
    // The restrict text for scripts (null when none is set); a new text (FreeMemory).
    char* GetRestrictText();
    void ClearRestrict();
    bool IsNotEditable() const { return (flags & kFieldReadOnly) || HasStyleSheet(); }
    bool HasStyleSheet() const { return styleSheet != nullptr; }

    // ---- selection, caret and mouse (FieldSelection.cpp) ----
    // Clamped to the text; scrolls the caret into view unless noScroll.
    void SetSelection(int32_t begin, int32_t end, bool noScroll = false);
    void GetSelectionRange(int32_t* low, int32_t* high) const;
    void SelectAll();
    void CaretLeft(bool byWord, bool extend);
    void CaretRight(bool byWord, bool extend);
    void CaretUp(bool flag, bool extend);
    void CaretDown(bool flag, bool extend);
    void PageUp(bool toViewTop, bool extend);
    void PageDown(bool toViewBottom, bool extend);
    void CaretHome(bool toTextStart, bool extend);
    void CaretEnd(bool toTextEnd, bool extend);
    bool IsWordBoundary(int32_t position);
    // A person's caret and deletions step over a character beyond the basic plane whole: the positions
    // one character before and after, never between the two units of a surrogate pair (in movies of
    // version 6 on). Scripts may still put the caret there; SplitsPair tells such a position.
    bool SplitsPair(int32_t position);
    int32_t PreviousCharacter(int32_t position);
    int32_t NextCharacter(int32_t position);
    // The same for an offset within a line.
    bool SplitsPairInLine(int32_t line, int32_t offset);
    // Points are in the field's layout units (twips for outline fields, device pixels from the field's
    // corner for device fonts): see MapPointToField.
    void CharAtPoint(int32_t x, int32_t y, int32_t* line, int32_t* offset, bool nearest);
    // A url (new text, FreeMemory) or null; target, when given, gets a new text or null.
    char* LinkAtPoint(int32_t x, int32_t y, char** target);
    TextImage* ImageAtPoint(int32_t x, int32_t y);
    // A window point (pixels) in the field's layout units.
    Point MapPointToField(Point window) const;
    // The other way: a point of the field's layout to the window's pixels.
    Point FieldPointToWindow(Point local) const;
    // The caret (the selection's moving end) in the window's pixels, on its line and within the view, drawn
    // or not: where a menu opened from the keyboard stands.
    Rect CaretInWindow();
    // Events: 0 press, 1 move, 2 release, 3 ignored, 4 double-click, 5 drag update.
    void HandleMouse(int32_t x, int32_t y, int32_t event);
    void AutoScrollWhileSelecting();
    void ActivateLink(const char* url, const char* target);
    void ScrollToCaret();
    void SetScroll(int32_t line);
    void ScrollBy(int32_t lines);
    void SetHScroll(int32_t value);
    int32_t GetMaxHScroll();
    int32_t GetHScrollStep();
    bool NotifyScrollChange();
    // Bits: 0x2 cut, 0x4 copy, 0x8 paste, 0x10 clear, 0x20 select all.
    uint32_t GetEditMenuState();
    // The bounds the text needs by the auto-size mode (twips); null only when a line cannot be measured.
    const Rect* ApplyAutoSize();
    // Sets or clears a flag of the flag word, laying the text out again when word wrap changes.
    void SetFlag(uint32_t flag, bool on);

    // ---- layout ----
    void RelayoutLines(int32_t firstLine, int32_t keep);
    int32_t BreakLine(int32_t line, int32_t averageWidth);
    void BreakLineLegacy(int32_t line, int32_t averageWidth);
    void RebreakLineOld(int32_t line);
    void GetLineMetrics(int32_t line, LineMetrics* out);
    int32_t GetFontLanguage();
    bool CanBreak(uint16_t previous, uint16_t next, int32_t language, bool codePage) const;
    bool CanBreakLegacy(uint16_t previous, uint16_t next, int32_t language, bool codePage) const;
    bool IsBreakAfter(int32_t position);
    int32_t GetMaxScroll();
    int32_t CountVisibleLines();
    int32_t GetScrollOffsetY();
    // Puts the image cursor at the top of a line: the text above it passed, its lines' heights down.
    void ResetImageLayout(int32_t firstLine);
    // After a line is laid out (first: before line 0), images anchored in the text just passed start to
    // float below it, and floating images narrow the next line.
    void PlaceImagesAfterLine(int32_t position, int32_t nextLine, int32_t line, bool first);
    TextImage* GetImageList() const { return images; }
    // The clip that shows an image, placed in the field instance's own display list at its lowest free
    // depth and positioned beside the text.
    void CreateImageClip(TextImage* image);
    void PositionImageClipX(TextImage* image);
    // scrollOffset 0: the height of the lines above the first visible one.
    void PositionImageClipY(TextImage* image, int32_t scrollOffset);
    // Images anchored in the last line float below all of the text.
    void PlaceTrailingImages();
    // The empty sprite (id 65530 of the instance's movie) that holds file images and draws masks.
    CharacterRecord* EnsureImageCharacter();
    // Content loaded into an image's holder clip (matched by its name to the image's id), natural size in
    // pixels: the image takes the clip, its size or scale, and its mask.
    void AttachImage(DisplayObject* clip, int32_t naturalWidth, int32_t naturalHeight);
    // A clip "clipper-o-Depth<depth>" at the holder's depth + 10000, filled over the field's frame, masking
    // the image's clip; null when it cannot be made.
    DisplayObject* CreateImageMask(TextImage* image);
    // Images whose placeholder lies in [begin, end) go with their clips; later ones move back.
    // True when an image went: the lines it narrowed must be laid out again without it.
    bool RemoveImagesInRange(int32_t begin, int32_t end);

    // ---- drawing path ----
    // Whether glyphs take the advanced anti-aliasing path: embedded fonts from version 8, an instance that
    // asks for it, no cache, filter, mask, rotation or skew on the way up, and lines of a size its glyph
    // images can hold.
    void PrepareAdvancedText();
    // The anti-aliasing renderer and grid fit the field's character asks for (1 advanced; 1 pixel grid).
    int32_t RenderAntiAliasType() const;
    int32_t RenderGridFitType() const;
    // The largest line height from the first visible line down, in pixels of the rasterizer; cached.
    int32_t LargestVisibleLineHeight();
    // Device pixels per text pixel across when advanced glyph advances are fitted to the pixel grid
    // fitting's eighths, else 0.
    float AdvanceFitScale() const;
    // Pixel grid fitting becomes sub-pixel while `when` holds for advanced text (aligned text would end
    // off its place); the value to give RestoreGridFit, -1 when nothing changed.
    int32_t SwitchPixelGridFit(bool when);
    void RestoreGridFit(int32_t saved);

    // ---- measurement ----
    int32_t ToDeviceUnits(int32_t value, bool vertical);
    double MeasureRun(int32_t line, int32_t begin, int32_t end, int32_t* outX, bool continuation, bool noAlignment,
                      double baseX);
    // Builds (or finds) the line's run-position cache; false when its memory cannot be had.
    bool PrepareLineRuns(int32_t line, LineStartInfo* info);
    double GetCharX(int32_t line, int32_t character, int32_t* endX, bool noAlignment);
    // The offset of a line whose x is x, else the count of characters whose x is not above x.
    int32_t CharIndexAtX(int32_t line, int32_t x, bool noAlignment = false);
    int32_t GetTextWidth();
    int32_t GetTextHeight();

    // ---- drawing ----
    // Takes the matrix from field twips to device pixels: a new scale drops the layout caches (device
    // fonts lay out again at the new size), and the view becomes the frame inset by two pixels.
    void UpdateTransform(const TransformMatrix& deviceMatrix);
    // The same with the matrix the stage drawing would give the instance now (nothing without one).
    void UpdateTransform();
    // True when it laid the text out again.
    bool SetViewRect(const Rect& rect, bool relayout = false);
    // The view of a frame: two pixels inside it.
    static Rect FrameView(const Rect& frame);
    // A new frame (twips), the view following it.
    void SetFrame(const Rect& frame);
    // Draws the frame and the visible lines: device fonts into the target's canvas, outlines into the
    // glyph lists, which stay until the next draw or ReleaseGlyphLists.
    void Draw(const FieldDrawTarget& target);
    bool HasGlyphLists() const;
    void ReleaseGlyphLists();
    // Device text drawn into a buffer of its own and composited by the rasterizer as a rectangle of its
    // pixels under the state's colour transform, clip and layers: where device text cannot be written
    // straight into the destination's pixels.
    void RenderOffscreen(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill);
    void ReleaseOffscreen();
    // The clip for outline text that scrolls sideways: a mask of the view under m (field twips to the
    // renderer's sub-pixels) given to the renderer inside clipFill; else clipFill itself.
    FillRecord* ClipToView(ScanlineRenderer* renderer, const TransformMatrix& m, FillRecord* clipFill);
    // The field as a mask (its instance a mask or a clip layer): what it draws under m (field twips to
    // the renderer's sub-pixels), its frame when shown and its text cut as the drawing cuts it, device
    // glyphs as their outlines, as edges of one mask fill (non-zero winding) added to edges and fills.
    void BuildMask(ScanlineRenderer* renderer, const TransformMatrix& m, RasterEdge** edges, FillRecord** fills);

    // ---- state ----
    const CharacterRecord* character;
    MovieStream* movie;
    DisplayObject* instance = nullptr;
    int32_t selectionBegin = 0;
    int32_t selectionEnd = 0;
    int32_t movieVersion = 0;
    uint16_t maxChars = 0;
    char* initialText = nullptr;
    char* variableName = nullptr;
    // The absolute path the field is bound under; empty when unbound, null before the first binding.
    char* variablePath = nullptr;
    // The next field bound to the same path.
    TextFieldEngine* nextBound = nullptr;
    FieldCharFormat currentFormat;
    uint32_t borderColor = 0xFF000000u;
    uint32_t backgroundColor = 0xFFFFFFFFu;
    uint32_t textColor = 0xFF000000u;
    // Field-to-device scale in floats (movies of version 8), else 16.16.
    bool floatScale = false;
    // Field twips to device pixels, and back.
    TransformMatrix matrix;
    TransformMatrix inverseMatrix;
    // Text colours pass through it before fills are made.
    ColorTransformRecord colorTransform;
    // The prepared glyph lists: 0 the frame, 1 the text, each edges and the fills they paint.
    RasterEdge* glyphEdges[2] = {nullptr, nullptr};
    FillRecord* glyphFills[2] = {nullptr, nullptr};
    int32_t glyphListIndex[2] = {-1, -1};
    // The view's mask while outline text is clipped to it; freed with the glyph lists.
    RasterEdge* viewClipEdges = nullptr;
    FillRecord* viewClipFills = nullptr;
    // The buffer, pixels and composited rectangle of RenderOffscreen (owned), kept between draws.
    FieldOffscreen* offscreen = nullptr;
    bool lastWordWrap = false;
    uint32_t flags = 0;
    Rect view;  // twips; empty (xmin 0x7FFFFFF) is an unbounded width
    Rect autoSizeRect;
    int32_t scroll = 0;
    int32_t hscroll = 0;
    bool stageScaled = false;
    // Glyphs go through the advanced anti-aliasing renderer (PrepareAdvancedText).
    bool advancedText = false;
    bool layoutFlag = false;
    int32_t textWidthCache = -1;
    int32_t lineHeightCache = -1;
    TextLine** lines = nullptr;
    int32_t lineCount = 0;
    int32_t lineCapacity = 0;
    ParaFormat defaultPara;
    CharBuffer restrictText;
    bool restrictSet = false;
    FieldCharFormat** charFormats = nullptr;
    int32_t charFormatCount = 0;
    int32_t charFormatCapacity = 0;
    ParaFormat** paraFormats = nullptr;
    int32_t paraFormatCount = 0;
    int32_t paraFormatCapacity = 0;
    FieldTextRenderer renderer{this};
    int32_t textLength = 0;
    int32_t autoSizeMode = 0;
    // Runs of white space in markup read as one blank.
    bool condenseWhite = false;
    // Set while markup is read in movies of version 8: insertions only store text, one layout follows.
    bool deferLayout = false;
    // The style sheet the field's text is read under; null when none.
    StyleSheetHolder* styleSheet = nullptr;
    // The markup last given to a style-sheet field, which htmlText answers with (owned, null when none).
    char* styleSheetSource = nullptr;
    // The link under the pointer in a style-sheet field: 0 none, 1 hover, 2 active (button down), its
    // character range, and its characters as they were before the state's style (owned, 0-terminated).
    int32_t linkState = 0;
    int32_t linkBegin = -1;
    int32_t linkEnd = -1;
    CharEntry* linkSavedEntries = nullptr;
    // ---- editing state ----
    bool mouseSelecting = false;
    // Millisecond times (31 bits) of the last mouse event and of the last automatic scroll.
    int32_t lastMouseTime = 0;
    int32_t lastAutoScrollTime = 0;
    Point lastMouse{-0x7FFFFFFF, -0x7FFFFFFF};
    Point lastEventPoint{-0x7FFFFFFF, -0x7FFFFFFF};
    Point pressPoint{0, 0};
    bool lastWasRelease = false;
    int32_t reportedScroll = 0, reportedMaxScroll = 0, reportedHScroll = 0, reportedMaxHScroll = 0;
    bool scrollEventPending = false;
    // The first half of a character typed as two keys (-1: none): a double-byte lead byte before version 6,
    // a high surrogate from then on.
    int32_t pendingLeadByte = -1;
    bool autoSizeValid = false;
    bool forceUpdate = false;
    // UTF-16 units before the caret that are an input method's composition shown in the field (0: none):
    // drawn selected, with no caret.
    uint8_t imeComposing = 0;
    // The caret of the last drawing, in the window's pixels, when one was drawn.
    bool caretPlaced = false;
    Rect caretWindow;
    bool mouseWheelEnabled = true;
    // Owned, in document order.
    TextImage* images = nullptr;
    // The image cursor: text position and y (device units) reached by the lines laid out so far.
    int32_t imageCursorPosition = 0;
    int32_t imageCursorY = 0;

private:
    void Unbind();
    // Splits line at split, moving [split, count) into a new next line; false on no memory.
    bool SplitLine(int32_t line, int32_t split);
    // Appends the next line's entries to line and deletes it; false on no memory.
    bool JoinNextLine(int32_t line);
    // Whether [from, to) of a line is wider than room, measuring no more than needed to tell.
    bool WiderThan(int32_t line, int32_t from, int32_t to, double room, double baseX);
    int32_t FirstLineEnd(int32_t line) const;
    // A line broken between the halves of a pair (a word too long for the line, broken anywhere) breaks
    // before the character instead, or after it when it starts the line.
    int32_t KeepPairWhole(int32_t line, int32_t split);
    double Advance(int32_t line, int32_t begin, int32_t end, double baseX) {
        return MeasureRun(line, begin, end, nullptr, true, true, baseX);
    }
    // An image starts floating at y: its offset from the field edge and the margin it keeps on line.
    void ActivateImage(TextImage* image, int32_t y, int32_t line);
    // Paragraph format, lead, margins, start x and available width of a line, device units.
    void GetLineStart(int32_t line, LineStartInfo* info);
    // Resolves a character format (the current one for a bad index) and selects it in the renderer.
    CharFormat* SelectFormat(uint16_t formatIndex);
    // Advance of count entries of one format from x; a password field measures as many "*".
    double MeasureSpan(const CharEntry* run, int32_t count, double x);
    // Where a tab at x takes the pen: the first tab stop right of x, else the next multiple of four
    // average widths; x itself when there is none.
    double TabTarget(const LineStartInfo& info, double x, uint16_t formatIndex);
    // The width of the spaces that end a line, and how many there are.
    double TrailingSpaces(const TextLine* line, int32_t* count);
    // The offset an aligned line moves right by; width is the line's, end where spaces stop counting.
    int32_t AlignmentOffset(int32_t line, const LineStartInfo& info, int32_t width, int32_t end,
                            int32_t trailingSpaces);
    // Device x of the view's edges; an empty view is unbounded on the right.
    void ViewEdges(int32_t* left, int32_t* right);
    // The rows of the line layout that the target shows (unbounded when it cannot tell).
    void ShownRows(const FieldDrawTarget& target, int32_t* top, int32_t* bottom);
    // What a draw marks on its lines: the selection, the caret (-1 none) and the line's place.
    struct LineMarks {
        int32_t selectionLow = 0, selectionHigh = 0;
        int32_t caret = -1;
        int32_t caretWidth = 1;
        int32_t top = 0, bottom = 0;
        int32_t lineStart = 0;
        // False for a line wholly above the drawn area: its selection and caret are drawn, its text not.
        bool textShown = true;
    };
    void PrepareLineMarks(LineMarks* marks);
    // The background and border, when shown (device units for device fonts, else twips).
    void DrawFrame(bool device);
    // The visible lines from the first one shown, down to the view's bottom or shownBottom.
    void DrawLines(LineMarks* marks, int32_t shownTop, int32_t shownBottom);
    // Draws the text of one line, its baseline at y (device units), with its selection boxes and caret.
    void DrawLineText(int32_t line, int32_t baseline, const LineMarks* marks);
    // A line under a segment from x to the character end, at y, cut at the view's right edge.
    void DrawUnderline(int32_t line, int32_t x, int32_t end, int32_t y, uint32_t color);
};

bool IsWhiteSpace(uint32_t code);
bool IsLineEnd(uint32_t code);
bool CanBreakUnicode(uint16_t previous, uint16_t next);
bool CanBreakCodePage(uint16_t previous, uint16_t next, bool doubleByte);
bool FindSortedCode(const uint16_t* table, uint16_t code, int32_t count);
bool MatchCodePageTable(const uint8_t* table, uint16_t code);

}  // namespace tvx
