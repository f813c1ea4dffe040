/*
 * Checks the hash tables through their public calls: growth, chain order, case folding and key
 * ownership. A subclass overrides the virtual hash and release hooks, so a test can force
 * collisions and see which pairs the table lets go. Integer-key tests run on that subclass, while
 * string-key tests use StringHashTable directly. One long random run compares the results with
 * std::unordered_map after each operation.
 */
#include "core/HashTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/MemoryHeap.h"

namespace tvx {
namespace {

// Records every release; hashes everything into one chain when asked to.
class RecordingTable : public HashTable {
 public:
  RecordingTable(uint32_t buckets, bool oneChain = false) : HashTable(buckets, 0), oneChain_(oneChain) {}
  // Returning 0 for all keys keeps them in one chain even after growth, which makes chain order
  // observable.
  uint32_t Hash(Key key) const override { return oneChain_ ? 0 : HashTable::Hash(key); }
  // Pairs still stored at destruction are not recorded, because a virtual call from the base
  // destructor no longer reaches this override.
  void ReleaseEntry(Key key, Value value) override { released.push_back({key, value}); }
  std::vector<std::pair<Key, Value>> released;

 private:
  bool oneChain_;
};

// Keys given to an owning table must come from AllocateMemory, since the table frees them itself;
// a string literal would not do.
char* Copy(const char* text) {
  char* p = static_cast<char*>(AllocateMemory(std::strlen(text) + 1));
  std::strcpy(p, text);
  return p;
}

TEST(HashTableTest, RehashAndReplace) {
  RecordingTable t(4);
  ASSERT_TRUE(t.Insert(10, 100));
  EXPECT_EQ(t.BucketCount(), 4u);
  ASSERT_TRUE(t.Insert(11, 110));
  EXPECT_EQ(t.BucketCount(), 8u);  // entries >= buckets / 2
  ASSERT_TRUE(t.Insert(10, 200));
  EXPECT_EQ(t.EntryCount(), 2u);
  ASSERT_EQ(t.released.size(), 1u);
  EXPECT_EQ(t.released[0], (std::pair<HashTable::Key, HashTable::Value>{10, 100}));
  HashTable::Value v = 0;
  EXPECT_TRUE(t.Lookup(10, &v));
  EXPECT_EQ(v, 200u);
  EXPECT_TRUE(t.Remove(10));
  EXPECT_FALSE(t.Remove(10));
  EXPECT_FALSE(t.Lookup(10, &v));
  EXPECT_EQ(t.released.back(), (std::pair<HashTable::Key, HashTable::Value>{10, 200}));
  // Clear returns the bucket count, 8, when it had entries to drop, and 0 when the table was
  // already empty.
  EXPECT_EQ(t.Clear(), 8u);
  EXPECT_EQ(t.released.back(), (std::pair<HashTable::Key, HashTable::Value>{11, 110}));
  EXPECT_EQ(t.Clear(), 0u);
  EXPECT_EQ(t.EntryCount(), 0u);
}

TEST(HashTableTest, ChainsArePrependedAndReversedByRehash) {
  // With 64 buckets the growth threshold is 32, so three inserts leave the chain as built.
  RecordingTable t(64, true);
  std::vector<HashTable::Value> order;
  // Captures nothing so that it can convert to a plain function pointer; the output vector travels
  // through user instead.
  auto collect = [](HashTable::Value v, void* user) { static_cast<std::vector<HashTable::Value>*>(user)->push_back(v); };
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(t.Insert(i, i));
  EXPECT_EQ(t.ForEach(collect, &order), 64u);
  EXPECT_EQ(order, (std::vector<HashTable::Value>{3, 2, 1}));

  RecordingTable small(4, true);
  ASSERT_TRUE(small.Insert(1, 1));
  ASSERT_TRUE(small.Insert(2, 2));  // chain 2,1 rehashed into 1,2
  order.clear();
  small.ForEach(collect, &order);
  EXPECT_EQ(order, (std::vector<HashTable::Value>{1, 2}));

  RecordingTable empty(4);
  EXPECT_EQ(empty.ForEach(collect, &order), 0u);
}

TEST(HashTableTest, TableWithoutBucketsRefusesEverything) {
  // Growth doubles the bucket count, and doubling zero still gives zero, so Insert has to report
  // failure.
  RecordingTable t(0);
  HashTable::Value v;
  EXPECT_FALSE(t.Insert(1, 1));
  EXPECT_FALSE(t.Lookup(1, &v));
  EXPECT_FALSE(t.Remove(1));
  EXPECT_EQ(t.Clear(), 0u);
}

TEST(HashTableTest, AgreesWithAReferenceMap) {
  RecordingTable t(4);
  std::unordered_map<HashTable::Key, HashTable::Value> ref;
  std::mt19937 rng(17);
  for (int i = 0; i < 20000; ++i) {
    // Drawing from 500 keys over 20000 rounds makes replacements and successful removals frequent;
    // the fixed seed keeps a failure repeatable.
    HashTable::Key k = rng() % 500;
    switch (rng() % 4) {
      case 0:
      case 1:
        ASSERT_TRUE(t.Insert(k, i));
        ref[k] = i;
        break;
      case 2:
        ASSERT_EQ(t.Remove(k), ref.erase(k) == 1);
        break;
      default: {
        HashTable::Value v = 0;
        auto it = ref.find(k);
        ASSERT_EQ(t.Lookup(k, &v), it != ref.end());
        if (it != ref.end()) {
          ASSERT_EQ(v, it->second);
        }
      }
    }
    ASSERT_EQ(t.EntryCount(), ref.size());
    // Integer form of entries <= buckets / 2: with 8 buckets, at most 4 entries pass.
    ASSERT_LT(t.EntryCount(), t.BucketCount() / 2 + 1);
  }
}

TEST(HashTableTest, StringKeysAndCaseRules) {
  // The last case pins bytes above 127 as unsigned: 196 * 16 xor 120 is 3128, whereas a signed -60
  // would give another value.
  struct Case {
    const char* text;
    uint32_t hash;
  } hashes[] = {{"", 0}, {"a", 97}, {"Hello", 7223983}, {"onEnterFrame", 575135628},
                {"ABCDEFGHIJKLMNOP", 2290649240u}, {"\xc4x", 3128}};
  for (const Case& k : hashes) EXPECT_EQ(HashStringNoCase(k.text), k.hash) << k.text;
  EXPECT_EQ(HashStringNoCase("KEY"), HashStringNoCase("key"));
  EXPECT_NE(HashStringNoCase("\xc4"), HashStringNoCase("\xe4"));  // only ASCII folds

  StringHashTable insensitive(8, 0), sensitive(8, HashTable::kCaseSensitive);
  ASSERT_TRUE(insensitive.Insert("Key", 1));
  ASSERT_TRUE(sensitive.Insert("Key", 1));
  HashTable::Value v = 0;
  EXPECT_TRUE(insensitive.Lookup("KEY", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(sensitive.Lookup("KEY", &v));
  EXPECT_TRUE(sensitive.Lookup("Key", &v));
  // Both spellings hash alike even here, so the miss above comes from the key comparison, not from
  // the hash.
  EXPECT_EQ(sensitive.Hash(reinterpret_cast<HashTable::Key>("KEY")),
            sensitive.Hash(reinterpret_cast<HashTable::Key>("Key")));
  EXPECT_TRUE(insensitive.Remove("kEy"));
  EXPECT_EQ(insensitive.EntryCount(), 0u);
}

TEST(HashTableTest, OwnedKeysAreFreedOnReplaceRemoveAndDestruction) {
  // Under the address sanitizer a missed or doubled free shows here.
  auto* t = new StringHashTable(4, HashTable::kOwnsKeys);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(t->Insert(Copy(("name" + std::to_string(i)).c_str()), i));
  ASSERT_TRUE(t->Insert(Copy("NAME5"), 555));  // replaces "name5", freeing the old key
  EXPECT_EQ(t->EntryCount(), 100u);
  HashTable::Value v = 0;
  EXPECT_TRUE(t->Lookup("Name5", &v));
  EXPECT_EQ(v, 555u);
  // The literal serves just for matching; the heap copy stored under that name is what gets freed.
  EXPECT_TRUE(t->Remove("name7"));
  delete t;
}

}  // namespace
}  // namespace tvx
