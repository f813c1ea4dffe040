// Native class 252: the Array constructor and Array.prototype. The methods work on any object through
// its length and decimal-index members, so array-like objects are served too.
#include <climits>
#include <cmath>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "core/WideBuffer.h"
#include "player/CorePlayer.h"
#include "remote/SharedObjectData.h"
#include "script/NativeBinding.h"
#include "script/NativeCallbacks.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

enum ArrayMethod : int32_t {
    kConstructor = 0,
    kPush,
    kPop,
    kConcat,
    kShift,
    kUnshift,
    kSlice,
    kJoin,
    kSplice,
    kToString,
    kSort,
    kReverse,
    kSortOn,
};

// A snapshot larger than this is never attempted: its two arrays alone would pass 8 GB.
constexpr int32_t kMaxSortLength = 1073725440;

// Native loops over a numeric length check the script time limit this often, as the interpreter does
// every 65,536 actions; an abort ends the loop.
constexpr int32_t kTimeCheckInterval = 0x10000;

bool TimeRanOut(CorePlayer* player, int64_t step) {
    if ((step & (kTimeCheckInterval - 1)) == kTimeCheckInterval - 1) player->CheckScriptTimeout();
    return player->scriptAbort;
}

bool IsNativeArray(ScriptValue v) {
    ScriptObject* o = v.GetObjectPointer();
    return o != nullptr && o->nativeKind == kNativeKindArray;
}

// Element i as the array reads it: undefined when missing. The value is a plain word (no count taken).
ScriptValue ElementAt(ScriptObject* o, int32_t i) {
    ScriptValue v;
    o->GetElement(i, &v);
    ScriptValue plain = v;
    v.Clear();
    return plain;
}

// Appends elements [from, to) of source to target, checking the time limit; false when stopped. A source
// whose range is far longer than the elements it holds copies only those, and the target's length then
// covers the whole range: the missing ones read as undefined all the same.
bool AppendElements(CorePlayer* player, ScriptObject* target, ScriptObject* source, int32_t from, int32_t to) {
    int64_t count = static_cast<int64_t>(to) - from;
    if (count <= 0) return true;
    if (count > 64 && count > 2 * static_cast<int64_t>(source->used)) {
        int64_t base = target->GetLength();
        if (base < 0) base = 0;
        uint32_t n = 0;
        int32_t* indices = source->ExistingElementIndices(from, to, &n);
        for (uint32_t i = 0; i < n; ++i) {
            int64_t at = base + indices[i] - from;
            if (at > INT_MAX) break;
            ScriptValue name;
            player->IntToName(&name, static_cast<int32_t>(at));
            target->SetMember(name, ElementAt(source, indices[i]), 0);
        }
        FreeMemory(indices);
        int64_t end = base + count;
        target->SetLength(static_cast<int32_t>(end < INT_MAX ? end : INT_MAX), true);
        return true;
    }
    // Between plain arrays no step can run script: each element is read where it lies and appended in place.
    int32_t sourceLength = 0;
    const bool plain = target->CopiesPlainlyFrom(player, source, &sourceLength);
    for (int64_t i = from; i < to; ++i) {
        if (TimeRanOut(player, i - from)) return false;
        const int32_t at = static_cast<int32_t>(i);
        if (plain) {
            target->PushElement(source->ElementInPlace(player, at, sourceLength), 0, true);
        } else {
            target->PushElement(ElementAt(source, at), 0);
        }
    }
    return true;
}

void Construct(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = nullptr;
    if (call->construct) {
        self = player->ValueToObject(call->thisValue);
    } else {
        self = player->CreateArray(static_cast<uint32_t>(call->argc > 0 ? call->argc : 0));
        call->result.ReplaceWithObject(self);
    }
    if (self == nullptr) return;
    self->nativeKind = kNativeKindArray;
    if (call->argc == 1 && call->args[0].IsNumber()) {
        self->SetLength(ScriptValue::ToInteger(call->args[0]), true);
        return;
    }
    if (call->argc == 0) {
        self->SetLength(0, true);
        return;
    }
    for (int32_t i = 0; i < call->argc; ++i) self->PushElement(call->args[i], 0);
}

