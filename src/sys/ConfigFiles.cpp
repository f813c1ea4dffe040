/*
 * Finds the user's configuration folder and turns small text files and folder listings into
 * vectors of strings. ReadTextLines hands the bytes from ReadStateFile to SplitTextLines, so text
 * on disk and in memory splits alike. A failed read gives an empty vector, just as an empty file
 * or folder does.
 */
#include "sys/ConfigFiles.h"

#include "sys/StateFile.h"
#include "sys/UserHome.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace tvx {

namespace {

constexpr size_t kLongestLine = 4096;

}  // namespace

bool UserConfigFolder(std::string* folder) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        *folder = std::string(xdg) + "/tvxplayer";
        return true;
    }
    std::string home;
    if (!UserHomeFolder(&home)) return false;
    *folder = home + "/.config/tvxplayer";
    return true;
}

std::vector<std::string> SplitTextLines(const uint8_t* text, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        const char c = char(text[i]);
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r' && line.size() < kLongestLine) {
            // Bytes past the bound are dropped up to the next '\n', so an overlong line stays one
            // entry.
            line.push_back(c);
        }
    }
    // Holds only a last line without '\n': "a\n\nb" gives "a", "", "b", while "a\n" gives just
    // "a".
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> ReadTextLines(const char* path, size_t limit) {
    std::vector<uint8_t> bytes;
    if (!ReadStateFile(path, limit, &bytes).ok()) return {};
    return SplitTextLines(bytes.data(), bytes.size());
}

std::vector<std::string> ListFolderFiles(const char* folder) {
    std::vector<std::string> names;
    DIR* dir = folder ? opendir(folder) : nullptr;
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat info;
        // stat follows links, so a link to a regular file is listed too.
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tvx
