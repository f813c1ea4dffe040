// Stand-in for the player's microphones: what the frame routine, the player's reset and the settings
// store need of them. No microphone records exist yet (capture is not built): nothing is captured, so the
// activity level is that of a microphone not capturing (-1). The server-connection subsystem replaces it.
#pragma once
#include <cstdint>

namespace tvx {

class MicrophoneList {
public:
    MicrophoneList() = default;
    virtual ~MicrophoneList() = default;
    MicrophoneList(const MicrophoneList&) = delete;
    MicrophoneList& operator=(const MicrophoneList&) = delete;

    // Every microphone moves its captured sound on (once per tick).
    virtual void ServiceAll() {}
    virtual void Clear() {}
    // The user answered the privacy question: every microphone object hears "Microphone.Muted" or
    // "Microphone.Unmuted" and its capture is reconsidered.
    virtual void NotifyPermission() {}
    // The user chose another default microphone in the settings panel.
    virtual void ChangeDefault() {}
    // The settings panel changed "gain" or "echosuppression".
    virtual void ApplySettings() {}
    // Set around a change of the privacy state, so that microphones in use keep receiving meanwhile.
    virtual void SetListening(bool listening) { (void)listening; }
    // 0..100 for the default microphone while it captures, else -1.
    virtual int32_t DefaultActivityLevel() { return -1; }
};

}  // namespace tvx
