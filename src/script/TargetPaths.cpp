// Target paths: resolving "/a/b", "_root.a", "_level2:x", "../b" to clips and objects, splitting
// variable and frame texts, and the absolute text of a variable's path.
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// A component longer than this is resolved as several components.
constexpr int kMaxComponentLength = 127;
// Climbs towards the root never take more steps than instances may nest.
constexpr int kMaxClimb = 4 * DisplayRoot::kMaxNesting;
// MakeAbsoluteVariablePath keeps this number in its level variable to mark a path under _global,
// and prints "_global" for it in place of "_level" and a number.
constexpr int32_t kGlobalLevel = CorePlayer::kClassMovieLevel;

// Folds A to Z alone and leaves other bytes unchanged, so the result does not depend on a locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only the text is folded, so prefix must be given in lower case when case is ignored. The end of
// the text is tested before the comparison, so a text shorter than the prefix fails there.
bool PrefixEquals(const char* text, const char* prefix, bool caseSensitive) {
    for (; *prefix; ++text, ++prefix) {
        if (*text == 0) return false;
        if (caseSensitive ? *text != *prefix : LowerAscii(*text) != *prefix) return false;
    }
    return true;
}

// The byte at strlen(word) is read only after the prefix has matched, which proves the text is at
// least that long. "_rootx" passes the prefix test for "_root" but fails here on the "x".
bool TextEquals(const char* text, const char* word, bool caseSensitive) {
    return PrefixEquals(text, word, caseSensitive) && text[std::strlen(word)] == 0;
}

// The level a first segment of a variable path names: the strict level-name reading, except that a
// prefix followed by no digits reads as level 0 ("_levelx" addresses level 0); -1 when it is none.
int32_t SegmentLevel(const char* segment, bool caseSensitive) {
    // Both prefixes are six characters long, and the offset of 6 below depends on that.
    if (!PrefixEquals(segment, "_level", caseSensitive) && !PrefixEquals(segment, "_tavro", caseSensitive)) return -1;
    const char* p = segment + 6;
    if (*p == '-') ++p;
    if (*p < '0' || *p > '9') return 0;
    return ParseLevelName(segment, true, caseSensitive);
}

// Limits which children a path can name. The child walk in ResolveTarget passes over instances of
// other kinds, and those without a character, even if their name matches.
bool TakesPartInNames(const DisplayObject* d) {
    if (d->character == nullptr) return false;
    uint8_t kind = d->character->kind;
    return kind == kCharSprite || kind == kCharButton || kind == kCharEditText || kind == kCharClipLoadTarget;
}

// The root object's security context, null for the player's own objects.
SecurityContext* ContextOf(const ScriptObject* o) { return o != nullptr ? o->GetSecurityContext() : nullptr; }

// Reads one component of a path at *p into out (at most kMaxComponentLength characters) and returns
// its length. '/' ends it and turns dot separation off; ':' not followed by '/' ends a component and is
// skipped at the start of one (unless colonIsName); while dots separate, a single '.' ends it and ".."
// stays in it, turning dot separation off. A longer run is cut when cut is set, else left for the
// next component.
int ReadComponent(const char** position, char* out, bool* dots, bool colonIsName, bool cut) {
    // With dots on, "a.b/c.d" reads as "a", "b" and "c.d", because the slash turns dot separation
    // off for what follows. A length of 0 is a valid answer, as between the slashes of "a//b", and
    // callers must allow for it.
    const char* p = *position;
    int n = 0;
    while (*p != 0) {
        char ch = *p;
        if (ch == '/') {
            ++p;
            *dots = false;
            break;
        }
        if (ch == ':' && !colonIsName && p[1] != '/') {
            ++p;
            // n is still 0 here, so the colon leads the component and is dropped rather than
            // ending an empty one.
            if (n == 0) continue;
            break;
        }
        if (ch == '.' && *dots) {
            if (p[1] != '.') {
                ++p;
                break;
            }
            // Both dots are stored and separation is turned off, so "../b" gives ".." and then
            // "b", while "a..b" stays one component.
            if (n < kMaxComponentLength) out[n++] = '.';
            if (n < kMaxComponentLength) out[n++] = '.';
            p += 2;
            *dots = false;
            continue;
        }
        // The separators were tested first, so a component of exactly 127 characters followed by
        // "/" still ends normally. Without cut, a run of 200 characters is returned as 127 and
        // then 73; with cut, the extra 73 are consumed and dropped.
        if (n == kMaxComponentLength && !cut) break;
        if (n < kMaxComponentLength) out[n++] = ch;
        ++p;
    }
    out[n] = 0;
    *position = p;
    return n;
}

}  // namespace

