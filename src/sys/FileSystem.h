// The file layer every file the player touches after start-up goes through (shared objects, settings,
// uploads and downloads, temporary files): POSIX calls on UTF-8 paths.
//
// Path rule: each function takes the path as a movie's text together with the movie's version. Movies of
// version 6 and later write UTF-8, which is the path as it stands; older movies write the system code
// page, which is converted to UTF-8 first. Version 0 means no movie: the path is used unchanged. Names a
// function gives back (directory entries, the data folder, temporary files) follow the same rule the
// other way.
//
// Only regular files and folders are opened: a path naming a device, a FIFO or a socket fails at once
// rather than blocking the user-interface thread. Times are milliseconds since 1970-01-01 UTC.
#pragma once
#include <cstdint>
#include <string>

namespace tvx {

// Open modes of OpenFileByMode.
enum FileOpenMode : int32_t {
    kFileRead = 0,       // an existing file, read sequentially
    kFileWrite = 1,      // created or emptied, written through to the disk
    kFileReadWrite = 2,  // created or emptied, read and written at any place
    kFileTemporary = 3,  // as read-write, and gone from the folder once open (it lives while open)
    kFileAppend = 4,     // opened or created, written from wherever the caller seeks (SeekFileToEnd)
};

// Attribute bits, as the player's callers test them.
enum : uint32_t {
    kFileAttributeReadOnly = 0x01,
    kFileAttributeHidden = 0x02,
    kFileAttributeDirectory = 0x10,
    kFileAttributeNormal = 0x80,
};

struct PathInfo {
    uint32_t attributes = 0;
    double creationTime = 0;
    double accessTime = 0;
    double writeTime = 0;
    int64_t size = 0;
};

// Kinds of a directory entry.
enum : int32_t { kEntryFile = 0, kEntryFolder = 1, kEntryDot = 2, kEntryDotDot = 3 };

struct DirectoryEntry {
    uint32_t attributes = 0;
    std::string name;
    int32_t kind = kEntryFile;
};

struct DirectoryScan;

// The path as the system takes it (UTF-8); false when an old movie's text cannot be converted.
bool NativePath(const char* path, int32_t movieVersion, std::string* out);

// True when the file opened; the handle (or -1) is stored either way. False at once for a missing or
// empty path.
bool OpenFileByMode(int32_t* handle, const char* path, int32_t mode, int32_t movieVersion);
// Bytes read or written (fewer at the end of the file or on an error; -1 when nothing could be).
int64_t ReadFileBytes(int32_t handle, void* buffer, int64_t count);
// Reads at an offset without moving the handle's position (one call where a seek and a read were two).
int64_t ReadFileBytesAt(int32_t handle, int64_t offset, void* buffer, int64_t count);
int64_t WriteFileBytes(int32_t handle, const void* bytes, int64_t count);
// Origin 0 start, 1 current position, 2 end; the new position, or -1.
int64_t SeekFile(int32_t handle, int64_t offset, int32_t origin);
int64_t SeekFileToEnd(int32_t handle);
int64_t GetFileLength(int32_t handle);
bool CloseFileHandle(int32_t handle);

bool RemoveFile(const char* path, int32_t movieVersion);
bool RenameFile(const char* oldPath, const char* newPath, int32_t movieVersion);
// One folder.
bool MakeDirectory(const char* path, int32_t movieVersion);
// The folder's attributes, making every missing folder of the path one "/"-separated component at a
// time when it does not exist; -1 when it still does not.
int64_t CreateDirectoryPath(const char* path, int32_t movieVersion);
bool RemoveDirectoryPath(const char* path, int32_t movieVersion);
// True when the path names anything; false for an empty path or one that cannot be converted.
bool PathExists(const char* path, int32_t movieVersion);
bool GetPathInfo(const char* path, PathInfo* out, int32_t movieVersion);
// The last-write time; NaN on failure.
double GetPathModificationTime(const char* path, int32_t movieVersion);
// The creation (birth) time where the file system keeps one, else the earlier of the change and write
// times.
bool GetPathCreationTime(const char* path, double* out, int32_t movieVersion);

// Entries of the folder of the pattern whose names match its last component ("*" and "*.*" match every
// name, "." and ".." included, as the system lists them). Null when the folder cannot be read or nothing
// matches; otherwise the first entry is in out.
DirectoryScan* BeginDirectoryScan(const char* pattern, DirectoryEntry* out, int32_t movieVersion);
bool NextDirectoryEntry(DirectoryScan* scan, DirectoryEntry* out, int32_t movieVersion);
void EndDirectoryScan(DirectoryScan* scan);

// A new empty file of a unique name in the temporary folder ($TMPDIR when absolute, else /tmp), named
// "tav" and six more characters; its path, or false.
bool MakeTempFile(std::string* path, int32_t movieVersion);
// The user's data folder: $XDG_DATA_HOME/tvxplayer (an absolute XDG_DATA_HOME), else
// ~/.local/share/tvxplayer. False when neither can be had.
bool GetAppDataFolder(std::string* out, int32_t movieVersion);
// The program's working folder, absolute; false when the system cannot tell (a folder removed under it).
bool GetWorkingFolder(std::string* out);
// The folder with every symbolic link, "." and ".." resolved, as the system would walk it; false when the
// folder does not exist or cannot be reached.
bool ResolveFolderPath(const std::string& folder, std::string* out);
// Every ':' becomes "_VOL", so that a host name with a port makes a folder name.
void EscapeVolumeColon(std::string* path);

// A text of the user registry file: the key is root, a backslash and subkey; a null value name reads the
// key's default value (the name ""). False when the key or value is missing.
bool ReadRegistryString(const char* root, const char* subkey, const char* valueName, std::string* out);

}  // namespace tvx
