// Native class 253 (XMLNode and XML methods, the LoadVars mark) and the property handlers of both
// classes. Every method and property first takes the node of this and does nothing for other objects.
#include "core/FloatMath.h"
#include "core/ScriptString.h"
#include "core/WideBuffer.h"
#include "net/XmlNode.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Property k of a list has getter 2k and setter 2k + 1.
constexpr char kXmlNodeProperties[] =
    "attributes\0childNodes\0firstChild\0lastChild\0nextSibling\0nodeName\0nodeType\0nodeValue\0parentNode\0"
    "previousSibling\0prefix\0localName\0namespaceURI\0";
// The order must match XmlProperty, because AddNativeAccessors numbers the names by position:
// status is entry 4, so its getter is method 8 and its setter method 9.
constexpr char kXmlProperties[] = "contentType\0docTypeDecl\0ignoreWhite\0loaded\0status\0xmlDecl\0";

// Each value is the position of the name in kXmlNodeProperties, so a name added to one must go to
// the same place in the other. nodeName is 5, which makes its getter method 10 and its setter
// method 11.
enum XmlNodeProperty {
    kAttributes, kChildNodes, kFirstChild, kLastChild, kNextSibling, kNodeName, kNodeType, kNodeValue,
    kParentNode, kPreviousSibling, kPrefix, kLocalName, kNamespaceUri,
};
enum XmlProperty { kContentType, kDocTypeDecl, kIgnoreWhite, kLoaded, kStatus, kXmlDecl };

ScriptString* StringOf(CorePlayer* player, ScriptValue value) {
    ScriptValue s;
    player->ValueToStringObject(&s, value);
    return s.GetStringPointer();
}

// Script sees null, not undefined, both for an absent node and for a node that yields no script
// object.
void ReturnNode(NativeCall* call, XmlNode* node) {
    ScriptObject* object = node != nullptr ? node->ScriptObjectOf() : nullptr;
    if (object != nullptr) {
        call->result.ReplaceWithObject(object);
    } else {
        call->result.ReplaceWithNull();
    }
}

// A null string becomes script null, while an empty string is returned as a string.
void ReturnString(NativeCall* call, ScriptString* s) {
    if (s != nullptr) {
        call->result.ReplaceWithStringObject(s);
    } else {
        call->result.ReplaceWithNull();
    }
}

void ReturnText(NativeCall* call, const WideBuffer& text) {
    CorePlayer* player = call->player;
    // Empty text takes the player's shared empty string instead of a new allocation. The last
    // argument of Create is true for movies below version 6.
    ScriptString* s = text.length > 0 ? ScriptString::Create(player->GetCollector(), text.data, text.length,
                                                              player->CurrentVersion() < 6)
                                      : player->EmptyString();
    // When the string could not be created, the result stays as it was before the call.
    if (s != nullptr) call->result.ReplaceWithStringObject(s);
}

// The property of an accessor call (getter 2k, setter 2k + 1); for a setter, its value. -1 for a setter
// given nothing or undefined, which does nothing.
int32_t AccessorProperty(NativeCall* call, bool* setter, ScriptValue* value) {
    *setter = (call->methodIndex & 1) != 0;
    if (*setter) {
        // The count is tested before args[0] is read, and value is then left unset, so callers
        // must stop on -1 before they use it.
        if (call->argc < 1 || call->args[0].IsUndefined()) return -1;
        *value = call->args[0];
    }
    // The division drops the setter bit: methods 10 and 11 both give property 5, and only *setter
    // tells them apart.
    return call->methodIndex / 2;
}

// An explicit undefined counts as not given, but null counts as given. The count is tested first
// so that args[i] is not read past the end.
bool HasArgument(NativeCall* call, int i) { return call->argc > i && !call->args[i].IsUndefined(); }

