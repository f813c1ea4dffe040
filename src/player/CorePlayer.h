// Stand-in for the core player: only what the other subsystems ask of it so far (the value types' version
// rule; the movie stream's quit request, started flag, root level, security state, lookup movie and the one
// host hook it calls). The player core replaces this class with the real one.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/MemoryHeap.h"
#include "net/SecurityManager.h"
#include "script/ScriptValue.h"
#include "sound/LoadedSoundRecord.h"

namespace tvx {

class DisplayRoot;
class MovieStream;

class CorePlayer {
public:
    CorePlayer() = default;
    virtual ~CorePlayer() { FreeDeferredBuffers(); }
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

    // The display tree (the real player embeds it; tests and tools attach one).
    DisplayRoot* display = nullptr;
    // Script limits set by the movie.
    int32_t scriptRecursionLimit = 256;
    int32_t scriptTimeoutMs = 15000;
    // Nesting of the interpreter; above 0 while actions run.
    int32_t interpreterDepth = 0;
    // A movie buffer released while actions run is freed once they have finished. The list runs through
    // the buffers' first bytes.
    void FreeBufferLater(void* buffer) {
        if (!buffer) return;
        *static_cast<void**>(buffer) = deferredBuffers_;
        deferredBuffers_ = buffer;
    }
    void FreeDeferredBuffers() {
        while (deferredBuffers_) {
            void* next = *static_cast<void**>(deferredBuffers_);
            FreeMemory(deferredBuffers_);
            deferredBuffers_ = next;
        }
    }
    bool HasDeferredBuffers() const { return deferredBuffers_ != nullptr; }

    // Stand-in for the intern table: a name value numbers its text here until script strings exist, so
    // equal texts give equal values.
    void InternName(ScriptValue* out, const char* text) {
        for (int32_t i = 0; i < nameCount_; ++i) {
            if (std::strcmp(names_[i], text) == 0) {
                *out = ScriptValue::FromWord((static_cast<uint32_t>(i) + 1) << 3 | ScriptValue::kTagName);
                return;
            }
        }
        size_t n = std::strlen(text) + 1;
        char* copy = nameCount_ < kMaxNames ? static_cast<char*>(AllocateMemory(n)) : nullptr;
        if (!copy) {
            *out = ScriptValue{};
            return;
        }
        std::memcpy(copy, text, n);
        names_[nameCount_++] = copy;
        *out = ScriptValue::FromWord(static_cast<uint32_t>(nameCount_) << 3 | ScriptValue::kTagName);
    }
    // The text of a name value, or null.
    const char* NameText(ScriptValue name) const {
        if (name.Tag() != ScriptValue::kTagName) return nullptr;
        uint32_t i = (name.word >> 3) - 1;
        return i < static_cast<uint32_t>(nameCount_) ? names_[i] : nullptr;
    }

private:
    struct NameStore {
        ~NameStore() {
            for (char*& p : texts) FreeMemory(p);
        }
        char* texts[4096] = {};
    };
    static constexpr int32_t kMaxNames = 4096;
    NameStore nameStore_;
    char** names_ = nameStore_.texts;
    int32_t nameCount_ = 0;
    void* deferredBuffers_ = nullptr;
    uint8_t currentVersion_ = 8;
};

}  // namespace tvx
