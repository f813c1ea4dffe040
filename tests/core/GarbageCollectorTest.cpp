#include "core/GarbageCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// What happened to objects, in order.
std::vector<std::string>* gLog = nullptr;
void Note(const std::string& line) {
    if (gLog) gLog->push_back(line);
}

// A finalized object that counts its destructions.
struct Counted : CollectedObject {
    explicit Counted(int* deaths, const char* name = "") : deaths(deaths), name(name) {}
    ~Counted() override {
        ++*deaths;
        Note(std::string("finalize ") + name);
    }
    int* deaths;
    const char* name;
    Counted* next = nullptr;
};

struct Script : RefCountedObject {
    explicit Script(int* deaths) : deaths(deaths) {}
    ~Script() override { ++*deaths; }
    int* deaths;
};

class GarbageCollectorTest : public ::testing::Test {
protected:
    GarbageCollectorTest() {
        gc = std::make_unique<GarbageCollector>(&pageHeap);
        // Exact reachability: the test's own frames keep nothing alive.
        gc->SetScanStack(false);
        gc->SetVerifyAfterMark(true);
    }
    ~GarbageCollectorTest() override { gLog = nullptr; }

    PageHeap pageHeap;
    // Counters outlive the collector, whose destruction finalizes what is left.
    int deaths = 0;
    int scriptDeaths = 0;
    std::unique_ptr<GarbageCollector> gc;
};

TEST_F(GarbageCollectorTest, SizesMapToClassesAndLargeObjectsToPages) {
    struct Case {
        size_t size;
        size_t usable;
    } cases[] = {{0, 8},      {1, 8},       {8, 8},       {9, 16},      {128, 128},   {129, 144},
                 {161, 168},  {1313, 1968}, {1968, 1968}, {1969, 4080}, {4080, 4080}, {4081, 8176}};
    for (const Case& c : cases) {
        void* p = gc->Alloc(c.size, kCollectPointers);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(gc->ObjectSize(p), c.usable) << c.size;
        EXPECT_LT(Address(p), 0x80000000u);
        EXPECT_EQ(GarbageCollector::CollectorOf(p), gc.get());
        bool large = c.size > 1968;
        if (large) {
            EXPECT_EQ(Address(p) & kPageMask, 0x10u) << c.size;
        } else {
            // Objects fill the end of their page.
            uintptr_t first = 4096 - (4052 / c.usable) * c.usable;
            EXPECT_EQ(((Address(p) & kPageMask) - first) % c.usable, 0u) << c.size;
        }
    }
    // A page of 8-byte objects holds 506 of them.
    std::vector<void*> eights;
    for (int i = 0; i < 507; ++i) eights.push_back(gc->Alloc(8, 0));
    std::sort(eights.begin(), eights.end());
    EXPECT_EQ(Address(eights[505]) - Address(eights[0]), 505u * 8);
    EXPECT_NE(Address(eights[506]) & ~kPageMask, Address(eights[0]) & ~kPageMask);
}