void Concat(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    int32_t length = self->GetLength();
    int64_t room = static_cast<int64_t>(length > 0 ? length : 0) + call->argc;
    ScriptObject* result = player->CreateArray(static_cast<uint32_t>(room < 0x10000 ? room : 0x10000));
    if (result == nullptr) return;
    ScriptValue keep;
    keep.ReplaceWithObject(result);
    if (AppendElements(player, result, self, 0, length)) {
        for (int32_t a = 0; a < call->argc; ++a) {
            ScriptValue arg = call->args[a];
            if (IsNativeArray(arg)) {
                ScriptObject* other = arg.GetObjectPointer();
                if (!AppendElements(player, result, other, 0, other->GetLength())) break;
            } else {
                result->PushElement(arg, 0);
            }
        }
    }
    call->result = keep;
}

void Shift(NativeCall* call, ScriptObject* self) { self->ShiftElement(&call->result); }

void Unshift(NativeCall* call, ScriptObject* self) {
    const int32_t length = self->UnshiftElements(call->args, call->argc, call->thisStoresPlain);
    call->result.ReplaceWithNumber(length, call->player);
}

void Slice(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    int32_t length = self->GetLength();
    int32_t start = call->argc > 0 && !call->args[0].IsUndefined() ? ScriptValue::ToInteger(call->args[0]) : 0;
    int32_t end = call->argc > 1 && !call->args[1].IsUndefined() ? ScriptValue::ToInteger(call->args[1]) : length;
    ClampSliceRange(length, &start, &end);
    int32_t count = end - start;
    ScriptObject* result = player->CreateArray(static_cast<uint32_t>(count < 0x10000 ? count : 0x10000));
    if (result == nullptr) return;
    ScriptValue keep;
    keep.ReplaceWithObject(result);
    AppendElements(player, result, self, start, end);
    result->SetLength(count, true);
    call->result = keep;
}

// Appends a string to the join's result; false (and every script stopped) when the result would pass
// the player's string limit, as joining strings with the add action does.
bool AppendWithinLimit(CorePlayer* player, WideBuffer* text, ScriptString* piece) {
    int32_t n = piece != nullptr ? piece->length : 0;
    if (static_cast<int64_t>(text->length) + n > player->stringLengthLimit) {
        player->scriptAbort = true;
        return false;
    }
    if (n > 0 && !text->AppendString(piece)) {
        player->scriptAbort = true;  // out of memory, as the operand stack treats it
        return false;
    }
    return true;
}

ScriptString* StringOfValue(CorePlayer* player, ScriptValue v) {
    ScriptValue s;
    player->ValueToStringObject(&s, v);
    return s.GetStringPointer();
}

// The text is built in units: the elements' strings are copied as they are, never converted to bytes
// and back.
void Join(NativeCall* call, ScriptObject* self, bool useArgument) {
    CorePlayer* player = call->player;
    int version = player->CurrentVersion();
    ScriptString* separator = nullptr;
    if (useArgument) {
        separator = StringOfValue(player, call->args[0]);
    } else {
        ScriptStringRef comma(player, ",", version);
        separator = comma.string;
    }
    int32_t separatorLength = separator != nullptr ? separator->length : 0;
    ScriptString* missing = StringOfValue(player, ScriptValue());
    int32_t missingLength = missing != nullptr ? missing->length : 0;
    WideBuffer text;
    int32_t length = self->GetLength();
    // A length far beyond the elements: walk the elements, and write the missing ones in runs.
    uint32_t present = 0;
    int32_t* indices = nullptr;
    bool sparse = length > 64 && static_cast<int64_t>(length) > 2 * static_cast<int64_t>(self->used);
    if (sparse) indices = self->ExistingElementIndices(0, length, &present);
    uint32_t next = 0;
    bool ok = true;
    // The length is read again at each step of the dense walk: an element's toString may change it.
    for (int32_t i = 0; ok && i < (sparse ? length : self->GetLength());) {
        if (sparse && (next >= present || indices[next] > i)) {
            int32_t runEnd = next < present ? indices[next] : length;
            if (separatorLength == 0 && missingLength == 0) {
                i = runEnd;
                continue;
            }
            for (; ok && i < runEnd; ++i) {
                ok = (i == 0 || AppendWithinLimit(player, &text, separator)) && AppendWithinLimit(player, &text, missing);
                if (ok && TimeRanOut(player, i)) ok = false;
            }
            continue;
        }
        if (sparse) ++next;
        if (TimeRanOut(player, i)) break;
        ScriptValue v;
        self->GetElement(i, &v);
        ScriptString* element = StringOfValue(player, v);
        v.Clear();
        ok = (i == 0 || AppendWithinLimit(player, &text, separator)) && AppendWithinLimit(player, &text, element);
        ++i;
    }
    FreeMemory(indices);
    if (!ok || player->scriptAbort) return;
    ScriptString* result = text.length > 0
                               ? ScriptString::Create(player->GetCollector(), text.data, text.length, version < 6)
                               : player->EmptyString();
    if (result != nullptr) call->result.ReplaceWithStringObject(result);
}

