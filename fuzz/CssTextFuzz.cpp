// The CSS of style sheets: arbitrary text parsed as version 7 and 8 code reads it, and the same text through
// the font-list and colour helpers. A parse that succeeds gives selector objects whose members are all
// strings; a colour is only ever "#" and six digits; a font list of unquoted names never holds an empty
// one (a quoted name may itself hold commas).
//
// Input: byte 0 bit 0 picks version 7 or 8; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"
#include "text/StyleSheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 16)) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();
    tvx::CorePlayer player;
    player.SetCurrentVersion(data[0] & 1 ? 8 : 7);
    tvx::ScriptValue holder;
    holder.ReplaceWithNewObject(&player);
    tvx::ScriptObject* result = holder.GetObjectPointer();
    FUZZ_CHECK(result != nullptr);
    if (tvx::ParseCss(&player, text.c_str(), result)) {
        tvx::PropertyIterator selectors;
        selectors.Start(result, false);
        while (tvx::ScriptProperty* s = selectors.Next()) {
            tvx::ScriptObject* selector = s->value.Resolved().GetObjectPointer();
            FUZZ_CHECK(selector != nullptr);
            tvx::PropertyIterator members;
            members.Start(selector, false);
            while (tvx::ScriptProperty* m = members.Next()) FUZZ_CHECK(m->value.Resolved().IsString());
        }
    }
    holder.Clear();
    int32_t rgb = -1;
    if (tvx::ParseCssColor(text.c_str(), &rgb)) FUZZ_CHECK(text.size() == 7 && rgb >= 0 && rgb <= 0xFFFFFF);
    char* list = tvx::ParseCssFontFamily(text.c_str());
    FUZZ_CHECK(list != nullptr);
    const size_t length = std::strlen(list);
    if (!std::strchr(text.c_str(), '"')) {
        FUZZ_CHECK(length == 0 || (list[0] != ',' && list[length - 1] != ',' && !std::strstr(list, ",,")));
    }
    tvx::FreeMemory(list);
    return 0;
}
