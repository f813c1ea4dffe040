// The tree builder behind parseXML and the writer behind toString. Both keep their place in the tree
// in plain variables or an explicit stack, never in native recursion, so a document nested hundreds of
// thousands deep (from any server) parses and prints.
#include <vector>

#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/WideBuffer.h"
#include "net/XmlNode.h"
#include "net/XmlTokenizer.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// The text must end with a zero and must not be null; StringOfUnits tests for null before it
// counts.
int32_t UnitCount(const uint16_t* units) {
    int32_t n = 0;
    while (units[n] != 0) ++n;
    return n;
}

// Null and empty text both give the player's empty string, so callers take a null result as a
// string that could not be made.
ScriptString* StringOfUnits(CorePlayer* player, const uint16_t* units) {
    if (units == nullptr || units[0] == 0) return player->EmptyString();
    return ScriptString::Create(player->GetCollector(), units, UnitCount(units), player->CurrentVersion() < 6);
}

// The loop runs over the name's length. Units that end sooner differ at their zero, and the last
// line rejects units that go on, so "ab" matches neither "a" nor "abc". A null or empty name
// matches nothing, which keeps an end tag from closing the document node, whose name XmlParser
// sets to null.
bool SameText(ScriptString* name, const uint16_t* units) {
    if (name == nullptr || name->length == 0) return false;
    const uint16_t* text = name->GetWideText();
    if (text == nullptr) return false;
    for (int32_t i = 0; i < name->length; ++i)
        if (text[i] != units[i]) return false;
    return units[name->length] == 0;
}

// The node's object under its id, in idMap from version 8 and on the XML object itself before.
void RegisterId(XmlDocument* document, XmlNode* node) {
    CorePlayer* player = document->player;
    ScriptObject* xml = document->scriptObject;
    ScriptObject* attrs = node->attributes;
    // Without an XML object there is nowhere to register, and without an attributes object there
    // is no id.
    if (xml == nullptr || attrs == nullptr) return;
    ScriptValue idName;
    player->InternName(&idName, "id");
    ScriptProperty* id = attrs->FindPropertyByRule(idName);
    if (id == nullptr) return;
    ScriptValue text;
    player->ValueToStringObject(&text, id->value.Resolved());
    ScriptString* s = text.GetStringPointer();
    // The node's script object is asked for only when the id has text, so an element with an empty
    // id is not registered.
    ScriptObject* object = s != nullptr && s->length > 0 ? node->ScriptObjectOf() : nullptr;
    if (object == nullptr) return;
    ScriptValue key, value;
    player->InternStringValue(&key, s);
    value.SetObject(object);
    if (player->CurrentVersion() < 8) {
        xml->SetMember(key, value, 0);
        return;
    }
    ScriptValue mapName;
    player->InternName(&mapName, "idMap");
    ScriptProperty* map = xml->FindPropertyByRule(mapName);
    ScriptObject* target = map != nullptr ? map->value.Resolved().GetObjectPointer() : nullptr;
    // The first id to be registered finds no map and makes one; later ids find it on the XML
    // object and add to it.
    if (target == nullptr) {
        ScriptValue fresh;
        fresh.ReplaceWithNewObject(player);
        target = fresh.GetObjectPointer();
        if (target == nullptr) return;
        player->InheritFromClass(target, "Object", 0);
        xml->SetMember(mapName, fresh, 0);
        fresh.Clear();
    }
    target->SetMember(key, value, 0);
}

// Fills the node's attributes from the token's list (newest attribute of the document first), so that
// the properties are made last attribute first.
void TakeAttributes(CorePlayer* player, XmlNode* node, const XmlToken16& token) {
    // An element without attributes returns before Attributes() is asked for the object.
    if (token.attributes == nullptr) return;
    ScriptObject* attrs = node->Attributes();
    if (attrs == nullptr) return;
    // If a tag repeats a name, as in x="1" x="2", the list gives 2 first and 1 second, so the
    // value written first in the document is the one set last.
    for (const XmlToken16::Attribute* a = token.attributes; a != nullptr; a = a->next) {
        ScriptValue name, value;
        player->InternWideString(&name, a->name);
        ScriptString* s = StringOfUnits(player, a->value);
        // An attribute whose string could not be made is left out, and the others are still set.
        if (s == nullptr) continue;
        value.SetStringObject(s);
        attrs->SetMember(name, value, 0);
    }
}

void AppendAscii(WideBuffer* out, const char* text) {
    for (; *text != 0; ++text) out->AppendChar(static_cast<uint8_t>(*text));
}

