/*
 * Receives files and addresses dragged from other programs over the X drag-and-drop protocol, on a
 * connection and a thread of its own. Start announces the player's window and a hidden proxy
 * window as targets; drag messages reach Handle from the proxy's connection, or by way of
 * TakeFromWindow when they were sent to the player's window itself. An accepted drop is fetched as
 * a list, its first location is stored and the callback runs; the program then calls Take and ends
 * the drop with Finish. The drag and drop sources belong to the loop's thread, while the mutex
 * guards what other threads also touch, and a byte in the pipe wakes the loop.
 */
#include "sys/DropTarget.h"

#include "sys/DisplayErrors.h"
#include "sys/XlibFunctions.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace tvx {

namespace {

constexpr long kProtocolVersion = 5;

::Display* AsDisplay(void* p) { return static_cast<::Display*>(p); }

using WireToEvent = Bool (*)(::Display*, XEvent*, _xEvent*);
// The target whose window's messages are taken off the window's connection, and what read events there
// before. Set and cleared by the thread that reads that connection.
std::atomic<DropTarget*> gWindowTarget{nullptr};
WireToEvent gReadBefore = nullptr;

// An event dropped here never reaches the queue SDL reads.
Bool ReadWindowEvent(::Display* display, XEvent* event, _xEvent* wire) {
    // The earlier converter must run first, since it fills the event that TakeFromWindow examines.
    if (!gReadBefore(display, event, wire)) return False;
    DropTarget* target = gWindowTarget.load(std::memory_order_acquire);
    return target != nullptr && target->TakeFromWindow(event) ? False : True;
}

}  // namespace

std::string DropTarget::FirstLocation(const std::string& list) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') return line.substr(first);
        at = end + 1;
    }
    return std::string();
}

// Creates the atom when the server has none of that name. It uses the target's own connection, so
// display_ must be set first, and once the loop runs only its thread may call this.
unsigned long DropTarget::AtomNamed(const char* name) { return XInternAtom(AsDisplay(display_), name, False); }

// Run on the thread that reads the window's connection; false leaves the target stopped. The
// callback is later called on the loop's thread, not on this one.
bool DropTarget::Start(void* windowConnection, unsigned long window, void (*dropped)()) {
    Stop();
    if (!OpenXlib() || windowConnection == nullptr || window == 0) return false;
    ::Display* display = XOpenDisplay(DisplayString(AsDisplay(windowConnection)));
    if (display == nullptr) return false;
    // Non-blocking at both ends: the loop drains the pipe until a read fails, and a writer never
    // stalls on a full pipe, which already holds a wake-up.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return false;
    }
    // Sources' windows may go at any moment: nothing this connection is told of them ends the program.
    TolerateErrorsOfConnection(display);
    display_ = display;
    window_ = window;
    dropped_ = dropped;
    XSetWindowAttributes none{};
    // Never mapped, so nothing shows: the window exists to be sent messages and to hold the
    // property the dropped list is written to.
    proxy_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, nullptr, 0, &none);
    // Xlib takes format 32 properties as an array of long, even where a long has 64 bits, so both
    // values are longs.
    const long version = kProtocolVersion;
    const long proxy = long(proxy_);
    const unsigned char* versionBytes = reinterpret_cast<const unsigned char*>(&version);
    const unsigned char* proxyBytes = reinterpret_cast<const unsigned char*>(&proxy);
    // The proxy names itself, as sources check before they trust it, and both say which version they speak.
    for (const unsigned long w : {proxy_, window_}) {
        XChangeProperty(display, w, AtomNamed("XdndAware"), XA_ATOM, 32, PropModeReplace, versionBytes, 1);
        XChangeProperty(display, w, AtomNamed("XdndProxy"), XA_WINDOW, 32, PropModeReplace, proxyBytes, 1);
    }
    XFlush(display);
    const char* windowTypes[] = {"XdndEnter", "XdndPosition", "XdndLeave", "XdndDrop"};
    // Looked up now because TakeFromWindow compares them while Xlib is reading the other
    // connection, where asking the server on this one would race with the loop.
    for (int i = 0; i < 4; ++i) windowTypes_[i] = AtomNamed(windowTypes[i]);
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    windowConnection_ = windowConnection;
    gWindowTarget.store(this, std::memory_order_release);
    // Hooked last: by now the atoms, the pipe and the loop that TakeFromWindow relies on are all
    // in place.
    gReadBefore = XESetWireToEvent(AsDisplay(windowConnection), ClientMessage, ReadWindowEvent);
    return true;
}

