// The frame routine: every tick of the frame timer services the neighbours, decides how many frames are
// due (by the clock or by a streaming sound), advances every timeline that many frames with its timers,
// sounds and actions, then does the once-per-tick work.
#include "core/GarbageCollector.h"
#include "host/PlatformContext.h"
#include "net/FileReferenceManager.h"
#include "net/LocalConnectionManager.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/NetSession.h"
#include "remote/NetStream.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "script/IntervalTimerManager.h"
#include "script/ScriptObject.h"
#include "sound/SoundControl.h"
#include "sound/SoundDescription.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace tvx {

namespace {

// Milliseconds of movie time one block of a streaming sound covers.
int32_t StreamBlockMilliseconds(const SoundInstance& sound) {
    // Without a sound description the answer is 0, which SynchroniseStreamSound takes as "no block
    // length" and so never divides by.
    if (!sound.sound) return 0;
    int shift = SoundRateShift(sound.sound->format);
    // The shift brings the sample count to the 44100 per second scale, and 10/441 is 1000/44100
    // shortened. With 2048 samples and shift 0 this gives 20480 / 441 = 46 ms, and 1024 samples
    // with shift 1 give the same. The 64-bit product keeps a long count from overflowing.
    return static_cast<int32_t>((static_cast<int64_t>(sound.sound->sampleCount) << shift) * 10 / 441);
}

// Timelines under such a root neither set the pace in SynchroniseStreamSound nor get held back in
// WaitsForStreamSound. A timeline without a root movie counts as false.
bool RootLoadIsStreamingSound(const Timeline* timeline) {
    const MovieStream* root = timeline->rootMovie;
    return root && (root->requestKind & MovieStream::kRequestStreamingSound);
}

Timeline* StreamingAt(const PointerArray& list, int32_t i) { return reinterpret_cast<Timeline*>(list.At(i)); }

// The streaming sound a timeline plays, or null.
SoundInstance* StreamSoundOf(const Timeline* timeline) {
    return timeline->soundControl ? timeline->soundControl->streamingInstance : nullptr;
}

}  // namespace

// The result is at least 1, also before a root level exists, so nextFrameDue always moves forward
// when the period is added to the clock.
int32_t CorePlayer::FramePeriod() const {
    if (!rootLevel) return 1;
    int32_t period = rootLevel->FramePeriod();
    return period > 0 ? period : 1;
}

bool CorePlayer::StartFrameTimer() {
    if (!movieStarted) return false;
    // The timer fires about ten times per frame, and RunFrame compares the clock with nextFrameDue
    // to find the tick on which a frame is due. A period of 83 ms gives a tick of 8 ms; a period
    // below 10 would give 0 and is raised to 1.
    int32_t tick = FramePeriod() / 10;
    if (tick < 1) tick = 1;
    nextFrameDue = 0;
    return StartTimers(tick, 400);
}

void CorePlayer::StartPlayback() {
    if (frameTimerRunning || !StartFrameTimer()) return;
    frameTimerRunning = true;
    // Due at once: the first scheduled tick finds the due time reached and advances a frame
    // instead of waiting one period.
    nextFrameDue = PlayerMilliseconds();
}

void CorePlayer::StopPlayback() {
    if (!frameTimerRunning) return;
    StopTimers();
    frameTimerRunning = false;
    SoundMixer* mixer = host_->soundMixer;
    // Stopping a stream takes its timeline off the list.
    for (int32_t i = streamingTimelines.Count() - 1; i >= 0; --i) {
        // Stopping one stream can shorten the list by more than one entry, so the index is checked
        // again before it is used.
        if (i >= streamingTimelines.Count()) continue;
        Timeline* t = StreamingAt(streamingTimelines, i);
        t->StopStreamSound();
        if (mixer) mixer->StopSoundsOf(t, nullptr);
    }
}

