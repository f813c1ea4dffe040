/*
 * Keeps a tree of XML nodes in collector memory and ties its nodes to the script objects that
 * stand for them. Each parent holds the same children in up to three forms: the word array that
 * fixes their order, the sibling links with the first and last child, and the script-visible
 * childNodes array once one was asked for. An edit therefore changes the word array first, then
 * the links, which are worked out from that array, and the childNodes array last. Script objects
 * are made on demand and reach their node through the word that Bind stores, which NodeOfValue and
 * DocumentOfValue read back. Namespace lookups climb the parent links and read the attributes
 * objects, while Clone builds its copies through the same AppendChild that other edits use.
 */
#include "net/XmlNode.h"

#include <cstring>
#include <vector>

#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

inline uint32_t NodeWord(const XmlNode* node) { return PointerToWord(node); }

ScriptString* NewString(CorePlayer* player, const uint16_t* units, int32_t count) {
    return ScriptString::Create(player->GetCollector(), units, count, player->CurrentVersion() < 6);
}

// An object of the class named, holding no count for the caller. Plain objects (attributes) get only
// their prototype, so that they hold no member but what scripts and documents put there.
ScriptObject* NewObjectOfClass(CorePlayer* player, const char* className, bool array) {
    // An array is returned at once and className is not read for it; the class lookup below serves
    // plain and class objects only.
    ScriptObject* o = array ? player->CreateArray(0) : player->CreateScriptObject(0);
    if (o == nullptr || array) return o;
    if (std::strcmp(className, "Object") == 0) {
        player->InheritFromClass(o, className, 0);
        return o;
    }
    ScriptValue name;
    player->InternName(&name, className);
    player->AttachClass(o, name, false);
    return o;
}

// The new object gets its count before the old one loses its own, so setting a field to the object
// it already holds cannot drop the last count in between. The barrier comes after the store
// because it is given the address of the field. A null object just gives up the old reference.
void SetCounted(ScriptObject*& field, ScriptObject* object) {
    if (object != nullptr) AddObjectRef(object);
    if (field != nullptr) ReleaseObjectRef(field);
    field = object;
    if (object != nullptr) BarrierForField(&field, PointerToWord(object));
}

// Whether a name declares a namespace, and which prefix (units after "xmlns:"; empty for a default).
bool DeclaredPrefix(const uint16_t* name, const uint16_t** prefix) {
    static const char kXmlns[] = "xmlns";
    // A name shorter than five units fails at its terminator, so nothing past its end is read.
    for (int i = 0; i < 5; ++i)
        if (name[i] != static_cast<uint16_t>(kXmlns[i])) return false;
    // Counting goes on from the five units already matched. "xmlns:a" has length 7 and yields "a";
    // "xmlns" alone has length 5 and yields the pointer to its own terminator, an empty prefix.
    // The result points into the name and lives no longer than the name's units do.
    int32_t length = 5;
    while (name[length] != 0) ++length;
    *prefix = length >= 7 && name[5] == ':' ? name + 6 : name + length;
    return true;
}

bool WideEquals(const uint16_t* a, const uint16_t* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    // Equal only if both stopped at their terminators: "ab" against "abc" ends with 0 against 'c'
    // and fails.
    return *a == *b;
}

}  // namespace

// The text becomes the name of an element but the value of every other type. The version flag is
// taken from the code running now, so a node made on behalf of another tree needs it set again, as
// CopyOne does.
XmlNode* XmlNode::Create(CorePlayer* player, int32_t type, ScriptString* text) {
    XmlNode* node = new (player->GetCollector()) XmlNode();
    if (node == nullptr) return nullptr;
    node->player = player;
    node->nodeType = type;
    node->version5 = player->CurrentVersion() == 5;
    if (type == kXmlElementNode) {
        node->SetName(text);
    } else {
        node->SetValue(text);
    }
    return node;
}

XmlNode::~XmlNode() {
    // The children array and the strings are collector memory; only the counts are given back.
    if (attributes != nullptr) ReleaseObjectRef(attributes);
    if (childNodes != nullptr) ReleaseObjectRef(childNodes);
    if (scriptObject != nullptr) ReleaseObjectRef(scriptObject);
    attributes = childNodes = scriptObject = nullptr;
}

