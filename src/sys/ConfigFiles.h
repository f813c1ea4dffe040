// Plain text files of the player's configuration: the user's configuration folder (where other systems
// keep per-user settings and installed trust files), the lines of a file, and the files of a folder.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tvx {

// $XDG_CONFIG_HOME/tvxplayer (an absolute XDG_CONFIG_HOME only), else ~/.config/tvxplayer; false when
// neither XDG_CONFIG_HOME nor HOME gives one.
bool UserConfigFolder(std::string* folder);
// Every line of a text file without its line end ("\r\n" or "\n"); none when it cannot be read. Lines
// longer than 4096 bytes are cut there.
std::vector<std::string> ReadTextLines(const char* path);
// The names of the regular files of a folder, sorted; none when the folder cannot be read.
std::vector<std::string> ListFolderFiles(const char* folder);

}  // namespace tvx