// Returns the timeline whose sound sets the pace and writes the number of frames it is behind that
// sound. With no such timeline it returns null and leaves *frames as the caller set it. The number
// can be zero or negative: a sound at frame 10 with its timeline at frame 12 gives -2.
Timeline* CorePlayer::SynchroniseStreamSound(int32_t now, int32_t period, int32_t* frames) {
    if (!host_->soundMixer) return nullptr;
    // Streams whose read-ahead met a corrupt tag: their movie is damaged.
    for (int32_t i = 0; i < streamingTimelines.Count(); ++i) {
        Timeline* t = StreamingAt(streamingTimelines, i);
        // The exchange reads and clears the flag in one step, so each corruption raised by the
        // read-ahead is reported once.
        if (t->soundControl && t->soundControl->streamCorrupt.exchange(0, std::memory_order_relaxed))
            ReportCorruptTag(t);
    }
    Timeline* sync = nullptr;
    // The first suitable entry in list order wins. A stopped or starved sound is passed over,
    // which leaves the pace to another stream or to the clock.
    for (int32_t i = 0; i < streamingTimelines.Count() && !sync; ++i) {
        Timeline* t = StreamingAt(streamingTimelines, i);
        const SoundInstance* sound = StreamSoundOf(t);
        if (sound && sound->IsListed() && !sound->IsStopped() && !sound->starved.load(std::memory_order_relaxed) &&
            !RootLoadIsStreamingSound(t)) {
            sync = t;
        }
    }
    if (!sync) return nullptr;
    const SoundInstance& sound = *StreamSoundOf(sync);
    *frames = sound.GetStreamFrame() - sync->currentFrame;
    // Below version 6 the plain distance between sound and timeline is the answer, and the
    // lateness ring is not touched.
    if (CurrentVersion() < 6) return sync;

    latenessRing[ringIndex] = MillisecondsBetween(now, nextFrameDue);
    ringIndex = (ringIndex + 1) % 5;
    int32_t sum = 0, largest = 0;
    for (int32_t sample : latenessRing) {
        sum += sample;
        if (sample > largest) largest = sample;
    }
    int32_t mean = (sum - largest) / 4;
    if (mean > 10 && mean < 1000) {
        // A sound with very few samples per frame covers less than a millisecond per block: no correction.
        int32_t blockMs = StreamBlockMilliseconds(sound);
        if (blockMs > 0) *frames += (mean + period + period / 2) / blockMs;
    } else if (largest > 0) {
        for (int32_t& sample : latenessRing) sample = 0;
    }
    return sync;
}

bool CorePlayer::WaitsForStreamSound(Timeline* timeline, Timeline* syncTimeline) const {
    // The pacing timeline is exempt, because its sound has already decided how many frames are
    // due.
    if (timeline == syncTimeline) return false;
    const SoundInstance* sound = StreamSoundOf(timeline);
    if (!sound || !sound->IsListed() || sound->IsStopped()) return false;
    if (RootLoadIsStreamingSound(timeline)) return false;
    // Only a timeline ahead of its sound waits: at frame 8 with the sound at 6 it waits, at 6 it
    // goes on. Once the stream has ended there is nothing left to wait for, and waiting would hold
    // the timeline for good.
    return sound->GetStreamFrame() < timeline->currentFrame && !timeline->soundControl->streamEnded;
}

void CorePlayer::AdvanceTimelines(Timeline* syncTimeline) {
    if (!display) return;
    if (streamingTimelines.Count() == 0) {
        display->AdvanceTimelines();
        return;
    }
    // A timeline that waits for its own lagging streaming sound skips this frame.
    PointerArray waiting;
    for (int32_t i = 0; i < streamingTimelines.Count(); ++i) {
        Timeline* t = StreamingAt(streamingTimelines, i);
        // The flag is set only if the timeline could be recorded. After a failed append nothing
        // would clear it again, and the timeline would stay held.
        if (WaitsForStreamSound(t, syncTimeline) && waiting.Append(reinterpret_cast<PointerArray::Element>(t)) >= 0) {
            t->flags |= Timeline::kEnteredWhilePlaced;
        }
    }
    display->AdvanceTimelines();
    for (int32_t i = 0; i < waiting.Count(); ++i) {
        StreamingAt(waiting, i)->flags &= static_cast<uint16_t>(~Timeline::kEnteredWhilePlaced);
    }
}

