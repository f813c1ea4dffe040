#include "sys/AudioDevice.h"

#include "sys/SdlFunctions.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tvx {

namespace {

// The audio subsystem is counted by SDL: every open device holds it once.
bool HoldAudio() { return OpenSdl() && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
void DropAudio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

}  // namespace

void AudioDevice::Trampoline(void* self, uint8_t* bytes, int count) {
    auto* device = static_cast<AudioDevice*>(self);
    device->callback_(device->user_, bytes, count);
}

AudioDevice* AudioDevice::Open(bool input, int32_t inputIndex, const AudioFormat& format, int32_t framesPerCallback,
                               AudioCallback callback, void* user, bool liveOutput) {
    if (!HoldAudio()) return nullptr;
    auto* device = new AudioDevice(callback, user);
    if (!device) {
        DropAudio();
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = format.rate;
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    int samples = 64;
    while (samples < framesPerCallback && samples < 8192) samples <<= 1;
    want.samples = static_cast<Uint16>(samples);
    want.callback = &AudioDevice::Trampoline;
    want.userdata = device;
    const char* name = input && inputIndex >= 0 ? SDL_GetAudioDeviceName(inputIndex, 1) : nullptr;
    // The disk driver takes a device name as its file: every live output gets one of its own, and its one
    // input is SDL_DISKAUDIOFILEIN, whatever the index.
    std::string liveFile;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (input && driver && std::strcmp(driver, "disk") == 0) name = nullptr;
    if (!input && liveOutput && driver && std::strcmp(driver, "disk") == 0) {
        static std::atomic<int32_t> liveCount{0};
        const char* base = std::getenv("SDL_DISKAUDIOFILE");
        liveFile = std::string(base && *base ? base : "sdlaudio.raw") + ".live" + std::to_string(++liveCount);
        name = liveFile.c_str();
    }
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts between our format and the device's.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, input ? 1 : 0, &want, &have, 0);
    if (id == 0) {
        delete device;
        DropAudio();
        return nullptr;
    }
    device->id_ = id;
    device->frames_ = samples;
    // An input waits for its reader's Pause(false): recording from the open would lose what the device
    // reads before its reader is ready.
    if (!input) SDL_PauseAudioDevice(id, 0);
    return device;
}

void AudioDevice::Close(AudioDevice* device) {
    if (!device) return;
    SDL_CloseAudioDevice(device->id_);
    delete device;
    DropAudio();
}

void AudioDevice::Pause(bool paused) { SDL_PauseAudioDevice(id_, paused ? 1 : 0); }

void AudioDevice::ReleaseThreadData() {
    if (OpenSdl()) SDL_TLSCleanup();
}

int32_t AudioDevice::CountDevices(bool input) {
    if (!HoldAudio()) return 0;
    int count = SDL_GetNumAudioDevices(input ? 1 : 0);
    DropAudio();
    return count < 0 ? 0 : count;
}

bool AudioDevice::DeviceName(bool input, int32_t index, char* out, size_t size) {
    if (size) *out = 0;
    if (index < 0 || size == 0 || !HoldAudio()) return false;
    // SDL keeps the names while the subsystem stays up: copied before our hold is dropped.
    const char* name = SDL_GetAudioDeviceName(index, input ? 1 : 0);
    size_t length = name ? std::strlen(name) : 0;
    bool fits = name && length < size;
    if (fits) std::memcpy(out, name, length + 1);
    DropAudio();
    return fits;
}

}  // namespace tvx