// True takes the event away from the window's queue. It runs inside Xlib's reading of that
// connection, so it only copies the message and wakes the loop, and makes no Xlib call.
bool DropTarget::TakeFromWindow(const void* raw) {
    const XEvent& event = *static_cast<const XEvent*>(raw);
    if (event.type != ClientMessage || event.xclient.window != window_ || event.xclient.format != 32)
        return false;
    const unsigned long type = event.xclient.message_type;
    if (std::find(std::begin(windowTypes_), std::end(windowTypes_), type) == std::end(windowTypes_))
        return false;
    WindowMessage message{type, {}};
    for (int i = 0; i < 5; ++i) message.data[i] = event.xclient.data.l[i];
    {
        std::lock_guard<std::mutex> hold(mutex_);
        fromWindow_.push_back(message);
    }
    const char heard = 'w';
    const ssize_t written = write(wake_[1], &heard, 1);
    (void)written;
    return true;
}

void DropTarget::Stop() {
    if (display_ == nullptr) return;
    // The hook goes first, so that no further message is queued for a loop about to end.
    XESetWireToEvent(AsDisplay(windowConnection_), ClientMessage, gReadBefore);
    gWindowTarget.store(nullptr, std::memory_order_release);
    windowConnection_ = nullptr;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    const char stop = 's';
    const ssize_t written = write(wake_[1], &stop, 1);
    (void)written;
    if (thread_.joinable()) thread_.join();
    // With the thread joined, the connection is free for this one to use, and a source still
    // waiting for its drop is told that it failed.
    if (dropSource_ != 0) Finished(false);
    XDestroyWindow(AsDisplay(display_), proxy_);
    XCloseDisplay(AsDisplay(display_));
    // Kept until the connection is closed, because closing it can still read late errors about
    // sources' windows.
    TolerateErrorsOfConnection(nullptr);
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    display_ = nullptr;
    window_ = proxy_ = 0;
    dragSource_ = dropSource_ = 0;
    handedOver_ = false;
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_ = answered_ = false;
    location_.clear();
    fromWindow_.clear();
}

// Gives the location once: a second call finds it empty and returns false. The drop stays waiting,
// so Finish is still owed to its source.
bool DropTarget::Take(std::string* location) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!waiting_ || location_.empty()) return false;
    *location = std::move(location_);
    location_.clear();
    return true;
}

// The first answer counts; a later one, or one with no drop waiting, changes nothing. The source
// is told by the loop, which alone uses the connection while it runs.
void DropTarget::Finish(bool taken) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!waiting_ || answered_) return;
        answered_ = true;
        taken_ = taken;
    }
    const char answer = 'a';
    const ssize_t written = write(wake_[1], &answer, 1);
    (void)written;
}

void DropTarget::Run() {
    ::Display* display = AsDisplay(display_);
    for (;;) {
        // Xlib may hold events read along with its replies: they come before a wait on the connection.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Handle(&event);
        }
        pollfd ends[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // An interrupted wait leaves both revents at zero, so the next line starts the round
        // again; any other failure ends the loop.
        if (poll(ends, 2, -1) < 0 && errno != EINTR) return;
        if ((ends[1].revents & POLLIN) == 0) continue;
        char drained[16];
        // Emptied before the shared state is read: writers set the state first and write their
        // byte after, so a change made after this drain leaves a byte for the next round.
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
        bool answered = false, taken = false;
        std::vector<WindowMessage> fromWindow;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopping_) return;
            answered = answered_;
            taken = taken_;
            fromWindow.swap(fromWindow_);
        }
        // Before the queued messages, so that a drag arriving in the same round finds the finished
        // drop out of the way and can be accepted.
        if (answered && handedOver_) Finished(taken);
        for (const WindowMessage& message : fromWindow) {
            // Rebuilt as the event it was, so that Handle treats both routes alike.
            XEvent event;
            std::memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = window_;
            event.xclient.message_type = message.type;
            event.xclient.format = 32;
            for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = message.data[i];
            Handle(&event);
        }
    }
}

void DropTarget::Send(unsigned long to, const char* type, long l1, long l2, long l4) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = AtomNamed(type);
    e.xclient.format = 32;
    // The target is the window the source dragged over, not the proxy that hears it.
    e.xclient.data.l[0] = long(window_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[4] = l4;
    XSendEvent(AsDisplay(display_), to, False, NoEventMask, &e);
    XFlush(AsDisplay(display_));
}

// Ends the current drop: tells its source the outcome, then clears the state so that the next drag
// can be accepted. Needs dropSource_ set, and runs on the loop's thread or, in Stop, after that
// thread has ended.
void DropTarget::Finished(bool taken) {
    Send(dropSource_, "XdndFinished", taken ? 1 : 0, taken ? long(AtomNamed("XdndActionCopy")) : 0, 0);
    dropSource_ = 0;
    handedOver_ = false;
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_ = answered_ = false;
    location_.clear();
}

