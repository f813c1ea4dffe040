// The native tree behind the script classes XML and XMLNode.
//
// Nodes are collected records (finalized, not counted) made beside the script objects that stand for
// them. A node knows its parent, siblings and first and last child, and keeps its children in document
// order in a collector array of node words; a script object's native data is its node, and a node
// keeps a counted reference to its script object once one was asked for (made lazily). The links are
// stored through the write barrier. Nothing walks the tree recursively: parsing, writing, cloning and
// collection all handle documents nested far deeper than the native stack could.
//
// Invariants: a node is never its own ancestor; every child's parent is the node whose array holds it;
// a detached node keeps its subtree.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class ScriptString;
class WideBuffer;

// Native kinds stamped on script objects of these classes.
enum : uint8_t { kNativeKindXml = 10, kNativeKindXmlNode = 11, kNativeKindLoadVars = 25 };

enum XmlNodeType : int32_t {
    kXmlElementNode = 1,
    kXmlTextNode = 3,
    kXmlDeclarationNode = 4,
    kXmlDoctypeNode = 5,
};

// XML status codes after a parse: the tokenizer's codes, and two of the tree builder's own.
enum XmlParseStatus : int32_t {
    kXmlParsed = 0,
    kXmlUnmatchedStartTag = -9,
    kXmlUnmatchedEndTag = -10,
};

class XmlNode : public CollectedObject {
public:
    // A node of the player's collector; null when memory ran out.
    static XmlNode* Create(CorePlayer* player, int32_t type, ScriptString* text);
    ~XmlNode() override;

    XmlNode* Parent() const { return parent.get(); }
    XmlNode* FirstChild() const { return firstChild.get(); }
    XmlNode* LastChild() const { return lastChild.get(); }
    XmlNode* NextSibling() const { return nextSibling.get(); }
    XmlNode* PreviousSibling() const { return previousSibling.get(); }
    XmlNode* ChildAt(int32_t i) const {
        return reinterpret_cast<XmlNode*>(static_cast<uintptr_t>(children.get()[i]));
    }
    bool IsAncestorOrSelf(const XmlNode* node) const;

    // The tree edits of the script methods; each refuses what would make a node its own ancestor.
    void AppendChild(XmlNode* child);
    void RemoveChild(XmlNode* child);
    void InsertBefore(XmlNode* child, XmlNode* reference);
    // Unlinks every child, clearing their parent and sibling links.
    void RemoveAllChildren();

    // The script object of this node, made on first request as an XMLNode; null for declaration
    // nodes outside version-5 trees or when memory ran out. Holds no count for the caller.
    ScriptObject* ScriptObjectOf();
    // The attributes object, made empty on first use; null when memory ran out.
    ScriptObject* Attributes();
    void SetAttributes(ScriptObject* object);
    // The childNodes array, made and filled on first use.
    ScriptObject* ChildNodes();

    void SetName(ScriptString* name);
    void SetValue(ScriptString* value);
    ScriptString* Name() const { return nodeName.get(); }
    ScriptString* Value() const { return nodeValue.get(); }
    // The derived parts of the name, cached until it changes: before the first colon (empty without
    // one; a trailing colon does not count), after it, and the namespace of the prefix.
    ScriptString* Prefix();
    ScriptString* LocalName();
    // The declaration's value for the prefix, looking up through the ancestors; null when no node
    // declares it.
    ScriptString* NamespaceForPrefix(const uint16_t* prefix);
    // The prefix of the first declaration whose value is uri; empty for a default declaration.
    ScriptString* PrefixForNamespace(ScriptString* uri);

    // Copy of this node (type, name or value, attributes); deep copies every descendant. No parent.
    XmlNode* Clone(bool deep);

    // Binds a script object to this node: native data, kind and the counted reference.
    void Bind(ScriptObject* object, uint8_t kind);

    CorePlayer* player = nullptr;
    GcPointer<XmlNode> nextSibling;
    GcPointer<XmlNode> previousSibling;
    GcPointer<XmlNode> parent;
    GcPointer<XmlNode> firstChild;
    GcPointer<XmlNode> lastChild;
    int32_t nodeType = kXmlElementNode;
    // Counted: attributes, childNodes and the script object.
    ScriptObject* attributes = nullptr;
    GcPointer<ScriptString> nodeName;
    GcPointer<ScriptString> nodeValue;
    GcPointer<ScriptString> prefix;
    GcPointer<ScriptString> localName;
    GcPointer<ScriptString> namespaceUri;
    ScriptObject* childNodes = nullptr;
    ScriptObject* scriptObject = nullptr;
    // Node words in document order (collector memory, scanned).
    GcPointer<uint32_t> children;
    int32_t childCount = 0;
    int32_t childCapacity = 0;
    // The tree was built by code of version 5: declaration nodes are children without sibling links.
    bool version5 = false;

protected:
    XmlNode() = default;

private:
    // Sets the sibling links of the child at index i and its neighbours', or the first and last child.
    void LinkChild(int32_t i);
    void RelinkAll();
    int32_t IndexOf(const XmlNode* child) const;
    bool StoreChildren(uint32_t* words, int32_t count, int32_t capacity);
    // The childNodes array again, when it exists.
    void RefillChildNodes();
    bool IsLinkless() const {
        return version5 && (nodeType == kXmlDeclarationNode || nodeType == kXmlDoctypeNode);
    }
};

class XmlDocument : public XmlNode {
public:
    // ignoreWhite states.
    static constexpr int32_t kIgnoreWhiteTrue = 0;
    static constexpr int32_t kIgnoreWhiteFalse = 1;
    static constexpr int32_t kIgnoreWhiteUnset = 2;

    // Bound to the object (kind 10) and with source parsed when it is given and not empty.
    static XmlDocument* Create(CorePlayer* player, ScriptString* source, ScriptObject* object);
    ~XmlDocument() override;

    // The state, or for an unset one the ignoreWhite value found on the object's prototype chain.
    bool IgnoresWhite();
    // The document's text: xmlDecl and docTypeDecl as stored, then the tree.
    void WriteXml(WideBuffer* out);

    int32_t ignoreWhite = kIgnoreWhiteUnset;
    int32_t contentTypeUnset = 1;
    GcPointer<ScriptString> contentType;
    GcPointer<ScriptString> xmlDecl;
    GcPointer<ScriptString> docTypeDecl;
    // -1 until a script sets loaded, then 0 or 1.
    int32_t loaded = -1;
    int32_t status = 0;

private:
    XmlDocument() = default;
};

// Replaces the document's content by the parse of text (UTF-16, NUL-terminated) and sets its status.
void XmlParser(XmlDocument* document, ScriptString* text);
// Appends the text of the node and its subtree; a node without a name (a document) writes only its
// children.
void XmlWriter(XmlNode* node, WideBuffer* out);
// The text with its five markup characters as references; the string itself when it has none.
ScriptString* EscapeXmlEntities(CorePlayer* player, ScriptString* text);

// The node behind a value: of an XML or XMLNode object, or of an XML object only; null otherwise.
XmlNode* NodeOfValue(ScriptValue value);
XmlDocument* DocumentOfValue(ScriptValue value);
// Binding of records to objects (the AMF0 reader makes XML objects through these too).
void AttachXmlNodeToObject(ScriptObject* object, XmlDocument* record);
void AttachXmlElementToObject(ScriptObject* object, XmlNode* record);
void RegisterXmlProperties(ScriptObject* object);
void RegisterXmlNodeProperties(ScriptObject* object);

}  // namespace tvx
