// The player's own menus: items with command ids, captions with "&" mnemonics, grayed and checked
// states, separators and one level of submenus (Quality). Built from the menu tables 604 (stage), 610
// (text field) and 613 (link) and edited by position as the context-menu code walks the core's model.
#pragma once
#include <cstdint>

namespace tvx {

class PopupMenu {
public:
    static constexpr int32_t kMaxItems = 64;
    struct Item {
        int32_t id = 0;          // 0 for a separator, -1 for a submenu
        char caption[112] = {};  // UTF-8, "&" before the mnemonic
        bool grayed = false;
        bool checked = false;
        PopupMenu* submenu = nullptr;
    };

    PopupMenu() = default;
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // The menu of a resource number (602 the menu bar, 604, 610, 613); false for any other number.
    bool Load(int32_t resource);
    int32_t Count() const { return count_; }
    Item* At(int32_t position) { return position >= 0 && position < count_ ? &items_[position] : nullptr; }
    const Item* At(int32_t position) const { return position >= 0 && position < count_ ? &items_[position] : nullptr; }
    // The item with the id here or in the submenu, or null.
    Item* Find(int32_t id);
    bool Insert(int32_t position, int32_t id, const char* caption, bool grayed);
    bool InsertSeparator(int32_t position);
    bool Delete(int32_t position);
    void Enable(int32_t id, bool enabled);
    void Check(int32_t id, bool checked);
    // Any item's caption, compared as it stands ("&" included) over the longer length, ignoring ASCII case.
    bool HasCaption(const char* caption) const;
    // The letter after the first single "&" of a caption, lower case; 0 without one.
    static char Mnemonic(const char* caption);
    // The caption as shown: "&&" becomes "&", a single "&" disappears.
    static void ShownCaption(const char* caption, char* out, int32_t capacity);
    void Clear();

private:
    // Appends a table's lines (the menu tables of PopupMenu.cpp).
    void LoadLines(const void* lines, int32_t count);
    Item items_[kMaxItems];
    int32_t count_ = 0;
};

}  // namespace tvx
