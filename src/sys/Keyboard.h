// The keyboard of the window system: which keys are down or toggled, typed text and its composition
// (the input method), and the desktop clipboard's text. Keys are named by the Windows virtual-key
// numbers movies compare with (Key.isDown); the window's key events carry the same numbers.
#pragma once
#include <cstdint>

namespace tvx {

struct HostEvent;

// Fills a key, text or composition event from a window-system event (the layer's own event record);
// false for anything else.
bool TranslateKeyboardEvent(const void* systemEvent, HostEvent* out);
// A key down still queued, as TranslateKeyboardEvent would give it, without taking it or changing the
// keyboard's state (a chord's Latin letter read from the key's place); false for any other event.
bool DescribeQueuedKeyDown(const void* systemEvent, HostEvent* out);
// The X server's own record of an event (an XEvent), which comes just before the key events SDL makes of
// it: a key press's record tells which of the server's modifiers are held for it.
void NoteWindowSystemEvent(const void* xEvent);

// Down as of the last key event taken (Shift, Control and Alt from its modifier state, any key of either side).
bool IsVirtualKeyDown(int32_t virtualKey);
// Shift, Control and Alt for IsVirtualKeyDown as a key event had them, for one handled again later (a
// modifier's down a menu took); the next key event taken sets them anew.
void SetModifiersAsOf(const HostEvent& event);
// Caps Lock, Num Lock and Scroll Lock by their lights; any other key flips with each press.
bool IsVirtualKeyToggled(int32_t virtualKey);
// Forgets every key held (the window lost the keyboard).
void ReleaseAllKeys();

// Typed text arrives as text events while text input runs (an input method may compose it first).
void SetTextInputEnabled(bool on);
bool TextInputEnabled();
// Where the composition is shown: the caret's rectangle in client pixels.
void SetTextInputRect(int32_t x, int32_t y, int32_t width, int32_t height);

// The desktop clipboard's text, UTF-8. Set: false when the system refused it. Take: a new[] copy the
// caller deletes, null when the clipboard holds no text or cannot be read.
bool SetClipboardText(const char* utf8);
char* TakeClipboardText();
bool ClipboardHasText();
// The same for the primary selection (X11's PRIMARY: the text last selected, which the middle button pastes).
bool SetPrimarySelectionText(const char* utf8);
char* TakePrimarySelectionText();

}  // namespace tvx
