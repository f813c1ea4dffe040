// Code placed at the end of a readable page with an inaccessible page after it: a read of one byte
// past the block faults.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace tvx {

class GuardedCode {
public:
    GuardedCode() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        if (base_ != nullptr) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~GuardedCode() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    // The bytes placed right before the guard page.
    const uint8_t* Place(const std::vector<uint8_t>& bytes) {
        uint8_t* at = base_ + page_ - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }
    bool Valid() const { return base_ != nullptr; }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

}  // namespace tvx
