// Text snapshots of a clip's static text, and the natives of the TextSnapshot class.
#include "text/TextSnapshot.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/TextEncoding.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "script/ScriptObject.h"
#include "text/StaticText.h"

namespace tvx {

namespace {

// Takes a one-time copy of the static texts directly inside a clip and lets scripts query it by
// character index. Create stores the joined text, an item per text and the depths that lead to the
// clip, but no pointer to it: later calls that need the display list walk the path again and cope
// with a clip that has gone. ForEachRange turns a range over the whole snapshot into ranges inside
// single items. Selections live on the text instances rather than here, which is why Destroy
// clears them. NativeTextSnapshot checks the scripts' arguments and hands them on.
bool IsSpriteLike(const DisplayObject* d) {
    const CharacterRecord* c = d ? d->character : nullptr;
    return c && (c->kind == kCharSprite || c->kind == kCharClipLoadTarget || c->kind == kCharLevelInstance);
}

const uint16_t kLineFeed[] = {10, 0};

// A growing UTF-16 text; a failed growth leaves it as it was and marks it broken.
struct WideText {
    uint16_t* units = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    // Once set, appends do nothing and Take returns null, so a text with a gap is not handed out.
    bool broken = false;

    ~WideText() { FreeMemory(units); }
    void Append(const uint16_t* more, int32_t n) {
        if (n <= 0 || broken) return;
        // One unit more than the text is reserved for the zero that Take writes. Growth doubles or
        // takes the exact need: capacity 10 holding 9 units grows to 20 for 5 more.
        if (length + n + 1 > capacity) {
            int32_t grown = capacity * 2 > length + n + 1 ? capacity * 2 : length + n + 1;
            auto* bigger = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * size_t(grown)));
            if (!bigger) {
                broken = true;
                return;
            }
            if (length) std::memcpy(bigger, units, sizeof(uint16_t) * size_t(length));
            FreeMemory(units);
            units = bigger;
            capacity = grown;
        }
        std::memcpy(units + length, more, sizeof(uint16_t) * size_t(n));
        length += n;
    }
    // The text handed over (never null unless memory ran out).
    uint16_t* Take(int32_t* outLength) {
        if (broken) return nullptr;
        if (!units) {
            units = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t)));
            if (!units) return nullptr;
        }
        units[length] = 0;
        uint16_t* out = units;
        *outLength = length;
        // Ownership passes to the caller, who frees with FreeMemory; without this the destructor
        // would free the same block.
        units = nullptr;
        length = capacity = 0;
        return out;
    }
};

// Pixels to twips, truncated; NaN is 0 and values out of range hold at the limits.
int32_t PixelsToTwips(double pixels) {
    if (IsNaN(pixels)) return 0;
    const double twips = pixels * 20.0;
    // The range is checked before the cast, as a double outside it cannot be converted. 1.99
    // pixels is 39.8 twips and gives 39.
    if (twips >= 2147483647.0) return INT32_MAX;
    if (twips <= -2147483648.0) return INT32_MIN;
    return TruncateDoubleToInt(twips);
}

}  // namespace

bool TextSnapshotList(TextSnapshot* s, DisplayObject* clip) {
    int32_t count = 0;
    // Counts first, so that the array has its exact size; the loop below must use the same test or
    // it would write past the end.
    for (DisplayObject* c = clip->firstChild; c; c = c->nextSibling) count += StaticText::IsStaticText(c) ? 1 : 0;
    if (count > 0) {
        s->items = static_cast<TextSnapshotItem*>(AllocateMemory(sizeof(TextSnapshotItem) * size_t(count)));
        if (!s->items) return false;
    }
    WideText joined;
    for (DisplayObject* c = clip->firstChild; c; c = c->nextSibling) {
        if (!StaticText::IsStaticText(c)) continue;
        uint16_t* part = nullptr;
        int32_t length = 0;
        if (!StaticText::ExtractText(c, 0, INT32_MAX, nullptr, &part, &length, nullptr)) return false;
        joined.Append(part, length);
        FreeMemory(part);
        s->items[s->itemCount++] = TextSnapshotItem{length, c->depth, c->props->tabIndex};
        s->total += length;
    }
    s->text = joined.Take(&s->textLength);
    if (!s->text) return false;
    // Tab order, equal indexes staying in display order.
    for (int32_t i = 1; i < s->itemCount; ++i) {
        for (int32_t k = i; k > 0 && s->items[k - 1].tabIndex > s->items[k].tabIndex; --k) {
            TextSnapshotItem t = s->items[k];
            s->items[k] = s->items[k - 1];
            s->items[k - 1] = t;
        }
    }
    return true;
}

