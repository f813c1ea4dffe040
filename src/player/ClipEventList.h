// The clip-event handlers of a sprite timeline, read in place from its place record: which events a clip
// answers and the action blocks each event queues.
#pragma once
#include <cstdint>

namespace tvx {

class ActionList;
class CorePlayer;
class SecurityContext;
class Timeline;
struct TagReader;

enum ClipEvent : uint32_t {
    kEventLoad = 0x1,
    kEventEnterFrame = 0x2,
    kEventUnload = 0x4,
    kEventMouseMove = 0x8,
    kEventMouseDown = 0x10,
    kEventMouseUp = 0x20,
    kEventKeyDown = 0x40,
    kEventKeyUp = 0x80,
    kEventData = 0x100,
    kEventInitialize = 0x200,
    kEventPress = 0x400,
    kEventRelease = 0x800,
    kEventReleaseOutside = 0x1000,
    kEventRollOver = 0x2000,
    kEventRollOut = 0x4000,
    kEventDragOver = 0x8000,
    kEventDragOut = 0x10000,
    kEventKeyPress = 0x20000,
    kEventConstruct = 0x40000,
};

// Events that fire at most once between two enter-frame events, and those that may repeat.
constexpr uint32_t kOneShotClipEvents = 0x40307;
constexpr uint32_t kRepeatingClipEvents = 0x3FCF8;

// Index of a single event bit, -1 for anything else.
int32_t ClipEventIndex(uint32_t event);
// Clip events 0 to 16 have an on-handler name (key press has none).
inline bool IsClipEventHandlerIndex(int32_t index) { return index >= 0 && index <= 16; }
// The frame label a button-like clip jumps to on a mouse event (indices 10 to 16), or null.
const char* ButtonStateLabel(int32_t index, bool menuForm);
// Raises an event on every timeline of the player; with runNow, runs what was queued at once and ticks.
// True when something was queued.
bool BroadcastClipEvent(CorePlayer* player, uint32_t event, bool runNow);

class ClipEventList {
public:
    ClipEventList() = default;
    ~ClipEventList();
    ClipEventList(const ClipEventList&) = delete;
    ClipEventList& operator=(const ClipEventList&) = delete;

    void Init(Timeline* timeline) { timeline_ = timeline; }
    // Attaches a place record's clip actions (data in the movie's buffer, its length, its file position
    // and the version of the movie whose tag holds them); the security context runs them (null: that of
    // the timeline's movie).
    void AddClipActions(const uint8_t* data, int32_t length, int32_t filePosition, int32_t version,
                        SecurityContext* context = nullptr);
    // Queues the actions of every record that handles the event; from version 6 a button-like clip also
    // jumps to its state label and the event's handler method is queued. True when something was queued.
    bool DispatchClipEvent(uint32_t event, uint8_t keyCode, bool secondList, ActionList* list,
                           bool menuForm = false);
    // One event flag word (16 bits before version 6, else 32), advancing the reader.
    uint32_t ReadEventFlags(TagReader& reader) const;
    SecurityContext* GetSecurityContext() const { return context_; }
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
    SecurityContext* context_ = nullptr;
    Block* head_ = nullptr;
    int32_t version_ = 0;
};

}  // namespace tvx