// Climbs from this node, so the argument is the one tested for being above it. The edits pass the
// node about to be added: if it turns up here, linking it below this node would close a loop, and
// walks such as this one would never end.
bool XmlNode::IsAncestorOrSelf(const XmlNode* node) const {
    for (const XmlNode* p = this; p != nullptr; p = p->Parent())
        if (p == node) return true;
    return false;
}

// Compares words without touching the nodes behind them; -1 means the node is not a child here.
int32_t XmlNode::IndexOf(const XmlNode* child) const {
    const uint32_t* words = children.get();
    uint32_t word = NodeWord(child);
    // Most searches are for the last child (moves and removals at the end): look from the back.
    for (int32_t i = childCount - 1; i >= 0; --i)
        if (words[i] == word) return i;
    return -1;
}

// Array, count and capacity change together, since ChildAt does no bounds check and the loops
// trust childCount. The former array is left to the collector.
bool XmlNode::StoreChildren(uint32_t* words, int32_t count, int32_t capacity) {
    StoreGcPointer(&children, words);
    childCount = count;
    childCapacity = capacity;
    return true;
}

// The child must already be in the array and counted, because its neighbours are found by
// position. In a version-5 tree holding a declaration, a and b, linking a at index 1 skips the
// declaration, finds nothing before it and makes a the first child; linking b at index 2 finds a
// before it and makes b the last child.
void XmlNode::LinkChild(int32_t i) {
    XmlNode* child = ChildAt(i);
    // A declaration of a version-5 tree is reachable by index only: its own links are cleared, and
    // the parent's first and last child stay as they were.
    if (child->IsLinkless()) {
        StoreGcPointer(&child->previousSibling, static_cast<XmlNode*>(nullptr));
        StoreGcPointer(&child->nextSibling, static_cast<XmlNode*>(nullptr));
        return;
    }
    // Version-5 declaration nodes are skipped by the links of their neighbours.
    XmlNode* before = nullptr;
    for (int32_t k = i - 1; k >= 0 && before == nullptr; --k)
        if (!ChildAt(k)->IsLinkless()) before = ChildAt(k);
    XmlNode* after = nullptr;
    for (int32_t k = i + 1; k < childCount && after == nullptr; ++k)
        if (!ChildAt(k)->IsLinkless()) after = ChildAt(k);
    StoreGcPointer(&child->previousSibling, before);
    StoreGcPointer(&child->nextSibling, after);
    if (before != nullptr) StoreGcPointer(&before->nextSibling, child);
    else StoreGcPointer(&firstChild, child);
    if (after != nullptr) StoreGcPointer(&after->previousSibling, child);
    else StoreGcPointer(&lastChild, child);
}

void XmlNode::RelinkAll() {
    StoreGcPointer(&firstChild, static_cast<XmlNode*>(nullptr));
    StoreGcPointer(&lastChild, static_cast<XmlNode*>(nullptr));
    for (int32_t i = 0; i < childCount; ++i) {
        XmlNode* c = ChildAt(i);
        StoreGcPointer(&c->previousSibling, static_cast<XmlNode*>(nullptr));
        StoreGcPointer(&c->nextSibling, static_cast<XmlNode*>(nullptr));
    }
    for (int32_t i = 0; i < childCount; ++i) LinkChild(i);
}