// The first plain contentType on the prototype chain of the object, as a string; null when none.
ScriptString* InheritedContentType(CorePlayer* player, ScriptObject* object) {
    ScriptValue name;
    player->InternName(&name, "contentType");
    int steps = 0;
    // The walk starts at the prototype, so a contentType on the object itself is not considered
    // here. The step limit ends the loop even when the chain leads back into itself.
    for (ScriptObject* o = object != nullptr ? object->GetProto() : nullptr; o != nullptr && steps < kMaxProtoSteps;
         o = o->GetProto(), ++steps) {
        ScriptProperty* p = o->FindPropertyByRule(name);
        // A watched property does not end the search; the walk goes on to the next prototype.
        if (p == nullptr || p->IsWatched()) continue;
        // An undefined value does end the search: it hides any contentType further up, and the
        // caller falls back to the default type.
        if (p->value.Resolved().IsUndefined()) return nullptr;
        return StringOf(player, p->value.Resolved());
    }
    return nullptr;
}

// Gives the node a new object filled from source instead of source itself, so members that script
// later adds to source do not appear among the node's attributes.
void SetAttributesFrom(CorePlayer* player, XmlNode* node, ScriptObject* source) {
    ScriptValue fresh;
    // fresh holds the new object while members are copied into it, since copy is only a plain
    // pointer.
    fresh.ReplaceWithNewObject(player);
    ScriptObject* copy = fresh.GetObjectPointer();
    if (copy == nullptr) return;
    player->InheritFromClass(copy, "Object", 0);
    PropertyIterator it;
    it.Start(source, false);
    while (ScriptProperty* p = it.Next())
        if (!(p->GetFlags() & kDontEnum)) copy->SetMember(p->Name(), p->value.Resolved(), 0);
    node->SetAttributes(copy);
    // The local reference is dropped only after SetAttributes has been given the object.
    fresh.Clear();
}

}  // namespace

void RegisterXmlNodeProperties(ScriptObject* object) {
    AddNativeAccessors(object, kXmlNodeProperties, NativeXmlNodeProperty, 0);
}

void RegisterXmlProperties(ScriptObject* object) { AddNativeAccessors(object, kXmlProperties, NativeXmlProperty, 0); }

// Runs the method that methodIndex selects. The node and the document of this are looked up once,
// and each case tests the one it needs. A case that returns early leaves call->result untouched,
// so script gets whatever the result held on entry.
void NativeXml(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = call->thisValue.GetObjectPointer();
    XmlNode* node = NodeOfValue(call->thisValue);
    XmlDocument* document = DocumentOfValue(call->thisValue);
    switch (call->methodIndex) {
        case 0: {  // XMLNode constructor
            if (!call->construct || self == nullptr || !HasArgument(call, 0) || !HasArgument(call, 1)) return;
            int32_t type = ScriptValue::ToInteger(call->args[0]);
            // The node is made before self is touched, so a failed creation leaves self without a
            // node and without accessors.
            XmlNode* made = XmlNode::Create(player, type, StringOf(player, call->args[1]));
            if (made == nullptr) return;
            AttachXmlElementToObject(self, made);
            RegisterXmlNodeProperties(self);
            return;
        }
        case 1:  // cloneNode
            // With no argument the flag passed to Clone is false.
            if (node != nullptr) ReturnNode(call, node->Clone(call->argc > 0 && player->ValueToBoolean(call->args[0])));
            return;
        case 2:  // removeNode
            // Removal goes through the parent, so a node that has none is left as it is.
            if (node != nullptr && node->Parent() != nullptr) node->Parent()->RemoveChild(node);
            return;
        case 3: {  // insertBefore
            // With fewer than two arguments child stays null, and the next test returns before it
            // reads args[1].
            XmlNode* child = call->argc >= 2 ? NodeOfValue(call->args[0]) : nullptr;
            // The order of these tests matters: args[1] is read only once child is known to be
            // set, which implies two arguments. A null reference node inserts nothing.
            if (node == nullptr || child == nullptr || call->args[1].IsNull()) return;
            node->InsertBefore(child, NodeOfValue(call->args[1]));
            return;
        }
        case 4:  // appendChild
            if (node != nullptr && call->argc > 0) node->AppendChild(NodeOfValue(call->args[0]));
            return;
        case 5:  // hasChildNodes
            if (node != nullptr) call->result.ReplaceWithBool(node->childCount > 0);
            return;
        case 6: {  // toString
            if (node == nullptr) return;
            WideBuffer text(128);
            // A document writes itself through WriteXml, while any other node is written by a
            // temporary XmlWriter whose constructor does the whole job. Both fill the same buffer.
            if (document != nullptr) {
                document->WriteXml(&text);
            } else {
                XmlWriter(node, &text);
            }
            ReturnText(call, text);
            return;
        }
        case 7: {  // getNamespaceForPrefix
            if (node == nullptr || !HasArgument(call, 0)) return;
            ScriptString* prefix = StringOf(player, call->args[0]);
            // Either step may yield null, for the string or for its wide text; the lookup is then
            // skipped and script gets null.
            const uint16_t* units = prefix != nullptr ? prefix->GetWideText() : nullptr;
            ScriptString* uri = units != nullptr ? node->NamespaceForPrefix(units) : nullptr;
            // An empty URI is reported as null here, whereas the namespaceURI property can return
            // an empty string.
            ReturnString(call, uri != nullptr && uri->length > 0 ? uri : nullptr);
            return;
        }
        case 8:  // getPrefixForNamespace
            if (node == nullptr || !HasArgument(call, 0)) return;
            ReturnString(call, node->PrefixForNamespace(StringOf(player, call->args[0])));
            return;
        case 9: {  // XML constructor
            if (!call->construct || self == nullptr) return;
            // Without a source argument Create receives null, so new XML() and new XML(undefined)
            // take the same path.
            ScriptString* source = HasArgument(call, 0) ? StringOf(player, call->args[0]) : nullptr;
            // XML's properties first: both lists bind to the prototype once, and XMLNode's are inherited.
            RegisterXmlProperties(self);
            RegisterXmlNodeProperties(self);
            XmlDocument::Create(player, source, self);
            return;
        }
        case 10:    // createElement
        case 11: {  // createTextNode
            if (document == nullptr || !HasArgument(call, 0)) return;
            // Methods 10 and 11 differ only in the node type. The new node is just returned;
            // script places it in a tree with appendChild or insertBefore.
            bool element = call->methodIndex == 10;
            ReturnNode(call, XmlNode::Create(player, element ? kXmlElementNode : kXmlTextNode,
                                             StringOf(player, call->args[0])));
            return;
        }
        case 12:  // parseXML
            if (document == nullptr || !HasArgument(call, 0)) return;
            // The constructor of this temporary does the parsing into document, and nothing is
            // returned to script.
            XmlParser(document, StringOf(player, call->args[0]));
            return;
        case 13:  // LoadVars constructor
            if (call->construct && self != nullptr) self->nativeKind = kNativeKindLoadVars;
            return;
        default:
            return;
    }
}

