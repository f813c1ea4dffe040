// Stand-in for the player's cameras: what the frame routine and the player's reset need of them. The
// server-connection subsystem replaces it.
#pragma once

namespace tvx {

class CameraList {
public:
    CameraList() = default;
    virtual ~CameraList() = default;
    CameraList(const CameraList&) = delete;
    CameraList& operator=(const CameraList&) = delete;

    // Every camera delivers its frame (once per tick); true when any video changed.
    virtual bool ServiceAll() { return false; }
    virtual void Clear() {}
};

}  // namespace tvx