TEST_F(GarbageCollectorTest, SmallObjectsAreAlwaysZeroAndInteriorAddressesFindTheirStart) {
    auto* a = static_cast<uint8_t*>(gc->Alloc(100, 0));
    std::memset(a, 0xee, 104);
    gc->Free(a);
    auto* b = static_cast<uint8_t*>(gc->Alloc(100, 0));
    EXPECT_EQ(b, a);  // the freed object is handed out again, cleared
    for (int i = 0; i < 104; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(gc->FindObjectStart(b + 57), b);
    auto* big = static_cast<uint8_t*>(gc->Alloc(3 * 4096 - 100, kCollectZero));
    EXPECT_EQ(gc->ObjectSize(big), 3 * 4096u - 16);
    EXPECT_EQ(gc->FindObjectStart(big + 3 * 4096 - 17), big);  // last byte of the third page
    EXPECT_EQ(gc->FindObjectStart(big + 5000), big);
    int local;
    EXPECT_EQ(gc->FindObjectStart(&local), &local);
    EXPECT_FALSE(gc->IsCollectorPage(&local));
    EXPECT_TRUE(gc->IsCollectorPage(big + 9000));
}

TEST_F(GarbageCollectorTest, TaggedWordsKeepObjectsAliveButInteriorPointersDoNot) {
    const int kObjects = 10;
    Counted* objects[kObjects];
    uint32_t words[kObjects];
    for (int i = 0; i < kObjects; ++i) {
        objects[i] = new (gc.get()) Counted(&deaths);
        // Tags 0-7 keep it; 8 bytes in does not. The large object too.
        words[i] = uint32_t(Address(objects[i])) + (i < 8 ? i : 8);
    }
    auto* large = static_cast<uint8_t*>(gc->Alloc(10000, kCollectPointers));
    uint32_t largeWords[2] = {uint32_t(Address(large)) + 5, 0};
    CollectorRoot root(gc.get(), words, sizeof words);
    CollectorRoot largeRoot(gc.get(), largeWords, sizeof largeWords);
    gc->Collect();
    EXPECT_EQ(deaths, 2);  // objects 8 and 9
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(gc->IsMarked(objects[i])) << i;
    EXPECT_TRUE(gc->IsMarked(large));
    // Words beyond the first eight bytes of a large object keep nothing either.
    largeWords[0] = uint32_t(Address(large)) + 8;
    gc->Collect();
    EXPECT_FALSE(gc->IsCollectorPage(large));
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
}

// The scan tests several words at once: a reference counts in every place of a range, whatever the
// range's length and alignment, and a word just past the range's end counts for nothing.
TEST_F(GarbageCollectorTest, AWordKeepsItsObjectInEveryPlaceOfARangeAndNoneBeyondIt) {
    uint32_t words[24] = {};
    int released = 0;  // the previous case's object, no longer referred to, dies with this case's
    for (int start = 0; start < 4; ++start) {
        for (int length = 1; length <= 11; ++length) {
            for (int place = 0; place < length; ++place) {
                Counted* held = new (gc.get()) Counted(&deaths);
                Counted* beyond = new (gc.get()) Counted(&deaths);
                std::memset(words, 0, sizeof words);
                words[start + place] = uint32_t(Address(held)) + uint32_t(place % 8);
                words[start + length] = uint32_t(Address(beyond));
                CollectorRoot root(gc.get(), &words[start], size_t(length) * sizeof(uint32_t));
                const int before = deaths;
                gc->Collect();
                ASSERT_TRUE(gc->IsMarked(held)) << "start " << start << " length " << length << " place " << place;
                ASSERT_EQ(deaths, before + 1 + released) << "start " << start << " length " << length << " place " << place;
                released = 1;
            }
        }
    }
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
}

TEST_F(GarbageCollectorTest, ReferenceCountsAndTheSafePoint) {
    struct Case {
        const char* name;
        std::vector<int> steps;  // +1 store, -1 release
        bool inTable;
        int deathsAtSafePoint;
    } cases[] = {
        {"1 0 1 0", {+1, -1, +1, -1}, true, 1},
        {"1 0 1", {+1, -1, +1}, true, 0},
        {"1 2 1", {+1, +1, -1}, false, 0},
        {"never counted", {}, false, 0},
    };
    for (const Case& c : cases) {
        deaths = 0;
        auto* s = new (gc.get()) Script(&deaths);
        for (int step : c.steps) step > 0 ? s->AddRef() : s->Release();
        EXPECT_EQ(s->IsInZeroCountTable(), c.inTable) << c.name;
        EXPECT_EQ(gc->ZeroCountEntries(), c.inTable ? 1u : 0u) << c.name;
        gc->ReapZeroCountTable();
        EXPECT_EQ(deaths, c.deathsAtSafePoint) << c.name;
        EXPECT_EQ(gc->ZeroCountEntries(), 0u);
        if (!c.deathsAtSafePoint) {
            EXPECT_FALSE(s->IsInZeroCountTable()) << c.name;
            EXPECT_EQ(s->RefCount(), uint32_t(std::count(c.steps.begin(), c.steps.end(), 1) -
                                              std::count(c.steps.begin(), c.steps.end(), -1)));
        }
    }
}

TEST_F(GarbageCollectorTest, CountsStickAtTheLimit) {
    auto* s = new (gc.get()) Script(&deaths);
    for (int i = 0; i < 65535; ++i) s->AddRef();
    EXPECT_EQ(s->RefCount(), 65535u);
    EXPECT_FALSE(s->IsSticky());
    s->AddRef();  // the 65536th store
    EXPECT_TRUE(s->IsSticky());
    for (int i = 0; i < 70000; ++i) s->Release();
    EXPECT_FALSE(s->IsInZeroCountTable());
    gc->ReapZeroCountTable();
    EXPECT_EQ(deaths, 0);
}

// Releases its children when destroyed, at the safe point.
struct Parent : RefCountedObject {
    explicit Parent(int* deaths) : deaths(deaths) {}
    ~Parent() override {
        ++*deaths;
        for (Parent* c : children) {
            if (c) c->Release();
        }
    }
    int* deaths;
    Parent* children[40] = {};
};

TEST_F(GarbageCollectorTest, AFullZeroCountTableCollectsOutsideAReapAndMovesOnInside) {
    std::vector<Script*> held;
    // Everything made here is kept alive through a root while it waits in the table
    // (collections may start whenever the collector takes pages).
    std::vector<uint32_t> rootWords(3000, 0);
    size_t rooted = 0;
    CollectorRoot root(gc.get(), rootWords.data(), rootWords.size() * 4);
    for (uint32_t i = 0; i < GarbageCollector::kZeroCountTableSize; ++i) {
        auto* s = new (gc.get()) Script(&deaths);
        rootWords[rooted++] = uint32_t(Address(s));
        s->AddRef();
        held.push_back(s);
    }
    for (Script* s : held) s->Release();
    EXPECT_EQ(gc->ZeroCountEntries(), GarbageCollector::kZeroCountTableSize);
    uint32_t sweeps = gc->Stats().sweeps;
    auto* one = new (gc.get()) Script(&scriptDeaths);
    rootWords[rooted++] = uint32_t(Address(one));
    one->AddRef();
    one->Release();  // the table is full: a full collection empties it first
    EXPECT_EQ(gc->Stats().sweeps, sweeps + 1);
    EXPECT_EQ(gc->ZeroCountEntries(), 1u);
    EXPECT_FALSE(held[0]->IsInZeroCountTable());
    EXPECT_EQ(deaths, 0);

    // Inside a reap, destructors that release more than the table holds go on.
    deaths = 0;
    std::vector<Parent*> parents;
    for (int p = 0; p < 60; ++p) {
        auto* parent = new (gc.get()) Parent(&deaths);
        rootWords[rooted++] = uint32_t(Address(parent));
        for (Parent*& c : parent->children) {
            CollectorStore(parent, c, new (gc.get()) Parent(&deaths));
            c->AddRef();
        }
        parent->AddRef();
        parents.push_back(parent);
    }
    for (Parent* p : parents) p->Release();
    gc->ReapZeroCountTable();
    EXPECT_EQ(deaths, 60 + 60 * 40);
    EXPECT_EQ(gc->ZeroCountEntries(), 0u);
}

// Outside a reap, a full table moves on to wait for the safe point; a full collection runs only once the
// objects waiting take more than a quarter of the collector's pages. With a heap of about a thousand pages
// (live plain blocks held by a root) three tables' worth of small objects wait; beside a heap of a few
// pages the first full table collects.
TEST_F(GarbageCollectorTest, AFullZeroCountTableWaitsWhileWhatWaitsIsSmallBesideTheHeap) {
    ASSERT_TRUE(pageHeap.GrowLocked(8192));  // no paging pressure: no incremental collection starts
    struct Case {
        const char* name;
        uint32_t ballast;  // live blocks of 1,900 bytes, two to a page
        uint32_t objects;
        bool collects;
    } cases[] = {
        {"one table and one beside a few pages", 0, GarbageCollector::kZeroCountTableSize + 1, true},
        {"three tables and some beside 1,000 pages", 2000, 3 * GarbageCollector::kZeroCountTableSize + 100, false},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> ballastWords(c.ballast + 1, 0);
        CollectorRoot ballastRoot(gc.get(), ballastWords.data(), ballastWords.size() * 4);
        for (uint32_t i = 0; i < c.ballast; ++i) ballastWords[i] = uint32_t(Address(gc->Alloc(1900, 0)));
        // Held by a root while counted up, as the stack would hold them.
        std::vector<uint32_t> heldWords(c.objects, 0);
        CollectorRoot heldRoot(gc.get(), heldWords.data(), heldWords.size() * 4);
        std::vector<Script*> made;
        int died = 0;
        for (uint32_t i = 0; i < c.objects; ++i) {
            auto* s = new (gc.get()) Script(&died);
            heldWords[i] = uint32_t(Address(s));
            s->AddRef();
            made.push_back(s);
        }
        heldRoot.Detach();
        const uint32_t sweeps = gc->Stats().sweeps;
        for (Script* s : made) s->Release();
        EXPECT_EQ(gc->Stats().sweeps - sweeps, c.collects ? 1u : 0u) << c.name;
        if (c.collects) {
            // The collection emptied the table and found every object unreachable, the one released last
            // too, which therefore does not enter the table.
            EXPECT_EQ(died, int(c.objects)) << c.name;
            EXPECT_EQ(gc->ZeroCountEntries(), 0u) << c.name;
        } else {
            EXPECT_EQ(died, 0) << c.name;
            EXPECT_EQ(gc->ZeroCountEntries(), c.objects) << c.name;
            EXPECT_EQ(gc->WaitingBytes(),
                      uint64_t(3) * GarbageCollector::kZeroCountTableSize * gc->ObjectSize(made[0])) << c.name;
            // Every tenth is counted again while it waits: the safe point leaves it.
            for (uint32_t i = 0; i < c.objects; i += 10) made[i]->AddRef();
        }
        const int before = died;
        gc->ReapZeroCountTable();
        EXPECT_EQ(gc->ZeroCountEntries(), 0u) << c.name;
        EXPECT_EQ(gc->WaitingBytes(), 0u) << c.name;
        if (!c.collects) {
            EXPECT_EQ(died, int(c.objects - (c.objects + 9) / 10)) << c.name;
            for (uint32_t i = 0; i < c.objects; i += 10) {
                EXPECT_FALSE(made[i]->IsInZeroCountTable());
                made[i]->Release();
            }
            gc->ReapZeroCountTable();
        } else {
            EXPECT_EQ(died, before) << c.name;
        }
        EXPECT_EQ(died, int(c.objects)) << c.name;
        ballastRoot.Detach();
        gc->Collect();
    }
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
}

// A collection that runs while objects wait for the safe point frees those nothing reaches, once each, and
// forgets every waiting one: the safe point then destroys none of them, and those still reached stay alive.
TEST_F(GarbageCollectorTest, ACollectionWhileObjectsWaitFreesTheUnreachedOnceAndForgetsTheRest) {
    ASSERT_TRUE(pageHeap.GrowLocked(8192));
    std::vector<uint32_t> ballastWords(2000, 0);
    CollectorRoot ballastRoot(gc.get(), ballastWords.data(), ballastWords.size() * 4);
    for (uint32_t& w : ballastWords) w = uint32_t(Address(gc->Alloc(1900, 0)));
    const uint32_t n = 2 * GarbageCollector::kZeroCountTableSize + 10;
    std::vector<uint32_t> heldWords(n, 0);
    CollectorRoot heldRoot(gc.get(), heldWords.data(), heldWords.size() * 4);
    std::vector<Script*> made;
    int died = 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto* s = new (gc.get()) Script(&died);
        heldWords[i] = uint32_t(Address(s));
        s->AddRef();
        made.push_back(s);
    }
    // Every third stays reached (as from the stack); the others are only waiting.
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 3) heldWords[i] = 0;
    }
    for (Script* s : made) s->Release();
    ASSERT_EQ(gc->ZeroCountEntries(), n);
    ASSERT_EQ(died, 0);
    gc->StartIncrementalMark();
    while (gc->IsMarking()) gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
    const int unreached = int(n - (n + 2) / 3);
    EXPECT_EQ(died, unreached);
    EXPECT_EQ(gc->ZeroCountEntries(), 0u);
    for (uint32_t i = 0; i < n; i += 3) EXPECT_FALSE(made[i]->IsInZeroCountTable());
    gc->ReapZeroCountTable();
    EXPECT_EQ(died, unreached);
    heldRoot.Detach();
    ballastRoot.Detach();
    gc->Collect();
    EXPECT_EQ(died, int(n));
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
}