// Serves getters and setters of the node list through one entry. Setters leave the function inside
// the first switch, so the second one handles reads only.
void NativeXmlNodeProperty(NativeCall* call) {
    XmlNode* node = NodeOfValue(call->thisValue);
    if (node == nullptr) return;
    CorePlayer* player = call->player;
    bool setter = false;
    ScriptValue value;
    int32_t property = AccessorProperty(call, &setter, &value);
    if (property < 0) return;
    if (setter) {
        switch (property) {
            case kAttributes:
                // A value that is not an object is ignored, and the node keeps its present
                // attributes.
                if (ScriptObject* source = value.GetObjectPointer()) SetAttributesFrom(player, node, source);
                return;
            case kNodeName: node->SetName(StringOf(player, value)); return;
            case kNodeValue: node->SetValue(StringOf(player, value)); return;
            // The other properties are read-only: method 7, the setter of lastChild (7 / 2 = 3),
            // ends here without effect.
            default: return;
        }
    }
    switch (property) {
        case kAttributes:
            // A null object leaves the result untouched, unlike ReturnNode, which would turn it
            // into script null.
            if (ScriptObject* a = node->Attributes()) call->result.ReplaceWithObject(a);
            return;
        case kChildNodes:
            if (ScriptObject* a = node->ChildNodes()) call->result.ReplaceWithObject(a);
            return;
        case kFirstChild: ReturnNode(call, node->FirstChild()); return;
        case kLastChild: ReturnNode(call, node->LastChild()); return;
        case kNextSibling: ReturnNode(call, node->NextSibling()); return;
        case kPreviousSibling: ReturnNode(call, node->PreviousSibling()); return;
        case kParentNode: ReturnNode(call, node->Parent()); return;
        case kNodeName: ReturnString(call, node->Name()); return;
        case kNodeValue: ReturnString(call, node->Value()); return;
        case kNodeType: call->result.ReplaceWithInt(node->nodeType, player); return;
        case kPrefix: ReturnString(call, node->Prefix()); return;
        case kLocalName: ReturnString(call, node->LocalName()); return;
        case kNamespaceUri: {
            ScriptString* prefix = node->Prefix();
            // Only a null prefix stops here. An empty one goes on to the lookup, so an unprefixed
            // name can still have a URI.
            if (prefix == nullptr) {
                call->result.ReplaceWithNull();
                return;
            }
            // The URI is looked up on the first read and then kept on the node. Finding none is
            // stored as the empty string, so that null keeps meaning not looked up yet and the
            // search is not repeated. Later reads return the stored string without a new lookup.
            if (node->namespaceUri.get() == nullptr) {
                const uint16_t* units = prefix->GetWideText();
                ScriptString* uri = units != nullptr ? node->NamespaceForPrefix(units) : nullptr;
                StoreGcPointer(&node->namespaceUri, uri != nullptr ? uri : player->EmptyString());
            }
            ReturnString(call, node->namespaceUri.get());
            return;
        }
        default: return;
    }
}

