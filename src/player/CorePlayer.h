// Stand-in for the core player: only what the other subsystems ask of it so far (the value types' version
// rule; the movie stream's quit request, started flag, root level, security state, lookup movie and the one
// host hook it calls). The player core replaces this class with the real one.
#pragma once
#include <cstdint>

#include "net/SecurityManager.h"
#include "sound/LoadedSoundRecord.h"

namespace tvx {

class MovieStream;

class CorePlayer {
public:
    CorePlayer() = default;
    virtual ~CorePlayer() = default;
    CorePlayer(const CorePlayer&) = delete;
    CorePlayer& operator=(const CorePlayer&) = delete;

    // Version of the running code, else level 0's, else 8.
    uint8_t CurrentVersion() const { return currentVersion_; }
    // Version-8 code works with float matrices.
    bool IsVersion8OrLater() const { return CurrentVersion() > 7; }
    void SetCurrentVersion(uint8_t version) { currentVersion_ = version; }

    // Host hook: the root movie's stage size in pixels became known.
    virtual void SetMovieSize(int /*width*/, int /*height*/) {}

    // Set by a corrupt tag stream and by the "quit" host command.
    bool quitRequested = false;
    // The root movie has shown its first frame.
    bool movieStarted = false;
    MovieStream* rootLevel = nullptr;
    MovieStream* lookupMovie = nullptr;
    SecurityManager securityManager;
    LoadedSoundRecord loadedSound;

private:
    uint8_t currentVersion_ = 8;
};

}  // namespace tvx
