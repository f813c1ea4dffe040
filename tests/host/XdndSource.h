// A file dragged onto a window and dropped, as a file manager does it over the X drag-and-drop protocol
// (XDND version 5): the source looks for the target's XdndAware (on the proxy its XdndProxy names, when that
// proxy names itself too, or on the window itself for a source that ignores proxies), offers text/uri-list,
// moves over the target, drops, answers the target's request for the data and waits until the target says
// it finished and whether it took the drop. For the window tests of tests/host.
#pragma once
#include <poll.h>

#include <chrono>
#include <ostream>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace windowrig {

// What the source learns of its drop.
enum class DropAnswer {
    kTaken,            // finished, accepted
    kRefused,          // finished, not accepted
    kRefusedOver,      // the target's status refused the drag: no drop was made
    kNotAware,         // the target does not take drops at all (no XdndAware)
    kNoAnswer,         // nothing within the time
};

inline const char* DropAnswerName(DropAnswer a) {
    switch (a) {
        case DropAnswer::kTaken: return "taken";
        case DropAnswer::kRefused: return "refused";
        case DropAnswer::kRefusedOver: return "refused over the window";
        case DropAnswer::kNotAware: return "no drop target";
        case DropAnswer::kNoAnswer: return "no answer";
    }
    return "?";
}
inline void PrintTo(DropAnswer a, std::ostream* out) { *out << DropAnswerName(a); }

// The window of a window property of one item, 0 when there is none.
inline Window WindowProperty(Display* d, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        value = Window(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return value;
}

// Where a source sends its messages: to the proxy a target names (as file managers do), or to the window it
// found under the pointer, whatever proxy that names (as some sources do).
enum class DropRoad { kProxy, kWindow };

// Drops the URI list (one location, or several lines) on the target at (x, y) of the screen.
inline DropAnswer DropOn(const char* displayName, Window target, int x, int y, const std::string& uris,
                         int timeoutMs, DropRoad road = DropRoad::kProxy) {
    Display* d = XOpenDisplay(displayName);
    if (!d) return DropAnswer::kNoAnswer;
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    // Messages go to the proxy a target names, when that proxy names itself; the target stays the window
    // the message speaks of.
    Window to = target;
    const Window proxy = road == DropRoad::kProxy ? WindowProperty(d, target, "XdndProxy", XA_WINDOW) : 0;
    if (proxy != 0 && WindowProperty(d, proxy, "XdndProxy", XA_WINDOW) == proxy) to = proxy;
    if (WindowProperty(d, to, "XdndAware", XA_ATOM) == 0) {
        XCloseDisplay(d);
        return DropAnswer::kNotAware;
    }
    const Window root = DefaultRootWindow(d);
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = atom("XdndSelection"), uriList = atom("text/uri-list");
    XSetSelectionOwner(d, selection, source, CurrentTime);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, to, False, NoEventMask, &e);
        XFlush(d);
    };
    send("XdndEnter", 5L << 24, long(uriList), 0, 0);
    send("XdndPosition", 0, long(x) << 16 | long(y), CurrentTime, long(atom("XdndActionCopy")));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool dropped = false;
    DropAnswer answer = DropAnswer::kNoAnswer;
    while (answer == DropAnswer::kNoAnswer && std::chrono::steady_clock::now() < until) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 20);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
            if (!(e.xclient.data.l[1] & 1)) {
                send("XdndLeave", 0, 0, 0, 0);
                answer = DropAnswer::kRefusedOver;
                break;
            }
            send("XdndDrop", 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == SelectionRequest && e.xselectionrequest.selection == selection) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            const std::string data = uris + "\r\n";
            XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.property = r.property;
            reply.xselection.time = r.time;
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
            answer = (e.xclient.data.l[1] & 1) != 0 ? DropAnswer::kTaken : DropAnswer::kRefused;
        }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return answer;
}

// Drops the file URI on the target at (x, y) of the screen; true once the target finished and took it.
inline bool DropFileOn(const char* displayName, Window target, int x, int y, const std::string& uri, int timeoutMs) {
    return DropOn(displayName, target, x, y, uri, timeoutMs) == DropAnswer::kTaken;
}

}  // namespace windowrig
