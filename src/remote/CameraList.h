// Stand-in for the player's cameras: what the frame routine, the player's reset and the settings store
// need of them. No camera records exist yet (capture is not built), so there is no camera to tell of a
// privacy answer or a new default device. The server-connection subsystem replaces it.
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
    // The user answered the privacy question: every camera object hears "Camera.Muted" or "Camera.Unmuted".
    virtual void NotifyPermission() {}
    // The user chose another default camera in the settings panel.
    virtual void ChangeDefault() {}
};

}  // namespace tvx
