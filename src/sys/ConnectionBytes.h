// Every byte the connections of a curl transfer receive, counted by the system as it arrives: curl tells of
// a header line only once it is whole and of a body once decoded, so a status line, a header line or a
// chunk's size line coming slowly would look like silence. Watch opens and closes the transfer's sockets
// itself (set it on the easy handle before the transfer starts; it must outlive the handle's connections).
// One thread, the transfer's.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx {

class ConnectionBytes {
public:
    void Watch(void* easyHandle);
    // Whether anything arrived since the last call.
    bool Grew();

private:
    friend struct ConnectionSockets;
    int64_t Total() const;
    std::vector<int> sockets_;
    // What the sockets already closed received, and the total last seen.
    int64_t closed_ = 0;
    int64_t seen_ = 0;
};

}  // namespace tvx
