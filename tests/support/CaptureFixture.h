// A booted movie whose domain may use cameras and microphones, with a recording that SDL's disk driver
// plays to every microphone (and, when asked, the synthetic camera beside an empty scripted V4L2 bus).
// The suite sets `recording` (and `withCamera`) in its constructor; the fixture writes the file, points
// the driver at it and removes it again.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../remote/StorageFixture.h"
#include "host/CaptureDeviceManager.h"
#include "remote/CameraList.h"
#include "remote/MicrophoneList.h"
#include "remote/SettingsStore.h"
#include "support/ScriptedCamera.h"

namespace tvx::testing {

class CaptureFixture : public StorageFixture {
public:
    void SetUp() override {
        ResetCaptureDevices();
        ResetAudioCapture();
        if (withCamera) {
            bus = new ScriptedV4l2({});
            ASSERT_TRUE(EnableSyntheticCamera("320x240@30"));
        }
        char name[] = "/tmp/tvx-capture-in-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        input = name;
        std::ofstream(input, std::ios::binary)
            .write(reinterpret_cast<const char*>(recording.data()), std::streamsize(recording.size() * 2));
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
        // The recording is read as fast as the reader takes it.
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        StorageFixture::SetUp();
        SecurityContext* root = player.rootLevel->GetSecurityContext();
        ScriptValue yes;
        yes.SetBool(1);
        player.settingsStore->PrepareDomain(root);
        player.settingsStore->SetSetting(root, "allow", yes, true);
        player.settingsStore->SetSetting(root, "always", yes, true);
    }
    void TearDown() override {
        player.cameras->Clear();
        player.microphones->Clear();
        StorageFixture::TearDown();
        ResetCaptureDevices();
        ResetAudioCapture();
        if (withCamera) DisableSyntheticCamera();
        delete bus;
        bus = nullptr;
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILEIN");
        unsetenv("SDL_DISKAUDIODELAY");
        std::remove(input.c_str());
    }

    // object.method = function (parameter) { body } in the movie's context.
    void DefineHandler(const std::string& object, const char* method, const char* parameter, const std::string& body) {
        ActionAssembler a;
        builder::EmitWords(a, "$" + object + " '" + method + "'");
        builder::EmitFunction(a, {parameter}, body);
        builder::EmitWords(a, "set");
        RunIn(a, &context);
    }

    // 16-bit samples at the microphone's rate.
    std::vector<int16_t> recording;
    bool withCamera = false;
    ScriptedV4l2* bus = nullptr;
    std::string input;
};

}  // namespace tvx::testing
