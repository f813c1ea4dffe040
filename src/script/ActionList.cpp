#include "script/ActionList.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "player/ClipEventList.h"
#include "player/Timeline.h"

namespace tvx {

ActionList::~ActionList() {
    FreeMemory(blocks_);
}

void ActionList::QueueActions(CorePlayer* /*player*/, const uint8_t* code, int32_t codeOffset, Timeline* timeline,
                              int32_t eventIndex) {
    if (busy) return;
    if (eventIndex >= 0 && timeline && timeline->GetRootVersion() < 6) return;
    if (count_ == capacity_) {
        int32_t capacity = capacity_ ? capacity_ * 2 : 16;
        auto* grown = static_cast<ActionBlock*>(AllocateMemory(sizeof(ActionBlock) * static_cast<size_t>(capacity)));
        if (!grown) return;
        if (count_) std::memcpy(grown, blocks_, sizeof(ActionBlock) * static_cast<size_t>(count_));
        FreeMemory(blocks_);
        blocks_ = grown;
        capacity_ = capacity;
    }
    blocks_[count_++] = ActionBlock{code, codeOffset, timeline, eventIndex};
}

void ActionList::CancelClip(Timeline* timeline, bool keepLoadUnload) {
    for (int32_t i = 0; i < count_; ++i) {
        ActionBlock& b = blocks_[i];
        if (b.timeline != timeline) continue;
        if (keepLoadUnload && timeline->clipEvents.IsLoadOrUnloadAction(b.code, b.eventIndex)) continue;
        b.code = nullptr;
        b.timeline = nullptr;
        b.eventIndex = -1;
    }
}

}  // namespace tvx