TextSnapshot* TextSnapshot::Create(CorePlayer* player, DisplayObject* clip) {
    if (!player || !IsSpriteLike(clip) || !clip->timeline) return nullptr;
    void* memory = AllocateMemory(sizeof(TextSnapshot));
    if (!memory) return nullptr;
    // Placed by hand in AllocateMemory's block, so it must end through Destroy and not delete.
    auto* s = new (memory) TextSnapshot();
    // Depths from the level down to the clip.
    int32_t reversed[kMaxPath + 1];
    int32_t n = 0;
    // Gathered from the clip upwards and then turned round; the root has no parent and adds
    // nothing. Depths 5, 3, 0 become the path 0, 3, 5.
    for (DisplayObject* d = clip; d && d->parent; d = d->parent) {
        // A clip nested deeper than kMaxPath gets no snapshot, which keeps the writes inside the
        // array.
        if (n == kMaxPath) {
            s->Destroy(player);
            return nullptr;
        }
        reversed[n++] = d->depth;
    }
    s->pathLength = n;
    for (int32_t i = 0; i < n; ++i) s->path[i] = reversed[n - 1 - i];
    if (!TextSnapshotList(s, clip)) {
        s->Destroy(player);
        return nullptr;
    }
    // Selections left on the texts from before are dropped, so a new snapshot starts with none.
    s->ClearSelections(clip);
    return s;
}

// Clearing comes first because it needs items to find the texts. With a null player it is skipped
// and only the memory is freed. The pointer is dead afterwards.
void TextSnapshot::Destroy(CorePlayer* player) {
    if (player) {
        if (DisplayObject* clip = FindClip(player)) ClearSelections(clip);
    }
    FreeMemory(items);
    FreeMemory(text);
    this->~TextSnapshot();
    FreeMemory(this);
}

// Follows the stored depths down from the root, matching one child at each level. Null when a step
// has no child or the end is no sprite; a different sprite now at the same path is accepted.
DisplayObject* TextSnapshot::FindClip(CorePlayer* player) const {
    DisplayObject* d = player && player->display ? player->display->rootInstance : nullptr;
    for (int32_t i = 0; d && i < pathLength; ++i) {
        DisplayObject* child = d->firstChild;
        while (child && child->depth != path[i]) child = child->nextSibling;
        d = child;
    }
    return d && pathLength > 0 && IsSpriteLike(d) ? d : nullptr;
}

// Matches by depth and kind, so an item whose text was removed gives null.
DisplayObject* TextSnapshot::FindItemInstance(DisplayObject* clip, const TextSnapshotItem& item) const {
    for (DisplayObject* c = clip ? clip->firstChild : nullptr; c; c = c->nextSibling) {
        if (c->depth == item.depth && StaticText::IsStaticText(c)) return c;
    }
    return nullptr;
}

void TextSnapshot::ClearSelections(DisplayObject* clip) {
    for (int32_t i = 0; i < itemCount; ++i) StaticText::ClearSelection(FindItemInstance(clip, items[i]));
}

// Cuts an inclusive range over all items into local ones and calls visit for each text still
// present. With items of 5 and 4 characters, 3 to 6 becomes 3 to 4 in the first and 0 to 1 in the
// second. False means only that the clip is gone; a visit that returns false stops the loop, yet
// the result is true.
template <typename Visit>
bool TextSnapshot::ForEachRange(CorePlayer* player, int32_t from, int32_t to, Visit visit) {
    DisplayObject* clip = FindClip(player);
    if (!clip) return false;
    // Returned before the clamping, which needs at least one character to clamp to.
    if (total == 0) return true;
    if (to < from) to = from;
    from = from < 0 ? 0 : (from > total - 1 ? total - 1 : from);
    to = to < 0 ? 0 : (to > total - 1 ? total - 1 : to);
    int32_t offset = 0;
    for (int32_t i = 0; i < itemCount && from <= to; ++i) {
        const int32_t n = items[i].count;
        if (from < n) {
            const int32_t localTo = to < n - 1 ? to : n - 1;
            if (DisplayObject* instance = FindItemInstance(clip, items[i])) {
                if (!visit(instance, i, from, localTo, offset)) return true;
            }
            // Moved on even when the text is missing, so later items keep their indexes.
            from = localTo + 1;
        }
        from -= n;
        to -= n;
        offset += n;
    }
    return true;
}

