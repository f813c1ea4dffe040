// Holds the host's sound lock, when there is one, for a scope. What the mixer thread reads ahead for a
// streaming sound (a movie's buffer, its dictionary) changes only under it, that is between mixes.
#pragma once
#include <mutex>

namespace tvx {

class MixerExclusion {
public:
    explicit MixerExclusion(std::recursive_mutex* lock) : lock_(lock) {
        if (lock_) lock_->lock();
    }
    ~MixerExclusion() {
        if (lock_) lock_->unlock();
    }
    MixerExclusion(const MixerExclusion&) = delete;
    MixerExclusion& operator=(const MixerExclusion&) = delete;

private:
    std::recursive_mutex* lock_;
};

}  // namespace tvx
