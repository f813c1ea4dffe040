// Libraries that few movies need (the network stack, printing, cameras, the dialog toolkit) are opened when
// first used rather than mapped by the loader at every start: a movie that never prints never pays for
// Cairo's and CUPS's dozens of dependencies.
//
// Each such library has a table of function pointers, declared from the library's own header with
// decltype so that the compiler checks every call. A file that calls the library includes the table's
// header, which redirects the library's function names to the table; the calls read as plain calls.
// - Open() (through the library's own Open function) is safe from any thread and does its work once; a
//   library that cannot be opened, or lacks a function, leaves the table unusable and says why on
//   standard error once, naming what stays unavailable. Callers check Open() before any call.
#pragma once
#include <mutex>
#include <string>

namespace tvx {

class SharedLibrary {
public:
    // `what` names the feature lost when it is missing ("network loads"); `names` are the file names
    // tried in order, found where the system's loader finds any library. `global` lends the library's
    // names to modules it opens itself that expect to find them (a toolkit's plug-ins). `quiet` leaves the
    // reason unwritten, for a caller that reports the failure in its own words (Error()).
    SharedLibrary(const char* what, const char* const* names, int count, bool global = false, bool quiet = false)
        : what_(what), names_(names), count_(count), global_(global), quiet_(quiet) {}
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens the library on the first call and runs bind(*this), which binds every function; true when
    // the library opened and every function was found. Later calls answer the first call's result.
    template <class BindAll>
    bool Open(BindAll bindAll) {
        std::call_once(once_, [&] {
            if (OpenFile()) {
                bindAll(*this);
                Finish();
            } else {
                Report();
            }
        });
        return usable_;
    }

    // Within bind: sets *slot to the function of that name, or notes that it is missing.
    template <class F>
    void Bind(const char* name, F* slot) {
        *slot = reinterpret_cast<F>(Symbol(name));
    }

    bool Usable() const { return usable_; }
    // Why the library is not usable ("" while it is, or before Open).
    const char* Error() const { return error_.c_str(); }

private:
    bool OpenFile();
    void* Symbol(const char* name);
    void Finish();
    void Report();

    const char* what_;
    const char* const* names_;
    int count_;
    bool global_;
    bool quiet_;
    std::once_flag once_;
    void* handle_ = nullptr;
    bool usable_ = false;
    // Whole, however long: the loader's words name the file it found, whose path may be long.
    std::string error_;
};

}  // namespace tvx

// The table's fields, one per function of a library's list.
#define TVX_LIBRARY_FIELD(name) decltype(&::name) name;
