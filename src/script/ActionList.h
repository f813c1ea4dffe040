// Stand-in for the script engine's queue of action blocks: what the timeline and display list need to
// queue frame, init and clip-event actions and to neutralise those of a removed clip. The interpreter's
// own list replaces it.
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer;
class Timeline;

struct ActionBlock {
    const uint8_t* code;  // null once neutralised
    int32_t codeOffset;   // the block's identity for the script engine
    Timeline* timeline;
    int32_t eventIndex;  // clip-event index, -1 for none
};

class ActionList {
public:
    ActionList() = default;
    ~ActionList();
    ActionList(const ActionList&) = delete;
    ActionList& operator=(const ActionList&) = delete;

    // Appends one block unless the list is busy. Blocks with an event index are not queued for
    // timelines of movies older than version 6.
    void QueueActions(CorePlayer* player, const uint8_t* code, int32_t codeOffset, Timeline* timeline,
                      int32_t eventIndex);
    // Neutralises in place every block of the timeline; with keepLoadUnload, blocks that are the
    // timeline's load or unload actions stay.
    void CancelClip(Timeline* timeline, bool keepLoadUnload);
    // Forgets every entry.
    void Clear() { count_ = 0; }

    int32_t Count() const { return count_; }
    const ActionBlock& At(int32_t i) const { return blocks_[i]; }
    bool busy = false;

private:
    ActionBlock* blocks_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace tvx