void XmlNode::AppendChild(XmlNode* child) {
    if (child == nullptr || child == this) return;
    // An ancestor has a child: a node without children cannot be one, so building trees costs no walk.
    if (child->FirstChild() != nullptr || child->childCount > 0) {
        if (IsAncestorOrSelf(child)) return;
    }
    if (XmlNode* old = child->Parent()) {
        // A node that is already a child here keeps its place; it is not moved to the end.
        if (old == this) return;
        old->RemoveChild(child);
    }
    if (childCount == childCapacity) {
        // Capacity goes from 0 to 8, then 12, then 18, so a long run of appends copies the array
        // only now and then. RemoveChild and InsertBefore leave an array with no room to spare, so
        // the next append after them grows it.
        int32_t capacity = childCapacity < 4 ? 8 : childCapacity + childCapacity / 2;
        uint32_t* grown = static_cast<uint32_t*>(
            player->GetCollector()->Alloc(static_cast<size_t>(capacity) * sizeof(uint32_t), kCollectPointers));
        if (grown == nullptr) return;
        if (childCount > 0) std::memcpy(grown, children.get(), static_cast<size_t>(childCount) * sizeof(uint32_t));
        StoreChildren(grown, childCount, capacity);
    }
    // Read again here, since growing may just have replaced the array.
    uint32_t* words = children.get();
    words[childCount] = NodeWord(child);
    // The word was written straight into the array and not through StoreGcPointer, so the
    // collector has to be told of it separately.
    BarrierForContainer(words, NodeWord(child));
    ++childCount;
    StoreGcPointer(&child->parent, this);
    LinkChild(childCount - 1);
    if (childNodes != nullptr) {
        // A child without a script object still pushes a value, so that positions in childNodes
        // match positions in the word array. One push is enough for an append; the other edits
        // refill the whole array.
        ScriptValue value;
        if (ScriptObject* o = child->ScriptObjectOf()) value.SetObject(o);
        childNodes->PushElement(value, 0);
    }
}

// A node that is null or not a child here is ignored. The array is replaced by one of exactly the
// remaining size, and the removed node keeps its own children.
void XmlNode::RemoveChild(XmlNode* child) {
    int32_t index = child != nullptr ? IndexOf(child) : -1;
    if (index < 0) return;
    // Both neighbours are taken now because the child's links are cleared further down.
    XmlNode* before = child->PreviousSibling();
    XmlNode* after = child->NextSibling();
    if (childCount == 1) {
        StoreChildren(nullptr, 0, 0);
        StoreGcPointer(&firstChild, static_cast<XmlNode*>(nullptr));
        StoreGcPointer(&lastChild, static_cast<XmlNode*>(nullptr));
    } else {
        int32_t count = childCount - 1;
        uint32_t* words = static_cast<uint32_t*>(
            player->GetCollector()->Alloc(static_cast<size_t>(count) * sizeof(uint32_t), kCollectPointers));
        if (words == nullptr) return;
        const uint32_t* old = children.get();
        // Copies what lies on either side of the gap. Removing b from a, b, c gives index 1 and
        // count 2: one word from the front, then 2 - 1 = 1 word from old position 2.
        std::memcpy(words, old, static_cast<size_t>(index) * sizeof(uint32_t));
        std::memcpy(words + index, old + index + 1, static_cast<size_t>(count - index) * sizeof(uint32_t));
        StoreChildren(words, count, count);
        // A linkless child has null neighbours although it may stand between others; joining them
        // here would wrongly empty the parent's first and last child.
        if (!child->IsLinkless()) {
            if (before != nullptr) StoreGcPointer(&before->nextSibling, after);
            else StoreGcPointer(&firstChild, after);
            if (after != nullptr) StoreGcPointer(&after->previousSibling, before);
            else StoreGcPointer(&lastChild, before);
        }
    }
    StoreGcPointer(&child->parent, static_cast<XmlNode*>(nullptr));
    StoreGcPointer(&child->previousSibling, static_cast<XmlNode*>(nullptr));
    StoreGcPointer(&child->nextSibling, static_cast<XmlNode*>(nullptr));
    RefillChildNodes();
}

// Without a reference this is an append. A child that already belongs to this node is refused, so
// the call cannot reorder siblings, and this also covers a child that is its own reference.
void XmlNode::InsertBefore(XmlNode* child, XmlNode* reference) {
    if (reference == nullptr) {
        AppendChild(child);
        return;
    }
    if (child == nullptr || reference->Parent() != this || child->Parent() == this || IsAncestorOrSelf(child))
        return;
    if (XmlNode* old = child->Parent()) old->RemoveChild(child);
    // Looked up after the child has left its old parent. That parent is another node, so the
    // removal does not shift positions in this array.
    int32_t index = IndexOf(reference);
    if (index < 0) return;
    int32_t count = childCount + 1;
    uint32_t* words = static_cast<uint32_t*>(
        player->GetCollector()->Alloc(static_cast<size_t>(count) * sizeof(uint32_t), kCollectPointers));
    if (words == nullptr) return;
    const uint32_t* old = children.get();
    // Putting x before b in a, b, c gives index 1: one word is copied, x goes to position 1, and
    // the 3 - 1 = 2 remaining words land from position 2 on.
    std::memcpy(words, old, static_cast<size_t>(index) * sizeof(uint32_t));
    words[index] = NodeWord(child);
    std::memcpy(words + index + 1, old + index, static_cast<size_t>(childCount - index) * sizeof(uint32_t));
    StoreChildren(words, count, count);
    StoreGcPointer(&child->parent, this);
    LinkChild(index);
    RefillChildNodes();
}

