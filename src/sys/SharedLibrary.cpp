#include "sys/SharedLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace tvx {

bool SharedLibrary::OpenFile() {
    for (int i = 0; i < count_ && handle_ == nullptr; ++i) {
        // Local unless asked: our calls go through the table, and nothing else should bind to it by chance.
        handle_ = dlopen(names_[i], RTLD_NOW | (global_ ? RTLD_GLOBAL : RTLD_LOCAL));
        if (handle_ == nullptr) {
            const char* why = dlerror();
            error_ = why != nullptr ? why : names_[i];
        }
    }
    if (handle_ != nullptr) error_.clear();
    return handle_ != nullptr;
}

void* SharedLibrary::Symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    void* address = dlsym(handle_, name);
    // The first missing function is the one named: the rest follow from the same old version.
    if (address == nullptr && error_.empty()) error_ = std::string(names_[0]) + " lacks " + name;
    return address;
}

void SharedLibrary::Finish() {
    usable_ = error_.empty();
    if (usable_) return;
    // A library too old for us is as good as none: close it so nothing half-bound is ever called.
    dlclose(handle_);
    handle_ = nullptr;
    Report();
}

void SharedLibrary::Report() {
    if (quiet_) return;
    std::fprintf(stderr, "tvxplayer: %s unavailable: %s\n", what_, !error_.empty() ? error_.c_str() : "no library found");
}

}  // namespace tvx