void Splice(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    if (call->argc == 0 || call->args[0].IsUndefined()) return;
    int32_t length = self->GetLength();
    if (length < 0) length = 0;
    int32_t start = ScriptValue::ToInteger(call->args[0]);
    int32_t ignoredEnd = length;
    ClampSliceRange(length, &start, &ignoredEnd);
    int32_t deleteCount = length - start;
    if (call->argc > 1) {
        if (call->args[1].IsUndefined()) return;
        int32_t n = ScriptValue::ToInteger(call->args[1]);
        if (n < 0) return;
        if (static_cast<int64_t>(start) + n <= length) deleteCount = n;
    }
    int32_t items = call->argc > 2 ? call->argc - 2 : 0;
    int64_t keptRoom = static_cast<int64_t>(length) - deleteCount + items;
    ScriptObject* kept = player->CreateArray(static_cast<uint32_t>(keptRoom < 0x10000 ? keptRoom : 0x10000));
    ScriptValue keepKept;
    keepKept.ReplaceWithObject(kept);
    ScriptObject* removed = player->CreateArray(static_cast<uint32_t>(deleteCount < 0x10000 ? deleteCount : 0x10000));
    ScriptValue keepRemoved;
    keepRemoved.ReplaceWithObject(removed);
    if (kept == nullptr || removed == nullptr) {
        keepKept.Clear();
        keepRemoved.Clear();
        return;
    }
    bool complete = AppendElements(player, kept, self, 0, start) &&
                    AppendElements(player, removed, self, start, start + deleteCount);
    if (complete) {
        for (int32_t i = 0; i < items; ++i) kept->PushElement(call->args[2 + i], 0);
        complete = AppendElements(player, kept, self, start + deleteCount, length);
    }
    // An aborted copy leaves the array as it was.
    if (!complete) {
        keepKept.Clear();
        keepRemoved.Clear();
        return;
    }
    self->SetLength(0, true);
    AppendElements(player, self, kept, 0, kept->GetLength());
    keepKept.Clear();
    call->result = keepRemoved;
}

// Reverses a length far beyond the elements by moving the elements alone: each goes to its mirrored
// index, and the missing ones stay missing.
bool ReverseSparse(CorePlayer* player, ScriptObject* self, int32_t length) {
    uint32_t n = 0;
    int32_t* indices = self->ExistingElementIndices(0, length, &n);
    if (indices == nullptr) return n == 0 && self->used == 0;
    ValueArray values(player->GetCollector());
    bool ok = true;
    for (uint32_t i = 0; i < n && ok; ++i) {
        ScriptValue v;
        self->GetElement(indices[i], &v);
        ok = values.Push(v);
        if (!ok) v.Clear();
    }
    if (ok) {
        for (uint32_t i = 0; i < n; ++i) {
            ScriptValue name;
            player->IntToName(&name, indices[i]);
            self->DeleteProperty(name);
        }
        for (uint32_t i = 0; i < n; ++i) self->SetElement(length - 1 - indices[i], values.Data()[i]);
    }
    for (uint32_t i = 0; i < values.Count(); ++i) values.Data()[i].Clear();
    FreeMemory(indices);
    return ok;
}

void Reverse(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    int32_t length = self->GetLength();
    if (length > 64 && static_cast<int64_t>(length) > 2 * static_cast<int64_t>(self->used) &&
        ReverseSparse(player, self, length)) {
        call->result.ReplaceWithObject(self);
        return;
    }
    for (int32_t i = 0, j = length - 1; i < j; ++i, --j) {
        if (TimeRanOut(player, i)) break;
        ScriptValue a, b;
        self->GetElement(i, &a);
        self->GetElement(j, &b);
        self->SetElement(i, b);
        self->SetElement(j, a);
        a.Clear();
        b.Clear();
    }
    call->result.ReplaceWithObject(self);
}

// ---- sorting ----