// The children are unlinked while the array still lists them; once it is dropped, there is no way
// left to reach them by index.
void XmlNode::RemoveAllChildren() {
    for (int32_t i = 0; i < childCount; ++i) {
        XmlNode* c = ChildAt(i);
        StoreGcPointer(&c->parent, static_cast<XmlNode*>(nullptr));
        StoreGcPointer(&c->previousSibling, static_cast<XmlNode*>(nullptr));
        StoreGcPointer(&c->nextSibling, static_cast<XmlNode*>(nullptr));
    }
    StoreChildren(nullptr, 0, 0);
    StoreGcPointer(&firstChild, static_cast<XmlNode*>(nullptr));
    StoreGcPointer(&lastChild, static_cast<XmlNode*>(nullptr));
    RefillChildNodes();
}

// Empties and refills the same array object, so a script that kept a reference to childNodes sees
// the edit. While no script has asked for the array this does nothing, and no script objects are
// made for the children.
void XmlNode::RefillChildNodes() {
    if (childNodes == nullptr) return;
    childNodes->SetLength(0, true);
    for (int32_t i = 0; i < childCount; ++i) {
        ScriptValue value;
        if (ScriptObject* o = ChildAt(i)->ScriptObjectOf()) value.SetObject(o);
        childNodes->PushElement(value, 0);
    }
}

ScriptObject* XmlNode::ChildNodes() {
    if (childNodes == nullptr) {
        ScriptObject* array = NewObjectOfClass(player, "Array", true);
        if (array == nullptr) return nullptr;
        // The field must be set before the refill, which works on the field and returns at once
        // when it is null.
        SetCounted(childNodes, array);
        RefillChildNodes();
    }
    return childNodes;
}

// Binding stores the object in scriptObject, so later calls return the same one and a node keeps a
// single identity for scripts. The count taken by Bind is what holds the object.
ScriptObject* XmlNode::ScriptObjectOf() {
    if (scriptObject != nullptr) return scriptObject;
    // Declaration nodes have objects only in trees of version 5.
    if ((nodeType == kXmlDeclarationNode || nodeType == kXmlDoctypeNode) && !version5) return nullptr;
    ScriptObject* o = NewObjectOfClass(player, "XMLNode", false);
    if (o == nullptr) return nullptr;
    AttachXmlElementToObject(o, this);
    RegisterXmlNodeProperties(o);
    return o;
}

// The object gets the node's word and the node gets a counted reference to the object, so each can
// find the other. If the node was bound to another object, that one's count is released.
void XmlNode::Bind(ScriptObject* object, uint8_t kind) {
    object->nativeKind = kind;
    object->SetNativeData(NodeWord(this));
    SetCounted(scriptObject, object);
}

ScriptObject* XmlNode::Attributes() {
    if (attributes == nullptr) {
        ScriptObject* o = NewObjectOfClass(player, "Object", false);
        if (o == nullptr) return nullptr;
        SetCounted(attributes, o);
    }
    return attributes;
}

void XmlNode::SetAttributes(ScriptObject* object) { SetCounted(attributes, object); }

// The derived strings belong to the old name; clearing them makes Prefix and LocalName work them
// out afresh on their next call.
void XmlNode::SetName(ScriptString* name) {
    StoreGcPointer(&nodeName, name);
    StoreGcPointer(&prefix, static_cast<ScriptString*>(nullptr));
    StoreGcPointer(&localName, static_cast<ScriptString*>(nullptr));
    StoreGcPointer(&namespaceUri, static_cast<ScriptString*>(nullptr));
}

void XmlNode::SetValue(ScriptString* value) { StoreGcPointer(&nodeValue, value); }

