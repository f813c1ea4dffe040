// What the player does for clips as scripts see them: target paths, the "$version" member of levels,
// handler masks, the calls of clip-event handler methods, and forgetting destroyed instances.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/CString.h"
#include "core/ScriptString.h"
#include "player/CharacterRecord.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "script/ClipObject.h"

namespace tvx {

namespace {

// Keeps the chain of movie levels that hangs off level 0 and turns a clip's place in the display
// tree into the path text scripts use. Opening a level links it before setting it up, and
// unloading unlinks it and redirects the player's pointers before the stream is destroyed. Paths
// are built by walking from a clip up to its level and writing the names back in reverse, with
// finished full paths cached on the stream. The rest runs clip-event handlers through the player's
// script calls and clears the player's raw pointers to an instance that is going away.
constexpr int32_t kClassLibraryLevel = 15999;
constexpr int kMaxPathSegments = 256;
// Clip events 19 and 20 (onChanged, onScroller) go to the object's listeners rather than to a method.
constexpr int32_t kEventIndexChanged = 19;
constexpr int32_t kEventIndexScroller = 20;

// A level leaves at once: its queued actions are cancelled, its instances destroyed without unload
// events, and its data freed only once the running code is done with it.
void DestroyLevel(CorePlayer* player, MovieStream* stream) {
    // The caller must already have taken the stream out of its list and redirected the player's
    // pointers to it, since the stream is deleted here.
    player->CancelClipActions(stream);
    stream->RemoveOwnInstance();
    stream->Teardown();
    delete stream;
}

// Level 3 gives "_level3", while level 15999 gives "_global". CopyDotTargetPath writes the same
// prefix by hand, so the two must change together.
void AppendLevelName(CharBuffer* out, int32_t level) {
    if (level == kClassLibraryLevel) {
        out->AppendText("_global");
        return;
    }
    out->AppendText("_level");
    out->AppendInteger(level, 10);
}

}  // namespace

// Walks the list that starts at level 0. Import libraries sit in the separate hiddenLevels list
// and are not found here.
MovieStream* CorePlayer::FindDisplayedLevel(int32_t level) const {
    for (MovieStream* s = level0_; s; s = s->nextLevel) {
        if (s->levelNumber == level) return s;
    }
    return nullptr;
}

// Returns null when there is no level 0, when a reserved number is asked for without
// allowReserved, or when a new level gets no root object. With keep set, a level that already
// exists is returned with its content untouched.
MovieStream* CorePlayer::OpenLevel(int32_t level, bool keep, bool allowReserved) {
    if (!level0_ || (level >= kFirstReservedLevel && !allowReserved)) return nullptr;
    // Replacing a loaded level 0 resets the whole player, not just that stream. The resetting test
    // stops a reset already under way from starting another.
    if (level == 0 && level0_->Buffer() && !keep && !resetting) Reset();
    MovieStream* stream = FindDisplayedLevel(level);
    if (stream) {
        // Only a level 0 without a buffer skips the teardown.
        if (!keep && (stream->Buffer() || stream != level0_)) stream->Teardown();
    } else {
        stream = new MovieStream(this);
        if (!stream) return nullptr;
        // The newest level comes right after level 0.
        stream->nextLevel = level0_->nextLevel;
        // Linked before it is initialised, so that UnloadLevel can find it by number and undo
        // everything if no root object appears.
        level0_->nextLevel = stream;
        stream->levelNumber = level;
        stream->AttachToDisplay(display);
        stream->InitAsLevel(this);
        if (!stream->GetRootObject()) {
            UnloadLevel(level);
            return nullptr;
        }
    }
    SetVersionMember(stream, true);
    return stream;
}

void CorePlayer::UnloadLevel(int32_t level) {
    if (level == 0) {
        Reset();
        return;
    }
    // Holds the address of the link rather than the stream, so unlinking needs no previous
    // pointer. The walk starts after level 0, which is never removed this way, and a number not in
    // the list changes nothing.
    for (MovieStream** link = level0_ ? &level0_->nextLevel : nullptr; link && *link; link = &(*link)->nextLevel) {
        MovieStream* stream = *link;
        if (stream->levelNumber != level) continue;
        *link = stream->nextLevel;
        // These pointers must move off the stream before it is destroyed. Two fall back to level
        // 0, while codeMovie becomes null.
        if (rootLevel == stream) rootLevel = level0_;
        if (lookupMovie == stream) lookupMovie = level0_;
        if (codeMovie == stream) codeMovie = nullptr;
        DestroyLevel(this, stream);
        return;
    }
}

void CorePlayer::ClearLevels() {
    if (!level0_) return;
    // Takes the head each time instead of walking on, so no link of a deleted stream is read.
    // Level 0 itself is torn down but stays allocated.
    while (MovieStream* stream = level0_->nextLevel) {
        level0_->nextLevel = stream->nextLevel;
        if (lookupMovie == stream) lookupMovie = level0_;
        if (codeMovie == stream) codeMovie = nullptr;
        DestroyLevel(this, stream);
    }
    level0_->Teardown();
    // Libraries loaded for imports go last: the levels that imported from them are gone. The number of
    // the next one goes on counting.
    while (MovieStream* stream = hiddenLevels) {
        hiddenLevels = stream->nextLevel;
        if (lookupMovie == stream) lookupMovie = level0_;
        if (codeMovie == stream) codeMovie = nullptr;
        DestroyLevel(this, stream);
    }
}

// Returns whether any text was written. For a clip "ok" inside "menu" on level 3, the dot form is
// "_level3.menu.ok"; on level 0 the slash form is "/menu/ok", without a level prefix.
bool CorePlayer::GetTargetPath(CharBuffer* out, MovieStream* stream, char separator, bool stopAtLockRoot) {
    out->Clear();
    if (!stream) return false;
    DisplayObject* instance = stream->owner;
    if (!instance) {
        // A level that is not on the display list.
        if (stream->levelNumber == 0 && separator == '/') {
            out->AppendChar('/');
        } else {
            AppendLevelName(out, stream->levelNumber);
        }
        return out->Length() > 0;
    }
    // Each separator has its own cache. Paths cut off at a lock root can differ from the full
    // path, so they neither read nor fill it.
    char** cache = separator == '/' ? &stream->cachedSlashPath : &stream->cachedDotPath;
    if (!stopAtLockRoot && *cache) {
        out->SetText(*cache);
        return out->Length() > 0;
    }

    DisplayObject* chain[kMaxPathSegments];
    int count = 0;
    DisplayObject* stop = nullptr;
    for (DisplayObject* p = instance; p; p = p->parent) {
        bool levelRoot = p->character && p->character->kind == kCharLevelInstance;
        bool lockRoot = stopAtLockRoot && (p->flags & DisplayObject::kLockRoot);
        // The display root's own instance stands above every level and is never part of a path.
        if (levelRoot || lockRoot || !p->parent) {
            stop = p;
            break;
        }
        if (count < kMaxPathSegments) chain[count++] = p;
    }
    DisplayRoot* root = stream->displayRoot ? stream->displayRoot : display;
    // A level's number is the depth of its instance directly under the root instance. When the
    // walk stopped anywhere else, the path gets no level prefix.
    if (stop && root && stop->parent && stop->parent == root->rootInstance) {
        int32_t level = stop->depth;
        if (level != 0 || separator != '/') AppendLevelName(out, level);
    }
    for (int i = count - 1; i >= 0; --i) {
        out->AppendChar(separator);
        const char* name = chain[i]->name.Tag() == ScriptValue::kTagName ? NameText(chain[i]->name) : nullptr;
        out->AppendText(name ? name : "?");
    }
    // Nothing was written when the clip is itself the stopping point and has no prefix, as with
    // level 0 in slash form.
    if (out->Length() == 0) out->AppendText(separator == '.' ? "_root" : "/");
    if (!stopAtLockRoot && out->Data()) {
        FreeMemory(*cache);
        *cache = DuplicateString(out->Data());
    }
    return out->Length() > 0;
}

// Returns a new block that the caller owns, or null if the fast way cannot allocate it. The fast
// way leaves the stream's cache unfilled; a path already cached is copied through GetTargetPath.
char* CorePlayer::CopyDotTargetPath(MovieStream* stream) {
    DisplayObject* instance = stream != nullptr ? stream->owner : nullptr;
    if (instance != nullptr && stream->cachedDotPath == nullptr) {
        // Every value naming a clip keeps its path: measured and written straight into its block when
        // the names on the way up are plain ASCII (as nearly all are); anything else goes the general way.
        auto nameOf = [](const DisplayObject* d) -> ScriptString* {
            return d->name.Tag() == ScriptValue::kTagName ? d->name.GetStringPointer() : nullptr;
        };
        DisplayObject* chain[kMaxPathSegments];
        int count = 0;
        DisplayObject* stop = nullptr;
        for (DisplayObject* p = instance; p; p = p->parent) {
            if ((p->character && p->character->kind == kCharLevelInstance) || !p->parent) {
                stop = p;
                break;
            }
            if (count < kMaxPathSegments) chain[count++] = p;
        }
        char level[24];
        size_t levelLength = 0;
        DisplayRoot* root = stream->displayRoot ? stream->displayRoot : display;
        if (stop && root && stop->parent && stop->parent == root->rootInstance) {
            // Written by hand: a formatted print of the level costs more than the rest of the path.
            const bool library = stop->depth == kClassLibraryLevel;
            levelLength = library ? 7 : 6;
            std::memcpy(level, library ? "_global" : "_level", levelLength);
            if (!library) {
                const char* end = std::to_chars(level + 6, level + sizeof level, stop->depth).ptr;
                levelLength = static_cast<size_t>(end - level);
            }
        }
        // First pass: adds up the exact size. For "_level3.menu.ok" that is 7 for the prefix, 5
        // for ".menu" and 3 for ".ok", 15 in all, plus the final zero when allocating.
        size_t length = levelLength;
        bool plain = true;
        for (int i = 0; i < count && plain; ++i) {
            const ScriptString* s = nameOf(chain[i]);
            if (s == nullptr) {
                length += 2;  // ".?"
            } else if (s->utf8 != nullptr) {
                length += 1 + std::strlen(s->utf8);
            } else {
                // A zero character would end the C string early and one of 128 or more needs
                // several bytes in UTF-8, so either sends the whole path the general way.
                const uint16_t* text = s->length > 0 ? nameOf(chain[i])->GetWideText() : nullptr;
                for (int32_t k = 0; plain && k < s->length; ++k)
                    plain = text != nullptr && text[k] != 0 && text[k] < 128;
                length += 1 + static_cast<size_t>(s->length);
            }
        }
        if (plain) {
            if (length == 0) return DuplicateString("_root");
            char* out = static_cast<char*>(AllocateMemory(length + 1));
            if (out == nullptr) return nullptr;
            // Second pass: nothing checks the bounds here, so each branch must write exactly what
            // the measuring loop counted for it.
            char* w = out;
            std::memcpy(w, level, levelLength);
            w += levelLength;
            for (int i = count - 1; i >= 0; --i) {
                *w++ = '.';
                ScriptString* s = nameOf(chain[i]);
                if (s == nullptr) {
                    *w++ = '?';
                } else if (s->utf8 != nullptr) {
                    const size_t n = std::strlen(s->utf8);
                    std::memcpy(w, s->utf8, n);
                    w += n;
                } else if (s->length > 0) {
                    const uint16_t* text = s->GetWideText();
                    for (int32_t k = 0; k < s->length; ++k) *w++ = static_cast<char>(text[k]);
                }
            }
            *w = 0;
            return out;
        }
    }
    CharBuffer text;
    GetTargetPath(&text, stream, '.', false);
    return DuplicateString(text.Data() ? text.Data() : "");
}

void CorePlayer::SetVersionMember(MovieStream* level, bool stampWithRunningContext) {
    ClipObject* object = level ? level->EnsureRootObject() : nullptr;
    if (!object) return;
    // The member is the player's own: no sandbox of a running movie may refuse or own it.
    SecurityContext* saved = currentContext;
    SecurityContext* savedSecond = currentSecondContext;
    currentContext = nullptr;
    currentSecondContext = nullptr;
    object->SetStringMember(names_.Standard().version, kVersionString);
    currentContext = saved;
    currentSecondContext = savedSecond;
    // With no running context, the object keeps the security context it had.
    if (stampWithRunningContext && currentContext) object->SetSecurityContext(currentContext);
}

void CorePlayer::UpdateHandlerMasks() {
    if (!display) return;
    for (int32_t i = 0; i < display->TimelineCount(); ++i) {
        // Timelines without a root object are skipped; none is created for them.
        if (ClipObject* object = display->TimelineAt(i)->GetRootObject()) object->UpdateHandlerMask();
    }
}

// A null clip, one without a root object, or an index outside 0 to kClipEventCount - 1 does
// nothing.
void CorePlayer::CallClipEventHandler(Timeline* clip, int32_t eventIndex) {
    ClipObject* object = clip ? clip->GetRootObject() : nullptr;
    if (!object || eventIndex < 0 || eventIndex >= kClipEventCount) return;
    ScriptValue name;
    GetClipEventName(&name, eventIndex);
    if (eventIndex == kEventIndexChanged || eventIndex == kEventIndexScroller) {
        ScriptValue self;
        self.SetObject(object);
        // The object is both the broadcaster and the single argument. Passing false for input
        // means an open settings panel does not hold the event back.
        BroadcastMessage(object, name, &self, 1, false);
        return;
    }
    CallMethodAndRun(object, clip, name, 0, 0, nullptr, 0, 0);
    // The handler's result is not used and must come off the operand stack. The broadcast branch
    // returns earlier because BroadcastMessage pops its own result.
    DropValue();
}

// The player holds these as plain pointers, so one left in place would dangle once the instance is
// freed. Each is cleared only if it names this instance.
void CorePlayer::ForgetInstance(DisplayObject* instance) {
    if (!instance) return;
    if (focusObject == instance) focusObject = nullptr;
    if (focusedTextField == instance) focusedTextField = nullptr;
    if (tabFocus.object == instance) tabFocus = TabFocus();
    if (previousTabFocus.object == instance) previousTabFocus = TabFocus();
    if (requestedFocus == instance) requestedFocus = nullptr;
    if (savedFocus == instance) savedFocus = nullptr;
    // Bound by reference so that the array slot itself is cleared, not a copy.
    for (DisplayObject*& d : directionalObjects) {
        if (d == instance) d = nullptr;
    }
    if (display && display->focusInstance == instance) display->focusInstance = nullptr;
    if (mouseTarget == instance) mouseTarget = nullptr;
    if (dragTarget_ == instance) {
        dragTarget_ = nullptr;
        // The pending update belongs to the drag that ends here, so it goes with the target.
        dragUpdatePending = false;
    }
}

}  // namespace tvx
