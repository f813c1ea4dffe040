// The system's audio devices: a default output or an input, fed or drained by a callback on the
// system's audio thread. The only code of the sound path that includes SDL.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

struct AudioFormat {
    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t bits = 16;  // 8 (unsigned) or 16 (signed, little-endian)
};

// Called on the audio thread: fill (output) or take (input) bytes.
using AudioCallback = void (*)(void* user, uint8_t* bytes, int32_t count);

class AudioDevice {
public:
    // Opens an output, playing at once, or the input of that index (-1 the default), which records from
    // the first Pause(false).
    // Null when the system has no such device.
    // A live output (an attached audio's device): under SDL's disk driver each writes a file of its own,
    // SDL_DISKAUDIOFILE followed by ".live1", ".live2" ... in opening order, beside the mixer's.
    static AudioDevice* Open(bool input, int32_t inputIndex, const AudioFormat& format, int32_t framesPerCallback,
                             AudioCallback callback, void* user, bool liveOutput = false);
    // Stops the callbacks (none runs after it returns) and frees the device.
    static void Close(AudioDevice* device);
    // Holds or resumes the callbacks.
    void Pause(bool paused);
    // Frames asked of the callback each time (the size asked at Open, rounded up to a power of two).
    int32_t FramesPerCallback() const { return frames_; }

    // A thread of ours that opened or closed devices ends: the system library's data for it goes.
    static void ReleaseThreadData();

    // The system's inputs (input) or outputs, in the order their indexes give.
    static int32_t CountDevices(bool input);
    // The device's name into out; false (out empty) when it cannot be read.
    static bool DeviceName(bool input, int32_t index, char* out, size_t size);

private:
    AudioDevice(AudioCallback callback, void* user) : callback_(callback), user_(user) {}
    static void Trampoline(void* self, uint8_t* bytes, int count);

    uint32_t id_ = 0;
    int32_t frames_ = 0;
    AudioCallback callback_;
    void* user_;
};

}  // namespace tvx