// "a:b" has its colon at 1 and gives "a". "ab" and "ab:" both reach the limit of length - 1, so
// the colon falls back to 0 and the prefix is empty. The empty string is cached like any other,
// while null means there is no name or no memory.
ScriptString* XmlNode::Prefix() {
    ScriptString* name = Name();
    if (name == nullptr) return nullptr;
    if (prefix.get() == nullptr) {
        const uint16_t* units = name->GetWideText();
        if (units == nullptr) return nullptr;
        int32_t colon = 0;
        while (colon < name->length && units[colon] != ':') ++colon;
        // A colon that ends the name does not count.
        if (colon >= name->length - 1) colon = 0;
        StoreGcPointer(&prefix, NewString(player, units, colon));
    }
    return prefix.get();
}

ScriptString* XmlNode::LocalName() {
    ScriptString* name = Name();
    if (name == nullptr) return nullptr;
    if (localName.get() == nullptr) {
        const uint16_t* units = name->GetWideText();
        if (units == nullptr) return nullptr;
        int32_t colon = 0;
        while (colon < name->length && units[colon] != ':') ++colon;
        // No colon, or only one that ends the name: the local part is the name itself and the same
        // string is shared. For "a:b" the colon is at 1, so one unit is taken from position 2.
        if (colon >= name->length - 1) {
            StoreGcPointer(&localName, name);
        } else {
            StoreGcPointer(&localName, NewString(player, units + colon + 1, name->length - colon - 1));
        }
    }
    return localName.get();
}

namespace {

// Calls visit(prefix units, value) for each declaration from this node up, newest attribute first,
// until it answers true. Returns whether one did.
template <typename Visit>
bool WalkDeclarations(XmlNode* start, Visit visit) {
    // The node itself comes first and then its ancestors, so the nearest declaration wins: if the
    // root and a child both declare the prefix "a", a search from the child meets the child's
    // value first.
    for (XmlNode* node = start; node != nullptr; node = node->Parent()) {
        ScriptObject* attrs = node->attributes;
        if (attrs == nullptr) continue;
        PropertyIterator it;
        it.Start(attrs, true);
        while (ScriptProperty* p = it.Next()) {
            ScriptString* name = p->NameString();
            const uint16_t* units = name != nullptr ? name->GetWideText() : nullptr;
            const uint16_t* prefix = nullptr;
            if (units == nullptr || !DeclaredPrefix(units, &prefix)) continue;
            if (visit(prefix, p->value)) return true;
        }
    }
    return false;
}

}  // namespace

// An empty wanted prefix matches a default declaration. Attribute values may be anything a script
// put there, so the value is turned into a string first. The first matching prefix ends the
// search.
ScriptString* XmlNode::NamespaceForPrefix(const uint16_t* wanted) {
    ScriptString* found = nullptr;
    WalkDeclarations(this, [&](const uint16_t* declared, ScriptValue value) {
        if (!WideEquals(declared, wanted)) return false;
        ScriptValue s;
        player->ValueToStringObject(&s, value);
        found = s.GetStringPointer();
        return true;
    });
    return found;
}

// Searches the other way, by value: each declared value is made a string and compared with uri. A
// null uri matches nothing.
ScriptString* XmlNode::PrefixForNamespace(ScriptString* uri) {
    ScriptString* found = nullptr;
    WalkDeclarations(this, [&](const uint16_t* declared, ScriptValue value) {
        ScriptValue s;
        player->ValueToStringObject(&s, value);
        ScriptString* text = s.GetStringPointer();
        if (text == nullptr || uri == nullptr || text->Compare(uri) != 0) return false;
        int32_t n = 0;
        while (declared[n] != 0) ++n;
        found = NewString(player, declared, n);
        return true;
    });
    return found;
}

namespace {

// A copy of one node: type, name or value, and a new attributes object with the same properties in
// the same order.
XmlNode* CopyOne(XmlNode* source) {
    XmlNode* copy = XmlNode::Create(source->player, source->nodeType, nullptr);
    if (copy == nullptr) return nullptr;
    copy->SetName(source->Name());
    copy->SetValue(source->Value());
    // Create stamped the version of the code running now; the copy follows its source, so its
    // declaration nodes are linked, or left unlinked, the same way.
    copy->version5 = source->version5;
    if (source->attributes != nullptr) {
        ScriptObject* attrs = copy->Attributes();
        if (attrs != nullptr) {
            PropertyIterator it;
            it.Start(source->attributes, false);
            // Properties marked as not enumerable stay behind. A source without an attributes
            // object gets none in its copy either.
            while (ScriptProperty* p = it.Next())
                if (!(p->GetFlags() & kDontEnum)) attrs->SetMember(p->Name(), p->value.Resolved(), 0);
        }
    }
    return copy;
}

}  // namespace