enum SortOption : int32_t {
    kCaseInsensitive = 1,
    kDescending = 2,
    kUniqueSort = 4,
    kReturnIndexedArray = 8,
    kNumeric = 16,
};

struct SortField {
    ScriptValue name;
    int32_t options;
};

// One sort or sortOn call: a snapshot of the values and the index array the sort permutes.
class ArraySorter {
public:
    ArraySorter(CorePlayer* player, void* target) : player_(player), target_(target), values_(player->GetCollector()),
                                                     keys_(player->GetCollector()), fieldNames_(player->GetCollector()) {}
    ~ArraySorter() {
        for (uint32_t i = 0; i < values_.Count(); ++i) values_.Data()[i].Clear();
        FreeMemory(order_);
        FreeMemory(scratch_);
        FreeMemory(numbers_);
        FreeMemory(fields_);
    }
    ArraySorter(const ArraySorter&) = delete;
    ArraySorter& operator=(const ArraySorter&) = delete;

    ScriptObject* compareFunction = nullptr;
    int32_t flags = 0;
    bool sortOn = false;

    bool AddField(ScriptValue name, int32_t options) {
        auto* grown = static_cast<SortField*>(AllocateMemory(sizeof(SortField) * static_cast<size_t>(fieldCount_ + 1)));
        if (grown == nullptr || !fieldNames_.Push(name)) {
            FreeMemory(grown);
            return false;
        }
        for (int32_t i = 0; i < fieldCount_; ++i) grown[i] = fields_[i];
        grown[fieldCount_] = SortField{name, options};
        FreeMemory(fields_);
        fields_ = grown;
        ++fieldCount_;
        return true;
    }
    int32_t FieldCount() const { return fieldCount_; }
    void SetFieldOptions(int32_t i, int32_t options) { fields_[i].options = options; }
    void SetAllFieldOptions(int32_t options) {
        for (int32_t i = 0; i < fieldCount_; ++i) fields_[i].options = options;
    }

    // Takes the snapshot of elements 0..n-1; false (nothing to sort) for an empty or oversized array,
    // or when memory ran out.
    bool Snapshot(ScriptObject* array) {
        int32_t n = array->GetLength();
        if (n <= 0 || n >= kMaxSortLength) return false;
        order_ = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * static_cast<size_t>(n)));
        scratch_ = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * static_cast<size_t>(n)));
        if (order_ == nullptr || scratch_ == nullptr) return false;
        for (int32_t i = 0; i < n; ++i) {
            if (TimeRanOut(player_, i)) return false;
            // Counted: a compare function may delete elements from the array while the sort runs.
            ScriptValue v;
            array->GetElement(i, &v);
            if (!values_.Push(v)) {
                v.Clear();
                return false;
            }
            if (!keys_.Push(ScriptValue())) return false;
            order_[i] = static_cast<uint32_t>(i);
        }
        n_ = n;
        // A numeric sort reads each number once here rather than twice per comparison.
        if (!sortOn && (flags & kNumeric)) {
            numbers_ = static_cast<NumberKey*>(AllocateMemory(sizeof(NumberKey) * static_cast<size_t>(n)));
            if (numbers_ != nullptr) {
                for (int32_t i = 0; i < n; ++i) {
                    ScriptValue v = Value(static_cast<uint32_t>(i));
                    numbers_[i].isNumber = v.IsNumber();
                    numbers_[i].value = numbers_[i].isNumber ? v.GetNumber() : 0;
                }
            }
        }
        return true;
    }
    int32_t Count() const { return n_; }
    const uint32_t* Order() const { return order_; }
    ScriptValue Value(uint32_t i) const { return values_.Data()[i]; }

    // A stable merge sort of the order array: its worst case is n log n comparisons and its recursion
    // depth log n, so sorted, reverse-sorted and all-equal inputs of any size take no longer than
    // random ones, and elements that compare equal keep their order.
    void Sort() {
        if (n_ < 2) return;
        if (compareFunction != nullptr) {
            // One callback for the whole sort: what its calls learn holds for the rest of it.
            callback_ = FunctionCallback(player_, compareFunction, target_);
            MergeSort<true>(0, static_cast<uint32_t>(n_));
        } else {
            MergeSort<false>(0, static_cast<uint32_t>(n_));
        }
    }
    void ReverseOrder() {
        for (int32_t i = 0, j = n_ - 1; i < j; ++i, --j) {
            uint32_t t = order_[i];
            order_[i] = order_[j];
            order_[j] = t;
        }
    }
    // True when two neighbours in sorted order compare equal under the built-in comparison.
    bool HasEqualNeighbours() {
        for (int32_t i = 0; i + 1 < n_; ++i) {
            if (player_->scriptAbort) return false;
            if (CompareBuiltInOrFields(order_[i], order_[i + 1]) == 0) return true;
        }
        return false;
    }

