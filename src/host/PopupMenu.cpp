/*
 * Holds a menu as an array of items, filled from the built-in tables and then changed by position
 * or by command id. Load empties the menu and picks a table, LoadLines turns its rows into items,
 * and Insert is the one way an item gets in. A submenu is another PopupMenu owned by the menu
 * whose item points to it, so clearing, deleting and moving items must leave exactly one item
 * holding each pointer. The last functions read the ampersand marks in captions.
 */
#include "host/PopupMenu.h"

#include <cstring>

namespace tvx {

namespace {

// One row of a built-in table. Rows marked inSub must come after the -1 row they belong to, since
// LoadLines gathers them into the submenu opened last.
struct MenuLine {
    int32_t id;  // 0 separator, -1 submenu of the next lines marked inSub
    const char* caption;
    bool inSub;
};

// Menu 604, the stage's context menu, in the order of the core's model.
const MenuLine kStageMenu[] = {
    {20042, "Zoom &In", false},   {20030, "Zoom &Out", false}, {20046, "&100%", false},
    {20034, "Sho&w All", false},  {0, "", false},              {-1, "&Quality", false},
    {20035, "&Low", true},        {20036, "&Medium", true},    {20037, "&High", true},
    {0, "", false},               {20039, "&Play", false},     {20043, "&Loop", false},
    {0, "", false},               {20025, "&Rewind", false},   {20040, "&Forward", false},
    {20041, "&Back", false},      {20045, "&Movie not loaded...", false},
    {0, "", false},               {20058, "&Settings...", false},
    {0, "", false},               {20054, "Pri&nt...", false}, {0, "", false},
    {20044, "&About Brambletun Tavro Player 8...", false},
};
// Menu 610, an editable text field's.
const MenuLine kTextMenu[] = {
    {57635, "Cu&t", false}, {57634, "&Copy", false}, {57637, "&Paste", false},
    {57632, "&Delete", false}, {0, "", false}, {57642, "Select &All", false},
};
// Menu 613, over a link.
const MenuLine kLinkMenu[] = {{57645, "&Open", false}, {57647, "&Copy link", false}};

// Menu 602, the window's menu bar: a title per submenu. The recent movies go before Exit.
const MenuLine kBarFile[] = {
    {20002, "&Open...\tCtrl+O", false}, {20051, "&Close\tCtrl+W", false}, {0, "", false},
    {20054, "&Print...", false},        {0, "", false},                    {20047, "C&reate Projector...", false},
    {0, "", false},                     {20007, "E&xit\tCtrl+Q", false},
};
// Of these eleven rows the last three go under Quality, so the loaded menu has eight items of its
// own.
const MenuLine kBarView[] = {
    {20046, "&100%", false},    {20034, "Show &All", false},        {0, "", false},
    {20033, "Zoom &In", false}, {20030, "Zoom &Out", false},        {0, "", false},
    {20048, "Full &Screen\tCtrl+F", false}, {-1, "&Quality", false}, {20035, "&Low", true},
    {20036, "&Medium", true},    {20037, "&High Quality\tCtrl+H", true},
};
const MenuLine kBarControl[] = {
    {20039, "&Play\tCtrl+Enter", false}, {20025, "&Rewind\tCtrl+R", false}, {0, "", false},
    {20040, "Step &Forward\tCtrl+Right", false}, {20041, "Step &Back\tCtrl+Left", false}, {0, "", false},
    {20043, "&Loop", false},
};
const MenuLine kBarHelp[] = {{20017, "&About Brambletun Tavro Player 8...", false}};

// Folds ASCII letters only; other bytes pass unchanged and so must match exactly in HasCaption.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

PopupMenu::~PopupMenu() { Clear(); }

// Deleting a submenu runs its destructor, which clears it in turn, so the whole tree below goes.
// Old captions stay in the slots past the count until Insert resets them.
void PopupMenu::Clear() {
    for (int32_t i = 0; i < count_; ++i) {
        delete items_[i].submenu;
        items_[i].submenu = nullptr;
    }
    count_ = 0;
}

// The menu is emptied before the number is looked at, so an unknown resource returns false and
// leaves it empty.
bool PopupMenu::Load(int32_t resource) {
    Clear();
    const MenuLine* lines = nullptr;
    int32_t n = 0;
    if (resource == 602) {
        const struct {
            const char* title;
            const MenuLine* lines;
            int32_t count;
        } titles[] = {{"&File", kBarFile, int32_t(sizeof kBarFile / sizeof kBarFile[0])},
                      {"&View", kBarView, int32_t(sizeof kBarView / sizeof kBarView[0])},
                      {"&Control", kBarControl, int32_t(sizeof kBarControl / sizeof kBarControl[0])},
                      {"&Help", kBarHelp, int32_t(sizeof kBarHelp / sizeof kBarHelp[0])}};
        for (const auto& t : titles) {
            PopupMenu* sub = new PopupMenu;
            // The new submenu belongs to this function until an item holds it, so a refused Insert
            // has to delete it here. Titles already added stay in the menu.
            if (sub == nullptr || !Insert(count_, -1, t.title, false)) {
                delete sub;
                return false;
            }
            items_[count_ - 1].submenu = sub;
            sub->LoadLines(t.lines, t.count);
        }
        return true;
    }
    switch (resource) {
        case 604: lines = kStageMenu; n = sizeof kStageMenu / sizeof kStageMenu[0]; break;
        case 610: lines = kTextMenu; n = sizeof kTextMenu / sizeof kTextMenu[0]; break;
        case 613: lines = kLinkMenu; n = sizeof kLinkMenu / sizeof kLinkMenu[0]; break;
        default: return false;
    }
    LoadLines(lines, n);
    return true;
}

// MenuLine is local to this file, so the table arrives untyped and must point to n such rows. Rows
// are appended to what the menu already holds.
void PopupMenu::LoadLines(const void* table, int32_t n) {
    const MenuLine* lines = static_cast<const MenuLine*>(table);
    PopupMenu* sub = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const MenuLine& line = lines[i];
        // In the stage menu, Quality becomes item 5, the Low, Medium and High rows go into its
        // submenu, and the separator after them becomes item 6 of this menu.
        if (line.inSub && sub != nullptr) {
            sub->Insert(sub->Count(), line.id, line.caption, false);
            continue;
        }
        if (line.id == 0) {
            InsertSeparator(count_);
        } else {
            Insert(count_, line.id, line.caption, false);
        }
        if (line.id == -1) {
            sub = new PopupMenu;
            items_[count_ - 1].submenu = sub;
        }
    }
}

// Searches each item and then its submenu before the next item, so the first match in menu order
// wins. Id 0 is never found, because separators share it. The pointer leads into the item array
// and no longer fits its item once an insertion or deletion moves things.
PopupMenu::Item* PopupMenu::Find(int32_t id) {
    for (int32_t i = 0; i < count_; ++i) {
        if (items_[i].id == id && id != 0) return &items_[i];
        if (items_[i].submenu != nullptr)
            if (Item* found = items_[i].submenu->Find(id)) return found;
    }
    return nullptr;
}

bool PopupMenu::Insert(int32_t position, int32_t id, const char* caption, bool grayed) {
    if (count_ >= kMaxItems || position < 0 || position > count_) return false;
    // Moves from the end downwards, so that no item is overwritten before it is copied. A position
    // equal to the count moves nothing and appends.
    for (int32_t i = count_; i > position; --i) items_[i] = items_[i - 1];
    Item& item = items_[position];
    // After the move this slot still holds the old item's submenu pointer, which the next slot now
    // has too. Without the reset both would own it and Clear would delete it twice.
    item = Item();
    item.id = id;
    item.grayed = grayed;
    if (caption != nullptr) {
        std::strncpy(item.caption, caption, sizeof item.caption - 1);
        // strncpy writes no terminator when the caption fills the space, so a longer caption is
        // cut and ended here.
        item.caption[sizeof item.caption - 1] = 0;
    }
    ++count_;
    return true;
}

bool PopupMenu::InsertSeparator(int32_t position) { return Insert(position, 0, "", false); }

bool PopupMenu::Delete(int32_t position) {
    if (position < 0 || position >= count_) return false;
    // Must come before the items close up, which overwrites this pointer.
    delete items_[position].submenu;
    for (int32_t i = position; i + 1 < count_; ++i) items_[i] = items_[i + 1];
    --count_;
    // The slot past the new end still holds a copy of the last item, or the pointer just deleted
    // when the last item was removed.
    items_[count_] = Item();
    return true;
}

void PopupMenu::Enable(int32_t id, bool enabled) {
    if (Item* item = Find(id)) item->grayed = !enabled;
}

void PopupMenu::Check(int32_t id, bool checked) {
    if (Item* item = Find(id)) item->checked = checked;
}

// Compares whole captions, ampersands and shortcut text included, so "Open" does not match
// "&Open". Submenus are not searched.
bool PopupMenu::HasCaption(const char* caption) const {
    if (caption == nullptr) return false;
    for (int32_t i = 0; i < count_; ++i) {
        const char* a = items_[i].caption;
        const char* b = caption;
        while (*a != 0 && *b != 0 && Lower(*a) == Lower(*b)) ++a, ++b;
        // Both texts must end together, so a mere beginning does not count. The id test keeps an
        // empty caption from matching a separator.
        if (*a == 0 && *b == 0 && items_[i].id != 0) return true;
    }
    return false;
}

// Gives the letter after the first single ampersand in lower case: "Sho&w All" gives 'w'. A
// doubled ampersand is skipped as text, and 0 means there is no mnemonic.
char PopupMenu::Mnemonic(const char* caption) {
    for (const char* p = caption; p != nullptr && *p != 0; ++p) {
        if (*p != '&') continue;
        if (p[1] == '&') {
            ++p;
            continue;
        }
        return Lower(p[1]);
    }
    return 0;
}

// Drops single ampersands and turns a doubled one into one: "Sho&w All" becomes "Show All". The
// capacity counts the terminator, so 4 leaves room for three characters, and 0 writes nothing.
void PopupMenu::ShownCaption(const char* caption, char* out, int32_t capacity) {
    int32_t n = 0;
    for (const char* p = caption; p != nullptr && *p != 0 && n + 1 < capacity; ++p) {
        if (*p == '&') {
            if (p[1] != '&') continue;
            ++p;
        }
        out[n++] = *p;
    }
    if (capacity > 0) out[n] = 0;
}

}  // namespace tvx
