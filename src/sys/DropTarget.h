// Files and URLs dragged onto the main window from other programs, over the X drag-and-drop protocol
// (version 5), answered by the program itself: the source learns whether the drop was taken only once the
// program has tried to open it. SDL's own handling answers every drop as taken and passes on local files
// alone, so it stays off; the window names a window of this target's own as its proxy (XdndProxy), where
// sources send their messages, on a connection of the target's own that a thread of its own reads and SDL
// never sees. A source that ignores the proxy sends its messages to the window itself, over SDL's
// connection: they are taken off it as it reads them, before SDL sees them, and handled as those sent to
// the proxy. Used by the window system (SystemWindow.cpp) only.
//
// Contracts:
// - A drop is taken or refused alike by either road, the proxy or the window itself.
// - A drag that offers text/uri-list is accepted while no drop waits for its answer; any other is refused.
// - A drop's list is read, its first location kept, and `dropped` called on the target's thread; the
//   source then waits until Finish says whether it was taken. A list without a location is refused there.
// - Stop ends the thread and the connection, refusing a drop that still waits.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx {

class DropTarget {
public:
    DropTarget() = default;
    ~DropTarget() { Stop(); }
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    // Takes drops on the X window of the connection given (SDL's, whose thread calls Start and Stop and
    // reads it); false when the target's own connection could not be opened.
    bool Start(void* windowConnection, unsigned long window, void (*dropped)());
    void Stop();
    // The X window drops are taken on, 0 when none.
    unsigned long Window() const { return window_; }
    // The first location of the drop waiting for its answer, once; false when none waits or it was taken.
    bool Take(std::string* location);
    // Any thread: answers the drop that waits.
    void Finish(bool taken);
    // The window connection's reader: keeps an event of the drag-and-drop protocol sent to the window for
    // the target's thread; false for any other event.
    bool TakeFromWindow(const void* event);

    // The first location of a text/uri-list: lines end in CR LF (a bare LF too), and those beginning with
    // '#' are comments; "" when there is none.
    static std::string FirstLocation(const std::string& list);

private:
    // A message of the protocol sent to the window itself.
    struct WindowMessage {
        unsigned long type;
        long data[5];
    };
    void Run();
    void Handle(const void* event);
    void Send(unsigned long to, const char* type, long l1, long l2, long l4);
    // Ends the drop being read or waiting for its answer, telling its source.
    void Finished(bool taken);
    bool Offers(unsigned long source, const long* types, int32_t count);
    std::string ReadList();
    unsigned long AtomNamed(const char* name);

    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long proxy_ = 0;
    void* windowConnection_ = nullptr;
    // The messages taken off the window's connection: XdndEnter, XdndPosition, XdndLeave, XdndDrop.
    unsigned long windowTypes_[4] = {};
    void (*dropped_)() = nullptr;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    // The target's thread alone: the drag over the window, and the source of the drop being read or waiting.
    unsigned long dragSource_ = 0;
    bool dragOffersList_ = false;
    unsigned long dropSource_ = 0;
    bool handedOver_ = false;

    std::mutex mutex_;
    std::vector<WindowMessage> fromWindow_;
    std::string location_;
    bool waiting_ = false;
    bool answered_ = false;
    bool taken_ = false;
    bool stopping_ = false;
};

}  // namespace tvx