private:
    // kFunction: the comparisons call the compare function (compiled apart, so that its call sits in
    // the merge loop itself).
    template <bool kFunction>
    void MergeSort(uint32_t lo, uint32_t hi) {
        if (hi - lo < 2 || player_->scriptAbort) return;
        uint32_t mid = lo + (hi - lo) / 2;
        MergeSort<kFunction>(lo, mid);
        MergeSort<kFunction>(mid, hi);
        // Already in order: a sorted input costs one comparison per run.
        if (Compare<kFunction>(order_[mid - 1], order_[mid]) <= 0) return;
        uint32_t i = lo, j = mid, k = lo;
        while (i < mid && j < hi) {
            // Only a right element strictly smaller goes first, which keeps the sort stable.
            if (Compare<kFunction>(order_[i], order_[j]) > 0) {
                scratch_[k++] = order_[j++];
            } else {
                scratch_[k++] = order_[i++];
            }
        }
        while (i < mid) scratch_[k++] = order_[i++];
        while (j < hi) scratch_[k++] = order_[j++];
        for (uint32_t m = lo; m < hi; ++m) order_[m] = scratch_[m];
    }

    // The sign of compare(a, b); a NaN result counts as not greater than 0.
    template <bool kFunction>
    int Compare(uint32_t a, uint32_t b) {
        if (kFunction) return CallCompareFunction(a, b);
        return CompareBuiltInOrFields(a, b);
    }

    int CallCompareFunction(uint32_t a, uint32_t b) {
        CorePlayer* player = player_;
        // After an abort (recursion limit, time-out) every comparison is undefined, which counts as 0.
        if (player->scriptAbort) return 0;
        ValueArray& stack = *player->OperandStack();
        uint32_t depth = stack.Count();
        if (!player->PushValue(Value(b)) || !player->PushValue(Value(a))) return 0;
        double x = 0;
        bool numberKept = callback_.CallAndRun(2, &x);
        // An aborted call may leave no result (undefined, which counts as 0): never pop below where
        // the call started.
        if (stack.Count() <= depth) return 0;
        ScriptValue r = stack.Pop();
        if (!numberKept) {
            uint32_t tag = r.word & 7;
            if (tag == ScriptValue::kTagInteger) {
                x = static_cast<int32_t>(r.word) >> 3;
            } else if (tag == ScriptValue::kTagDouble) {
                x = *static_cast<const double*>(WordToPointer(r.word & ~7u));
            } else {
                x = player->ValueToNumber(r, 0);
            }
        }
        if (x > 0) return 1;
        if (x < 0) return -1;
        return 0;
    }

    int CompareBuiltInOrFields(uint32_t a, uint32_t b) {
        if (!sortOn) return CompareBuiltIn(a, Value(a), b, Value(b), flags, true);
        ScriptObject* oa = Value(a).GetObjectPointer();
        ScriptObject* ob = Value(b).GetObjectPointer();
        if (oa == nullptr || ob == nullptr) {
            int32_t f = fieldCount_ > 0 ? fields_[0].options : flags;
            return CompareBuiltIn(a, Value(a), b, Value(b), f, false);
        }
        for (int32_t i = 0; i < fieldCount_; ++i) {
            int32_t f = fields_[i].options;
            ScriptValue va, vb;
            player_->GetMemberByCaseRule(oa, fields_[i].name, &va, 0, nullptr);
            player_->GetMemberByCaseRule(ob, fields_[i].name, &vb, 0, nullptr);
            int r = CompareBuiltIn(0, va, 0, vb, f, false);
            if (r != 0) return r;
        }
        return 0;
    }

    int CompareBuiltIn(uint32_t ia, ScriptValue a, uint32_t ib, ScriptValue b, int32_t f, bool cacheable) {
        int r;
        if (cacheable && numbers_ != nullptr && numbers_[ia].isNumber && numbers_[ib].isNumber) {
            double x = numbers_[ia].value, y = numbers_[ib].value;
            r = x > y ? 1 : (y > x ? -1 : 0);
        } else if ((f & kNumeric) && a.IsNumber() && b.IsNumber()) {
            double x = a.GetNumber(), y = b.GetNumber();
            r = x > y ? 1 : (y > x ? -1 : 0);
        } else {
            ScriptString* sa = StringKey(ia, a, f, cacheable);
            ScriptString* sb = StringKey(ib, b, f, cacheable);
            r = CompareUnits(sa, sb);
        }
        return (f & kDescending) ? -r : r;
    }

    // The text a value sorts by, upper-cased for case-insensitive sorts. The keys of primitive
    // elements are made once per sort; an object's is made at every comparison, since its toString
    // may answer differently each time.
    ScriptString* StringKey(uint32_t i, ScriptValue v, int32_t f, bool cacheable) {
        bool cache = cacheable && !v.IsObject() && v.GetType() != ScriptValue::kTagClip;
        if (cache && !keys_.Data()[i].IsUndefined()) return keys_.Data()[i].GetStringPointer();
        ScriptValue s;
        player_->ValueToStringObject(&s, v);
        ScriptStringRef ref(s.GetStringPointer());
        if (f & kCaseInsensitive) ref = ref.ToUpperCase();
        if (cache && ref.string != nullptr) keys_.Data()[i] = ScriptValue::Pointer(ref.string, ScriptValue::kTagString);
        return ref.string;
    }

    static int CompareUnits(ScriptString* a, ScriptString* b) {
        int32_t la = a != nullptr ? a->length : 0;
        int32_t lb = b != nullptr ? b->length : 0;
        const uint16_t* pa = la > 0 ? a->GetWideText() : nullptr;
        const uint16_t* pb = lb > 0 ? b->GetWideText() : nullptr;
        if (pa == nullptr) la = 0;
        if (pb == nullptr) lb = 0;
        int32_t n = la < lb ? la : lb;
        for (int32_t i = 0; i < n; ++i) {
            if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
        }
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }

    CorePlayer* player_;
    void* target_;
    // The compare function's calls, which learn what they can for the rest of the sort.
    FunctionCallback callback_{nullptr, nullptr, nullptr};
    ValueArray values_;
    ValueArray keys_;        // string keys of the values, undefined until made
    ValueArray fieldNames_;  // keeps the sortOn names reachable
    SortField* fields_ = nullptr;
    int32_t fieldCount_ = 0;
    uint32_t* order_ = nullptr;
    uint32_t* scratch_ = nullptr;
    struct NumberKey {
        double value;
        bool isNumber;
    };
    NumberKey* numbers_ = nullptr;  // numeric sorts: each value's number, when it is one
    int32_t n_ = 0;
};

