#include "core/MemoryHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Sanitizer.h"

namespace tvx {
namespace {

// The 41 block sizes as the allocator's documentation lists them.
const uint32_t kSizes[] = {4,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104,
                           112, 120, 128, 144, 160, 176, 184, 192, 200, 208, 224, 232, 248, 264,
                           288, 312, 336, 368, 400, 448, 504, 576, 672, 808, 1016, 1352, 2032};

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

#if defined(TVX_ASAN)
constexpr uint32_t kTinyBlock = 8;
#else
constexpr uint32_t kTinyBlock = 4;
#endif

class PrivateHeapTest : public ::testing::Test {
protected:
    PageHeap pageHeap;
    MemoryHeap heap{&pageHeap};
};

TEST(MemoryHeapTest, SizeClassesAreTheSmallestThatFit) {
    for (size_t size = 0; size <= MemoryHeap::kLargestSmallBlock; ++size) {
        // Oracle: the smallest listed size at least the request (rounded up to 8 above 128).
        size_t need = size <= 128 ? size : (size + 7) & ~size_t(7);
#if defined(TVX_ASAN)
        if (need < 8) need = 8;  // no 4-byte blocks where the shadow has 8-byte granules
#endif
        const uint32_t* fit = std::find_if(std::begin(kSizes), std::end(kSizes), [&](uint32_t s) { return s >= need; });
        ASSERT_EQ(MemoryHeap::ClassBlockSize(MemoryHeap::SizeClassFor(size)), *fit) << size;
    }
}

TEST(MemoryHeapTest, LargeClassesAreTheLargestMultipleOfEightForTheirBlockCount) {
    for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) {
        uint32_t size = MemoryHeap::ClassBlockSize(c);
        EXPECT_EQ(size, kSizes[c]);
        if (size <= 128) continue;
        uint32_t blocks = 4064 / size;
        EXPECT_EQ(size, (4064 / blocks) & ~7u) << size;
    }
}

TEST_F(PrivateHeapTest, RequestsGoToTheirClassOrToWholePages) {
    struct Case {
        size_t size;
        uint32_t blockSize;  // 0: whole pages
        uint32_t pages;
    } cases[] = {{0, kTinyBlock, 0}, {1, kTinyBlock, 0},       {5, 8, 0},      {128, 128, 0}, {129, 144, 0},
                 {2032, 2032, 0}, {2033, 0, 1},    {4096, 0, 1},   {4097, 0, 2},  {100000, 0, 25}};
    for (const Case& c : cases) {
        void* p = heap.Alloc(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_LT(Address(p), 0x80000000u);
        if (c.blockSize) {
            EXPECT_NE(Address(p) & kPageMask, 0u) << c.size;
            EXPECT_EQ(SizeClassAllocator::PageOf(p)->blockSize, c.blockSize) << c.size;
            EXPECT_EQ(heap.UsableSize(p), c.blockSize);
        } else {
            EXPECT_EQ(Address(p) & kPageMask, 0u) << c.size;
            EXPECT_EQ(pageHeap.RunPages(p), c.pages) << c.size;
        }
        if (c.size) std::memset(p, 0xcd, c.size);
        heap.Free(p);
    }
    heap.Free(nullptr);
    // The classes of 4, 8, 128, 144 and 2032 bytes each keep their one empty page.
    EXPECT_EQ(pageHeap.GetCounts().pagesInUse, kTinyBlock == 4 ? 5u : 4u);
}

TEST_F(PrivateHeapTest, FullPagesAreNotReusedUntilTheyEmpty) {
    LockedSizeClassAllocator* eight = heap.SizeClass(MemoryHeap::SizeClassFor(8));
    EXPECT_EQ(eight->BlocksPerPage(), 508u);
    std::vector<void*> first;
    for (int i = 0; i < 507; ++i) first.push_back(heap.Alloc(8));
    EXPECT_EQ(eight->PageCount(), 1u);
    first.push_back(heap.Alloc(8));  // the 508th fills the page: a second comes at once
    EXPECT_EQ(eight->PageCount(), 2u);
    for (void* p : first) EXPECT_EQ(SizeClassAllocator::PageOf(p), SizeClassAllocator::PageOf(first[0]));
    // Distinct blocks, 8 apart, after the 32-byte header.
    std::vector<uintptr_t> sorted;
    for (void* p : first) sorted.push_back(Address(p));
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.front() - Address(SizeClassAllocator::PageOf(first[0])), 32u);
    for (size_t i = 1; i < sorted.size(); ++i) ASSERT_EQ(sorted[i] - sorted[i - 1], 8u);
    // A block freed from the full page is not handed out again.
    heap.Free(first[100]);
    void* next = heap.Alloc(8);
    EXPECT_NE(SizeClassAllocator::PageOf(next), SizeClassAllocator::PageOf(first[0]));
    // Emptying the page returns it to the page heap.
    uint32_t inUse = pageHeap.GetCounts().pagesInUse;
    for (size_t i = 0; i < first.size(); ++i) {
        if (i != 100) heap.Free(first[i]);
    }
    EXPECT_EQ(eight->PageCount(), 1u);
    EXPECT_EQ(pageHeap.GetCounts().pagesInUse, inUse - 1);
    EXPECT_EQ(eight->BlockCount(), 508u);
    heap.Free(next);
}

TEST_F(PrivateHeapTest, BlocksOfAPageWithRoomAreReused) {
    void* a = heap.Alloc(100);
    void* b = heap.Alloc(100);
    heap.Free(a);
    EXPECT_EQ(heap.Alloc(100), a);  // most recently freed first
    heap.Free(a);
    heap.Free(b);
    // The last page with room stays with its class, ready for the next pair.
    EXPECT_EQ(heap.SizeClass(MemoryHeap::SizeClassFor(100))->PageCount(), 1u);
    EXPECT_EQ(heap.Alloc(100), b);
}

TEST_F(PrivateHeapTest, DestroyingASizeClassReturnsAllItsPages) {
    uint32_t before = pageHeap.GetCounts().pagesInUse;
    {
        SizeClassAllocator pool(&pageHeap, 48);
        for (int i = 0; i < 1000; ++i) ASSERT_NE(pool.AllocBlock(), nullptr);
        EXPECT_EQ(pool.PageCount(), 1000u / pool.BlocksPerPage() + 1);
        EXPECT_GT(pageHeap.GetCounts().pagesInUse, before);
    }
    EXPECT_EQ(pageHeap.GetCounts().pagesInUse, before);
}

TEST(MemoryHeapTest, EveryBlockLiesBelowFourGigabytes) {
    std::mt19937 random(7);
    std::vector<void*> blocks;
    std::vector<std::unique_ptr<std::string>> objects;
    for (int i = 0; i < 200000; ++i) {
        size_t size = random() % 8 == 0 ? random() % 20000 : random() % 300;
        void* p = AllocateMemory(size);
        ASSERT_NE(p, nullptr);
        ASSERT_LT(Address(p) + size, 0x100000000u);
        blocks.push_back(p);
        if (i % 16 == 0) {
            objects.push_back(std::make_unique<std::string>(size_t(40), 'x'));
            ASSERT_LT(Address(objects.back().get()), 0x100000000u);
            ASSERT_LT(Address(objects.back()->data()), 0x100000000u);
        }
        if (i % 3 == 0) {
            size_t k = random() % blocks.size();
            FreeMemory(blocks[k]);
            blocks[k] = blocks.back();
            blocks.pop_back();
        }
    }
    for (void* p : blocks) FreeMemory(p);
}

TEST(MemoryHeapTest, OperatorNewIsSixteenByteAlignedAndForeignPointersGoToTheSystemHeap) {
    for (size_t size = 1; size <= 5000; size += (size < 300 ? 1 : 37)) {
        std::vector<char*> blocks;
        for (int i = 0; i < 3; ++i) {
            char* p = new char[size];
            EXPECT_EQ(Address(p) % 16, 0u) << size;  // the smallest blocks too
            std::memset(p, 1, size);
            blocks.push_back(p);
        }
        for (char* p : blocks) delete[] p;
    }
    // Aligned beyond 16: from the system heap, released through the same path.
    struct alignas(64) Wide {
        char bytes[64];
    };
    auto* w = new Wide;
    EXPECT_EQ(Address(w) % 64, 0u);
    delete w;
    void* foreign = std::malloc(100);
    FreeMemory(foreign);
}

TEST(MemoryHeapTest, SizesThatCannotBeRoundedUpFail) {
    // volatile: the compiler must not see the sizes (it warns of, or folds, impossible requests).
    for (size_t below : {0, 1, 7, 8, 15, 16, 4095, 4096}) {
        volatile size_t size = SIZE_MAX - below;
        EXPECT_EQ(AllocateAligned(size), nullptr) << below;
        EXPECT_EQ(operator new(size, std::nothrow), nullptr) << below;
        EXPECT_EQ(operator new[](size, std::nothrow), nullptr) << below;
        EXPECT_EQ(operator new(size, std::align_val_t(64), std::nothrow), nullptr) << below;
        EXPECT_EQ(AllocateMemory(size), nullptr) << below;
    }
    volatile size_t huge = SIZE_MAX;
    EXPECT_THROW((void)operator new(huge), std::bad_alloc);
    // The largest sizes that can be met still work.
    void* p = AllocateAligned(1 << 20);
    ASSERT_NE(p, nullptr);
    FreeMemory(p);
}

TEST(MemoryHeapTest, AlignedBlocksOfEverySmallSizeAreSixteenByteAligned) {
    std::vector<void*> blocks;
    for (size_t size = 0; size <= 64; ++size) {
        for (int i = 0; i < 4; ++i) {  // neighbours of one class alternate between offsets 0 and 8
            void* p = AllocateAligned(size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Address(p) % kNewAlignment, 0u) << size;
            blocks.push_back(p);
        }
    }
    for (void* p : blocks) FreeMemory(p);
}

TEST(MemoryHeapTest, FreeingAnAddressInsideABlockReturnsTheWholeBlock) {
    // Every class: a block is freed through an address 8 bytes in (as aligned blocks are), so the
    // next block of the class must be its start again, or its last 8 bytes would reach the next block.
    for (int c = 0; c < MemoryHeap::kSizeClasses; ++c) {
        uint32_t size = MemoryHeap::ClassBlockSize(c);
        if (size < 16) continue;
        auto* p = static_cast<char*>(AllocateMemory(size));
        ASSERT_NE(p, nullptr);
        uintptr_t page = Address(p) & ~kPageMask;
        ASSERT_EQ((Address(p) - page - 32) % size, 0u) << size;
        FreeMemory(p + 8);
        auto* again = static_cast<char*>(AllocateMemory(size));
        EXPECT_EQ(again, p) << size;  // the most recently freed block of the class
        std::memset(again, 0x5a, size);
        FreeMemory(again);
    }
}

TEST(MemoryHeapTest, SizeClassesOfAHeapHaveConsecutiveNumbers) {
    PageHeap pageHeap;
    // A hole in the numbers, too short for a heap's classes, must not split them.
    auto* a = new SizeClassAllocator(&pageHeap, 16);
    auto* b = new SizeClassAllocator(&pageHeap, 16);
    auto* c = new SizeClassAllocator(&pageHeap, 16);
    delete b;
    {
        MemoryHeap heap(&pageHeap);
        ASSERT_TRUE(heap.IsValid());
        for (int k = 0; k < MemoryHeap::kSizeClasses; ++k) {
            EXPECT_EQ(heap.SizeClass(k)->Number(), heap.FirstClassNumber() + uint32_t(k));
            EXPECT_EQ(SizeClassAllocator::FromNumber(heap.FirstClassNumber() + uint32_t(k)), heap.SizeClass(k));
        }
        EXPECT_TRUE(heap.FirstClassNumber() > c->Number() || heap.FirstClassNumber() + 41 <= a->Number());
        void* p = heap.Alloc(40);
        EXPECT_EQ(SizeClassAllocator::PageOf(p)->owner, heap.FirstClassNumber() + uint32_t(MemoryHeap::SizeClassFor(40)));
        heap.Free(p);
    }
    delete a;
    delete c;
}

TEST(MemoryHeapTest, AThreadsCachedBlocksGoBackToTheirClass) {
    // 1352-byte blocks: three to a page, and seldom used elsewhere in this program.
    LockedSizeClassAllocator* sizeClass = ProcessMemoryHeap()->SizeClass(MemoryHeap::SizeClassFor(1352));
    auto pages = [&] {
        sizeClass->Lock();
        uint32_t n = sizeClass->PageCount();
        sizeClass->Unlock();
        return n;
    };
    uint32_t before = pages();
    bool intact = true;
    std::thread worker([&] {
        // Freed in two rounds with allocations between, so that caches fill, flush and refill.
        struct Block {
            uint8_t* p;
            uint8_t tag;
        };
        std::vector<Block> blocks;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 600; ++i) {
                Block b{static_cast<uint8_t*>(AllocateMemory(1352)), uint8_t(i + round)};
                std::memset(b.p, b.tag, 1352);
                blocks.push_back(b);
            }
            std::vector<Block> kept;
            for (size_t i = 0; i < blocks.size(); ++i) {
                if (i % 2) {
                    kept.push_back(blocks[i]);
                    continue;
                }
                for (int k : {0, 1351}) intact &= blocks[i].p[k] == blocks[i].tag;
                FreeMemory(blocks[i].p);
            }
            blocks.swap(kept);
        }
        for (const Block& b : blocks) {
            for (int k : {0, 1351}) intact &= b.p[k] == b.tag;
            FreeMemory(b.p);
        }
    });
    worker.join();
    EXPECT_TRUE(intact);
    // Every page the thread filled emptied when it ended; the class keeps at most one spare.
    EXPECT_LE(pages(), before + 1);
}

#if defined(TVX_ASAN)
TEST(MemoryHeapTest, AddressSanitizerReportsABlockFreedTwice) {
    EXPECT_DEATH(
        {
            void* p = AllocateMemory(40);
            FreeMemory(p);
            FreeMemory(p);
        },
        "use-after-poison");
}

TEST(MemoryHeapTest, AddressSanitizerSeesFreedBlocks) {
    auto* p = static_cast<char*>(AllocateMemory(40));
    EXPECT_FALSE(TVX_IS_POISONED(p));
    FreeMemory(p);
    EXPECT_TRUE(TVX_IS_POISONED(p));
    EXPECT_DEATH({ (void)*static_cast<volatile char*>(p + 8); }, "use-after-poison");
}
#endif

}  // namespace
}  // namespace tvx
