// The owning list of an instance's filters (or a bitmap cache's): the filters of a place-object or
// button record, or copies of the filter objects a script assigned. The list owns its filters and
// never shares them: every copy into or out of it is a Clone.
#pragma once
#include <cstdint>

#include "bitmap/BitmapFilter.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class Timeline;
struct TagReader;

// Native kinds of filter objects: exactly 0x1c..0x24, one per script class.
enum : uint8_t {
    kNativeKindDropShadowFilter = 0x1c,
    kNativeKindBlurFilter = 0x1d,
    kNativeKindGlowFilter = 0x1e,
    kNativeKindBevelFilter = 0x1f,
    kNativeKindGradientGlowFilter = 0x20,
    kNativeKindGradientBevelFilter = 0x21,
    kNativeKindConvolutionFilter = 0x22,
    kNativeKindColorMatrixFilter = 0x23,
    kNativeKindDisplacementMapFilter = 0x24,
};
inline bool IsFilterKind(uint8_t kind) {
    return kind >= kNativeKindDropShadowFilter && kind <= kNativeKindDisplacementMapFilter;
}
// The native filter an object of a filter kind carries; null for any other value.
BitmapFilter* FilterOfValue(CorePlayer* player, ScriptValue value);

class FilterList {
public:
    FilterList() = default;
    ~FilterList() { Clear(); }
    FilterList(const FilterList&) = delete;
    FilterList& operator=(const FilterList&) = delete;

    // Appends the filters of one movie-data list read at the reader's position (the count byte); returns
    // the position after the list. Reads stop at the tag's end: an entry cut short there ends the list
    // with the filters read before it. Types above 7 add nothing and consume only their type byte.
    int32_t Read(TagReader* reader);
    // Replaces this list by clones of the other's filters, in order (a clone that fails is skipped).
    FilterList& Assign(const FilterList& other);
    bool IsEqual(const FilterList& other) const;
    void Clear();
    // Takes ownership and links the filter after the tail.
    void Append(BitmapFilter* filter);

    // The filters getter: a new array of new filter objects, each made by its class (found at its path
    // from the target's scope) and holding a clone of the list's filter. Defined with the natives.
    void MakeScriptArray(CorePlayer* player, Timeline* target, ScriptValue* out) const;
    // The filters setter: empties the list, then appends clones of the native filters of the elements
    // 0 .. length - 1 of an array that are filter objects; other elements are skipped.
    void AssignFromScriptValue(CorePlayer* player, ScriptValue value);

    BitmapFilter* head = nullptr;
    BitmapFilter* tail = nullptr;
    int32_t count = 0;
};

}  // namespace tvx