XmlNode* XmlNode::Clone(bool deep) {
    XmlNode* top = CopyOne(this);
    if (top == nullptr || !deep) return top;
    // Pairs of (source, copy) whose children are still to be copied: no recursion per level.
    std::vector<std::pair<XmlNode*, XmlNode*>> pending;
    // Pairs are taken from the back, so subtrees are not finished in document order. This does no
    // harm, as each pair appends its own children in order to its own copy.
    pending.emplace_back(this, top);
    while (!pending.empty()) {
        auto [source, copy] = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < source->childCount; ++i) {
            XmlNode* child = CopyOne(source->ChildAt(i));
            // A child that could not be copied is left out together with its subtree; the rest of
            // the copy goes on.
            if (child == nullptr) continue;
            copy->AppendChild(child);
            if (source->ChildAt(i)->childCount > 0) pending.emplace_back(source->ChildAt(i), child);
        }
    }
    return top;
}

// ---- documents ----

XmlDocument* XmlDocument::Create(CorePlayer* player, ScriptString* source, ScriptObject* object) {
    XmlDocument* document = new (player->GetCollector()) XmlDocument();
    if (document == nullptr) return nullptr;
    document->player = player;
    document->nodeType = kXmlElementNode;
    document->version5 = player->CurrentVersion() == 5;
    if (object != nullptr) AttachXmlNodeToObject(object, document);
    if (source != nullptr && source->length > 0) XmlParser(document, source);
    return document;
}

XmlDocument::~XmlDocument() = default;

// A state set on the document decides at once. Otherwise the search starts at the object's
// prototype, not at the object itself, and the nearest plain property wins. The step limit ends
// the walk even on a chain that loops. With no object or no such property the answer is false.
bool XmlDocument::IgnoresWhite() {
    if (ignoreWhite != kIgnoreWhiteUnset) return ignoreWhite == kIgnoreWhiteTrue;
    ScriptObject* object = scriptObject;
    ScriptValue name;
    player->InternName(&name, "ignoreWhite");
    // The accessor of the class is no value of its own: only a plain property decides.
    int steps = 0;
    for (ScriptObject* o = object != nullptr ? object->GetProto() : nullptr; o != nullptr && steps < kMaxProtoSteps;
         o = o->GetProto(), ++steps) {
        ScriptProperty* p = o->FindPropertyByRule(name);
        if (p == nullptr) continue;
        // The class's own accessor is watched and holds no value: only a plain property decides.
        if (p->IsWatched()) continue;
            return player->ValueToBoolean(p->value.Resolved()) != 0;
    }
    return false;
}

// ---- binding ----

XmlNode* NodeOfValue(ScriptValue value) {
    ScriptObject* o = value.GetObjectPointer();
    if (o == nullptr || (o->nativeKind != kNativeKindXml && o->nativeKind != kNativeKindXmlNode)) return nullptr;
    return static_cast<XmlNode*>(WordToPointer(o->Extension()->nativeData.word));
}

// Stricter than NodeOfValue: only the document kind is accepted, since the cast to XmlDocument
// would be wrong for a word that leads to a plain node.
XmlDocument* DocumentOfValue(ScriptValue value) {
    ScriptObject* o = value.GetObjectPointer();
    if (o == nullptr || o->nativeKind != kNativeKindXml) return nullptr;
    return static_cast<XmlDocument*>(WordToPointer(o->Extension()->nativeData.word));
}

// The record type and the kind have to agree, as DocumentOfValue relies on the kind alone to
// choose its cast.
void AttachXmlNodeToObject(ScriptObject* object, XmlDocument* record) { record->Bind(object, kNativeKindXml); }

void AttachXmlElementToObject(ScriptObject* object, XmlNode* record) { record->Bind(object, kNativeKindXmlNode); }

}  // namespace tvx
