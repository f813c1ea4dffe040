// The focused field kept across a frame jump that rebuilds it: what the new field bound to the same
// variable takes back (selection, scrolling, the focus itself) when it is synchronised.
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer;
struct CharacterRecord;

struct SavedTextFocus {
    SavedTextFocus() = default;
    ~SavedTextFocus() { Clear(); }
    SavedTextFocus(const SavedTextFocus&) = delete;
    SavedTextFocus& operator=(const SavedTextFocus&) = delete;

    // Takes the player's focused field, or clears the record when there is none.
    void Save(CorePlayer* player);
    void Clear();

    char* variablePath = nullptr;  // owned; null when nothing is kept
    const CharacterRecord* character = nullptr;
    int32_t depth = 0;
    int32_t selectionBegin = 0;
    int32_t selectionEnd = 0;
    int32_t hscroll = 0;
    int32_t scroll = 0;
    bool mouseSelecting = false;
};

}  // namespace tvx
