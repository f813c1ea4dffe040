// Small services of the player: versions, the script time limit, deferred frees, the collector
// statistics file and the list of finished sounds.
#include <cstdio>
#include <mutex>

#include "core/GarbageCollector.h"
#include "host/PlatformContext.h"
#include "sys/SystemClock.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/SoundObject.h"
#include "sound/SoundMixer.h"

namespace tvx {

int32_t PlayerMilliseconds() { return static_cast<int32_t>(MillisecondClock() & 0x7fffffff); }

// ---- versions ----

uint8_t CorePlayer::CurrentVersion() const {
    if (runningVersion != 0) return runningVersion;
    if (!rootLevel) return 8;
    if (rootLevel->Version() != 0) return static_cast<uint8_t>(rootLevel->Version());
    return static_cast<uint8_t>(rootLevel->GetVersion());
}

bool CorePlayer::IsVersion8OrLater() const {
    if (runningVersion != 0) return runningVersion >= 8;
    if (rootLevel && rootLevel->Version() != 0) return rootLevel->HasVersion8InChain();
    return CurrentVersion() >= 8;
}

// ---- script time limit ----

void CorePlayer::CheckScriptTimeout() {
    if (timeoutCheckSuspended || scriptAbort) return;
    int32_t now = PlayerMilliseconds();
    int32_t limit = host_->admin.scriptStuckTimeout != 0 ? host_->admin.scriptStuckTimeout : scriptTimeoutMs;
    if (MillisecondsBetween(now, scriptStartTime) <= limit) return;
    modalQuestionOpen = true;
    bool abort = AskAbortScript();
    modalQuestionOpen = false;
    if (abort) {
        scriptAbort = true;
    } else {
        // The next question comes after another full limit.
        scriptStartTime = now;
    }
}

// ---- deferred frees ----

void CorePlayer::FreeLater(void* block) {
    // No allocation here: a block that could not be listed would have to be freed while still in use.
    if (!block) return;
    *static_cast<void**>(block) = deferredFrees_;
    deferredFrees_ = block;
}

void CorePlayer::FlushDeferredFrees() {
    while (deferredFrees_) {
        void* next = *static_cast<void**>(deferredFrees_);
        FreeMemory(deferredFrees_);
        deferredFrees_ = next;
    }
}

// ---- ExternalInterface ----

CorePlayer::ExternalCallbacks* CorePlayer::GetExternalCallbacks() {
    if (externalCallbacks_ || !collector_) return externalCallbacks_;
    auto* record = static_cast<ExternalCallbacks*>(
        collector_->Alloc(sizeof(ExternalCallbacks), kCollectZero | kCollectPointers));
    if (!record) return nullptr;
    record->player = this;
    externalCallbacks_ = record;
    return record;
}

// ---- collector statistics ----

int CorePlayer::FormatGcStats(GarbageCollector* collector, char* out, int capacity) {
    const GarbageCollector::Statistics& s = collector->Stats();
    uint64_t frequency = PerformanceFrequency();
    if (frequency == 0) frequency = 1;
    int32_t pauseMs = static_cast<int32_t>(s.longestPauseTicks * 1000 / frequency);
    // Without a collection there is no marking time and nothing marked: those figures are 0.
    uint64_t markingMicros = s.markingTicks * 1000000 / frequency;
    int32_t markRate = markingMicros ? static_cast<int32_t>(s.bytesScanned / markingMicros) : 0;
    int32_t averageSize = s.rangesScanned ? static_cast<int32_t>(s.bytesScanned / s.rangesScanned) : 0;
    return std::snprintf(out, static_cast<size_t>(capacity),
                         "GC Pause (%s): %d millis\n"
                         "Mark rate: %d mb/s\n"
                         "Average item size: %d bytes\n"
                         "Items marked: %d\n"
                         "Marking increments: %d\n"
                         "Sweeps: %d\n",
                         s.longestPauseKind == 1 ? "sweep" : "mark", pauseMs, markRate, averageSize,
                         static_cast<int32_t>(s.rangesScanned), static_cast<int32_t>(s.markingSteps),
                         static_cast<int32_t>(s.sweeps));
}

void CorePlayer::WriteGcStats(GarbageCollector* collector) {
    if (!collector) return;
    char text[512];
    int length = FormatGcStats(collector, text, sizeof text);
    if (length <= 0) return;
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    std::FILE* file = std::fopen("gcstats.txt", "wb");
    if (!file) return;
    std::fwrite(text, 1, static_cast<size_t>(length), file);
    std::fclose(file);
}

// ---- finished sounds ----

// The mixer may finish sounds on its own thread, where no collector memory may be touched: the list is
// native memory, changed only under the sound lock. The collector scans it as a root so that the
// references stay alive until the user-interface thread delivers them.
struct CorePlayer::SoundCompletionList {
    explicit SoundCompletionList(GarbageCollector* collector) : root(collector, nullptr, 0) {}
    CollectorRoot root;
    ClipRef** entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

void CorePlayer::InitSoundCompletions() {
    if (collector_) soundCompletions_ = new SoundCompletionList(collector_);
}

void CorePlayer::DestroySoundCompletions() {
    // Sounds keep a pointer to their player for their notices: none may outlive it.
    if (host_->soundMixer) host_->soundMixer->StopPlayer(this);
    if (!soundCompletions_) return;
    {
        std::lock_guard<std::recursive_mutex> hold(host_->soundLock);
        soundCompletions_->root.SetRange(nullptr, 0);
        FreeMemory(soundCompletions_->entries);
        soundCompletions_->entries = nullptr;
        soundCompletions_->count = soundCompletions_->capacity = 0;
    }
    delete soundCompletions_;
    soundCompletions_ = nullptr;
}

void CorePlayer::QueueSoundComplete(ClipRef* reference) {
    SoundCompletionList* list = soundCompletions_;
    if (!list || !reference) return;
    if (list->count >= list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 4;
        auto** grown = static_cast<ClipRef**>(AllocateMemory(sizeof(ClipRef*) * static_cast<size_t>(capacity)));
        // Without memory the completion is lost; no onSoundComplete is called for it.
        if (!grown) return;
        for (int32_t i = 0; i < list->count; ++i) grown[i] = list->entries[i];
        ClipRef** old = list->entries;
        list->entries = grown;
        list->capacity = capacity;
        list->root.SetRange(grown, sizeof(ClipRef*) * static_cast<size_t>(capacity));
        FreeMemory(old);
    }
    list->entries[list->count++] = reference;
}

int32_t CorePlayer::PendingSoundCompletions() {
    if (!soundCompletions_) return 0;
    std::lock_guard<std::recursive_mutex> hold(host_->soundLock);
    return soundCompletions_->count;
}

void CorePlayer::DeliverSoundCompletions() {
    DropLevelsOfCollectedSounds(this);
    if (host_->soundMixer) host_->soundMixer->RemoveStopped();
    SoundCompletionList* list = soundCompletions_;
    if (!list) return;
    ClipRef** taken;
    int32_t count;
    {
        std::lock_guard<std::recursive_mutex> hold(host_->soundLock);
        if (list->count == 0) return;
        taken = list->entries;
        count = list->count;
        list->entries = nullptr;
        list->count = list->capacity = 0;
        list->root.SetRange(nullptr, 0);
    }
    // The taken array is on this thread's stack and in native memory: keep it scanned while the
    // scripts run, which may collect.
    CollectorRoot keep(collector_, taken, sizeof(ClipRef*) * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        ++soundCompletionsDelivered;
        DeliverSoundComplete(taken[i]);
    }
    keep.SetRange(nullptr, 0);
    FreeMemory(taken);
}

}  // namespace tvx