// Works like NativeXmlNodeProperty but asks for a document, so a plain node as this gets no answer
// here.
void NativeXmlProperty(NativeCall* call) {
    XmlDocument* document = DocumentOfValue(call->thisValue);
    if (document == nullptr) return;
    CorePlayer* player = call->player;
    bool setter = false;
    ScriptValue value;
    int32_t property = AccessorProperty(call, &setter, &value);
    if (property < 0) return;
    if (setter) {
        switch (property) {
            case kContentType:
                StoreGcPointer(&document->contentType, StringOf(player, value));
                // The flag must be cleared together with the store, because the getter ignores the
                // string while it is set.
                document->contentTypeUnset = 0;
                return;
            case kDocTypeDecl: StoreGcPointer(&document->docTypeDecl, StringOf(player, value)); return;
            case kXmlDecl: StoreGcPointer(&document->xmlDecl, StringOf(player, value)); return;
            case kIgnoreWhite:
                // Stores one of two explicit marks instead of a plain bool; the getter reads the
                // setting through IgnoresWhite, not from the field.
                document->ignoreWhite =
                    player->ValueToBoolean(value) ? XmlDocument::kIgnoreWhiteTrue : XmlDocument::kIgnoreWhiteFalse;
                return;
            case kLoaded: document->loaded = player->ValueToBoolean(value) ? 1 : 0; return;
            case kStatus:
                document->status = TruncateDoubleToInt(ScriptValue::ToNumber(value, 0, player));
                return;
            default: return;
        }
    }
    switch (property) {
        case kContentType: {
            // Three sources in order: the document's own type unless marked unset, then from
            // version 6 on one inherited through the prototype chain, and last the form-encoded
            // default. A null own string also moves on to the next source.
            ScriptString* type = document->contentTypeUnset ? nullptr : document->contentType.get();
            if (type == nullptr && player->CurrentVersion() >= 6)
                type = InheritedContentType(player, document->scriptObject);
            if (type != nullptr) {
                call->result.ReplaceWithStringObject(type);
            } else {
                call->result.ReplaceWithString(player, "application/x-www-form-urlencoded", player->CurrentVersion());
            }
            return;
        }
        case kDocTypeDecl:
            // A declaration that was not set leaves the result untouched instead of returning null
            // or an empty string.
            if (ScriptString* s = document->docTypeDecl.get()) call->result.ReplaceWithStringObject(s);
            return;
        case kXmlDecl:
            if (ScriptString* s = document->xmlDecl.get()) call->result.ReplaceWithStringObject(s);
            return;
        case kIgnoreWhite: call->result.ReplaceWithBool(document->IgnoresWhite()); return;
        case kLoaded:
            // A negative value means no load state yet, and the result stays untouched. The setter
            // stores only 0 or 1, so after an assignment the getter always answers with a bool.
            if (document->loaded >= 0) call->result.ReplaceWithBool(document->loaded);
            return;
        case kStatus: call->result.ReplaceWithInt(document->status, player); return;
        default: return;
    }
}

}  // namespace tvx
