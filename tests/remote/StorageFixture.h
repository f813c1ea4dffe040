// A booted movie whose HOME and XDG folders lie in a private temporary folder, removed with the fixture,
// with helpers that run script words under a movie's context and list what was written to disk.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../globals/GlobalsFixture.h"
#include "ScriptWords.h"
#include "net/LocalConnectionManager.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"

namespace tvx {

namespace fs = std::filesystem;

class StorageFixture : public GlobalsFixture {
public:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-storage-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            const char* old = std::getenv(name);
            saved.push_back({name, old != nullptr ? old : "", old != nullptr});
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        fs::create_directories(home + "/run");
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        Boot(8);
    }
    void TearDown() override {
        // The player's mailbox goes before the folders it lives in.
        delete player.localConnections;
        player.localConnections = nullptr;
        GlobalsFixture::TearDown();
        for (const Saved& s : saved) {
            if (s.had)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    // A context of the manager for a movie URL, with its _global booted.
    SecurityContext* ContextFor(const char* url, int version = 8) {
        ParsedUrl parsed;
        parsed.SetText(url);
        SecurityContext* c = player.securityManager.ContextForUrlAndVersion(parsed, version);
        SecurityContext* before = player.currentContext;
        player.currentContext = c;
        player.GetGlobalObject(true);
        player.currentContext = before;
        return c;
    }
    void Words(const std::string& words, SecurityContext* in = nullptr) {
        ActionAssembler a;
        builder::EmitWords(a, words);
        RunIn(a, in != nullptr ? in : &context);
    }
    std::string Eval(const std::string& expression, SecurityContext* in = nullptr) {
        Words("'e' " + expression + " setvar", in);
        return Var("e");
    }
    // Every regular file below the home folder, relative to it.
    std::vector<std::string> FilesUnderHome() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), home).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The folder of random characters below "#SharedObjects" (data or config).
    std::string ObjectRoot(bool config = false) const {
        std::string objects = home + (config ? "/config" : "/data") + "/tvxplayer/#SharedObjects";
        if (!fs::exists(objects)) return "";
        for (const auto& e : fs::directory_iterator(objects)) return e.path().string();
        return "";
    }

    std::string home;
    struct Saved {
        const char* name;
        std::string value;
        bool had;
    };
    std::vector<Saved> saved;
};

}  // namespace tvx