// The steps shared by sort and sortOn once the sorter is set up.
void RunSort(NativeCall* call, ScriptObject* self, ArraySorter& sorter, bool descending, int32_t options) {
    CorePlayer* player = call->player;
    if (sorter.Snapshot(self)) {
        sorter.Sort();
        if (descending) sorter.ReverseOrder();
    }
    if ((options & kUniqueSort) && sorter.HasEqualNeighbours()) {
        call->result.ReplaceWithNumber(0, player);
        return;
    }
    int32_t n = sorter.Count();
    if (options & kReturnIndexedArray) {
        ScriptObject* indices = player->CreateArray(static_cast<uint32_t>(n));
        if (indices == nullptr) return;
        call->result.ReplaceWithObject(indices);
        for (int32_t i = 0; i < n; ++i) {
            ScriptValue v;
            v.SetInt(static_cast<int32_t>(sorter.Order()[i]), player);
            indices->PushElement(v, 0);
        }
        return;
    }
    // An element with plain attributes takes its new value in place; that is what deleting it and
    // storing it afresh would leave, without growing the table by a property per moved element.
    bool accessors = (self->flags & kObjectHasAccessors) != 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t from = sorter.Order()[i];
        if (from == static_cast<uint32_t>(i)) continue;
        ScriptValue name;
        player->IntToName(&name, i);
        ScriptProperty* e = accessors ? nullptr : self->FindPropertyByRule(name);
        if (e != nullptr && e->GetFlags() == 0 && e->value.Tag() != ScriptValue::kTagCell) {
            self->SetSlotValue(e, sorter.Value(from));
        } else {
            self->SetElement(i, sorter.Value(from));
        }
    }
    // Values stored in place went past the member hooks: an array below a shared object's data says so.
    if (SharedObjectData::IsTracked(self)) SharedObjectData::OnObjectChanged(self);
    call->result.ReplaceWithObject(self);
}

