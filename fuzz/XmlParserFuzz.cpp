// The XML object's parser and writer over arbitrary text: a parse that completes (status 0) must print
// to text that parses again, completely, to the same tree. Names the writer cannot carry (blanks,
// markup and reference characters) are left out of the check: element and attribute names are written as
// they stand. Adjacent texts are joined and empty ones dropped before comparing, as printing joins them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "core/WideBuffer.h"
#include "net/XmlNode.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace {

using Text = std::u16string;

Text Units(tvx::ScriptString* s) {
    if (s == nullptr) return u"<null>";
    const uint16_t* u = s->GetWideText();
    return u != nullptr ? Text(reinterpret_cast<const char16_t*>(u), static_cast<size_t>(s->length)) : Text();
}

bool CarriedName(const Text& name) {
    if (name.empty()) return false;
    for (char16_t c : name) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '<' || c == '>' || c == '/' || c == '=' ||
            c == '&' || c == '"' || c == '\'')
            return false;
    }
    return true;
}

// The tree as a flat text, walked without recursion: E(name)[a=v]... children /E; T(text).
bool Flatten(tvx::XmlNode* root, Text* out) {
    bool carried = true;
    std::vector<std::pair<tvx::XmlNode*, int32_t>> stack{{root, 0}};
    Text pendingText;
    auto flushText = [&] {
        if (!pendingText.empty()) *out += u"T(" + pendingText + u")";
        pendingText.clear();
    };
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next >= node->childCount) {
            flushText();
            *out += u"/";
            stack.pop_back();
            continue;
        }
        tvx::XmlNode* child = node->ChildAt(next++);
        if (child->nodeType != tvx::kXmlElementNode) {
            pendingText += Units(child->Value());
            continue;
        }
        flushText();
        Text name = Units(child->Name());
        carried = carried && CarriedName(name);
        *out += u"E(" + name + u")";
        if (tvx::ScriptObject* attrs = child->attributes) {
            tvx::PropertyIterator it;
            it.Start(attrs, true);
            while (tvx::ScriptProperty* p = it.Next()) {
                if (p->GetFlags() & tvx::kDontEnum) continue;
                Text attribute = Units(p->NameString());
                carried = carried && CarriedName(attribute);
                *out += u"[" + attribute + u"=" + Units(p->value.Resolved().GetStringPointer()) + u"]";
            }
        }
        stack.emplace_back(child, 0);
    }
    return carried;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvx::CorePlayer* player = new tvx::CorePlayer();
    static int runs = 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    tvx::ScriptStringRef source(player, text.c_str(), 8);
    tvx::XmlDocument* first = tvx::XmlDocument::Create(player, nullptr, nullptr);
    FUZZ_CHECK(first != nullptr);
    tvx::XmlParser(first, source.string);
    FUZZ_CHECK(first->status <= 0 && first->status >= -10 && first->status != -1);
    tvx::WideBuffer printed(128);
    first->WriteXml(&printed);
    Text tree;
    if (first->status == 0 && Flatten(first, &tree)) {
        tvx::ScriptString* again = tvx::ScriptString::Create(player->GetCollector(), printed.data, printed.length, false);
        tvx::XmlDocument* second = tvx::XmlDocument::Create(player, nullptr, nullptr);
        FUZZ_CHECK(again != nullptr && second != nullptr);
        tvx::XmlParser(second, again);
        FUZZ_CHECK(second->status == 0);
        Text secondTree;
        Flatten(second, &secondTree);
        FUZZ_CHECK(secondTree == tree);
    }
    if (++runs % 64 == 0) player->GetCollector()->Collect();
    return 0;
}