TEST_F(GarbageCollectorTest, RootsKeepWhatTheyReferToUntilDetached) {
    // A native object that is its own root: every pointer field of it is scanned.
    struct Holder : CollectorRoot {
        explicit Holder(GarbageCollector* gc) : CollectorRoot(gc) {}
        char padding[24] = {};
        Counted* held = nullptr;
    };
    auto* holder = new Holder(gc.get());
    EXPECT_GE(holder->RangeSize(), sizeof(Holder));
    holder->held = new (gc.get()) Counted(&deaths);
    CollectorStore(holder->held, holder->held->next, new (gc.get()) Counted(&deaths));
    Counted* lone = new (gc.get()) Counted(&deaths);
    (void)lone;
    gc->Collect();
    EXPECT_EQ(deaths, 1);
    holder->Detach();
    gc->Collect();
    EXPECT_EQ(deaths, 3);
    delete holder;

    // A large root whose CollectorRoot part lies deep inside its block.
    struct Big {
        char before[6000] = {};
        Holder holder;
        explicit Big(GarbageCollector* gc) : holder(gc) {}
    };
    auto* big = new Big(gc.get());
    EXPECT_EQ(big->holder.RangeStart(), big);
    EXPECT_EQ(big->holder.RangeSize(), 2 * kPageSize);
    big->holder.held = new (gc.get()) Counted(&deaths);
    gc->Collect();
    EXPECT_EQ(deaths, 3);
    delete big;
    gc->Collect();
    EXPECT_EQ(deaths, 4);
}