// ---- climbing ----

namespace {

// A lock-root clip ends the climb when its movie or its parent's is of version 7 or later, unless
// an older target resolution asked for the legacy rule.
bool StopsAtLockRoot(const CorePlayer* player, const DisplayObject* d) {
    if (!(d->flags & DisplayObject::kLockRoot) || player->legacyTargetSwitch) return false;
    if (d->GetVersion() >= 7) return true;
    return d->parent != nullptr && d->parent->timeline != nullptr && d->parent->GetVersion() >= 7;
}

// The starting clip is tested too, so a lock-root clip that stops the climb is its own root.
DisplayObject* ClimbToRoot(const CorePlayer* player, DisplayObject* d) {
    DisplayObject* stage = player->display != nullptr ? player->display->rootInstance : nullptr;
    for (int n = 0; d != nullptr && n < kMaxClimb; ++n) {
        if (StopsAtLockRoot(player, d)) return d;
        DisplayObject* parent = d->parent;
        // Stopping just below the stage gives the root of the clip's own level, not the instance
        // that holds the levels.
        if (parent == nullptr || parent == stage) return d;
        d = parent;
    }
    return d;
}

}  // namespace

// ---- resolving ----

ScriptObject* CorePlayer::ResolveTarget(ScriptObject* start, const char* path, int flags) {
    // The walk holds a clip in instance or an object in object, and exactly one of them is set at
    // the top of each turn. Names such as "_root" or ".." have a special meaning only in clip
    // mode; in object mode they are ordinary member names. Any step that fails gives null for the
    // whole path.
    if (start == nullptr || path == nullptr || *path == 0) return nullptr;
    const bool version4 = UsesVersion4Rules();
    const bool globalAllowed = IsVersion6OrLater();
    const bool strict = IsLookupCaseSensitive();
    DisplayObject* stage = display != nullptr ? display->rootInstance : nullptr;

    // Clip mode walks instances; object mode walks members.
    DisplayObject* instance = nullptr;
    ScriptObject* object = nullptr;
    if (Timeline* t = start->GetTimeline()) {
        // A timeline without an owner is treated as the stage instance. If there is no stage
        // either, the walk starts in object mode.
        instance = t->owner != nullptr ? t->owner : stage;
        if (instance == nullptr) object = start;
    } else {
        object = start;
    }
    bool dots = !version4;
    bool first = true;
    const char* p = path;
    // A leading slash starts at the root and clears first, so "/_level1" looks for a child of that
    // name rather than a level. It also turns dots off, which makes "/a.b" one component.
    if (instance != nullptr && *p == '/') {
        instance = ClimbToRoot(this, instance);
        ++p;
        first = false;
        dots = false;
    }

    char component[kMaxComponentLength + 1];
    int components = 0;
    while (*p != 0) {
        int n = ReadComponent(&p, component, &dots, (flags & 1) != 0, false);
        // Empty components are skipped before first is cleared, so they don't use up the first
        // position, where a level name is recognised. "a//b" and "a/b" resolve alike.
        if (n == 0) continue;
        if (++components > kMaxPathComponents) return nullptr;
        bool isFirst = first;
        first = false;

        if (instance != nullptr) {
            if (isFirst) {
                int32_t level = ParseLevelName(component, false, strict);
                if (level >= 0) {
                    // Reserved levels can be reached by name only while a privileged context is
                    // running. With no current context they are refused as well.
                    if (level >= kFirstReservedLevel && (currentContext == nullptr || !currentContext->IsPrivileged()))
                        return nullptr;
                    MovieStream* stream = FindDisplayedLevel(level);
                    if (stream == nullptr || stream->owner == nullptr) return nullptr;
                    instance = stream->owner;
                    continue;
                }
            }
            if (!version4 && TextEquals(component, "_root", strict)) {
                instance = ClimbToRoot(this, instance);
                continue;
            }
            // ".." climbs in each version, while "_parent" is an ordinary name under version 4
            // rules. Unlike "_root", neither looks at lock-root.
            if (std::strcmp(component, "..") == 0 || (!version4 && TextEquals(component, "_parent", strict))) {
                instance = instance->parent;
                // A parent without a timeline can't be a target, so climbing past the top of a
                // level fails instead of staying there.
                if (instance == nullptr || instance->timeline == nullptr) return nullptr;
                continue;
            }
            if (globalAllowed && TextEquals(component, "_global", strict)) {
                object = GetGlobalObject();
                if (object == nullptr) return nullptr;
                // Clearing instance switches to object mode, so the components after "_global" are
                // read as its members.
                instance = nullptr;
                continue;
            }
        }
        ScriptValue name;
        InternName(&name, component);
        if (instance != nullptr) {
            DisplayObject* found = nullptr;
            // MayHaveChildNamed is asked first, so the child list is walked only when a match is
            // possible. If several children share the name, the first in sibling order wins.
            for (DisplayObject* d = instance->MayHaveChildNamed(name) ? instance->firstChild : nullptr; d != nullptr;
                 d = d->nextSibling) {
                if (!TakesPartInNames(d) || !d->name.IsInternedString()) continue;
                // Interned strings with the same text share one address, so the exact comparison
                // needs only the words, with the low three tag bits masked off. Ignoring case
                // needs the texts themselves.
                if (strict ? (d->name.ResolvedWord() & ~7u) == (name.ResolvedWord() & ~7u) : NamesEqual(d->name, name)) {
                    found = d;
                    break;
                }
            }
            if (found != nullptr) {
                instance = found;
                continue;
            }
            // A member of the clip's object (a variable holding a clip) continues the walk.
            if (instance->timeline == nullptr) return nullptr;
            object = instance->timeline->GetRootObject();
            instance = nullptr;
            if (object == nullptr) return nullptr;
        }
        // Flag 2 confines the path to named child instances and refuses each step through a
        // member, those of _global included.
        if (flags & 2) return nullptr;
        ScriptValue value;
        bool found = strict ? GetMemberStrict(object, name, &value, 0, nullptr) : GetMember(object, name, &value, 0, nullptr);
        // scriptAbort is tested even when the member was found, so an aborted script does not
        // carry the walk on with its value.
        if (!found || scriptAbort) return nullptr;
        object = ValueToObject(value);
        if (object == nullptr) return nullptr;
        Timeline* t = object->GetTimeline();
        // A member that holds a clip returns the walk to clip mode, so in "holder.clip._parent"
        // the last component climbs from the clip. The global object is excluded and stays an
        // object even if it has a timeline.
        if (t != nullptr && t->owner != nullptr && object != GetGlobalObject()) {
            instance = t->owner;
            object = nullptr;
        }
    }

    ScriptObject* result = object;
    // A path that ends on an instance without a timeline resolves to null, even though the
    // instance was found by name.
    if (instance != nullptr) result = instance->timeline != nullptr ? instance->timeline->GetRootObject() : nullptr;
    if (result == nullptr) return nullptr;
    // The security filter: the running code's own objects, old movies among themselves, and roots of
    // movies stand; anything else only as the sandbox allows.
    SecurityContext* owner = ContextOf(result);
    if (currentContext == nullptr || owner == nullptr || owner == currentContext) return result;
    Timeline* clip = result->GetTimeline();
    if (clip != nullptr) {
        if (CurrentVersion() < 6 && clip->GetRootVersion() <= 5) return result;
        if (clip->rootMovie == clip) return result;
    }
    return CanAccessObject(result, 1) ? result : nullptr;
}

