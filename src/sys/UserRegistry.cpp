#include "sys/UserRegistry.h"

#include "sys/ConfigFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tvx {

namespace {

constexpr size_t kLongestLine = 4096;

bool ConfigFolder(std::string* folder) { return UserConfigFolder(folder); }

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

std::vector<std::string> ReadLines(const std::string& path) { return ReadTextLines(path.c_str()); }

}  // namespace

bool UserRegistryPath(char* path, size_t size) {
    std::string folder;
    if (!ConfigFolder(&folder)) return false;
    std::string full = folder + "/registry";
    if (full.size() + 1 > size) return false;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return true;
}

bool ReadUserRegistryText(const char* key, const char* name, char* out, size_t size) {
    if (size) *out = 0;
    char path[4096];
    if (!key || !name || !UserRegistryPath(path, sizeof path)) return false;
    const std::string prefix = std::string(key) + "\\" + name + "=";
    for (const std::string& line : ReadLines(path)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string text = line.substr(prefix.size());
        if (text.size() + 1 > size) return false;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return true;
    }
    return false;
}

bool WriteUserRegistryText(const char* key, const char* name, const char* text) {
    if (!key || !name || !text || HasLineBreak(key) || HasLineBreak(name) || HasLineBreak(text) ||
        std::strchr(name, '=')) {
        return false;
    }
    std::string folder;
    if (!ConfigFolder(&folder)) return false;
    // The folder and its parent (~/.config) may not exist yet.
    std::string parent = folder.substr(0, folder.rfind('/'));
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string path = folder + "/registry";
    const std::string prefix = std::string(key) + "\\" + name + "=";
    if (prefix.size() + std::strlen(text) > kLongestLine) return false;
    std::vector<std::string> lines = ReadLines(path);
    bool replaced = false;
    for (std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            line = prefix + text;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back(prefix + text);
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    for (const std::string& line : lines) ok = ok && std::fprintf(file, "%s\n", line.c_str()) >= 0;
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tvx
