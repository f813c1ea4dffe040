#include "player/ClipEventList.h"

#include <bit>

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/Timeline.h"
#include "net/SecurityContext.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"

namespace tvx {

int32_t ClipEventIndex(uint32_t event) {
    if (event == 0 || (event & (event - 1)) != 0) return -1;
    return std::countr_zero(event);
}

const char* ButtonStateLabel(int32_t index, bool menuForm) {
    switch (index) {
        case 10:  // press
        case 15:  // drag over
            return "_down";
        case 11:  // release
        case 13:  // roll over
            return "_over";
        case 12:  // release outside
        case 14:  // roll out
            return "_up";
        case 16:  // drag out
            return menuForm ? "_up" : "_over";
        default:
            return nullptr;
    }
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

uint32_t ClipEventList::ReadEventFlags(TagReader& reader) const {
    return FlagBytes() == 4 ? reader.ReadU32() : reader.ReadU16();
}

void ClipEventList::AddClipActions(const uint8_t* data, int32_t length, int32_t filePosition, int32_t version,
                                   SecurityContext* context) {
    if (!timeline_ || !data || length < 0) return;
    version_ = version;
    ClipObject* object = timeline_->GetRootObject();
    context_ = context ? context : object ? object->GetSecurityContext() : nullptr;
    // Skip tag headers up to and including the first of code 0 (a conforming block starts with the
    // reserved word 0, which reads as one), then the all-events word.
    TagReader reader;
    reader.Init(data, 0, timeline_->GetVersion(), length, length);
    for (;;) {
        int code = reader.ReadTagHeader(0x1FFFFFFF);
        if (code < 0) {
            // A header the data cannot hold: the movie is damaged. The skip ends here.
            // Only the movie these events came from fails: a loaded one goes, the root one ends the player.
            if (timeline_->player) timeline_->player->ReportCorruptTag(timeline_);
            reader.position = 0;
            break;
        }
        if (code == 0) break;
        reader.position = reader.tagEnd;
    }
    // The words after the skipped headers belong to no tag: only the block's length bounds them.
    reader.tagEnd = length;
    reader.ResetBits();
    uint32_t allEvents = ReadEventFlags(reader);
    int32_t head = reader.position;
    if (head > length) head = length;
    auto* block = static_cast<Block*>(AllocateMemory(sizeof(Block)));
    if (!block) return;
    block->allEvents = allEvents;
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

bool ClipEventList::DispatchClipEvent(uint32_t event, uint8_t keyCode, bool secondList, ActionList* list,
                                      bool menuForm) {
    if (!timeline_) return false;
    if (event == kEventEnterFrame) timeline_->firedEvents = 0;
    if (event & kOneShotClipEvents) {
        if (timeline_->firedEvents & event) return false;
    } else if (!(event & kRepeatingClipEvents)) {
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
            // The actions may run to the end of the event records, never beyond them.
            int32_t size = b->length - static_cast<int32_t>(code - b->records);
            if (target) {
                target->QueueActions(timeline_->player, code, size, static_cast<uintptr_t>(position), timeline_, -1);
            }
            queued = true;
        });
    }

    int32_t index = ClipEventIndex(event);
    if (index < 0) return queued;
    const char* label = ButtonStateLabel(index, menuForm);
    ClipObject* object = timeline_->GetRootObject();
    // Events past the handler range have no method to answer them: their mask is never looked at.
    bool answers =
        IsClipEventHandlerIndex(index) && object && (object->GetHandlerMask() & (1u << index)) != 0;
    // Most clips have neither a state frame nor a method for the event (every mouse move reaches them all).
    if ((!label && !answers && event != kEventLoad) || timeline_->GetRootVersion() < 6) return queued;
    // A clip with button events shows its state frames.
    if (label) {
        int32_t frame = timeline_->FindFrameLabel(label, 0);
        if (frame >= 0) static_cast<MovieStream*>(timeline_)->GotoAndStop(frame);
        // The handler method, after the actions: onLoad is always queued (a class may define it later);
        // the others when the clip's script object answers them, as it is after the frame's change.
        object = timeline_->GetRootObject();
        answers = object && (object->GetHandlerMask() & (1u << index)) != 0;
    }
    // Key methods reach only the focused clip.
    if (!answers && event != kEventLoad) return queued;
    if ((event == kEventKeyDown || event == kEventKeyUp) &&
        (!timeline_->player || !timeline_->owner || timeline_->player->focusObject != timeline_->owner)) {
        return queued;
    }
    ActionList* calls = list                        ? list
                        : !root                     ? nullptr
                        : event == kEventInitialize ? &root->initActions
                                                    : &root->mainActions;
    if (calls) calls->QueueActions(timeline_->player, nullptr, 0, 0, timeline_, index);
    return true;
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

bool BroadcastClipEvent(CorePlayer* player, uint32_t event, bool runNow) {
    DisplayRoot* display = player ? player->display : nullptr;
    if (!display) return false;
    constexpr uint32_t kInputEvents = kEventMouseMove | kEventMouseDown | kEventMouseUp | kEventKeyDown | kEventKeyUp;
    bool queued = false;
    for (int32_t i = 0; i < display->TimelineCount(); ++i) {
        Timeline* t = display->TimelineAt(i);
        // While the settings panel is open, mouse and key input reaches only privileged movies.
        if (player->settingsPanelOpen && (event & kInputEvents)) {
            ClipObject* object = t->GetRootObject();
            SecurityContext* context = object ? object->GetSecurityContext() : nullptr;
            if (!context || !context->IsPrivileged()) continue;
        }
        if (t->clipEvents.DispatchClipEvent(event, 0, false, nullptr)) queued = true;
    }
    if (runNow && queued) {
        player->RunActions(0);
        player->RunFrame(true);
        if (player->displayUpdateRequested) {
            player->UpdateDisplay();
            player->displayUpdateRequested = false;
        }
    }
    return queued;
}

}  // namespace tvx
