#include "script/FunctionBody.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "script/ActionCodes.h"

namespace tvx {

namespace {

inline uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Records that take the locals object or the scope chain itself.
bool MeetsLocalsObject(uint8_t code) {
    switch (code) {
        case kActionDefineLocal:
        case kActionDeclareLocal:
        case kActionDefineFunction:
        case kActionDefineFunction2:
        case kActionWith:
        case kActionTry:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool BodyMeetsLocalsOnlyByName(const uint8_t* body, int32_t length) {
    if (body == nullptr || length <= 0) return true;
    // One bit per byte: where the walk found a record. A body is at most 65535 bytes.
    size_t words = (static_cast<size_t>(length) + 64) / 64;
    uint64_t* starts = static_cast<uint64_t*>(AllocateMemory(words * sizeof(uint64_t)));
    if (starts == nullptr) return false;
    std::memset(starts, 0, words * sizeof(uint64_t));
    auto mark = [&](int32_t at) { starts[at >> 6] |= uint64_t(1) << (at & 63); };
    auto marked = [&](int32_t at) { return (starts[at >> 6] >> (at & 63)) & 1; };

    bool plain = true;
    const uint8_t* end = body + length;
    const uint8_t* p = body;
    // Branches are checked once every record is known: most of them go forward.
    while (plain && p < end) {
        mark(static_cast<int32_t>(p - body));
        uint8_t code = *p;
        if (MeetsLocalsObject(code)) plain = false;
        if (code < kActionFirstWithPayload) {
            ++p;
            continue;
        }
        // A record that reaches past the body ends it where it starts.
        if (end - p < 3) break;
        int32_t size = ReadU16(p + 1);
        if (size > end - (p + 3)) break;
        p += 3 + size;
    }
    // The end of the body is where a branch may leave it.
    if (p >= end) mark(length);
    for (const uint8_t* q = body; plain && q < end;) {
        uint8_t code = *q;
        if (code < kActionFirstWithPayload) {
            ++q;
            continue;
        }
        if (end - q < 3) break;
        int32_t size = ReadU16(q + 1);
        if (size > end - (q + 3)) break;
        const uint8_t* next = q + 3 + size;
        if ((code == kActionJump || code == kActionIf) && size >= 2) {
            const uint8_t* target = next + static_cast<int16_t>(ReadU16(q + 3));
            // A target outside the body ends the block; inside it must be a record the walk met.
            if (target >= body && target <= end && !(target == end || marked(static_cast<int32_t>(target - body))))
                plain = false;
        }
        q = next;
    }
    FreeMemory(starts);
    return plain;
}

}  // namespace tvx
