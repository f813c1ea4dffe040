// Watch callbacks and accessor pairs, one record per watched name.
#pragma once
#include <cstdint>

#include "script/NameTable.h"
#include "script/ScriptValue.h"

namespace tvx {

struct WatchRecord {
  ScriptValue callback;
  ScriptValue userData;
  ScriptValue getter;
  ScriptValue setter;
  uint8_t nesting;
  uint8_t busy;

  static WatchRecord* Create(GarbageCollector* collector, ScriptValue callback, ScriptValue userData);
  void SetAccessors(ScriptValue getter, ScriptValue setter);
  bool ClearAccessors();
  void ReleaseValues();
  void GetUserData(ScriptValue* out) const { *out = userData; }
  // A nested call is cut while busy (older movies) or past 64 nested calls (version 7 on).
  bool MayEnter() const { return !busy && nesting <= kMaxNesting; }
  void Enter(int version);
  void Leave(int version);

  static constexpr int kMaxNesting = 64;
};

// The watch table of one object: a name table whose values are watch records.
class WatchTable : public NameTable {
 public:
  static WatchTable* Create(GarbageCollector* collector, uint32_t slots);
  ~WatchTable() override;
  WatchRecord* Find(ScriptValue name, bool caseSensitive) const;
};

}  // namespace tvx