// Whether the drag can supply a list of locations. A source of 0 means the types given are
// complete and no property is to be read.
bool DropTarget::Offers(unsigned long source, const long* types, int32_t count) {
    const unsigned long list = AtomNamed("text/uri-list");
    for (int32_t i = 0; i < count; ++i)
        if (static_cast<unsigned long>(types[i]) == list) return true;
    if (source == 0) return false;
    // More than three types: the source lists them all in a property of its window.
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool offered = false;
    if (XGetWindowProperty(AsDisplay(display_), source, AtomNamed("XdndTypeList"), 0, 256, False, XA_ATOM, &type, &format,
                           &n, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Format 32 data comes back as an array of long, whatever the platform's long is, so it is
        // not read as 32-bit integers.
        const unsigned long* atoms = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < n && !offered; ++i) offered = atoms[i] == list;
    }
    if (data != nullptr) XFree(data);
    return offered;
}

// Reads what the source stored on the proxy. The length is counted in units of four bytes, so 1 <<
// 16 allows 262144 bytes; the property is deleted once read to its end. A failed read or data not
// made of bytes gives an empty text.
std::string DropTarget::ReadList() {
    std::string text;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // A list of locations is short; a few hundred kilobytes at most are read.
    if (XGetWindowProperty(AsDisplay(display_), proxy_, AtomNamed("TVXPLAYER_DROP"), 0, 1 << 16, True, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 8)
        text.assign(reinterpret_cast<const char*>(data), n);
    if (data != nullptr) XFree(data);
    return text;
}

void DropTarget::Handle(const void* raw) {
    const XEvent& event = *static_cast<const XEvent*>(raw);
    if (event.type == SelectionNotify) {
        // Ignores a reply that no drop is waiting for, and a second one while the program holds
        // the location.
        if (event.xselection.requestor != proxy_ || dropSource_ == 0 || handedOver_) return;
        // A property of 0 means that the conversion was refused, so there is nothing to read.
        const std::string location = event.xselection.property == 0 ? std::string() : FirstLocation(ReadList());
        if (location.empty()) {
            Finished(false);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            location_ = location;
            // Set before the callback, since the program may call Take and Finish from another
            // thread as soon as it is told.
            waiting_ = true;
            answered_ = false;
        }
        handedOver_ = true;
        dropped_();
        return;
    }
    if (event.type != ClientMessage || event.xclient.format != 32) return;
    const unsigned long type = event.xclient.message_type;
    const long* l = event.xclient.data.l;
    const unsigned long source = static_cast<unsigned long>(l[0]);
    if (type == AtomNamed("XdndEnter")) {
        // A drop whose source never gave its list is given up when the next drag comes; one the program
        // holds waits for its answer.
        if (dropSource_ != 0 && !handedOver_) Finished(false);
        dragSource_ = source;
        // Bit 0 of the second value says there are more than three types; without it, the three
        // slots that follow hold them all and source 0 keeps Offers from asking further.
        dragOffersList_ = Offers((l[1] & 1) != 0 ? source : 0, l + 2, 3);
    } else if (type == AtomNamed("XdndPosition")) {
        // Another drag is refused while a drop is still open. The flags sent are 1 | 2 = 3 when
        // accepted and 2 when refused.
        const bool accepted = source == dragSource_ && dragOffersList_ && dropSource_ == 0;
        // Bit 1: positions keep coming wherever the pointer goes, the rectangle left empty.
        Send(source, "XdndStatus", (accepted ? 1 : 0) | 2, 0, accepted ? long(AtomNamed("XdndActionCopy")) : 0);
    } else if (type == AtomNamed("XdndLeave")) {
        if (source == dragSource_) dragSource_ = 0;
    } else if (type == AtomNamed("XdndDrop")) {
        const bool accepted = source == dragSource_ && dragOffersList_ && dropSource_ == 0;
        dragSource_ = 0;
        if (!accepted) {
            if (dropSource_ != 0) {
                // Not this source's drop to end: it is told alone.
                Send(source, "XdndFinished", 0, 0, 0);
            } else {
                // Made the current drop only so that Finished has a source to tell; it is cleared
                // again at once.
                dropSource_ = source;
                Finished(false);
            }
            return;
        }
        dropSource_ = source;
        // The reply comes later as a SelectionNotify to the proxy, handled at the top of this
        // method. The drop's own timestamp is passed on, so that the request refers to the
        // selection as it was at that drop.
        XConvertSelection(AsDisplay(display_), AtomNamed("XdndSelection"), AtomNamed("text/uri-list"), AtomNamed("TVXPLAYER_DROP"),
                          proxy_, static_cast<Time>(l[2]));
        XFlush(AsDisplay(display_));
    }
}

}  // namespace tvx
