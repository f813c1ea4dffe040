// Chained hash table whose hashing, key comparison and entry release are virtual.
// Keys and values are machine words: small integers or native pointers.
#pragma once
#include <cstdint>

namespace tvx {

class HashTable {
 public:
  using Key = uintptr_t;
  using Value = uintptr_t;
  using VisitFunction = void (*)(Value value, void* userData);

  // Flag byte of the string-keyed variant.
  static constexpr uint8_t kCaseSensitive = 1;
  static constexpr uint8_t kOwnsKeys = 2;

  // The bucket array comes with the first insert: many tables (those of every clip's
  // timeline) stay empty all their life. Until it exists, or when it cannot be
  // allocated, the table has no buckets and every operation fails or does nothing.
  HashTable(uint32_t bucketCount, uint8_t flags);
  virtual ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  virtual uint32_t Hash(Key key) const;
  virtual bool KeysEqual(Key key1, Key key2) const;
  // Called whenever an entry leaves the table or its value is replaced.
  virtual void ReleaseEntry(Key key, Value value);

  bool Lookup(Key key, Value* value) const;
  // An equal key already present is released and takes the new key and value.
  // False when no entry could be allocated (the caller then keeps the key).
  bool Insert(Key key, Value value);
  bool Remove(Key key);
  // Calls `function` for every value, bucket by bucket, each chain from its head.
  // The function must not insert or remove. Returns the bucket count, or 0 when empty.
  uint32_t ForEach(VisitFunction function, void* userData) const;
  // Releases and frees every entry. Returns the bucket count, or 0 when it was empty.
  uint32_t Clear();

  uint32_t EntryCount() const { return entryCount_; }
  uint32_t BucketCount() const { return bucketCount_; }
  uint8_t Flags() const { return flags_; }
  // The string-keyed variant compares by the case rule of the movie that governs lookups at the time.
  void SetCaseSensitive(bool on) { flags_ = static_cast<uint8_t>(on ? flags_ | kCaseSensitive : flags_ & ~kCaseSensitive); }

 private:
  struct Entry {
    Entry* next;
    Key key;
    Value value;
  };

  // Doubles the buckets; a failed allocation leaves the table as it was.
  void Rehash();
  // The first bucket array, of the size asked at construction; false when it cannot be had.
  bool AllocateBuckets();
  uint32_t BucketOf(Key key, uint32_t bucketCount) const { return Hash(key) % bucketCount; }

  Entry** buckets_ = nullptr;
  uint32_t entryCount_ = 0;
  uint32_t bucketCount_ = 0;
  uint32_t wantedBuckets_ = 0;
  uint8_t flags_ = 0;
};

// h = (h >> 28) ^ (h << 4) ^ lower(c) over the bytes, folding only 'A'..'Z'.
uint32_t HashStringNoCase(const char* text);

// A hash table keyed by C strings. Keys hash case-insensitively in every case, so a
// case-sensitive and a case-insensitive table place a key alike.
class StringHashTable : public HashTable {
 public:
  StringHashTable(uint32_t bucketCount, uint8_t flags) : HashTable(bucketCount, flags) {}
  // The base destructor cannot reach this class's ReleaseEntry; free owned keys here.
  ~StringHashTable() override { Clear(); }

  uint32_t Hash(Key key) const override;
  bool KeysEqual(Key key1, Key key2) const override;
  // Frees the key with FreeMemory when the table owns its keys.
  void ReleaseEntry(Key key, Value value) override;

  bool Lookup(const char* key, Value* value) const { return HashTable::Lookup(AsKey(key), value); }
  bool Insert(const char* key, Value value) { return HashTable::Insert(AsKey(key), value); }
  bool Remove(const char* key) { return HashTable::Remove(AsKey(key)); }

 private:
  static Key AsKey(const char* text) { return reinterpret_cast<Key>(text); }
};

}  // namespace tvx
