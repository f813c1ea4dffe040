// Stand-in for the player's shared objects: what the frame routine, the reset and the destructor need of
// them. The server-connection subsystem replaces it.
#pragma once
#include <cstdint>

namespace tvx {

class SharedObjectList {
public:
    SharedObjectList() = default;
    virtual ~SharedObjectList() = default;
    SharedObjectList(const SharedObjectList&) = delete;
    SharedObjectList& operator=(const SharedObjectList&) = delete;

    // Writes every shared object that needs it: local copies, and with flag 1 the remote ones too.
    virtual void SaveAll(int32_t /*flag*/) {}
    virtual void DeleteAll() {}
};

}  // namespace tvx