void CorePlayer::AdjustQuality(int32_t now, int32_t period) {
    if (autoQuality) {
        // RunFrame calls this last with the time read at its start, so elapsed covers the whole
        // tick, drawing included. With a period of 80 ms, more than 80 counts as late and less
        // than 20 as early.
        int32_t elapsed = MillisecondsBetween(PlayerMilliseconds(), now);
        if (elapsed > period) {
            ++lateTicks;
        } else if (elapsed < period / 4) {
            ++earlyTicks;
        }
        ++countedTicks;
        // A change needs at least five counted ticks and cannot come sooner than the eleventh tick
        // after the previous change, which keeps the quality from flickering.
        if (countedTicks > 4 && ticksSinceQualityChange > 10) {
            int32_t newQuality = quality;
            if (quality == kQualityHigh) {
                // More than a third of the counted ticks must be late: 5 of 12 is enough (15 >
                // 12), 4 of 12 is not.
                if (lateTicks * 3 > countedTicks) newQuality = kQualityLow;
            } else if (earlyTicks * 3 > countedTicks) {
                newQuality = kQualityHigh;
            }
            if (newQuality != quality) {
                quality = newQuality;
                ticksSinceQualityChange = 0;
                UpdateView(2);
            }
        }
    }
    // Counted even while automatic quality is off, so the waiting time may already be over when it
    // is switched on.
    ++ticksSinceQualityChange;
}

bool CorePlayer::ServiceNetConnections() {
    // The script objects are held before any event runs, since event code could otherwise drop the
    // last reference to one in use. The loop at the end releases the survivors; a connection that
    // is removed releases its own just before deletion.
    for (NetConnection* c = netConnections.head; c; c = c->next) c->HoldScriptObjects();
    bool streamsWorked = false;
    // Walking by the address of the link lets the head and a middle connection be unlinked the
    // same way. The link moves on only when the connection stays.
    NetConnection** link = &netConnections.head;
    while (NetConnection* c = *link) {
        // A connection for HTTP remote calls has no session to service; it goes once closed and answered.
        if (c->httpRemoting) {
            if (c->GatewayFinished()) {
                *link = c->next;
                c->ReleaseHeldValues();
                delete c;
            } else {
                link = &c->next;
            }
            continue;
        }
        // The connection's events run in the sandbox of the movie that made it.
        SecurityContext* savedContext = currentContext;
        if (c->scriptObject) currentContext = c->scriptObject->GetSecurityContext();
        c->HandleResponse();
        c->DrainStreams();
        c->Service();
        bool open = c->session && c->session->IsOpen();
        // A connection with a null address has no session to lose, so a missing one does not end
        // it.
        if (!open && !c->nullAddress) {
            if (c->scriptObject) {
                // A lost session that had been connected is reported as closed, one that never got
                // that far as a failed connect. Either report comes before the unlinking, while
                // the connection still exists.
                if (c->IsConnected()) {
                    c->ReportClosed();
                } else {
                    c->ReportConnectResult(false);
                }
            }
            *link = c->next;
            c->ReleaseHeldValues();
            delete c;
        } else {
            if (c->nullAddress) {
                for (NetStream* stream = c->streams; stream; stream = stream->nextOfConnection) {
                    if (stream->playRequestPending) stream->ReportPlayStatus();
                }
            }
            if (c->PumpStreams()) streamsWorked = true;
            link = &c->next;
        }
        currentContext = savedContext;
    }
    for (NetConnection* c = netConnections.head; c; c = c->next) c->ReleaseHeldValues();
    return streamsWorked;
}

