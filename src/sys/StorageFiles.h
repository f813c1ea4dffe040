// Files of the player's local storage: the user's data folder, whole-file reads, crash-safe
// replacement, folder creation, listing, removal and disk usage. Paths are UTF-8 with forward slashes.
//
// A replacement never leaves a half-written file under the final name: the bytes go to a uniquely named
// temporary file in the same folder (two players, or a .sol and .sor of one name, never share it), are
// synced, and the temporary file is renamed over the old one; then the folder is synced. A reader sees
// the whole old file or the whole new one. Temporary files are named "<file>.tmp.XXXXXX" and locked by
// their writer until renamed: the next successful replacement of that file removes those left by a
// crash (which no one holds), never another writer's, and no usage counts them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvx {

// $XDG_DATA_HOME/tvxplayer (an absolute XDG_DATA_HOME only), else ~/.local/share/tvxplayer (the home as
// UserHomeFolder finds it); false when neither gives one.
bool UserDataFolder(std::string* folder);

// MakeFolders, ReplaceFile, RemoveFile, ListFolders and FolderUsage leave the system's reason in errno
// when they fail.

// Every missing folder of the path is made (mode 0700); false when one could not be.
bool MakeFolders(const std::string& path);
// Replaces (or creates) the file with the bytes, as described above.
bool ReplaceFile(const std::string& path, const uint8_t* data, size_t count);
// Removes a file; true when it is gone (or was never there).
bool RemoveFile(const std::string& path);
// Removes a folder and everything below it; symbolic links are removed, never followed.
bool RemoveTree(const std::string& path);
bool IsFolder(const std::string& path);
// Names of the entries of a folder that are folders, sorted. A folder that does not exist has none;
// false when the folder could not be read whole (no descriptor left, no permission).
bool ListFolders(const std::string& folder, std::vector<std::string>* names);
// Bytes the regular files below a folder take, each counted as at least `minimum` bytes; subfolders
// included, symbolic links not followed, temporary files of replacements left out. 0 for a folder that
// does not exist; false when a folder below could not be listed.
bool FolderUsage(const std::string& folder, int64_t minimum, int64_t* total);
// The size of a regular file (not followed through a link); false for anything else.
bool RegularFileSize(const std::string& path, int64_t* size);

// For tests of crash safety: the next replacements stop as if the process died. A stop point k from 0 to
// count leaves a temporary file of k bytes and the old file untouched; count + 1 stops after the rename,
// before the folder sync and the removal of leftovers. -1 turns the hook off.
void SetReplaceStopPoint(int64_t point);

}  // namespace tvx