// Appends units with the five markup characters written as references.
void AppendEscaped(WideBuffer* out, const uint16_t* units, int32_t count) {
    // run is the index of the first unit not yet written. For "a<b" the loop writes "a" and the
    // reference at index 1, then sets run to 2; the "b" is written after the loop.
    int32_t run = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* entity = nullptr;
        switch (units[i]) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '\'': entity = "&apos;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            // This continue belongs to the for loop: an ordinary unit skips the writing below and
            // leaves run where it is, so plain stretches go out in one block.
            default: continue;
        }
        out->AppendChars(units + run, i - run);
        AppendAscii(out, entity);
        run = i + 1;
    }
    out->AppendChars(units + run, count - run);
}

// A null or empty string writes nothing, so callers can pass names and values without testing
// them.
void AppendString(WideBuffer* out, ScriptString* s, bool escape) {
    if (s == nullptr || s->length == 0) return;
    const uint16_t* units = s->GetWideText();
    if (units == nullptr) return;
    if (escape) {
        AppendEscaped(out, units, s->length);
    } else {
        out->AppendChars(units, s->length);
    }
}

// Writes a node's opening part; true when its children follow (and its end tag after them).
bool OpenNode(XmlNode* node, WideBuffer* out) {
    // CDATA is kept by the parser as ordinary text nodes, so it comes out here with references and
    // not as a CDATA section. The declaration and doctype nodes of version 5 are made with an
    // empty string; their text is written by WriteXml.
    if (node->nodeType != kXmlElementNode) {
        AppendString(out, node->Value(), true);
        return false;
    }
    // A node without a name (a document, or the empty name of a class prototype) writes its children.
    ScriptString* name = node->Name();
    if (name == nullptr || name->length == 0) return node->childCount > 0;
    out->AppendChar('<');
    AppendString(out, name, false);
    if (ScriptObject* attrs = node->attributes) {
        CorePlayer* player = node->player;
        PropertyIterator it;
        it.Start(attrs, true);
        while (ScriptProperty* p = it.Next()) {
            // The prototype link and other hidden members are no attributes.
            if (p->GetFlags() & kDontEnum) continue;
            out->AppendChar(' ');
            AppendString(out, p->NameString(), false);
            AppendAscii(out, "=\"");
            ScriptValue text;
            // A script may have put any type of value here, so it is turned into text before it is
            // escaped.
            player->ValueToStringObject(&text, p->value.Resolved());
            AppendString(out, text.GetStringPointer(), true);
            out->AppendChar('"');
        }
    }
    // The false result keeps XmlWriter from pushing the node, so CloseNode is not called for it
    // and the tag has to be ended here.
    if (node->childCount == 0) {
        AppendAscii(out, " />");
        return false;
    }
    out->AppendChar('>');
    return true;
}

// Called for nodes whose OpenNode returned true. The test has to agree with the one in OpenNode: a
// nameless node wrote no start tag and must not write an end tag.
void CloseNode(XmlNode* node, WideBuffer* out) {
    if (node->nodeType != kXmlElementNode || node->Name() == nullptr || node->Name()->length == 0) return;
    AppendAscii(out, "</");
    AppendString(out, node->Name(), false);
    out->AppendChar('>');
}

}  // namespace