Timeline* CorePlayer::FindTarget(Timeline* from, const char* path) {
    if (path == nullptr || *path == 0) return nullptr;
    if (from == nullptr) from = FindDisplayedLevel(0);
    ScriptObject* start = from != nullptr ? from->GetRootObject() : nullptr;
    // Under version 4 rules flag 1 keeps ":" as part of a component's name. An object that is
    // reached but has no timeline counts as not found.
    ScriptObject* reached = ResolveTarget(start, path, UsesVersion4Rules() ? 1 : 0);
    return reached != nullptr ? reached->GetTimeline() : nullptr;
}

Timeline* CorePlayer::FindTargetChecked(Timeline* from, const char* path, int mode) {
    Timeline* t = FindTarget(from, path);
    // ResolveTarget lets some foreign clips through, such as the root of another movie. This
    // second check asks CanAccessObject about those as well, unless mode is 2 or no context is
    // running.
    if (t == nullptr || currentContext == nullptr || mode == 2) return t;
    ScriptObject* object = t->GetRootObject();
    if (object == nullptr || object->GetSecurityContext() == currentContext) return t;
    return CanAccessObject(object, mode) ? t : nullptr;
}

const char* CorePlayer::FindLastPathSeparator(const char* path) const {
    // The tvx:: qualifier is needed: without it the name would be looked up as this member
    // function instead of the free one.
    return tvx::FindLastPathSeparator(path, UsesVersion4Rules(), IsLookupCaseSensitive());
}