void Sort(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    ArraySorter sorter(player, call->target);
    int32_t options = 0;
    if (call->argc > 0) {
        ScriptValue first = call->args[0];
        if (first.IsObject()) {
            sorter.compareFunction = first.GetObjectPointer();
        } else if (first.IsNumber()) {
            options = ScriptValue::ToInteger(first);
        } else {
            return;
        }
    }
    if (call->argc > 1 && call->args[1].IsNumber()) options = ScriptValue::ToInteger(call->args[1]);
    sorter.flags = options & ~kDescending;
    RunSort(call, self, sorter, (options & kDescending) != 0, options);
}

void SortOn(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    if (call->argc == 0) return;
    ArraySorter sorter(player, call->target);
    sorter.sortOn = true;
    int32_t options = 0;
    bool descending = false;
    ScriptValue first = call->args[0];
    if (IsNativeArray(first)) {
        ScriptObject* names = first.GetObjectPointer();
        int32_t count = names->GetLength();
        for (int32_t i = 0; i < count; ++i) {
            ScriptValue v, name;
            names->GetElement(i, &v);
            player->ValueToName(&name, v);
            v.Clear();
            if (!sorter.AddField(name, 0)) return;
        }
        if (call->argc > 1) {
            ScriptValue second = call->args[1];
            if (second.IsObject()) {
                ScriptObject* list = second.GetObjectPointer();
                if (list->nativeKind == kNativeKindArray && list->GetLength() == count) {
                    for (int32_t i = 0; i < count; ++i) {
                        int32_t o = ScriptValue::ToInteger(ElementAt(list, i));
                        sorter.SetFieldOptions(i, o);
                        if (i == 0) options = o;
                    }
                    sorter.flags = options & ~kDescending;
                }
            } else {
                options = ScriptValue::ToInteger(second);
                descending = (options & kDescending) != 0;
                sorter.flags = options & ~kDescending;
                sorter.SetAllFieldOptions(sorter.flags);
            }
        }
    } else if (!first.IsObject() && first.GetType() != ScriptValue::kTagClip) {
        ScriptValue name;
        player->ValueToName(&name, first);
        if (call->argc > 1 && call->args[1].IsNumber()) {
            options = ScriptValue::ToInteger(call->args[1]);
            descending = (options & kDescending) != 0;
            sorter.flags = options & ~kDescending;
        }
        if (!sorter.AddField(name, sorter.flags)) return;
    }
    // Another object as the first argument gives no fields: every pair compares equal.
    RunSort(call, self, sorter, descending, options);
}

}  // namespace

void ClampSliceRange(int32_t length, int32_t* start, int32_t* end) {
    int64_t s = *start, e = *end;
    if (s < 0) {
        s += length;
        if (s <= 0) s = 0;
    } else if (s >= length) {
        s = length;
    }
    if (e < 0) {
        e += length;
        if (e <= 0) e = 0;
    } else if (e > length) {
        e = length;
    }
    if (e < s) e = s;
    *start = static_cast<int32_t>(s);
    *end = static_cast<int32_t>(e);
}

void NativeArray(NativeCall* call) {
    if (call->methodIndex == kConstructor) {
        Construct(call);
        return;
    }
    CorePlayer* player = call->player;
    // A primitive this is not wrapped: the methods do nothing on it.
    uint32_t type = call->thisValue.GetType();
    if (type != ScriptValue::kTagObject && type != ScriptValue::kTagClip) return;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    switch (call->methodIndex) {
        case kPush:
            call->result.ReplaceWithNumber(self->PushElements(call->args, call->argc, call->thisStoresPlain), player);
            return;
        case kPop:
            self->PopElement(&call->result);
            return;
        case kConcat:
            Concat(call, self);
            return;
        case kShift:
            Shift(call, self);
            return;
        case kUnshift:
            Unshift(call, self);
            return;
        case kSlice:
            Slice(call, self);
            return;
        case kJoin:
            Join(call, self, call->argc > 0);
            return;
        case kSplice:
            Splice(call, self);
            return;
        case kToString:
            Join(call, self, false);
            return;
        case kSort:
            Sort(call, self);
            return;
        case kReverse:
            Reverse(call, self);
            return;
        case kSortOn:
            SortOn(call, self);
            return;
        default:
            return;
    }
}

}  // namespace tvx
