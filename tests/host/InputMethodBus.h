// An input method for the window tests: a bus server that answers the player's window system as the
// desktop's input-method daemon does (an input context; no key is taken), and sends the composition and
// the committed text that a person's typing would make it send. It serves, on a thread of its own, at a
// socket in a folder of the test's: the address file in its configuration folder (the daemon's convention:
// <config>/ibus/bus/<machine id>-unix-<display number>) leads the player to it, and since the window
// system talks to the input method only beside a session bus, it stands in for that bus too (Address()).
#pragma once
#include <dbus/dbus.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace windowrig {

// Two threads share this object. The test's thread runs Start, the waits and the calls that queue
// text; the thread Start launches runs Loop, which accepts connections, lets Filter answer method
// calls, and then sends what was queued. Whatever crosses between the two after that is either
// atomic (stop_, focused_) or under mutex_ (signals_, cursor_); the rest belongs to the loop
// thread until the destructor has joined it. A test calls Start, lets the player connect, waits
// with AwaitFocus, and only then sends text.
class InputMethodBus {
public:
    // Both the reply to CreateInputContext and the signals use this path, so the signals come from
    // the object the player was given.
    static constexpr const char* kContextPath = "/org/freedesktop/IBus/InputContext_1";

    // Listens in folder; writes the address file under configHome for the display (":N").
    bool Start(const std::string& folder, const std::string& configHome, const std::string& display) {
        DBusError error;
        dbus_error_init(&error);
        server_ = dbus_server_listen(("unix:path=" + folder + "/bus").c_str(), &error);
        if (!server_) {
            why_ = error.message ? error.message : "no server";
            dbus_error_free(&error);
            return false;
        }
        dbus_server_set_new_connection_function(server_, &InputMethodBus::Accept, this, nullptr);
        // Setting these calls AddWatch at once for the listening socket, so watches_ is filled
        // before the thread exists.
        dbus_server_set_watch_functions(server_, &InputMethodBus::AddWatch, &InputMethodBus::RemoveWatch, nullptr,
                                        this, nullptr);
        char* address = dbus_server_get_address(server_);
        address_ = address ? address : "";
        char* machine = dbus_get_local_machine_id();
        // The file name wants the bare display number: ":99.0" gives "99.0" here and "99" after
        // the dot is cut. A name without a colon counts as display 0.
        const size_t colon = display.rfind(':');
        std::string number = colon == std::string::npos ? "0" : display.substr(colon + 1);
        if (const size_t dot = number.find('.'); dot != std::string::npos) number.resize(dot);
        std::string path = configHome;
        // mkdir makes one level at a time, so configHome itself must exist already. A folder that
        // is there already makes the call fail harmlessly.
        for (const char* part : {"/ibus", "/bus"}) {
            path += part;
            mkdir(path.c_str(), 0700);
        }
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before Start returns and a player can look for it.
        std::ofstream(path + "/" + (machine ? machine : "") + "-unix-" + number)
            << "IBUS_ADDRESS=" << (address ? address : "") << "\nIBUS_DAEMON_PID=" << getpid() << "\n";
        dbus_free(address);
        dbus_free(machine);
        // Started last: Loop reads server state without a lock, so all of it must be set by now.
        thread_ = std::thread([this] { Loop(); });
        return true;
    }
    // The thread must be joined before anything is torn down, since Loop uses the connections and
    // watches without a lock. Disconnecting the server can still call RemoveWatch, which is fine
    // here because the members outlive this body. After a failed Start there is neither thread nor
    // server, and both parts are skipped.
    ~InputMethodBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (DBusConnection* c : connections_) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
        if (server_) {
            dbus_server_disconnect(server_);
            dbus_server_unref(server_);
        }
    }
    const std::string& WhyNot() const { return why_; }
    const std::string& Address() const { return address_; }
    // The player made its input context and gave it the keyboard.
    bool AwaitFocus(int timeoutMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // focused_ is never cleared, so once the first FocusIn has come every later call returns
        // at once.
        while (!focused_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return focused_;
    }
    // The last caret place the player gave the input method (screen pixels: x, y, width, height).
    std::vector<int> CursorLocation() {
        // Returns a copy, empty until the player has sent a first location.
        std::lock_guard<std::mutex> lock(mutex_);
        return cursor_;
    }
    // This and the next two only queue; the loop sends in the order of the calls. What is queued
    // before the player has made its input context is dropped, not kept for later.
    void Preedit(const std::string& text) { Queue("UpdatePreeditText", text); }
    void HidePreedit() { Queue("HidePreeditText", ""); }
    void Commit(const std::string& text) { Queue("CommitText", text); }

private:
    struct Signal {
        std::string member, text;
    };

    void Queue(const char* member, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        signals_.push_back({member, text});
    }

    // The daemon's text value: ("IBusText", {}, text, <("IBusAttrList", {}, [])>).
    static void AppendText(DBusMessageIter* args, const std::string& text) {
        // Containers close in the reverse order of their opening. The empty dictionaries and the
        // empty list are still opened and closed, because the signature demands their presence.
        DBusMessageIter variant, fields, dict, attrs, attrFields, attrDict, list;
        const char* textName = "IBusText";
        const char* attrName = "IBusAttrList";
        const char* value = text.c_str();
        dbus_message_iter_open_container(args, DBUS_TYPE_VARIANT, "(sa{sv}sv)", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_STRUCT, nullptr, &fields);
        dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &textName);
        dbus_message_iter_open_container(&fields, DBUS_TYPE_ARRAY, "{sv}", &dict);
        dbus_message_iter_close_container(&fields, &dict);
        dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &value);
        dbus_message_iter_open_container(&fields, DBUS_TYPE_VARIANT, "(sa{sv}av)", &attrs);
        dbus_message_iter_open_container(&attrs, DBUS_TYPE_STRUCT, nullptr, &attrFields);
        dbus_message_iter_append_basic(&attrFields, DBUS_TYPE_STRING, &attrName);
        dbus_message_iter_open_container(&attrFields, DBUS_TYPE_ARRAY, "{sv}", &attrDict);
        dbus_message_iter_close_container(&attrFields, &attrDict);
        dbus_message_iter_open_container(&attrFields, DBUS_TYPE_ARRAY, "v", &list);
        dbus_message_iter_close_container(&attrFields, &list);
        dbus_message_iter_close_container(&attrs, &attrFields);
        dbus_message_iter_close_container(&fields, &attrs);
        dbus_message_iter_close_container(&variant, &fields);
        dbus_message_iter_close_container(args, &variant);
    }

    void SendQueued() {
        std::deque<Signal> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapping leaves the lock held only for a moment, so sending never blocks a test that
            // is queueing.
            pending.swap(signals_);
        }
        for (const Signal& s : pending) {
            DBusMessage* m = dbus_message_new_signal(kContextPath, "org.freedesktop.IBus.InputContext", s.member.c_str());
            DBusMessageIter args;
            dbus_message_iter_init_append(m, &args);
            // HidePreeditText goes out without arguments; the other two carry the text value
            // first.
            if (s.member != "HidePreeditText") AppendText(&args, s.text);
            if (s.member == "UpdatePreeditText") {
                const dbus_uint32_t cursor = static_cast<dbus_uint32_t>(s.text.size());
                const dbus_bool_t visible = TRUE;
                dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &cursor);
                dbus_message_iter_append_basic(&args, DBUS_TYPE_BOOLEAN, &visible);
            }
            if (context_) dbus_connection_send(context_, m, nullptr);
            // The connection holds its own reference to a message it was given to send, so this
            // one is released either way.
            dbus_message_unref(m);
        }
        if (!pending.empty() && context_) dbus_connection_flush(context_);
    }

    // Method calls: Hello names the client, CreateInputContext gives the context, ProcessKeyEvent takes no
    // key, FocusIn says the player has the keyboard; everything else is simply answered.
    static DBusHandlerResult Filter(DBusConnection* connection, DBusMessage* message, void* data) {
        auto* self = static_cast<InputMethodBus*>(data);
        // Replies and signals need no answer. Returning "handled" throughout also keeps libdbus
        // from answering with its own unknown-method error.
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_HANDLED;
        const char* member = dbus_message_get_member(message);
        const std::string name = member ? member : "";
        DBusMessage* reply = dbus_message_new_method_return(message);
        if (name == "Hello") {
            const char* unique = ":1.1";
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID);
        } else if (name == "CreateInputContext") {
            // No lock: only Filter and SendQueued touch context_, and both run on the loop thread.
            // If several contexts are made, the last one's connection gets the signals.
            self->context_ = connection;
            const char* path = kContextPath;
            dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        } else if (name == "ProcessKeyEvent") {
            const dbus_bool_t taken = FALSE;
            dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &taken, DBUS_TYPE_INVALID);
        } else if (name == "FocusIn") {
            self->focused_ = true;
        } else if (name == "SetCursorLocation") {
            dbus_int32_t x = 0, y = 0, w = 0, h = 0;
            // Arguments of other types leave the last good location in place.
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INT32, &w,
                                      DBUS_TYPE_INT32, &h, DBUS_TYPE_INVALID)) {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->cursor_ = {x, y, w, h};
            }
        }
        if (!dbus_message_get_no_reply(message)) dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    static void Accept(DBusServer*, DBusConnection* connection, void* data) {
        auto* self = static_cast<InputMethodBus*>(data);
        // libdbus drops its own reference when this callback returns, so without this one the
        // connection would be gone. The destructor gives it back.
        self->connections_.push_back(dbus_connection_ref(connection));
        dbus_connection_add_filter(connection, &InputMethodBus::Filter, self, nullptr);
    }
    static dbus_bool_t AddWatch(DBusWatch* watch, void* data) {
        static_cast<InputMethodBus*>(data)->watches_.push_back(watch);
        return TRUE;
    }
    static void RemoveWatch(DBusWatch* watch, void* data) {
        auto& w = static_cast<InputMethodBus*>(data)->watches_;
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i] == watch) w.erase(w.begin() + long(i));
    }

    void Loop() {
        while (!stop_) {
            // Watches go in first, so fds[i] belongs to polled[i]; the connections' entries follow
            // and serve only to wake the poll.
            std::vector<pollfd> fds;
            std::vector<DBusWatch*> polled;
            for (DBusWatch* w : watches_) {
                if (!dbus_watch_get_enabled(w)) continue;
                fds.push_back({dbus_watch_get_unix_fd(w), POLLIN, 0});
                polled.push_back(w);
            }
            for (DBusConnection* c : connections_) {
                int fd = -1;
                if (dbus_connection_get_unix_fd(c, &fd)) fds.push_back({fd, POLLIN, 0});
            }
            // The timeout bounds how long a stop or newly queued text waits when no socket stirs:
            // about 20 ms.
            poll(fds.data(), fds.size(), 20);
            for (size_t i = 0; i < polled.size(); ++i)
                if (fds[i].revents & POLLIN) dbus_watch_handle(polled[i], DBUS_WATCH_READABLE);
            // Every connection is served each turn, whatever poll reported, including one accepted
            // just above.
            for (size_t i = 0; i < connections_.size(); ++i) {
                DBusConnection* c = connections_[i];
                dbus_connection_read_write(c, 0);
                // Drained fully, because messages libdbus has already read off the socket would
                // not wake the next poll.
                while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
                }
            }
            // After the dispatch, so a context created in this turn already receives the queued
            // signals.
            SendQueued();
        }
    }

    DBusServer* server_ = nullptr;
    // Each holds a reference until the destructor, even after the player hangs up, so context_
    // stays valid.
    std::vector<DBusConnection*> connections_;
    // The connection that made the input context: the one the daemon's signals go to.
    DBusConnection* context_ = nullptr;
    std::string address_;
    // Owned by the server; this list only borrows them.
    std::vector<DBusWatch*> watches_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> focused_{false};
    std::mutex mutex_;
    std::deque<Signal> signals_;
    std::vector<int> cursor_;
    // Empty unless Start failed.
    std::string why_;
};

}  // namespace windowrig
