/*
 * Stores key/value pairs in singly linked chains, one chain per bucket, with each bucket chosen by
 * the virtual hash modulo the bucket count. Insert creates the bucket array on first use and
 * doubles it as entries accumulate, while Lookup, Remove and Insert walk one chain with the
 * virtual comparison. An entry's key and value pass through ReleaseEntry before the entry is freed
 * or overwritten, which is where the string variant frees keys it owns.
 */
#include "core/HashTable.h"

#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"

namespace tvx {
namespace {

template <typename T>
T** AllocateZeroedArray(uint32_t count) {
  // Widened before multiplying so that a large count cannot wrap in 32 bits. The zeroed slots are
  // the null heads of empty chains.
  size_t bytes = static_cast<size_t>(count) * sizeof(T*);
  T** array = static_cast<T**>(AllocateMemory(bytes));
  if (array) std::memset(array, 0, bytes);
  return array;
}

}  // namespace

HashTable::HashTable(uint32_t bucketCount, uint8_t flags) : wantedBuckets_(bucketCount), flags_(flags) {}

bool HashTable::AllocateBuckets() {
  if (wantedBuckets_ == 0) return false;
  buckets_ = AllocateZeroedArray<Entry>(wantedBuckets_);
  if (!buckets_) return false;
  bucketCount_ = wantedBuckets_;
  return true;
}

HashTable::~HashTable() {
  Clear();
  FreeMemory(buckets_);
}

// Folds the upper half into the lower, so key 0x100000005 hashes to 5 ^ 1 = 4. Widening first
// keeps the shift by 32 defined where pointers are 32 bits.
uint32_t HashTable::Hash(Key key) const {
  uint64_t k = key;
  return static_cast<uint32_t>(k ^ (k >> 32));
}

bool HashTable::KeysEqual(Key key1, Key key2) const { return key1 == key2; }

void HashTable::ReleaseEntry(Key, Value) {}

// On a miss *value is left untouched.
bool HashTable::Lookup(Key key, Value* value) const {
  if (bucketCount_ == 0) return false;
  for (Entry* e = buckets_[BucketOf(key, bucketCount_)]; e; e = e->next) {
    if (KeysEqual(e->key, key)) {
      *value = e->value;
      return true;
    }
  }
  return false;
}

bool HashTable::Insert(Key key, Value value) {
  if (bucketCount_ == 0 && !AllocateBuckets()) return false;
  Entry** head = &buckets_[BucketOf(key, bucketCount_)];
  for (Entry* e = *head; e; e = e->next) {
    if (KeysEqual(e->key, key)) {
      ReleaseEntry(e->key, e->value);
      e->key = key;
      e->value = value;
      return true;
    }
  }
  Entry* e = static_cast<Entry*>(AllocateMemory(sizeof(Entry)));
  if (!e) return false;
  *e = Entry{*head, key, value};
  *head = e;
  ++entryCount_;
  // Grows at half load: with 8 buckets, the fourth entry doubles them to 16. The entry is already
  // linked, so a failed growth still counts as a successful insert.
  if (entryCount_ >= bucketCount_ / 2) Rehash();
  return true;
}

void HashTable::Rehash() {
  if (bucketCount_ > UINT32_MAX / 2) return;
  uint32_t newCount = bucketCount_ * 2;
  Entry** fresh = AllocateZeroedArray<Entry>(newCount);
  if (!fresh) return;
  // Relinks the existing entries without allocating or releasing any. Each key is hashed again, so
  // stored string keys must still be readable here.
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    Entry* e = buckets_[i];
    while (e) {
      // Saved first, because relinking overwrites e->next.
      Entry* next = e->next;
      Entry** head = &fresh[BucketOf(e->key, newCount)];
      e->next = *head;
      *head = e;
      e = next;
    }
  }
  FreeMemory(buckets_);
  buckets_ = fresh;
  bucketCount_ = newCount;
}

bool HashTable::Remove(Key key) {
  if (bucketCount_ == 0) return false;
  // Walks the links rather than the entries, so unlinking a chain's head and a later entry is the
  // same store.
  for (Entry** link = &buckets_[BucketOf(key, bucketCount_)]; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (KeysEqual(e->key, key)) {
      *link = e->next;
      --entryCount_;
      ReleaseEntry(e->key, e->value);
      FreeMemory(e);
      return true;
    }
  }
  return false;
}

uint32_t HashTable::ForEach(VisitFunction function, void* userData) const {
  if (entryCount_ == 0) return 0;
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    for (Entry* e = buckets_[i]; e; e = e->next) function(e->value, userData);
  }
  return bucketCount_;
}

uint32_t HashTable::Clear() {
  if (entryCount_ == 0) return 0;
  for (uint32_t i = 0; i < bucketCount_; ++i) {
    Entry* e = buckets_[i];
    buckets_[i] = nullptr;
    while (e) {
      // Read before the entry is freed.
      Entry* next = e->next;
      ReleaseEntry(e->key, e->value);
      FreeMemory(e);
      e = next;
    }
  }
  entryCount_ = 0;
  return bucketCount_;
}

uint32_t HashStringNoCase(const char* text) {
  uint32_t h = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    // The top four bits re-enter at the bottom instead of being shifted out. "ab" and "AB" both
    // give 0x61, then 0x610 ^ 0x62 = 0x672.
    h = (h >> 28) ^ (h << 4) ^ kLowerCaseTable.Fold(*p);
  }
  return h;
}

uint32_t StringHashTable::Hash(Key key) const {
  const char* text = reinterpret_cast<const char*>(key);
  // A null key hashes to 0, as an empty string does, rather than being read.
  return text ? HashStringNoCase(text) : 0;
}

bool StringHashTable::KeysEqual(Key key1, Key key2) const {
  return StringsEqual(reinterpret_cast<const char*>(key1), reinterpret_cast<const char*>(key2),
                      (Flags() & kCaseSensitive) != 0);
}

void StringHashTable::ReleaseEntry(Key key, Value) {
  if (Flags() & kOwnsKeys) FreeMemory(reinterpret_cast<void*>(key));
}

}  // namespace tvx
