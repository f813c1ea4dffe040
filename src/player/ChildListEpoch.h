// A process-wide count moved by every change of any clip's list of children: a child placed, removed,
// renamed or moved to another depth, or a list rebuilt. What a read of a child by name remembers (the
// child it found) holds while the count stands.
#pragma once
#include <atomic>
#include <cstdint>

namespace tvx {

inline std::atomic<uint64_t> childListEpoch{1};

inline uint64_t ChildListEpoch() { return childListEpoch.load(std::memory_order_relaxed); }
inline void NoteChildListChange() { childListEpoch.fetch_add(1, std::memory_order_relaxed); }

}  // namespace tvx
