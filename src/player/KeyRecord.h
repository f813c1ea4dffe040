// The last key event as the player keeps it: what the window saw and what Key natives read.
#pragma once
#include <cstdint>

namespace tvx {

class SecurityContext;

struct KeyRecord {
    static constexpr int32_t kNoCharacter = -1;

    int32_t keyCode = 0;
    int32_t character = kNoCharacter;
    uint8_t flags[4] = {};  // flags[1]: Shift held
    uint8_t extra = 0;
    uint8_t down = 1;  // 1 from the key-down entry until the key-up entry
    int32_t word = 0;
    // The sandbox of the focused text field's script object, for the Key natives.
    SecurityContext* fieldContext = nullptr;

    bool ShiftHeld() const { return flags[1] != 0; }
};

}  // namespace tvx
