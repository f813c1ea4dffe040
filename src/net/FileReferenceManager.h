// Stand-in for the file upload and download manager: what the frame routine and the player's reset need
// of it. The loading subsystem replaces it.
#pragma once

namespace tvx {

class FileReferenceManager {
public:
    FileReferenceManager() = default;
    virtual ~FileReferenceManager() = default;
    FileReferenceManager(const FileReferenceManager&) = delete;
    FileReferenceManager& operator=(const FileReferenceManager&) = delete;

    // Moves the running transfers on and reports their progress (once per tick).
    virtual void Service() {}
};

}  // namespace tvx