namespace {

// Whether the 16-bit text is the ASCII word, exactly or without ASCII case.
bool WideEquals(const uint16_t* text, const char* word, bool caseSensitive) {
    for (; *word != 0; ++text, ++word) {
        uint16_t c = *text;
        if (!caseSensitive && c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c + 32);
        if (c != static_cast<uint8_t>(*word)) return false;
    }
    // The text must end where the word ends, so ".scroll" does not match the start of ".scroller".
    return *text == 0;
}

}  // namespace

int32_t CorePlayer::FindVariableSeparator(ScriptValue name) const {
    const uint16_t* text = name.GetWideText();
    if (text == nullptr) return -1;
    int32_t colon = -1, dot = -1;
    for (int32_t i = 0; text[i] != 0; ++i) {
        if (text[i] == ':') colon = i;
        if (text[i] == '.') dot = i;
    }
    // The last separator of either kind wins: in "a.b:c" it is the colon at 3, in "a:b.c" the dot
    // at 3. If neither occurs, both are -1 and so is the answer.
    if (!UsesVersion4Rules()) return colon > dot ? colon : dot;
    const bool cs = IsLookupCaseSensitive();
    // Under version 4 rules a dot belongs to the name, except before these two endings.
    // "box.scroll" splits at 3, but "a.b" has no separator. The dot is preferred here even when
    // the text has a colon.
    if (dot >= 0 && (WideEquals(text + dot, ".scroll", cs) || WideEquals(text + dot, ".maxscroll", cs))) return dot;
    return colon;
}

char* CorePlayer::MakeVariablePathOfName(Timeline* from, ScriptValue name) {
    const char* text = NameText(name);
    return text != nullptr ? MakeVariablePath(from, text) : nullptr;
}

Timeline* CorePlayer::SplitTargetPath(const char* text, Timeline* from, int32_t* namePosition) {
    *namePosition = 0;
    if (from == nullptr) from = FindDisplayedLevel(0);
    if (text == nullptr) return from;
    const char* separator = FindLastPathSeparator(text);
    // Without a separator the whole text is the variable's name and the clip is the starting one.
    // namePosition is then 0.
    if (separator == nullptr) return from;
    *namePosition = static_cast<int32_t>(separator - text) + 1;
    // A separator in front leaves no target text. FindTarget answers null for an empty path, so
    // the starting clip is returned directly.
    if (separator == text) return from;
    size_t length = static_cast<size_t>(separator - text);
    char* target = static_cast<char*>(AllocateMemory(length + 1));
    if (target == nullptr) return nullptr;
    std::memcpy(target, text, length);
    target[length] = 0;
    // A null answer means the target was not found or may not be accessed. namePosition is already
    // set by then, so callers must test the clip and not the position.
    Timeline* t = FindTargetChecked(from, target, 1);
    FreeMemory(target);
    return t;
}

Timeline* CorePlayer::ResolveFrameTarget(const char* text, Timeline* from, int32_t* frame) {
    if (text == nullptr) return nullptr;
    if (from == nullptr) from = FindDisplayedLevel(0);
    Timeline* t = from;
    const char* framePart = text;
    double number;
    // A text that reads as a number is never split, so the dot in "3.5" is not taken for a
    // separator between a clip "3" and a frame "5".
    if (!ParseFloat(text, &number, false)) {
        int32_t position = 0;
        t = SplitTargetPath(text, from, &position);
        framePart = text + position;
    }
    if (t == nullptr || !MayScriptClip(t, 1)) return nullptr;
    int32_t n = 0;
    // Frame numbers in texts start at 1 and the index starts at 0, so "5" gives 4. "0" gives -1,
    // which fails like an unknown label and leaves *frame untouched.
    int32_t index = ParseIntegerRadix(framePart, &n, 10, true) ? n - 1 : t->FindFrameLabel(framePart, 0);
    if (index < 0) return nullptr;
    *frame = index;
    return t;
}

