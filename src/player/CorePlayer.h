// Stand-in for the core player: only what the value types ask of it so far.
// The player core replaces this class with the real one.
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer {
 public:
  // Version of the running code, else level 0's, else 8.
  uint8_t CurrentVersion() const { return currentVersion_; }
  // Version-8 code works with float matrices.
  bool IsVersion8OrLater() const { return CurrentVersion() > 7; }
  void SetCurrentVersion(uint8_t version) { currentVersion_ = version; }

 private:
  uint8_t currentVersion_ = 8;
};

}  // namespace tvx