// Empties the document, then fills it from text. current is the node that takes the next child: a
// start tag moves it down, a matching end tag moves it up. The outcome is left in
// document->status, and after an error the nodes built so far stay in the tree.
void XmlParser(XmlDocument* document, ScriptString* text) {
    CorePlayer* player = document->player;
    document->nodeType = kXmlElementNode;
    document->SetName(nullptr);
    document->SetValue(nullptr);
    StoreGcPointer(&document->xmlDecl, static_cast<ScriptString*>(nullptr));
    StoreGcPointer(&document->docTypeDecl, static_cast<ScriptString*>(nullptr));
    if (XmlNode* parent = document->Parent()) parent->RemoveChild(document);
    document->RemoveAllChildren();
    document->SetAttributes(nullptr);
    const uint16_t* units = text != nullptr ? text->GetWideText() : nullptr;
    if (units == nullptr) {
        // No text at all counts as an empty document that parsed; a text without its wide form is
        // reported as out of memory.
        document->status = text != nullptr ? int32_t(kXmlOutOfMemory) : int32_t(kXmlParsed);
        return;
    }
    const int version = player->CurrentVersion();
    XmlTokenizer16 tokenizer;
    // The tokenizer keeps this pointer and copies nothing, so units has to stay valid until the
    // loop ends.
    tokenizer.Init(units, version, player->ReadUseCodepage(), document->IgnoresWhite());
    XmlToken16 token;
    XmlNode* current = document;
    int32_t status = kXmlTokenReady;
    // NextToken clears the token before filling it again, so its text and attributes must be
    // copied into script objects within the same turn.
    while ((status = tokenizer.NextToken(&token)) == kXmlTokenReady) {
        switch (token.type) {
            case kXmlTokenDeclaration:
            case kXmlTokenDoctype: {
                ScriptString* s = StringOfUnits(player, token.text);
                if (s == nullptr) break;
                bool declaration = token.type == kXmlTokenDeclaration;
                if (declaration) {
                    // Several declarations are kept one after the other.
                    ScriptString* old = document->xmlDecl.get();
                    if (old != nullptr) s = ScriptString::ScriptStringConcat(old, s);
                    StoreGcPointer(&document->xmlDecl, s);
                } else {
                    // Unlike declarations, a later doctype replaces the earlier one.
                    StoreGcPointer(&document->docTypeDecl, s);
                }
                // Version 5 also gets an empty node in the tree at this place; in other versions
                // the text is found only on the document.
                if (version == 5) {
                    XmlNode* node = XmlNode::Create(player, declaration ? kXmlDeclarationNode : kXmlDoctypeNode,
                                                    player->EmptyString());
                    if (node != nullptr) current->AppendChild(node);
                }
                break;
            }
            case kXmlTokenText:
            case kXmlTokenCdata: {
                XmlNode* node = XmlNode::Create(player, kXmlTextNode, StringOfUnits(player, token.text));
                if (node != nullptr) current->AppendChild(node);
                break;
            }
            case kXmlTokenElement: {
                // The tokenizer leaves the slash at the front of an end tag's name, so "/b" is
                // compared with "b" from index 1.
                if (token.text[0] == '/') {
                    if (SameText(current->Name(), token.text + 1)) {
                        // Falling back on the document keeps current from becoming null.
                        current = current->Parent() != nullptr ? current->Parent() : document;
                        break;
                    }
                    XmlNode* parent = current->Parent();
                    // The tag does not close current. If it closes the parent, current's own end
                    // tag is missing: a, b, /a gives kXmlUnmatchedStartTag. Only one level up is
                    // looked at, so a, b, c, /a gives kXmlUnmatchedEndTag.
                    status = parent != nullptr && SameText(parent->Name(), token.text + 1) ? kXmlUnmatchedStartTag
                                                                                           : kXmlUnmatchedEndTag;
                    break;
                }
                XmlNode* node = XmlNode::Create(player, kXmlElementNode, StringOfUnits(player, token.text));
                if (node == nullptr) break;
                TakeAttributes(player, node, token);
                current->AppendChild(node);
                if (!token.emptyElement) current = node;
                // Has to come after TakeAttributes, which makes the id that is looked up here.
                RegisterId(document, node);
                break;
            }
            default:
                break;
        }
        // The breaks above only leave the switch; this one ends the loop after an unmatched end
        // tag.
        if (status != kXmlTokenReady) break;
    }
    if (status == kXmlEndOfText) status = kXmlParsed;
    // The text ended while an element was still open. An error from the tokenizer is not replaced
    // by this one.
    if (status == kXmlParsed && current != document) status = kXmlUnmatchedStartTag;
    document->status = status;
}

// Walks depth first with one frame for each open node; next is the index of the child to write
// next. For a node with two childless children, next goes from 0 to 2 while the stack holds just
// that node, then its end tag is written and the frame popped.
void XmlWriter(XmlNode* root, WideBuffer* out) {
    struct Frame {
        XmlNode* node;
        int32_t next;
    };
    std::vector<Frame> stack;
    if (OpenNode(root, out)) stack.push_back({root, 0});
    while (!stack.empty()) {
        XmlNode* node = stack.back().node;
        int32_t next = stack.back().next;
        if (next < node->childCount) {
            // Advanced before the push, after which back() is the child's frame. node and next are
            // copies because push_back may move the frames.
            ++stack.back().next;
            XmlNode* child = node->ChildAt(next);
            if (OpenNode(child, out)) stack.push_back({child, 0});
        } else {
            CloseNode(node, out);
            stack.pop_back();
        }
    }
}

// The two texts go out unescaped because they hold source markup, and they come before the tree
// wherever they stood in the source.
void XmlDocument::WriteXml(WideBuffer* out) {
    AppendString(out, xmlDecl.get(), false);
    AppendString(out, docTypeDecl.get(), false);
    XmlWriter(this, out);
}

// Returns the argument itself when none of the five characters occurs in it, and null for null; a
// new string is made only when something has to be replaced.
ScriptString* EscapeXmlEntities(CorePlayer* player, ScriptString* text) {
    const uint16_t* units = text != nullptr ? text->GetWideText() : nullptr;
    if (units == nullptr) return text;
    int32_t i = 0;
    while (i < text->length && units[i] != '"' && units[i] != '&' && units[i] != '\'' && units[i] != '<' &&
           units[i] != '>')
        ++i;
    if (i == text->length) return text;
    WideBuffer out(text->length + 16);
    AppendEscaped(&out, units, text->length);
    return ScriptString::Create(player->GetCollector(), out.data, out.length, text->oldMovie != 0);
}

}  // namespace tvx