// ---- variable path texts ----

char* CorePlayer::MakeVariablePath(Timeline* from, const char* text) {
    if (text == nullptr) text = "";
    int32_t position = 0;
    Timeline* t = SplitTargetPath(text, from, &position);
    // When the target can't be resolved, the path is put together from the text alone, so a
    // variable in a clip that does not exist still gets a path.
    if (t == nullptr) return MakeAbsoluteVariablePath(from, text);
    CharBuffer path;
    GetTargetPath(&path, static_cast<MovieStream*>(t), '/', false);
    CharBuffer out;
    // A path with a leading slash belongs to level 0 and gets its level name in front: "/a/b" with
    // the variable x reads "_level0/a/b:x".
    if (path.Length() > 0 && path.Data()[0] == '/') {
        out.AppendText("_level0");
        // Level 0's root is "/": its variables read _level0:name.
        if (path.Length() > 1) out.AppendBuffer(path);
    } else {
        out.AppendBuffer(path);
    }
    out.AppendChar(':');
    out.AppendText(text + position);
    return DuplicateString(out.Data() != nullptr ? out.Data() : "");
}

char* CorePlayer::MakeAbsoluteVariablePath(Timeline* from, const char* text) {
    // Works on text alone: it lists the names from the level down to the starting clip, then lets
    // each segment of text add to, shorten or reset that list. No target is looked up, so the
    // clips named in text need not exist.
    if (text == nullptr) text = "";
    const bool version4 = UsesVersion4Rules();
    const bool strict = IsLookupCaseSensitive();
    // Segments as offsets into one growing text, so that no segment is copied twice.
    struct Segment {
        int32_t start;
        int32_t length;
    };
    Segment* segments = static_cast<Segment*>(AllocateMemory(sizeof(Segment) * kMaxPathComponents));
    if (segments == nullptr) return nullptr;
    CharBuffer store;
    int count = 0;
    int32_t level = from != nullptr ? from->levelNumber : 0;
    auto append = [&](const char* s, int32_t n) {
        // Segments beyond kMaxPathComponents are dropped without an error, so the result then
        // lacks them.
        if (count >= kMaxPathComponents) return;
        // Offsets stay valid when store moves its text as it grows, which pointers would not.
        // Lowering count later abandons a segment's text in store, and new segments are simply
        // added after it.
        segments[count].start = store.Length();
        segments[count].length = n;
        ++count;
        CharBuffer piece;
        piece.SetTextPrefix(s, n);
        store.AppendBuffer(piece);
    };

    if (from != nullptr && from->owner != nullptr) {
        DisplayObject* chain[kMaxPathComponents];
        int depth = 0;
        DisplayObject* d = from->owner;
        // The climb collects names from the clip upwards and stops at the level instance or at an
        // instance without a parent. Neither of those adds a name of its own.
        for (int n = 0; d != nullptr && n < kMaxClimb; ++n, d = d->parent) {
            if (d->character != nullptr && d->character->kind == kCharLevelInstance) break;
            if (d->parent == nullptr) break;
            if (depth < kMaxPathComponents) chain[depth++] = d;
        }
        // For a level instance its depth serves as the level number and replaces the one taken
        // from the timeline.
        if (d != nullptr && d->character != nullptr && d->character->kind == kCharLevelInstance) level = d->depth;
        // The chain was gathered innermost first, so it is read backwards to put the outermost
        // clip first.
        for (int i = depth - 1; i >= 0; --i) {
            const char* name = chain[i]->name.IsInternedString() ? NameText(chain[i]->name) : nullptr;
            // An unnamed clip still takes up a segment, so that a later ".." removes one step of
            // nesting and not two.
            if (name == nullptr) name = "?";
            append(name, static_cast<int32_t>(std::strlen(name)));
        }
    }

    bool dots = !version4;
    bool first = true;
    const char* p = text;
    if (*p == '/') {
        // A leading slash drops the starting clip's names but keeps its level: "/a:x" from level 2
        // gives "_level2/a:x".
        count = 0;
        first = false;
        dots = false;
        ++p;
    }
    char segment[kMaxComponentLength + 1];
    // Every turn consumes at least one character.
    while (*p != 0) {
        // Long segments are cut here rather than carried on, so one name in the text gives at most
        // one segment in the result.
        int n = ReadComponent(&p, segment, &dots, false, true);
        bool isFirst = first;
        first = false;
        if (isFirst) {
            int32_t parsed = SegmentLevel(segment, strict);
            if (parsed >= 0) {
                level = parsed;
                // A level name in first place replaces both the level and the names gathered from
                // the starting clip.
                count = 0;
                continue;
            }
        }
        if (!version4 && TextEquals(segment, "_root", strict)) {
            // Resets to the top of the current level. Lock-root clips are not considered here,
            // whereas ResolveTarget may stop at one.
            count = 0;
            continue;
        }
        if (IsVersion6OrLater() && TextEquals(segment, "_global", strict)) {
            count = 0;
            level = kGlobalLevel;
            continue;
        }
        if (std::strcmp(segment, "..") == 0 || (!version4 && TextEquals(segment, "_parent", strict))) {
            // At the top of a level a further ".." is ignored. From clip a/b on level 0, "../x"
            // removes b and gives "_level0/a:x".
            if (count > 0) --count;
            continue;
        }
        if (n > 0) append(segment, n);
    }

    CharBuffer out;
    if (level == kGlobalLevel) {
        out.AppendText("_global");
    } else {
        out.AppendText("_level");
        out.AppendInteger(level, 10);
    }
    for (int i = 0; i < count; ++i) {
        // The last segment is the variable and gets a colon, while those before it are clips and
        // get slashes. A single segment gives "_level0:x", and with none the result is just the
        // level name.
        out.AppendChar(i == count - 1 ? ':' : '/');
        CharBuffer piece;
        piece.SetTextPrefix(store.Data() + segments[i].start, segments[i].length);
        out.AppendBuffer(piece);
    }
    FreeMemory(segments);
    return DuplicateString(out.Data() != nullptr ? out.Data() : "");
}

