// A window test whose player gets home and desktop folders of its own under the test's folder, so that
// nothing of the user's settings is read or written; the folders go with the test.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "host/WindowRig.h"

namespace windowrig {

class OwnFoldersWindow : public PlayerWindow {
protected:
    // The test's environment with HOME and the XDG folders made fresh under the test's folder.
    std::vector<std::string> HermeticEnv() {
        std::vector<std::string> env = Env();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string folder = dir_.path + "/" + name;
            mkdir(folder.c_str(), 0700);
            folders_.push_back(folder);
            env.push_back(std::string(name) + "=" + folder);
        }
        return env;
    }
    void TearDown() override {
        player_.Wait(0);
        std::error_code error;
        for (const std::string& folder : folders_) std::filesystem::remove_all(folder, error);
    }
    Child player_;
    std::vector<std::string> folders_;
};

}  // namespace windowrig
