// A file dragged onto a window and dropped, as a file manager does it over the X drag-and-drop protocol
// (XDND version 5): the source offers text/uri-list, moves over the target, drops, answers the target's
// request for the data and waits until the target says it finished. For the window tests of tests/host.
#pragma once
#include <poll.h>

#include <chrono>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace windowrig {

// Drops the file URI on the target at (x, y) of the screen; true once the target finished and accepted.
inline bool DropFileOn(const char* displayName, Window target, int x, int y, const std::string& uri, int timeoutMs) {
    Display* d = XOpenDisplay(displayName);
    if (!d) return false;
    const Window root = DefaultRootWindow(d);
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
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
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    send("XdndEnter", 5L << 24, long(uriList), 0, 0);
    send("XdndPosition", 0, long(x) << 16 | long(y), CurrentTime, long(atom("XdndActionCopy")));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool dropped = false, finished = false, accepted = false;
    while (!finished && std::chrono::steady_clock::now() < until) {
        if (!XPending(d)) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 20);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
            if (!(e.xclient.data.l[1] & 1)) break;  // the target refuses the drop
            send("XdndDrop", 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == SelectionRequest && e.xselectionrequest.selection == selection) {
            const XSelectionRequestEvent& r = e.xselectionrequest;
            const std::string data = uri + "\r\n";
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
            finished = true;
            accepted = (e.xclient.data.l[1] & 1) != 0;
        }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return finished && accepted;
}

}  // namespace windowrig
