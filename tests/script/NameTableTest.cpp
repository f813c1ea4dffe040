#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "script/NameTable.h"
#include "script/WatchRecord.h"

namespace tvx {
namespace {

void IgnoringNative(NativeCall*) {}

class NameTableTest : public ScriptFixture {
 protected:
  ScriptValue WatchName(int i) { return Name(("watched" + std::to_string(i)).c_str()); }
};

// A watch table of 2,048 entries is a large object: entries from index 510 on lie on pages that
// carry no collector header. Watches added there while marking is under way must survive.
TEST_F(NameTableTest, EntriesStoredOnEveryPageOfALargeTableWhileMarkingSurvive) {
  constexpr int kBefore = 900;  // the table has grown to 2,048 entries
  constexpr int kTotal = 1500;  // still below its growth point, so the entries stay where they are
  gc->SetVerifyAfterMark(true);
  ScriptObject* o = NewObject();
  ScriptObject* f = NativeFunction(IgnoringNative);
  kept[0] = Obj(o);
  kept[1] = Obj(f);
  for (int i = 0; i < kBefore; ++i) ASSERT_TRUE(o->Watch(WatchName(i), Obj(f), Int(i), true));
  WatchTable* table = o->Extension()->watchTable.get();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->capacity, 2048u);
  NameTable::Entry* entries = table->Entries();

  uint32_t failures = gc->Stats().verifyFailures;
  gc->SetStepEntryLimit(1);
  gc->StartIncrementalMark();
  while (gc->IsMarking() && !gc->IsMarked(entries)) gc->IncrementalMarkStep(25);
  ASSERT_TRUE(gc->IsMarking());  // the entries are scanned; their watch records are still queued
  for (int i = kBefore; i < kTotal; ++i) ASSERT_TRUE(o->Watch(WatchName(i), Obj(f), Int(i), true));
  ASSERT_EQ(table->Entries(), entries);
  gc->SetStepEntryLimit(0);
  gc->SetScanStack(false);  // only roots keep things alive now: what the barrier missed is swept
  gc->FinishCollection();
  gc->Collect();
  EXPECT_EQ(gc->Stats().verifyFailures, failures);

  int intact = 0;
  for (int i = 0; i < kTotal; ++i) {
    WatchRecord* r = o->FindWatch(WatchName(i));
    if (r && r->callback.GetObjectPointer() == f && ScriptValue::ToInteger(r->userData) == i) ++intact;
  }
  EXPECT_EQ(intact, kTotal);
}

}  // namespace
}  // namespace tvx
