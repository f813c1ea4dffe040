// Many threads allocating and freeing at once, with blocks crossing threads.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

// Per thread, not in total.
constexpr int kOperations = 1000000;
constexpr int kThreads = 8;

struct Block {
    uint8_t* p;
    size_t size;
    uint8_t tag;
};

// Blocks handed from one thread to the next, freed there.
struct Mailbox {
    // Held for each access while the workers run; the final drain comes after the joins and needs
    // no lock.
    std::mutex lock;
    std::vector<Block> blocks;
};

void Stamp(const Block& b) {
    // First and last bytes carry the tag: an overlapping block would overwrite one.
    size_t n = b.size < 16 ? b.size : 16;
    // Under 32 bytes the two stamped ranges overlap, which does no harm because both write the
    // same tag.
    std::memset(b.p, b.tag, n);
    std::memset(b.p + b.size - n, b.tag, n);
}

bool StampIntact(const Block& b) {
    size_t n = b.size < 16 ? b.size : 16;
    for (size_t i = 0; i < n; ++i) {
        if (b.p[i] != b.tag || b.p[b.size - 1 - i] != b.tag) return false;
    }
    return true;
}

TEST(MemoryHeapStressTest, EightThreadsOfMixedAllocationsAndFrees) {
    Mailbox mailboxes[kThreads];
    // Each worker writes only its own element, and the totals are read after the joins, so no
    // atomics are needed.
    std::vector<int> failures(kThreads, 0);
    auto worker = [&](int t) {
        std::mt19937 random(1234 + t);
        std::vector<Block> live;
        live.reserve(4096);
        for (int op = 0; op < kOperations; ++op) {
            uint32_t r = random();
            // An empty list forces an allocation and 2000 live blocks force a free, so the modulo
            // in the other branch never divides by zero.
            if (live.size() < 2000 && (r & 1 || live.empty())) {
                size_t size;
                uint32_t kind = (r >> 1) % 100;
                // 80% of requests are 1 to 128 bytes, 18% are 1 to 2032, and 2% are 2033 to 32032.
                if (kind < 80) {
                    size = 1 + (r >> 8) % 128;
                } else if (kind < 98) {
                    size = 1 + (r >> 8) % 2032;
                } else {
                    size = 2033 + (r >> 8) % 30000;
                }
                Block b{static_cast<uint8_t*>(AllocateMemory(size)), size, uint8_t(r >> 24)};
                if (!b.p || reinterpret_cast<uintptr_t>(b.p) >= 0x80000000u) {
                    ++failures[t];
                    continue;
                }
                Stamp(b);
                live.push_back(b);
            } else {
                size_t k = (r >> 1) % live.size();
                Block b = live[k];
                // Filling the gap with the last entry removes a block in constant time; order does
                // not matter here.
                live[k] = live.back();
                live.pop_back();
                if (!StampIntact(b)) ++failures[t];
                // About one removed block in 16 goes to the next thread, the last thread handing
                // to thread 0.
                if ((r >> 20) % 16 == 0) {
                    Mailbox& next = mailboxes[(t + 1) % kThreads];
                    std::lock_guard<std::mutex> hold(next.lock);
                    next.blocks.push_back(b);
                } else {
                    FreeMemory(b.p);
                }
            }
            if (op % 1024 == 0) {
                std::vector<Block> received;
                {
                    std::lock_guard<std::mutex> hold(mailboxes[t].lock);
                    // Swapping under the lock keeps the checks and frees outside it, so the
                    // sending thread is not held up.
                    received.swap(mailboxes[t].blocks);
                }
                for (const Block& b : received) {
                    if (!StampIntact(b)) ++failures[t];
                    FreeMemory(b.p);
                }
            }
        }
        for (const Block& b : live) {
            if (!StampIntact(b)) ++failures[t];
            FreeMemory(b.p);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (std::thread& th : threads) th.join();
    // A neighbour may post blocks after the receiver's last drain; these are checked and freed
    // here.
    for (Mailbox& m : mailboxes) {
        for (const Block& b : m.blocks) {
            EXPECT_TRUE(StampIntact(b));
            FreeMemory(b.p);
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tvx