struct WatchingRef : CollectorWeakRef {
    using CollectorWeakRef::CollectorWeakRef;
    void TargetDied() override { Note("target died"); }
};

struct Watcher : CollectorObserver {
    using CollectorObserver::CollectorObserver;
    void BeforeSweep() override { Note("before sweep"); }
    void AfterSweep() override { Note("after sweep"); }
    void ObjectReaped(RefCountedObject*) override { Note("reaped"); }
};

TEST_F(GarbageCollectorTest, WeakReferencesHearBeforeFinalizersAndObserversBracketTheSweep) {
    std::vector<std::string> log;
    gLog = &log;
    Counted* kept = new (gc.get()) Counted(&deaths, "kept");
    Counted* dropped = new (gc.get()) Counted(&deaths, "dropped");
    uint32_t rootWord = uint32_t(Address(kept));
    CollectorRoot root(gc.get(), &rootWord, 4);
    WatchingRef toKept(gc.get(), kept);
    WatchingRef toDropped(gc.get(), dropped);
    Watcher watcher(gc.get());
    gc->Collect();
    EXPECT_EQ(toKept.Target(), kept);
    EXPECT_EQ(toDropped.Target(), nullptr);
    std::vector<std::string> expected = {"target died", "before sweep", "finalize dropped", "after sweep"};
    EXPECT_EQ(log, expected);

    log.clear();
    auto* s = new (gc.get()) Script(&scriptDeaths);
    s->AddRef();
    s->Release();
    gc->ReapZeroCountTable();
    EXPECT_EQ(log, std::vector<std::string>{"reaped"});
    EXPECT_EQ(scriptDeaths, 1);
}

// A scanned object that keeps a native pointer (a vtable, a code or buffer pointer) beside its references.
struct NativeHolder : CollectedObject {
    uint64_t native = 0;
    uint64_t spare[2] = {};  // the size of Counted
};

