// The user's own settings of the program that other systems keep in a per-user registry (preferred
// devices, associations, recent movies): a small text file of "key\name=text" lines in the user's
// configuration folder ($XDG_CONFIG_HOME/tvxplayer/registry, or ~/.config/tvxplayer/registry).
#pragma once
#include <cstddef>

namespace tvx {

// The file's path; false when neither XDG_CONFIG_HOME nor HOME is set.
bool UserRegistryPath(char* path, size_t size);
// The text stored under key (backslash-separated, as "Software\\Vendor\\Thing") and value name. False
// when the file, the key or the value is missing, or the text does not fit (out is then empty).
bool ReadUserRegistryText(const char* key, const char* name, char* out, size_t size);
// Stores the text (replacing an earlier one), creating the folder and the file when needed; the file
// is replaced whole, so a reader never sees half of it. False when it cannot be written, or when a
// key, name or text holds a line break or the name an '='.
bool WriteUserRegistryText(const char* key, const char* name, const char* text);

}  // namespace tvx
