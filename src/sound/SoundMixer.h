// Stand-in for the sound mixer: the sounds it plays and the removal of those that finished, which queues
// their completions with their players. The sound subsystem replaces it.
#pragma once
#include <cstdint>

namespace tvx {

class ClipRef;
class CorePlayer;
class PlatformContext;
class Timeline;
struct SoundInstance;

class SoundMixer {
public:
    explicit SoundMixer(PlatformContext* host) : host_(host) {}
    ~SoundMixer();
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;

    // Adds a sound to the mix; a completion reference asks its player to be told of the end.
    bool Play(SoundInstance* sound, CorePlayer* player, ClipRef* completion);
    // The mixer marks a sound finished (the mixing thread, or a test in its place).
    void MarkFinished(SoundInstance* sound);
    // Takes finished sounds out of the mix and queues their completions; takes the sound lock.
    void RemoveStopped();
    // Stops every sound a timeline started.
    void StopSoundsOf(Timeline* timeline);
    bool Contains(const SoundInstance* sound) const;
    int32_t Count() const { return count_; }

private:
    struct Entry {
        SoundInstance* sound;
        CorePlayer* player;
        ClipRef* completion;
        bool finished;
    };
    void RemoveAt(int32_t i);

    PlatformContext* host_;
    Entry* entries_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace tvx
