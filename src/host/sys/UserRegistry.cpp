/*
 * Keeps per-user text values in one plain file under the user's configuration folder, one line per
 * value in the form key\name=text. Reading and writing both load the file through ReadLines and
 * pick lines by their key\name= prefix, so nothing is cached between calls. A write puts the
 * complete new contents into a second file and renames it over the old one, which leaves the old
 * values in place when a step fails.
 */
#include "host/sys/UserRegistry.h"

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

// Counted without the line end. ReadLines drops the bytes past it and WriteUserRegistryText
// refuses a longer line, so an entry written here is read back whole.
constexpr size_t kLongestLine = 4096;

bool ConfigFolder(std::string* folder) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over, as the XDG rules ask, and HOME decides.
    if (xdg && *xdg == '/') {
        *folder = std::string(xdg) + "/tvxplayer";
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    *folder = std::string(home) + "/.config/tvxplayer";
    return true;
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Every line of the file, without line ends; an absent file has none.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return lines;
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r' && line.size() < kLongestLine) {
            line.push_back(char(c));
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(file);
    return lines;
}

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
    // Emptied before the checks, so a caller that ignores a false result still finds an empty
    // string.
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
    // A line break would split the entry in two. An equals sign in the name would blur where the
    // text starts: name a=b with text c gives the same line as name a with text b=c.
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
        // The loop goes on after a match: if the file holds the entry twice, both copies are
        // changed.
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
    // The call stands before ok, so that the file is flushed and closed even after a failed write.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace tvx
