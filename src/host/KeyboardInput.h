// The window's keys and typed text as the key records of movies: the virtual-key form of a key event,
// the character form of typed text (one record per UTF-16 unit from version 6, per code-page byte
// before), and the character a key types by itself on a US keyboard's rules.
#pragma once
#include <cstdint>

#include "sys/SystemWindow.h"
#include "player/KeyEvent.h"

namespace tvx {

// A key down or up: named keys get their movie code (Shift and Control with their side, the keypad by
// Num Lock), any other key the character it types. Control counts only without Alt or AltGr.
KeyEvent KeyEventFromWindows(const HostEvent& event);
// A typed character with the modifiers of the last key.
KeyEvent KeyEventFromCharacter(uint32_t character, const HostEvent& lastKey);
// The key's character under Shift and Caps Lock (low 8 bits for characters beyond ASCII).
uint32_t CharFromVirtualKey(const HostEvent& event);
// The key a chord (Ctrl or Alt with it) is matched by as a shortcut: the Latin letter a key of another
// script (Cyrillic, Greek) stands for, else the key itself.
inline int32_t ShortcutKey(const HostEvent& event) { return event.latinKey != 0 ? event.latinKey : event.key; }
// The US keyboard's shifted character ("1" to "!", "[" to "{"...); others unchanged.
uint32_t ShiftCharacter(uint32_t c);
// The character codes of typed UTF-8 text for a movie of the version: UTF-16 units (surrogate pairs as
// two) from version 6, else the system code page's bytes ("?" for characters it lacks). Returns the
// count, at most capacity.
int32_t TypedCharacterCodes(const char* utf8, int32_t version, uint32_t* out, int32_t capacity);

}  // namespace tvx