void TextSnapshot::SetSelected(CorePlayer* player, int32_t from, int32_t to, bool selected) {
    ForEachRange(player, from, to, [&](DisplayObject* instance, int32_t i, int32_t a, int32_t b, int32_t) {
        StaticText::SetSelectedRange(instance, items[i].count, a, b, selected);
        return true;
    });
}

bool TextSnapshot::GetSelected(CorePlayer* player, int32_t from, int32_t to) {
    bool any = false;
    ForEachRange(player, from, to, [&](DisplayObject* instance, int32_t, int32_t a, int32_t b, int32_t) {
        // Stops at the first item with a selected character, so one in the range is enough and a
        // true is not overwritten.
        any = StaticText::AnySelected(instance, a, b);
        return !any;
    });
    return any;
}

// Without line endings the characters come from the text stored by Create; with them each item is
// extracted anew and a line feed goes between items. The caller frees the result with FreeMemory.
uint16_t* TextSnapshot::GetText(CorePlayer* player, int32_t from, int32_t to, bool lineEndings, int32_t* length) {
    WideText out;
    if (!lineEndings) {
        // The clip must still exist even though only stored text is read; otherwise the result is
        // empty.
        if (FindClip(player) && total > 0) {
            if (to < from) to = from;
            from = from < 0 ? 0 : (from > total - 1 ? total - 1 : from);
            to = to < 0 ? 0 : (to > total - 1 ? total - 1 : to);
            if (to >= textLength) to = textLength - 1;
            if (from <= to) out.Append(text + from, to - from + 1);
        }
        return out.Take(length);
    }
    bool first = true;
    ForEachRange(player, from, to, [&](DisplayObject* instance, int32_t, int32_t a, int32_t b, int32_t) {
        uint16_t* part = nullptr;
        int32_t n = 0;
        if (StaticText::ExtractText(instance, a, b, kLineFeed, &part, &n, nullptr)) {
            // A flag rather than the length decides, so an item with empty text still counts as a
            // line, and one that fails to extract adds none.
            if (!first) out.Append(kLineFeed, 1);
            out.Append(part, n);
            first = false;
            FreeMemory(part);
        }
        return true;
    });
    return out.Take(length);
}

uint16_t* TextSnapshot::GetSelectedText(CorePlayer* player, bool lineEndings, int32_t* length) {
    WideText out;
    DisplayObject* clip = FindClip(player);
    int32_t offset = 0;
    for (int32_t i = 0; clip && i < itemCount; ++i) {
        DisplayObject* instance = FindItemInstance(clip, items[i]);
        bool started = false;
        for (int32_t k = 0; instance && k < items[i].count; ++k) {
            if (!StaticText::AnySelected(instance, k, k)) continue;
            if (!lineEndings) {
                if (offset + k < textLength) out.Append(text + offset + k, 1);
                continue;
            }
            uint16_t* part = nullptr;
            int32_t n = 0;
            if (!StaticText::ExtractText(instance, k, k, kLineFeed, &part, &n, nullptr)) continue;
            // A line feed comes only before the first selected character of an item, and only when
            // earlier text exists: ab from one item and c from the next give ab, a line feed, c.
            if (!started && out.length > 0) out.Append(kLineFeed, 1);
            started = true;
            out.Append(part, n);
            FreeMemory(part);
        }
        offset += items[i].count;
    }
    return out.Take(length);
}

int32_t TextSnapshot::HitTestTextNearPos(CorePlayer* player, double x, double y, double maxDistance) {
    DisplayObject* clip = FindClip(player);
    if (!clip) return -1;
    const int32_t px = PixelsToTwips(x), py = PixelsToTwips(y);
    int64_t limit = PixelsToTwips(maxDistance);
    if (limit < 0) limit = -limit;
    // The cap makes the square at most 1073676289, below the INT32_MAX that best starts with. A
    // distance of 5 pixels is 100 twips, 10000 squared.
    if (limit > 32767) limit = 32767;
    const int64_t d2 = limit * limit;
    int64_t best = INT32_MAX;
    int32_t nearest = -1, base = 0;
    for (int32_t i = 0; i < itemCount; ++i) {
        if (DisplayObject* instance = FindItemInstance(clip, items[i])) {
            // With distance 0 no nearest character is collected and only a direct hit counts. base
            // turns the local index into one over the whole snapshot.
            const int32_t hit =
                StaticText::HitTest(instance, px, py, base, d2 ? &nearest : nullptr, d2 ? &best : nullptr);
            if (hit >= 0) return hit;
        }
        base += items[i].count;
    }
    if (d2 == 0 || best > d2 || nearest == -1) return -1;
    return nearest;
}