// ---- variables as text ----

char* CorePlayer::GetVariableAsText(ScriptObject* scope, const char* name) {
    if (name == nullptr) return nullptr;
    ScriptValue interned;
    InternCString(&interned, name, CurrentVersion());
    Timeline* clip = scope != nullptr ? scope->GetTimeline() : nullptr;
    ScriptValue value;
    // A scope that is a plain object is read as a member lookup. A clip, or no scope at all, goes
    // through GetVariable, where clip is null in the second case. A name that is not found gives
    // null instead of an empty text.
    if (clip == nullptr && scope != nullptr) {
        if (!GetMember(scope, interned, &value, 0, nullptr)) return nullptr;
    } else if (!GetVariable(clip, interned, &value, nullptr, 0)) {
        return nullptr;
    }
    return ValueToString(value);
}

char* CorePlayer::GetVariableText(Timeline* from, const char* path) {
    if (path == nullptr) return nullptr;
    ScriptValue name;
    InternName(&name, path);
    ScriptValue value;
    // Null tells the caller that the variable was not found, which keeps it apart from a variable
    // whose text is empty.
    if (!GetVariable(from, name, &value, nullptr, 0)) return nullptr;
    return ValueToString(value);
}

void CorePlayer::LoadQueryVariables(MovieStream* stream, const char* url, int32_t version) {
    // The first "?" starts the query, so "a.swf?x=1&y=2" hands "x=1&y=2" to the decoder. Without
    // one the function returns before EnsureRootObject, so no root object is requested for
    // nothing.
    const char* query = url != nullptr ? std::strchr(url, '?') : nullptr;
    if (stream == nullptr || query == nullptr) return;
    ClipObject* root = stream->EnsureRootObject();
    if (root == nullptr) return;
    SecurityScope scope;
    // The scope is entered for the movie's root before any variable is decoded, and it lasts until
    // the function returns. Decoding must therefore stay inside its lifetime.
    scope.EnterForObject(this, root);
    DecodeUrlVariables(root, query + 1, UrlVariablesUseCodepage(), version, false, false);
}

}  // namespace tvx
