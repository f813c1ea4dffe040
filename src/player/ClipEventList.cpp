#include "player/ClipEventList.h"

#include "core/MemoryHeap.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "script/ActionList.h"

namespace tvx {

int32_t ClipEventIndex(uint32_t event) {
    if (event == 0 || (event & (event - 1)) != 0) return -1;
    int32_t index = 0;
    while (!(event & 1)) event >>= 1, ++index;
    return index;
}

ClipEventList::~ClipEventList() {
    while (head_) {
        Block* b = head_;
        head_ = b->next;
        FreeMemory(b);
    }
}

uint32_t ClipEventList::ReadFlags(const uint8_t* p) const {
    uint32_t v = p[0] | (p[1] << 8);
    if (FlagBytes() == 4) v |= (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return v;
}

void ClipEventList::AddClipActions(const uint8_t* data, int32_t length, int32_t filePosition, int32_t version) {
    if (!timeline_ || !data) return;
    version_ = version;
    // A u16 reserved word, the all-events word, then the records.
    int32_t head = 2 + FlagBytes();
    if (length < head) return;
    auto* block = static_cast<Block*>(AllocateMemory(sizeof(Block)));
    if (!block) return;
    block->allEvents = ReadFlags(data + 2);
    block->attachedData = data;
    block->attachedLength = length;
    block->attachedPosition = filePosition;
    block->records = data + head;
    block->length = length - head;
    block->filePosition = filePosition + head;
    block->next = head_;
    head_ = block;
}

template <class F>
void ClipEventList::WalkRecords(const Block* block, F&& visit) const {
    int32_t at = 0;
    const int32_t flagBytes = FlagBytes();
    while (at + flagBytes <= block->length) {
        const uint8_t* p = block->records + at;
        uint32_t events = ReadFlags(p);
        if (events == 0) return;
        if (at + flagBytes + 4 > block->length) return;
        const uint8_t* q = p + flagBytes;
        int32_t actionLength = static_cast<int32_t>(q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24));
        int32_t actionsAt = at + flagBytes + 4;
        if (actionLength < 0 || actionLength > block->length - actionsAt) return;
        uint8_t key = 0;
        int32_t codeAt = actionsAt;
        if ((events & kEventKeyPress) && actionLength > 0) key = block->records[codeAt++];
        visit(events, key, block->records + codeAt, block->filePosition + codeAt);
        at = actionsAt + actionLength;
    }
}

bool ClipEventList::DispatchClipEvent(uint32_t event, uint8_t keyCode, bool secondList, ActionList* list) {
    if (!timeline_) return false;
    if (event == kEventEnterFrame) timeline_->firedEvents = 0;
    constexpr uint32_t kOneShot = 0x40307;
    constexpr uint32_t kRepeating = 0x3FCF8;
    if (event & kOneShot) {
        if (timeline_->firedEvents & event) return false;
    } else if (!(event & kRepeating)) {
        return false;
    }
    timeline_->firedEvents |= event;
    DisplayRoot* root = timeline_->displayRoot;
    ActionList* target = list;
    if (!target && root) {
        target = event == kEventInitialize ? &root->initActions
                 : secondList             ? &root->secondActions
                                          : &root->mainActions;
    }
    bool queued = false;
    for (const Block* b = head_; b; b = b->next) {
        if (!(b->allEvents & event)) continue;
        WalkRecords(b, [&](uint32_t events, uint8_t key, const uint8_t* code, int32_t position) {
            if (!(events & event)) return;
            if (event == kEventKeyPress && key != keyCode) return;
            if (target) target->QueueActions(timeline_->player, code, position, timeline_, -1);
            queued = true;
        });
    }
    return queued;
}

bool ClipEventList::IsLoadOrUnloadAction(const uint8_t* code, int32_t eventIndex) const {
    if (eventIndex != -1) return eventIndex == 0 || eventIndex == 2;
    bool found = false;
    for (const Block* b = head_; b && !found; b = b->next) {
        WalkRecords(b, [&](uint32_t events, uint8_t, const uint8_t* actions, int32_t) {
            if (actions == code && (events & (kEventLoad | kEventUnload))) found = true;
        });
    }
    return found;
}

bool ClipEventList::GetClipActions(const uint8_t** data, int32_t* length, int32_t* position,
                                   int32_t* version) const {
    if (!head_) return false;
    *data = head_->attachedData;
    *length = head_->attachedLength;
    *position = head_->attachedPosition;
    *version = version_;
    return true;
}

uint32_t ClipEventList::GetAllFlags() const {
    uint32_t all = 0;
    for (const Block* b = head_; b; b = b->next) all |= b->allEvents;
    return all;
}

}  // namespace tvx