// Searches the stored text, so the clip need not exist any more. A start outside the text gives -1
// rather than being clamped as the ranges are.
int32_t TextSnapshot::FindText(int32_t start, const uint16_t* pattern, int32_t patternLength,
                               bool caseSensitive) const {
    if (!text || textLength == 0 || !pattern || patternLength <= 0) return -1;
    if (start < 0 || start >= textLength) return -1;
    for (int32_t at = start; at + patternLength <= textLength; ++at) {
        const int same = caseSensitive ? CompareWideN(text + at, pattern, patternLength)
                                       : CompareWideNoCase(text + at, pattern, patternLength);
        if (same == 0) return at;
    }
    return -1;
}

void TextSnapshot::SetSelectColor(CorePlayer* player, uint32_t color) {
    DisplayObject* clip = FindClip(player);
    for (int32_t i = 0; clip && i < itemCount; ++i) {
        DisplayObject* instance = FindItemInstance(clip, items[i]);
        // Makes sure the selection record exists before its colour is written below.
        if (!instance || !StaticText::EnsureSelection(instance, items[i].count)) continue;
        instance->props->textSelection->color = color;
        StaticText::Redraw(instance);
    }
}

// The texts fill array in item order until one fails. With the clip gone nothing is visited: the
// result is true and the array stays as it came.
bool TextSnapshot::GetTextRunInfo(CorePlayer* player, int32_t from, int32_t to, ScriptObject* array) {
    bool ok = true;
    ForEachRange(player, from, to, [&](DisplayObject* instance, int32_t, int32_t a, int32_t b, int32_t) {
        ok = StaticText::GetTextRunInfo(instance, a, b, array);
        return ok;
    });
    return ok;
}

// ---- natives ----

namespace {

enum : int32_t {
    kConstructor = 0,
    kGetCount = 1,
    kSetSelected = 2,
    kGetSelected = 3,
    kGetText = 4,
    kGetSelectedText = 5,
    kHitTestTextNearPos = 6,
    kFindText = 7,
    kSetSelectColor = 8,
    kGetTextRunInfo = 9,
};

// The object may be null, and then the player is too; Destroy frees the memory without touching
// the display list.
void FinalizeSnapshot(ScriptObject* object, uint32_t data) {
    auto* snapshot = static_cast<TextSnapshot*>(WordToPointer(data));
    if (snapshot) snapshot->Destroy(object ? object->Player() : nullptr);
}

// The kind is checked before the word is cast, so a method called on some other object finds no
// snapshot and does nothing.
TextSnapshot* SnapshotOf(ScriptObject* o) {
    if (!o || o->nativeKind != kNativeKindTextSnapshot) return nullptr;
    return static_cast<TextSnapshot*>(WordToPointer(o->Extension()->nativeData.word));
}

// Takes over text and frees it, so callers must not use it again. Null leaves the result as it
// was.
void ReturnText(NativeCall* call, uint16_t* text, int32_t length) {
    CorePlayer* player = call->player;
    if (!text) return;
    ScriptString* s = ScriptString::Create(player->GetCollector(), text, length, player->CurrentVersion() < 6);
    FreeMemory(text);
    if (s) call->result.ReplaceWithStringObject(s);
}

// The scripts' begin..end - 1, as an inclusive range; false when it is empty.
bool ScriptRange(NativeCall* call, int32_t* from, int32_t* to) {
    // Reads two arguments without looking at the count, so callers check argc first. Begin 2 and
    // end 5 give 2 to 4.
    const int32_t begin = ScriptValue::ToInteger(call->args[0]);
    const int32_t end = ScriptValue::ToInteger(call->args[1]);
    if (end <= begin) return false;
    *from = begin;
    *to = end - 1;
    return true;
}

}  // namespace

