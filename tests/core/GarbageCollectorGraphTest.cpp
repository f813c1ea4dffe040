// Random object graphs mutated through the write barrier while incremental marking runs,
// checked against reachability computed here.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/GarbageCollector.h"

namespace tvx {
namespace {

constexpr int kSlots = 4;

// Kept outside the nodes, so that a node's record can still be read after its memory is gone.
struct GraphState {
    std::vector<int> finalized;     // by node id
    std::vector<bool> corrupt;      // a destructor found its contents changed
};
// The way from a node's destructor to the records. Graph sets and clears it, so only one Graph may
// exist at a time, and the collector must finalize its nodes before that Graph goes away.
GraphState* gState = nullptr;

// The multiplier is odd, so ids below 2^24 all get different values even after the mask.
uint32_t CheckOf(uint32_t id) { return (id * 2654435761u) & 0x00ffffff; }  // small: never an address

struct Node : CollectedObject {
    explicit Node(uint32_t id) : id(id), check(CheckOf(id)) {}
    // Counts instead of setting a flag, so that a second finalization shows up as 2.
    ~Node() override {
        if (check != CheckOf(id)) gState->corrupt[id] = true;
        ++gState->finalized[id];
    }
    uint32_t id;
    uint32_t check;
    Node* slots[kSlots] = {};
};

class Graph {
public:
    Graph(GarbageCollector* gc, uint32_t seed) : gc_(gc), random_(seed), roots_(kRoots, nullptr) {
        // The root covers the storage of roots_ itself, so that vector must never be resized while
        // root_ exists.
        root_ = new CollectorRoot(gc, roots_.data(), roots_.size() * sizeof(Node*));
        state_.finalized.reserve(100000);
        state_.corrupt.reserve(100000);
        gState = &state_;
    }
    ~Graph() {
        delete root_;
        gState = nullptr;
    }

    Node* NewNode() {
        // The id is the index into nodes_ and both record vectors, so the three must grow
        // together. nodes_ is not registered as a root and keeps nothing alive.
        uint32_t id = uint32_t(nodes_.size());
        state_.finalized.push_back(0);
        state_.corrupt.push_back(false);
        Node* n = new (gc_) Node(id);
        nodes_.push_back(n);
        return n;
    }

    Node* Pick(const std::vector<Node*>& from) { return from.empty() ? nullptr : from[random_() % from.size()]; }

    void Build(int count) {
        for (int i = 0; i < count; ++i) {
            Node* n = NewNode();
            if (i < kRoots) {
                roots_[i] = n;
            } else {
                // The new node is already in nodes_ and may be picked as its own parent, and a
                // store may overwrite an earlier edge. Some nodes are therefore garbage from the
                // start.
                Node* parent = nodes_[random_() % nodes_.size()];
                if (IsAlive(parent)) CollectorStore(parent, parent->slots[random_() % kSlots], n);
            }
        }
        // Cross edges, cycles included.
        for (int i = 0; i < count; ++i) {
            Node* a = nodes_[random_() % nodes_.size()];
            Node* b = nodes_[random_() % nodes_.size()];
            if (IsAlive(a) && IsAlive(b)) CollectorStore(a, a->slots[random_() % kSlots], b);
        }
    }

    // One mutation: re-point a slot, hang a new node somewhere, or drop a root.
    void Mutate() {
        // Only nodes the roots still lead to are used, as a real program could touch no others.
        std::vector<Node*> alive = Reachable();
        // Of the ten kinds, 0 clears a root, 1 re-points one, 2 to 4 hang a new node, 5 to 8 link
        // an existing node and 9 stores null, which cuts an edge.
        uint32_t kind = random_() % 10;
        if (kind < 2) {
            // Roots are written plainly, without CollectorStore, so a node moved here during
            // marking survives only if the collector notices changed roots by itself.
            roots_[random_() % kRoots] = kind == 0 ? nullptr : Pick(alive);
            return;
        }
        Node* a = Pick(alive);
        if (!a) return;
        Node* b = nullptr;
        if (kind < 5) {
            // Nothing refers to b until the store at the end, and the stack is not scanned in this
            // test. Another collected allocation in between could start a collection that frees
            // it.
            b = NewNode();
            Node* c = Pick(alive);
            if (c) b->slots[0] = c;  // b is new and white: no barrier needed for its own slots
        } else if (kind < 9) {
            b = Pick(alive);
        }
        CollectorStore(a, a->slots[random_() % kSlots], b);
    }