// The low half of a native pointer stored into a scanned object may equal the address of an object the marker
// never reached: it refers to nothing, needs no barrier and is no verification failure. The same word followed
// by a value that is no native high half is a collected reference stored without the barrier, and still is.
TEST_F(GarbageCollectorTest, VerificationTellsNativePointersFromHiddenReferences) {
    int onStack = 0;
    struct Polymorphic {
        virtual ~Polymorphic() = default;
    } polymorphic;
    uint64_t vtable = 0;
    std::memcpy(&vtable, static_cast<const void*>(&polymorphic), sizeof vtable);
    struct Case {
        const char* what;
        uint64_t high;
        bool failure;
    };
    const Case cases[] = {
        {"a stack address", Address(&onStack) >> 32, false},
        {"a vtable address", vtable >> 32, false},
        {"a reference followed by zero", 0, true},
        {"a reference followed by a small integer value", 0x18, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deaths = 0;
        auto* black = new (gc.get()) NativeHolder();
        uint32_t rootWord = uint32_t(Address(black));
        CollectorRoot root(gc.get(), &rootWord, 4);
        uint32_t failures = gc->Stats().verifyFailures;
        gc->StartIncrementalMark();
        ASSERT_TRUE(gc->IsMarking());
        ASSERT_TRUE(gc->IsMarked(black));
        Counted* white = new (gc.get()) Counted(&deaths, "white");
        // Beside the holder (of the same size): no new page, so no marking step that could end the collection.
        ASSERT_TRUE(gc->IsMarking());
        ASSERT_TRUE(gc->IsWhite(white));
        black->native = c.high << 32 | Address(white);
        gc->FinishCollection();
        EXPECT_FALSE(gc->IsMarked(white));
        if (c.failure) {
            EXPECT_GT(gc->Stats().verifyFailures, failures);
        } else {
            EXPECT_EQ(gc->Stats().verifyFailures, failures);
        }
        black->native = 0;
        root.Detach();
        gc->Collect();
    }
}

// A data word of a scanned object (packed flag bytes, say) may equal the address where an object is made
// later in the same marking: the marker read it while nothing lived there, so it refers to nothing, needs no
// barrier and is no verification failure. The same word stored after the scan without the barrier is a
// hidden reference, and still is one.
TEST_F(GarbageCollectorTest, VerificationTellsOldDataWordsFromReferencesStoredAfterTheScan) {
    for (bool storedAfterScan : {false, true}) {
        SCOPED_TRACE(storedAfterScan ? "stored after the scan" : "there when scanned");
        auto* holder = new (gc.get()) NativeHolder();
        uint32_t rootWord = uint32_t(Address(holder));
        CollectorRoot root(gc.get(), &rootWord, 4);
        // Where the next object of the holder's size is made: a slot freed just now.
        delete new (gc.get()) Counted(&deaths, "gone");
        Counted* probe = new (gc.get()) Counted(&deaths, "probe");
        const uint32_t place = uint32_t(Address(probe));
        delete probe;
        deaths = 0;
        if (!storedAfterScan) holder->spare[0] = place;
        uint32_t failures = gc->Stats().verifyFailures;
        gc->StartIncrementalMark();
        ASSERT_TRUE(gc->IsMarking());
        ASSERT_TRUE(gc->IsMarked(holder));
        Counted* made = new (gc.get()) Counted(&deaths, "made");
        ASSERT_EQ(uint32_t(Address(made)), place) << "the freed slot is taken again";
        ASSERT_TRUE(gc->IsMarking());
        ASSERT_TRUE(gc->IsWhite(made));
        if (storedAfterScan) holder->spare[0] = place;
        gc->FinishCollection();
        // Nothing marked it either way: swept.
        EXPECT_EQ(deaths, 1);
        if (storedAfterScan) {
            EXPECT_GT(gc->Stats().verifyFailures, failures);
        } else {
            EXPECT_EQ(gc->Stats().verifyFailures, failures);
        }
        holder->spare[0] = 0;
        root.Detach();
        gc->Collect();
    }
}

TEST_F(GarbageCollectorTest, TheWriteBarrierKeepsObjectsStoredIntoScannedOnes) {
    for (bool barrier : {true, false}) {
        deaths = 0;
        Counted* black = new (gc.get()) Counted(&deaths, "black");
        uint32_t rootWord = uint32_t(Address(black));
        CollectorRoot root(gc.get(), &rootWord, 4);
        uint32_t failures = gc->Stats().verifyFailures;
        gc->StartIncrementalMark();  // scans the root and, within its step, the object
        ASSERT_TRUE(gc->IsMarking());
        ASSERT_TRUE(gc->IsMarked(black));
        Counted* white = new (gc.get()) Counted(&deaths, "white");  // born during marking
        EXPECT_TRUE(gc->IsWhite(white));
        if (barrier) {
            CollectorStore(black, black->next, white);
            EXPECT_FALSE(gc->IsWhite(white));
        } else {
            black->next = white;
        }
        gc->FinishCollection();
        EXPECT_FALSE(gc->IsMarking());
        if (barrier) {
            EXPECT_EQ(deaths, 0);
            EXPECT_EQ(gc->Stats().verifyFailures, failures);
        } else {
            // Swept though reachable: the verification after marking sees the hidden edge.
            EXPECT_EQ(deaths, 1);
            EXPECT_GT(gc->Stats().verifyFailures, failures);
            black->next = nullptr;
        }
        root.Detach();
        gc->Collect();
    }
}

TEST_F(GarbageCollectorTest, AnObjectMadeDuringMarkingAndHeldOnlyByTheStackSurvives) {
    gc->SetScanStack(true);
    Counted* anchor = new (gc.get()) Counted(&deaths);
    uint32_t rootWord = uint32_t(Address(anchor));
    CollectorRoot root(gc.get(), &rootWord, 4);
    gc->StartIncrementalMark();
    ASSERT_TRUE(gc->IsMarking());
    Counted* volatile onStack = new (gc.get()) Counted(&deaths);
    gc->FinishCollection();
    EXPECT_EQ(deaths, 0);
    EXPECT_TRUE(gc->IsMarked(onStack));
}

TEST_F(GarbageCollectorTest, MarkingEndsThoughTheProgramStoresBetweenEveryTwoSteps) {
    // A running program stores into marked objects between steps, so a step seldom begins with nothing
    // left to mark: the cycle must end once a step has drained what there was, or garbage is never freed.
    Counted* anchor = new (gc.get()) Counted(&deaths, "anchor");
    uint32_t rootWord = uint32_t(Address(anchor));
    CollectorRoot root(gc.get(), &rootWord, 4);
    new (gc.get()) Counted(&deaths, "garbage");
    gc->StartIncrementalMark();
    int steps = 0;
    while (gc->IsMarking() && steps < 100) {
        CollectorStore(anchor, anchor->next, new (gc.get()) Counted(&deaths, "held"));
        gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
        ++steps;
    }
    EXPECT_FALSE(gc->IsMarking());
    EXPECT_LT(steps, 3);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
}

TEST_F(GarbageCollectorTest, MarkStackOverflowRescansInsteadOfLosingChildren) {
    const int kFanOut = 3000;
    // A large root object pointing at many parents, each with a chain of children.
    auto* fan = static_cast<Counted**>(gc->Alloc(kFanOut * sizeof(Counted*), kCollectPointers | kCollectZero));
    uint32_t rootWord = uint32_t(Address(fan));
    CollectorRoot root(gc.get(), &rootWord, 4);
    for (int i = 0; i < kFanOut; ++i) {
        CollectorStore(fan, fan[i], new (gc.get()) Counted(&deaths));
        CollectorStore(fan[i], fan[i]->next, new (gc.get()) Counted(&deaths));
        CollectorStore(fan[i]->next, fan[i]->next->next, new (gc.get()) Counted(&deaths));
    }
    gc->SetMarkStackLimit(16);
    gc->Collect();
    EXPECT_GT(gc->Stats().markStackOverflows, 0u);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
    // The same through incremental steps.
    gc->SetStepEntryLimit(5);
    gc->StartIncrementalMark();
    while (gc->IsMarking()) gc->IncrementalMarkStep(25);
    EXPECT_EQ(deaths, 0);
    root.Detach();
    gc->Collect();
    EXPECT_EQ(deaths, 3 * kFanOut);
}

// A plain scanned object: a link, then words that are no addresses.
struct Plain {
    Plain* next;
    uint32_t words[13];
};
// Tags keep every word below 64 KB, where no object can lie, so that no word keeps anything alive.
constexpr uint32_t kDeadTag = 4000;

Plain* NewPlain(GarbageCollector* gc, Plain* next, uint32_t tag) {
    auto* p = static_cast<Plain*>(gc->Alloc(sizeof(Plain), kCollectPointers | kCollectZero));
    p->next = next;
    for (uint32_t k = 0; k < 13; ++k) p->words[k] = tag * 16 + k;
    return p;
}

bool Intact(const Plain* p, uint32_t tag) {
    for (uint32_t k = 0; k < 13; ++k) {
        if (p->words[k] != tag * 16 + k) return false;
    }
    return true;
}

// An incremental collection frees its dead after the final pause: allocation sweeps the pages it
// reaches (reusing their room before taking new pages), SweepStep the rest, and the next marking
// finishes what is left first. No live object is ever swept.
TEST_F(GarbageCollectorTest, TheDeadOfAnIncrementalCollectionAreSweptLaterAndNeverTheLive) {
    const uint32_t kLive = 3000;
    // A rooted chain of three objects per live one; then two of every three are cut out, so that every
    // page holds live and dead objects side by side. The roots hold the chains as they grow, since
    // allocation may start a collection.
    uint32_t rootWords[2] = {0, 0};
    CollectorRoot root(gc.get(), rootWords, sizeof rootWords);
    Plain* live = nullptr;
    for (uint32_t i = 0; i < 3 * kLive; ++i) {
        live = NewPlain(gc.get(), live, i % 3 ? kDeadTag : i / 3);
        rootWords[0] = uint32_t(Address(live));
    }
    gc->Collect();
    for (Plain** link = &live; *link;) {
        if (Intact(*link, kDeadTag)) {
            *link = (*link)->next;
        } else {
            link = &(*link)->next;
        }
    }
    rootWords[0] = uint32_t(Address(live));
    const uint64_t sweptBefore = gc->Stats().bytesSwept;
    const uint64_t deadBytes = uint64_t(2) * kLive * gc->ObjectSize(live);

    gc->StartIncrementalMark();
    while (gc->IsMarking()) gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
    EXPECT_TRUE(gc->IsSweeping());
    EXPECT_EQ(gc->Stats().bytesSwept, sweptBefore) << "the final pause swept nothing";

    // New objects take the room of the dead: no page is added.
    const uint32_t pages = gc->PagesInUse();
    Plain* fresh = nullptr;
    for (uint32_t i = 0; i < kLive; ++i) {
        fresh = NewPlain(gc.get(), fresh, i);
        rootWords[1] = uint32_t(Address(fresh));
    }
    EXPECT_EQ(gc->PagesInUse(), pages);
    EXPECT_GT(gc->Stats().bytesSwept, sweptBefore);

    // A marking that starts with pages still waiting sweeps them first, against the old marks.
    EXPECT_TRUE(gc->IsSweeping());
    gc->StartIncrementalMark();
    EXPECT_FALSE(gc->IsSweeping());
    EXPECT_EQ(gc->Stats().bytesSwept - sweptBefore, deadBytes);
    while (gc->IsMarking()) gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
    while (gc->IsSweeping()) gc->SweepStep(GarbageCollector::kStepMilliseconds);
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);

    uint32_t i = kLive;
    for (Plain* p = live; p; p = p->next) ASSERT_TRUE(Intact(p, --i)) << "live object " << i;
    EXPECT_EQ(i, 0u);
    i = kLive;
    for (Plain* p = fresh; p; p = p->next) ASSERT_TRUE(Intact(p, --i)) << "object made while sweeping " << i;
    EXPECT_EQ(i, 0u);
    root.Detach();
}

