// The clip-event handlers of a sprite timeline, read in place from its place record: which events a clip
// answers and the action blocks each event queues.
#pragma once
#include <cstdint>

namespace tvx {

class ActionList;
class Timeline;

enum ClipEvent : uint32_t {
    kEventLoad = 0x1,
    kEventEnterFrame = 0x2,
    kEventUnload = 0x4,
    kEventData = 0x100,
    kEventInitialize = 0x200,
    kEventKeyPress = 0x20000,
    kEventConstruct = 0x40000,
};

// Index of a single event bit, -1 for anything else.
int32_t ClipEventIndex(uint32_t event);

class ClipEventList {
public:
    ClipEventList() = default;
    ~ClipEventList();
    ClipEventList(const ClipEventList&) = delete;
    ClipEventList& operator=(const ClipEventList&) = delete;

    void Init(Timeline* timeline) { timeline_ = timeline; }
    // Attaches a place record's clip actions (data in the movie's buffer, its length, its file position
    // and the version of the movie whose tag holds them).
    void AddClipActions(const uint8_t* data, int32_t length, int32_t filePosition, int32_t version);
    // Queues the actions of every record that handles the event; true when something was queued.
    bool DispatchClipEvent(uint32_t event, uint8_t keyCode, bool secondList, ActionList* list);
    // True when the code is the action start of a record handling load or unload, or the index is 0 or 2.
    bool IsLoadOrUnloadAction(const uint8_t* code, int32_t eventIndex) const;
    uint32_t GetAllFlags() const;
    // The clip actions as they were attached last (place-record data, length, file position, version);
    // false when there are none.
    bool GetClipActions(const uint8_t** data, int32_t* length, int32_t* position, int32_t* version) const;
    bool IsEmpty() const { return head_ == nullptr; }

private:
    struct Block {
        const uint8_t* records;
        int32_t length;        // bytes of records
        int32_t filePosition;  // of the first record
        uint32_t allEvents;
        const uint8_t* attachedData;  // as given to AddClipActions
        int32_t attachedLength;
        int32_t attachedPosition;
        Block* next;
    };
    // Walks the records of a block: calls visit(flags, key code, actions, action length, file position)
    // and stops at the end record or at a malformed one.
    template <class F>
    void WalkRecords(const Block* block, F&& visit) const;
    uint32_t ReadFlags(const uint8_t* p) const;
    int32_t FlagBytes() const { return version_ >= 6 ? 4 : 2; }

    Timeline* timeline_ = nullptr;
    Block* head_ = nullptr;
    int32_t version_ = 0;
};

}  // namespace tvx