void CorePlayer::SendPendingRemoteCalls() {
    for (NetConnection* c = netConnections.head; c; c = c->next) {
        if (c->pendingCalls) c->pendingCalls->SendRequest();
    }
}

void CorePlayer::RunFrame(bool honourSchedule) {
    if (collector_) collector_->ClearDeadStack();
    if (quitRequested) {
        CarryOutQuit();
        if (quitRequested) return;
    }
    if (printing) return;
    if (securityDialogPending) {
        // Cleared before the call, so that a tick arriving while the dialog is up does not open a
        // second one.
        securityDialogPending = false;
        ShowSecurityDialog(0, 0, 0);
    }
    // A tick that arrives while the interpreter is running must not advance timelines or run
    // actions in the middle of a script.
    if (modalDialogOpen || modalQuestionOpen || !movieStarted || interpreterDepth > 0) return;

    int32_t now = PlayerMilliseconds();
    int32_t period = FramePeriod();
    int32_t frames = 1;

    bool videoChanged = cameras && cameras->ServiceAll();
    if (microphones) microphones->ServiceAll();
    if (settingsStore) settingsStore->Service();
    if (netSessions) netSessions->DrainAll(false);
    if (ServiceNetConnections()) videoChanged = true;
    // Video is shown between frames: a frame that is not due yet would not draw it.
    if (videoChanged && honourSchedule && MillisecondsBetween(now, nextFrameDue) < 0) UpdateDisplay();
    if (localConnections) localConnections->DeliverPending();
    if (fileReferences) fileReferences->Service();

    Timeline* sync = SynchroniseStreamSound(now, period, &frames);
    bool version6 = CurrentVersion() >= 6;
    if (sync) {
        // The sound has not moved past its timeline, so no frame is due whatever the clock says,
        // and the once-per-tick work is left out too.
        if (frames <= 0) {
            if (version6) RunActions(0);
            return;
        }
    } else if (honourSchedule && MillisecondsBetween(now, nextFrameDue) < 0) {
        // No frame is due: only the fast timers, the finished sounds and the queued actions.
        if (intervalTimers) intervalTimers->TickFast();
        DeliverSoundCompletions();
        if (version6) RunActions(0);
        return;
    }

    if (version6) RunActions(0);
    // The next due time counts from now, not from the previous due time, so a late frame is not
    // made up by a burst. The sum is unsigned and masked to stay non-negative: 0x7ffffff0 plus 83
    // becomes 0x43.
    nextFrameDue = static_cast<int32_t>((static_cast<uint32_t>(now) + static_cast<uint32_t>(period)) & 0x7fffffff);

    for (int32_t f = 0; f < frames; ++f) {
        AdvanceTimelines(sync);
        ++framesAdvanced;
        if (handlerMasksDirty) {
            // Cleared before the update, so a change made during it marks the masks again for the
            // next frame.
            handlerMasksDirty = false;
            UpdateHandlerMasks();
        }
        if (intervalTimers) intervalTimers->TickAll();
        DeliverSoundCompletions();
        // Actions deferred to the end of the frame (loads that completed) run first.
        if (display) display->mainActions.PrependList(&display->secondActions);
        RunActions(0);
        SendLoadInitEvents();
    }

    if (sharedObjects) sharedObjects->SaveAll(0);
    SendPendingRemoteCalls();
    ProcessUrlQueue(false);
    if (policyFiles) policyFiles->StartPendingLoads();
    if (stepProbe) stepProbe(this, "bound text fields");
    FlushVariableUpdates();
    if (endOfScriptHook) endOfScriptHook(this, 0);
    if (dragUpdatePending) {
        Point mouse{mouseX, mouseY};
        UpdateDrag(&mouse);
        dragUpdatePending = false;
    }
    // Buttons react to content that moved under a still mouse.
    if (textCursorState == 0 && !panning && mouseButtons >= 0) TrackMouse(Point{mouseX, mouseY}, mouseButtons, false);
    UpdateDisplay();
    AdjustQuality(now, period);
}

}  // namespace tvx