// A large object is scanned a piece at a time, so a step ends on time; its later pieces still mark
// what they hold, and freeing it half scanned drops its waiting pieces.
TEST_F(GarbageCollectorTest, ALargeObjectIsMarkedInPiecesAndMayBeFreedHalfScanned) {
    const size_t kWords = 256 * 1024;  // 1 MB of slots
    for (bool freeHalfway : {false, true}) {
        deaths = 0;
        auto* big = static_cast<uint32_t*>(gc->Alloc(kWords * 4, kCollectPointers | kCollectZero));
        Counted* last = new (gc.get()) Counted(&deaths, "last");
        CollectorStore(big, *reinterpret_cast<Counted**>(&big[kWords - 2]), last);
        uint32_t rootWord = uint32_t(Address(big));
        CollectorRoot root(gc.get(), &rootWord, 4);
        gc->SetStepEntryLimit(1);
        gc->StartIncrementalMark();
        gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
        ASSERT_TRUE(gc->IsMarking());
        EXPECT_TRUE(gc->IsMarked(big));
        EXPECT_TRUE(gc->IsWhite(last)) << "two pieces of a megabyte are scanned, not the whole";
        if (freeHalfway) {
            root.Detach();
            gc->Free(big);
        }
        while (gc->IsMarking()) gc->IncrementalMarkStep(GarbageCollector::kStepMilliseconds);
        gc->SetStepEntryLimit(0);
        EXPECT_EQ(deaths, freeHalfway ? 1 : 0);
        EXPECT_EQ(gc->Stats().verifyFailures, 0u);
        if (!freeHalfway) {
            EXPECT_TRUE(gc->IsMarked(last));
            root.Detach();
        }
        gc->Collect();
        EXPECT_EQ(deaths, 1);
    }
}

TEST_F(GarbageCollectorTest, PagingStartsACollectionOnlyWhenTheHeapRunsShort) {
    // Plenty of free committed pages: no collection, however many pages are taken.
    ASSERT_TRUE(pageHeap.GrowLocked(8192));
    for (int i = 0; i < 2000; ++i) gc->Alloc(1000, kCollectPointers);
    EXPECT_EQ(gc->Stats().sweeps, 0u);
    EXPECT_FALSE(gc->IsMarking());
    // Take the page heap's free pages, leaving under 10 %: the next page starts marking.
    std::vector<void*> taken;
    PageHeap::Counts c = pageHeap.GetCounts();
    while (c.freeCommittedPages() * 10 >= c.committedPages()) {
        taken.push_back(pageHeap.AllocPages(1, false, false));
        c = pageHeap.GetCounts();
    }
    for (int i = 0; i < 4 && !gc->IsMarking() && !gc->Stats().sweeps; ++i) gc->Alloc(1000, kCollectPointers);
    EXPECT_TRUE(gc->IsMarking() || gc->Stats().sweeps > 0);
    gc->Collect();
    // Right after a collection, fewer pages were taken than were in use before them.
    uint32_t sweeps = gc->Stats().sweeps;
    uint32_t inUse = gc->PagesInUse();
    c = pageHeap.GetCounts();
    while (c.freeCommittedPages() * 10 >= c.committedPages()) {
        taken.push_back(pageHeap.AllocPages(1, false, false));
        c = pageHeap.GetCounts();
    }
    gc->Alloc(3000, kCollectPointers);
    if (inUse >= 8) {
        EXPECT_FALSE(gc->IsMarking());
        EXPECT_EQ(gc->Stats().sweeps, sweeps);
    }
    for (void* p : taken) pageHeap.FreePages(p);
}

