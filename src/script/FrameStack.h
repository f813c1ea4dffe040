// The player's frame stack: call frames kept side by side in one block, taken and given back in call
// order, so that a call takes no collector object and no heap block.
//
// Contract:
// - Take hands out the record just above the highest one in use, or null when every record is in use
//   (the caller then makes its frame in the collector, as deep recursion always did).
// - Give takes back a record its frame has emptied. A record given back below one still in use stays
//   reserved until the records above it come back too, so records leave and return in any order.
// - The block is native memory with a 32-bit address (the program's allocator), never collected. The
//   collector scans it as a root range: whatever a frame in use holds (callee, pool, chain, locals,
//   arguments, registers) stays alive while it runs. The range covers every record ever handed out;
//   records not in use hold nothing the scan could keep.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptFrame.h"

namespace tvx {

class CorePlayer;
class FrameStack : public CollectorRoot {
public:
    static constexpr uint32_t kRecords = 256;

    // Null when memory ran out.
    static FrameStack* Create(CorePlayer* player, GarbageCollector* collector);
    ~FrameStack() override;

    // Inline: every call takes a record and gives it back.
    ScriptFrame* Take() {
        if (next_ == end_) [[unlikely]] return nullptr;
        ScriptFrame* frame = next_++;
        frame->stackInUse = 1;
        if (next_ > covered_) [[unlikely]] Cover();
        return frame;
    }
    void Give(ScriptFrame* frame) {
        frame->stackInUse = 0;
        if (frame + 1 == next_ && outOfOrder_ == 0) [[likely]] {
            next_ = frame;
            return;
        }
        GiveOutOfOrder(frame);
    }
    uint32_t InUse() const { return static_cast<uint32_t>(next_ - records_); }

private:
    FrameStack(GarbageCollector* collector, ScriptFrame* records);
    // Give for a record above which others are still in use, or below which others came back first.
    void GiveOutOfOrder(ScriptFrame* frame);
    // Widens the root range over the records up to a little above the top.
    void Cover();

    ScriptFrame* records_;
    ScriptFrame* end_;
    ScriptFrame* next_;     // the record Take hands out next
    ScriptFrame* covered_;  // the end of the records the root range covers
    uint32_t outOfOrder_ = 0;  // records given back while records above them were in use
};

}  // namespace tvx