void NativeTextSnapshot(NativeCall* call) {
    CorePlayer* player = call->player;
    if (!call->thisValue.IsObject()) return;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (!self) return;
    if (call->methodIndex == kConstructor) {
        // Only a clip itself: a path string makes a plain object.
        if (!call->construct || call->argc != 1) return;
        DisplayObject* clip = call->args[0].ToDisplayObject();
        TextSnapshot* snapshot = clip ? TextSnapshot::Create(player, clip) : nullptr;
        if (!snapshot) return;
        // The kind makes SnapshotOf accept the word, and the finalizer destroys the snapshot
        // together with the object.
        self->nativeKind = kNativeKindTextSnapshot;
        self->SetNativeData(PointerToWord(snapshot));
        self->SetNativeFinalizer(FinalizeSnapshot);
        return;
    }
    TextSnapshot* s = SnapshotOf(self);
    if (!s) return;
    const int32_t argc = call->argc;
    int32_t from = 0, to = 0, length = 0;
    switch (call->methodIndex) {
        case kGetCount:
            if (argc == 0) call->result.ReplaceWithNumber(s->GetCount(), player);
            return;
        case kSetSelected:
            if (argc != 3) return;
            if (ScriptRange(call, &from, &to)) s->SetSelected(player, from, to, player->ValueToBoolean(call->args[2]));
            return;
        case kGetSelected:
            if (argc != 2) return;
            call->result.ReplaceWithBool(ScriptRange(call, &from, &to) && s->GetSelected(player, from, to));
            return;
        case kGetText: {
            if (argc != 2 && argc != 3) return;
            const bool lineEndings = argc == 3 && player->ValueToBoolean(call->args[2]);
            if (!ScriptRange(call, &from, &to)) {
                // An empty range gives an empty string here instead of leaving the result unset.
                call->result.ReplaceWithString(player, "", player->CurrentVersion());
                return;
            }
            uint16_t* text = s->GetText(player, from, to, lineEndings, &length);
            ReturnText(call, text, length);
            return;
        }
        case kGetSelectedText: {
            if (argc > 1) return;
            const bool lineEndings = argc == 1 && player->ValueToBoolean(call->args[0]);
            uint16_t* text = s->GetSelectedText(player, lineEndings, &length);
            ReturnText(call, text, length);
            return;
        }
        case kHitTestTextNearPos: {
            if (argc != 2 && argc != 3) return;
            const double x = player->ValueToNumber(call->args[0], 0), y = player->ValueToNumber(call->args[1], 0);
            const double distance = argc == 3 ? player->ValueToNumber(call->args[2], 0) : 0.0;
            call->result.ReplaceWithNumber(s->HitTestTextNearPos(player, x, y, distance), player);
            return;
        }
        case kFindText: {
            if (argc != 3) return;
            const int32_t start = ScriptValue::ToInteger(call->args[0]);
            ScriptValue pattern;
            player->ValueToStringObject(&pattern, call->args[1]);
            ScriptString* string = pattern.GetStringPointer();
            const uint16_t* units = string ? string->GetWideText() : nullptr;
            const int32_t found =
                units ? s->FindText(start, units, string->length, player->ValueToBoolean(call->args[2]) != 0) : -1;
            // Cleared only after the search, because units belongs to the string that pattern
            // holds.
            pattern.Clear();
            call->result.ReplaceWithNumber(found, player);
            return;
        }
        case kSetSelectColor: {
            if (argc != 1) return;
            const auto rgb = static_cast<uint32_t>(ScriptValue::ToInteger(call->args[0]));
            // Red and blue change places and alpha is set full: 0x112233 becomes 0xFF332211.
            s->SetSelectColor(player, ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16 | 0xFF000000u);
            return;
        }
        case kGetTextRunInfo: {
            if (argc != 2) return;
            // The end is inclusive here, unlike in ScriptRange: 2 and 5 cover 2 to 5.
            from = ScriptValue::ToInteger(call->args[0]);
            to = ScriptValue::ToInteger(call->args[1]);
            ScriptValue array;
            array.ReplaceWithNewArray(player);
            ScriptObject* a = array.GetObjectPointer();
            if (a && s->GetTextRunInfo(player, from, to, a)) {
                call->result.ReplaceWithObject(a);
            } else {
                call->result.ReplaceWithNull();
            }
            array.Clear();
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