// With the page heap short, marking waits until the pages taken since the last collection match the pages
// that collection left in use: the heap doubles between collections.
TEST_F(GarbageCollectorTest, MarkingStartsWhenTheHeapHasDoubledSinceTheLastCollection) {
    std::vector<void*> taken;
    auto squeeze = [&] {
        PageHeap::Counts c = pageHeap.GetCounts();
        while (c.freeCommittedPages() * 10 >= c.committedPages()) {
            taken.push_back(pageHeap.AllocPages(1, false, false));
            c = pageHeap.GetCounts();
        }
    };
    for (uint32_t live : {64u, 300u, 900u}) {
        // Live large objects of a page each, held by a root.
        std::vector<uint32_t> words(live, 0);
        CollectorRoot root(gc.get(), words.data(), words.size() * 4);
        ASSERT_TRUE(pageHeap.GrowLocked(live + 64));
        for (uint32_t& w : words) w = uint32_t(Address(gc->Alloc(3000, kCollectPointers)));
        gc->Collect();
        ASSERT_EQ(gc->PagesInUse(), live);
        const uint32_t sweeps = gc->Stats().sweeps;
        uint32_t pages = 0;
        while (!gc->IsMarking() && gc->Stats().sweeps == sweeps && pages < 4 * live) {
            squeeze();
            gc->Alloc(3000, kCollectPointers);  // garbage at once
            ++pages;
        }
        EXPECT_GE(pages, live) << live << " pages live";
        EXPECT_LE(pages, live + 1) << live << " pages live";
        gc->Collect();
        root.Detach();
        gc->Collect();
        for (void* p : taken) pageHeap.FreePages(p);
        taken.clear();
    }
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
}

TEST(GarbageCollectorLifetimeTest, DestroyingTheCollectorFinalizesEverything) {
    PageHeap pageHeap;
    int deaths = 0;
    int scriptDeaths = 0;
    uint32_t inUseBefore;
    {
        GarbageCollector gc(&pageHeap);
        inUseBefore = 0;
        std::vector<uint32_t> words;
        for (int i = 0; i < 1000; ++i) {
            auto* c = new (&gc) Counted(&deaths);
            if (i % 2) words.push_back(uint32_t(Address(c)));
        }
        for (int i = 0; i < 10; ++i) new (&gc, 5000) Counted(&deaths);  // large ones
        auto* s = new (&gc) Script(&scriptDeaths);
        s->AddRef();
        CollectorRoot root(&gc, words.data(), words.size() * 4);
        WatchingRef weak(&gc, s);
        inUseBefore = pageHeap.GetCounts().pagesInUse;
        EXPECT_GT(inUseBefore, 3u);
    }
    EXPECT_EQ(deaths, 1010);
    EXPECT_EQ(scriptDeaths, 1);
    EXPECT_EQ(pageHeap.GetCounts().pagesInUse, 0u);
}

TEST(GarbageCollectorLifetimeTest, EveryObjectLiesBelowFourGigabytes) {
    int deaths = 0;
    GarbageCollector gc(ProcessPageHeap());
    gc.SetScanStack(false);
    std::vector<uint32_t> keep;
    keep.reserve(100000);
    CollectorRoot root(&gc, nullptr, 0);
    for (int i = 0; i < 100000; ++i) {
        void* p = (i % 500 == 0) ? gc.Alloc(5000 + i % 7000, kCollectPointers)
                                 : static_cast<void*>(new (&gc) Counted(&deaths));
        ASSERT_NE(p, nullptr);
        ASSERT_LT(Address(p) + gc.ObjectSize(p), 0x100000000u);
        if (i % 3 == 0) keep.push_back(uint32_t(Address(p)));
        root.SetRange(keep.data(), keep.size() * 4);
    }
    gc.Collect();
    EXPECT_GT(deaths, 0);
}

