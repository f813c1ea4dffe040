// A headless window player under a clock the test drives, with the host calls it makes recorded.
#pragma once
#include <atomic>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "host/PlatformContext.h"
#include "host/WindowPlayer.h"
#include "sys/SystemClock.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "core/MemoryHeap.h"
#include "script/ScriptObject.h"

namespace tvx::testing {

// Milliseconds that move only when the test says so; servers' and workers' threads may read them.
class ManualClock : public ClockSource {
public:
    ManualClock() { SetClockSource(this); }
    ~ManualClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{5000};
};

class RecordingPlayer : public WindowPlayer {
public:
    explicit RecordingPlayer(PlatformContext* host = nullptr) : WindowPlayer(host) {}

    bool HandleHostCommand(const char* url, const char* argument, SecurityContext* context = nullptr) override {
        log.push_back(std::string("host ") + url + (argument ? std::string(" ") + argument : ""));
        // The harness keeps the process: a quit is recorded, not carried out.
        if (interceptHostCommands) return true;
        return WindowPlayer::HandleHostCommand(url, argument, context);
    }
    int32_t ShowSecurityDialog(const char*, const char*, int32_t) override {
        log.push_back("security dialog");
        return 0;
    }
    void UpdateDisplay() override {
        log.push_back("display");
        if (onDisplay) onDisplay();
    }
    bool AskAbortScript() override {
        ++abortQuestions;
        return abortAnswer;
    }

    std::vector<std::string> log;
    bool interceptHostCommands = true;
    std::function<void()> onDisplay;
    int abortQuestions = 0;
    bool abortAnswer = false;
};

// A movie of empty frames at a frame rate (8.8 fixed point).
inline std::vector<uint8_t> EmptyFrames(int frames, uint16_t rate88 = 0x0C00, uint8_t version = 8) {
    builder::MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(rate88).SetFrameCount(static_cast<uint16_t>(frames));
    movie.AddTag(200, std::vector<uint8_t>(40, 0));  // enough bytes for the loading check
    for (int i = 0; i < frames; ++i) movie.ShowFrame();
    return movie.Build();
}

inline void Load(CorePlayer& player, const std::vector<uint8_t>& bytes) {
    player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    player.rootLevel->Finish();
}

// One timer tick after ms milliseconds: the timer fires and the posted tick is handled.
inline void Tick(ManualClock& clock, WindowPlayer& player, uint64_t ms) {
    clock.ms += ms;
    player.OnFrameTimer();
    player.ProcessMessages();
}

// A script value as the player converts it to text, "<none>" when it gives none.
inline std::string Text(CorePlayer& player, ScriptValue value) {
    char* text = player.ValueToString(value);
    std::string out = text ? text : "<none>";
    FreeMemory(text);
    return out;
}

// A member of an object as text, "<missing>" when it has none.
inline std::string Member(CorePlayer& player, ScriptObject* object, const char* name) {
    ScriptProperty* p = object ? object->GetMemberByName(name) : nullptr;
    return p ? Text(player, p->value) : "<missing>";
}

}  // namespace tvx::testing
