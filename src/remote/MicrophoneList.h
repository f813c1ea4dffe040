// Stand-in for the player's microphones: what the frame routine and the player's reset need of them.
// The server-connection subsystem replaces it.
#pragma once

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
};

}  // namespace tvx