TEST_F(GarbageCollectorTest, ACollectorThatCannotBeFoundFromItsPagesRefusesToAllocate) {
    // Barriers find a collector through the registry of live ones; one left out of it would miss
    // them, so once the registry is full a new collector is invalid instead.
    PageHeap heap;
    std::vector<std::unique_ptr<GarbageCollector>> many;
    std::unique_ptr<GarbageCollector> refused;
    for (int i = 0; i < 200 && !refused; ++i) {
        auto c = std::make_unique<GarbageCollector>(&heap);
        if (c->IsValid()) {
            many.push_back(std::move(c));
        } else {
            refused = std::move(c);
        }
    }
    ASSERT_TRUE(refused) << "the registry never filled";
    EXPECT_EQ(refused->Alloc(64, kCollectPointers), nullptr);
    // Every valid one is found from a later page of its own large object.
    for (auto& c : many) {
        auto* large = static_cast<uint8_t*>(c->Alloc(3 * 4096, kCollectPointers));
        ASSERT_NE(large, nullptr);
        std::memset(large, 0x5A, 3 * 4096);
        EXPECT_EQ(GarbageCollector::CollectorOfInterior(large + 2 * 4096 + 8), c.get());
    }
    // A slot freed by one going away lets the next one register.
    many.pop_back();
    refused.reset();
    GarbageCollector next(&heap);
    EXPECT_TRUE(next.IsValid());
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

__attribute__((noinline)) uintptr_t AddressOf(const volatile void* p) { return reinterpret_cast<uintptr_t>(p); }

// Leaves a marker in a frame deep below the caller, scans the stack from there, returns
// the marker's address.
__attribute__((noinline)) uintptr_t LeaveMarkerDeep(GarbageCollector* gc, int depth) {
    volatile uint64_t marker[4] = {0x5eed5eed5eed5eedu, 0x5eed5eed5eed5eedu, 0x5eed5eed5eed5eedu, 0};
    if (depth > 0) {
        uintptr_t deeper = LeaveMarkerDeep(gc, depth - 1);
        marker[3] = deeper;
        return marker[3];
    }
    gc->FinishCollection();  // the stack scan records how deep the stack went
    // Only the address is wanted (the caller reads the dead slot without the address checker).
    return AddressOf(&marker[0]);
}

__attribute__((noinline, no_sanitize_address)) uint64_t ReadDeadStack(uintptr_t address) {
    return *reinterpret_cast<volatile uint64_t*>(address);
}

TEST(GarbageCollectorStackTest, ClearDeadStackWipesWhatDeepCallsLeftOnceACycle) {
    // The count outlives the collector, whose destruction finalizes the anchor and counts it.
    int deaths = 0;
    PageHeap pageHeap;
    GarbageCollector gc(&pageHeap);
    Counted* anchor = new (&gc) Counted(&deaths);
    uint32_t rootWord = uint32_t(Address(anchor));
    CollectorRoot root(&gc, &rootWord, 4);
    gc.StartIncrementalMark();
    ASSERT_TRUE(gc.IsMarking());
    uintptr_t marker = LeaveMarkerDeep(&gc, 50);
    ASSERT_FALSE(gc.IsMarking());
    EXPECT_EQ(ReadDeadStack(marker), 0x5eed5eed5eed5eedu);
    gc.ClearDeadStack();
    EXPECT_EQ(ReadDeadStack(marker), 0u);
    EXPECT_EQ(deaths, 0);
}

TEST_F(GarbageCollectorTest, AStaleWordToAFreedObjectIsNoMarkingFault) {
    // A conservative word (a stale stack slot) may name a freed object, whose first word links it to
    // the next free one. Checking the marks must pass over free memory, not report that link.
    void* objects[3];
    for (void*& o : objects) o = gc->Alloc(24, kCollectPointers);
    gc->Free(objects[0]);
    gc->Free(objects[1]);  // its free-list link now names objects[0]
    uint32_t words[2] = {uint32_t(Address(objects[1])), uint32_t(Address(objects[2]))};
    CollectorRoot root(gc.get(), words, sizeof words);
    gc->Collect();
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
    gc->StartIncrementalMark();
    gc->FinishCollection();
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
    EXPECT_TRUE(gc->IsMarked(objects[2]));
    // The freed memory is handed out again, cleared.
    EXPECT_NE(gc->Alloc(24, kCollectPointers), nullptr);
}

TEST_F(GarbageCollectorTest, SizesNoPageRunCanHoldFail) {
    uint32_t pages = gc->PagesInUse();
    for (size_t below = 0; below <= 16; ++below) {
        for (uint32_t flags : {0u, uint32_t(kCollectPointers), uint32_t(kCollectZero | kCollectFinalize)}) {
            EXPECT_EQ(gc->Alloc(SIZE_MAX - below, flags), nullptr) << below << " " << flags;
        }
    }
    EXPECT_EQ(gc->Alloc(SIZE_MAX / 2, 0), nullptr);
    EXPECT_EQ(gc->Alloc((size_t(1) << 32) + 8, 0), nullptr);  // would be a few bytes if cut to 32 bits
    // An extra part so large that it wraps the object's size round to a small one.
    EXPECT_EQ(gc->AllocObject(sizeof(Counted), SIZE_MAX - sizeof(Counted) + 9), nullptr);
    EXPECT_EQ(new (gc.get(), SIZE_MAX - 4) Counted(&deaths), nullptr);
    EXPECT_EQ(gc->PagesInUse(), pages);
    void* ordinary = gc->Alloc(3 * 4096, 0);
    EXPECT_NE(ordinary, nullptr);
    gc->Free(ordinary);
}

#if defined(TVX_ASAN)
TEST_F(GarbageCollectorTest, ABarrierNamingAnotherCollectorThanTheSlotsStopsTheSanitizerBuild) {
    PageHeap otherHeap;
    GarbageCollector other(&otherHeap);
    auto* large = static_cast<uint32_t*>(gc->Alloc(3 * 4096, kCollectPointers));
    auto* value = new (gc.get()) Counted(&deaths);
    ASSERT_TRUE(large && value);
    uint32_t* slot = large + 2048;  // on the object's third page
    *slot = uint32_t(Address(value));
    GarbageCollector::WriteBarrierAt(slot, value, gc.get());
    int local = 0;
    GarbageCollector::WriteBarrierAt(&local, value, &other);  // native memory: no collector to disagree
    EXPECT_DEATH(GarbageCollector::WriteBarrierAt(slot, value, &other), "names collector");
}
#endif

TEST_F(GarbageCollectorTest, InteriorAddressesFindTheirCollectorOnEveryPage) {
    // A second collector, so that an answer must come from the page maps and not from being the only one.
    PageHeap otherHeap;
    GarbageCollector other(&otherHeap);
    auto* large = static_cast<uint8_t*>(gc->Alloc(5 * 4096, kCollectPointers));
    auto* small = static_cast<uint8_t*>(gc->Alloc(40, kCollectPointers));
    auto* elsewhere = static_cast<uint8_t*>(other.Alloc(3 * 4096, kCollectPointers));
    ASSERT_TRUE(large && small && elsewhere);
    // Later pages of a large object begin with object data, not with a collector header.
    std::memset(large, 0xA5, 5 * 4096);
    for (size_t offset : {size_t(0), size_t(4096 - 16), size_t(2 * 4096), size_t(5 * 4096 - 4)}) {
        EXPECT_EQ(GarbageCollector::CollectorOfInterior(large + offset), gc.get()) << offset;
    }
    EXPECT_EQ(GarbageCollector::CollectorOfInterior(small + 39), gc.get());
    EXPECT_EQ(GarbageCollector::CollectorOfInterior(elsewhere + 2 * 4096 + 8), &other);
    int local = 0;
    std::vector<uint8_t> heap(64);
    EXPECT_EQ(GarbageCollector::CollectorOfInterior(&local), nullptr);
    EXPECT_EQ(GarbageCollector::CollectorOfInterior(heap.data()), nullptr);
}

}  // namespace
}  // namespace tvx
