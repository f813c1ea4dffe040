// Plain text files of the player's configuration: the user's configuration folder (where other systems
// keep per-user settings and installed trust files), the lines of a file, and the files of a folder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

// $XDG_CONFIG_HOME/tvxplayer (an absolute XDG_CONFIG_HOME only), else ~/.config/tvxplayer (the home as
// UserHomeFolder finds it); false when neither gives one.
bool UserConfigFolder(std::string* folder);
// Every line of a text file of at most `limit` bytes without its line end ("\r\n" or "\n"); none when it
// cannot be read, or is no regular file or a larger one (read as ReadStateFile reads). Lines longer than
// 4096 bytes are cut there.
std::vector<std::string> ReadTextLines(const char* path, size_t limit);
// The lines of a text as ReadTextLines makes them.
std::vector<std::string> SplitTextLines(const uint8_t* text, size_t size);
// The bound of a configuration file a person writes: kilobytes, never megabytes.
constexpr size_t kConfigFileLimit = 64 * 1024;
// The names of the regular files of a folder, sorted; none when the folder cannot be read.
std::vector<std::string> ListFolderFiles(const char* folder);

}  // namespace tvx
