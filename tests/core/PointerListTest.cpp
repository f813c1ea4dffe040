/*
 * Checks that a list of raw pointers adds at the front, may hold a pointer twice and drops one
 * node per removal, comparing the whole order through a vector that Values fills with an iterator.
 */
#include "core/PointerList.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvx {
namespace {

// The walk ends at the first null from Next, so a null stored in a list would cut the result
// short.
std::vector<void*> Values(const PointerList& list) {
  std::vector<void*> out;
  PointerListIterator it;
  it.Start(list);
  while (void* v = it.Next()) out.push_back(v);
  return out;
}

TEST(PointerList, PrependRemoveAndWalk) {
  int a = 0, b = 0, c = 0;
  PointerList list;
  EXPECT_TRUE(list.IsEmpty());
  ASSERT_TRUE(list.Prepend(&a));
  ASSERT_TRUE(list.Prepend(&b));
  ASSERT_TRUE(list.Prepend(&a));
  ASSERT_TRUE(list.Prepend(&c));
  EXPECT_EQ(Values(list), (std::vector<void*>{&c, &a, &b, &a}));
  // Only the first node holding a value goes: here an inner one.
  list.Remove(&a);
  EXPECT_EQ(Values(list), (std::vector<void*>{&c, &b, &a}));
  list.Remove(&c);  // the head
  EXPECT_EQ(Values(list), (std::vector<void*>{&b, &a}));
  int absent = 0;
  list.Remove(&absent);
  EXPECT_EQ(Values(list), (std::vector<void*>{&b, &a}));
  list.Remove(&a);  // the tail
  list.Remove(&b);
  EXPECT_TRUE(list.IsEmpty());
  PointerListIterator done;
  done.Start(list);
  EXPECT_EQ(done.Next(), nullptr);
}

}  // namespace
}  // namespace tvx