    // Walks the graph depth first without asking the collector, so the two answers are
    // independent. A node is marked seen when it is pushed, so it enters the list once and cycles
    // end.
    std::vector<Node*> Reachable() const {
        std::vector<bool> seen(nodes_.size(), false);
        std::vector<Node*> out, work;
        for (Node* r : roots_) {
            if (r && !seen[r->id]) {
                seen[r->id] = true;
                work.push_back(r);
            }
        }
        while (!work.empty()) {
            Node* n = work.back();
            work.pop_back();
            out.push_back(n);
            for (Node* c : n->slots) {
                if (c && !seen[c->id]) {
                    seen[c->id] = true;
                    work.push_back(c);
                }
            }
        }
        return out;
    }

    bool IsAlive(Node* n) const { return state_.finalized[n->id] == 0 || false; }

    // Reachable nodes were never finalized and hold what they were given.
    void ExpectReachableIntact() const {
        for (Node* n : Reachable()) {
            ASSERT_EQ(state_.finalized[n->id], 0) << "reachable node " << n->id << " was finalized";
            ASSERT_EQ(n->check, CheckOf(n->id)) << n->id;
        }
    }

    // After a full collection: exactly the unreachable nodes were finalized, each once.
    void ExpectExactlyUnreachableFinalized() const {
        std::vector<bool> reachable(nodes_.size(), false);
        for (Node* n : Reachable()) reachable[n->id] = true;
        for (size_t id = 0; id < nodes_.size(); ++id) {
            // The counts add up over all rounds, so a node finalized in an earlier round must
            // still stand at 1.
            ASSERT_EQ(state_.finalized[id], reachable[id] ? 0 : 1) << "node " << id;
            ASSERT_FALSE(state_.corrupt[id]) << "node " << id;
        }
    }

    const GraphState& State() const { return state_; }

private:
    static constexpr int kRoots = 16;
    GarbageCollector* gc_;
    std::mt19937 random_;
    std::vector<Node*> roots_;
    CollectorRoot* root_;
    std::vector<Node*> nodes_;
    GraphState state_;
};

TEST(GarbageCollectorGraphTest, MutationsDuringIncrementalMarkingLoseNothingReachable) {
#if defined(TVX_ASAN) || defined(TVX_TSAN)
    constexpr uint32_t kSeeds = 2;  // the unoptimised sanitizer builds are far slower
#else
    constexpr uint32_t kSeeds = 6;
#endif
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        PageHeap pageHeap;
        // A plain pointer, because the collector has to be deleted by hand inside the Graph's
        // scope, while the destructors can still reach the records.
        auto* gc = new GarbageCollector(&pageHeap);
        gc->SetScanStack(false);  // reachability is exactly the graph's
        gc->SetVerifyAfterMark(true);
        // Odd seeds mark one entry a step and even seeds three, which spreads marking over many
        // steps with a mutation before each.
        gc->SetStepEntryLimit(seed % 2 ? 1 : 3);
        {
            Graph graph(gc, seed);
            graph.Build(2000);
            for (int round = 0; round < 3; ++round) {
                gc->StartIncrementalMark();
                int mutations = 0;
                while (gc->IsMarking()) {
                    graph.Mutate();
                    ++mutations;
                    gc->IncrementalMarkStep(25);
                }
                // Guards the test itself: if marking ended after a few steps, the barrier would
                // hardly have been exercised.
                EXPECT_GT(mutations, 100);
                graph.ExpectReachableIntact();
                // A failed ASSERT inside a Graph method leaves only that method, so the loop has
                // to ask for it here.
                if (HasFatalFailure()) break;
                // Garbage that floated through the incremental cycle goes now.
                gc->Collect();
                graph.ExpectExactlyUnreachableFinalized();
                if (HasFatalFailure()) break;
            }
            EXPECT_EQ(gc->Stats().verifyFailures, 0u) << "seed " << seed;
            // Destroying the collector finalizes the rest, each once.
            delete gc;
            // Nodes that were still reachable count too: with the collector gone, each id must
            // stand at exactly 1.
            for (size_t id = 0; id < graph.State().finalized.size(); ++id) {
                ASSERT_EQ(graph.State().finalized[id], 1) << "node " << id << " seed " << seed;
            }
        }
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tvx
