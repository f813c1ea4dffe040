// Linkage names: the export table of a movie, the search of a name through the movies it imports from
// and the movies around it, and the binding of a movie's imports to a library movie: one already in a
// level, or one fetched into a hidden level for the import.
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "net/DeferredLoadRequest.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"

namespace tvx {

namespace {

// Movies a name search has visited: libraries importing from each other are each searched once, and
// the search ends after this many movies.
struct SearchTrail {
    static constexpr int kMaxMovies = 64;
    const MovieStream* seen[kMaxMovies];
    int count = 0;
    // False when the movie was visited already or the trail is full.
    bool Enter(const MovieStream* movie) {
        for (int i = 0; i < count; ++i)
            if (seen[i] == movie) return false;
        if (count == kMaxMovies) return false;
        seen[count++] = movie;
        return true;
    }
};

// The version a movie's name search follows: its own, else its instance's (5 and lower count as 0),
// else 8.
int32_t SearchVersion(const MovieStream* m) {
    if (m->Version() != 0) return m->Version();
    const DisplayObject* d = m->owner;
    if (d == nullptr || d->parent == nullptr) return 8;
    int32_t v = d->GetVersion();
    return v <= 5 ? 0 : v;
}

// The movie around a movie that plays as a clip of another movie: the movie of that clip's parent.
MovieStream* ParentMovie(const MovieStream* m) {
    const DisplayObject* d = m->owner;
    const DisplayObject* parent = d != nullptr ? d->parent : nullptr;
    Timeline* t = parent != nullptr ? parent->timeline : nullptr;
    MovieStream* movie = t != nullptr ? t->rootMovie : nullptr;
    return movie != m ? movie : nullptr;
}

CharacterRecord* FindExportIn(MovieStream* m, const char* name, SearchTrail* trail) {
    if (m == nullptr || !trail->Enter(m)) return nullptr;
    HashTable::Value found = 0;
    if (m->exportTable.Lookup(name, &found)) return reinterpret_cast<CharacterRecord*>(found);
    if (SearchVersion(m) >= 6) {
        struct Visit {
            const char* name;
            SearchTrail* trail;
            CharacterRecord* hit;
        } visit{name, trail, nullptr};
        m->importedFrom.ForEach(
            [](HashTable::Value value, void* user) {
                auto* v = static_cast<Visit*>(user);
                if (v->hit == nullptr) v->hit = FindExportIn(reinterpret_cast<MovieStream*>(value), v->name, v->trail);
            },
            &visit);
        if (visit.hit != nullptr) return visit.hit;
    }
    return FindExportIn(ParentMovie(m), name, trail);
}

// A name whose terminator lies inside the tag, copied; null for a name the tag cuts short, whose text
// would run on into the next tag.
char* ReadTerminatedName(TagReader& reader) {
    const int32_t start = reader.position;
    const char* text = reader.ReadStringBounded();
    if (text == nullptr || reader.PastTagEnd() || reader.position <= start || reader.position > reader.tagEnd ||
        reader.data[reader.position - 1] != 0)
        return nullptr;
    const size_t length = static_cast<size_t>(reader.position - start - 1);
    char* copy = static_cast<char*>(AllocateMemory(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, reader.data + start, length);
    copy[length] = 0;
    return copy;
}

// The player's four action lists, in the order of a timeline's holding lists.
void PlayerLists(CorePlayer* player, ActionList* lists[4]) {
    lists[0] = player->InitList();
    lists[1] = player->ConstructList();
    lists[2] = player->MainList();
    lists[3] = player->DeferredList();
}

// Nothing of a waiting movie's frame runs before its imports are bound: its queued blocks wait in its
// holding lists (the running first block of the main list stays where it is when asked).
void HoldActions(MovieStream* m, bool keepRunning) {
    CorePlayer* player = m->player;
    ActionList* holding = m->GetActionLists();
    if (player == nullptr || holding == nullptr) return;
    ActionList* lists[4];
    PlayerLists(player, lists);
    for (int i = 0; i < 4; ++i) lists[i]->RemoveClip(m, &holding[i], keepRunning && i == 2 && player->interpreterDepth > 0);
}

// Once bound, the held blocks go back to the end of the player's lists.
void ReleaseActions(MovieStream* m) {
    CorePlayer* player = m->player;
    ActionList* holding = m->actionLists;
    if (player == nullptr || holding == nullptr) return;
    ActionList* lists[4];
    PlayerLists(player, lists);
    for (int i = 0; i < 4; ++i) holding[i].RemoveClip(m, lists[i], false);
}

// The library's init actions run once for an importing movie, in the order of its tags.
void QueueLibraryInitActions(MovieStream* importer, MovieStream* library) {
    CorePlayer* player = importer->player;
    DisplayRoot* display = importer->displayRoot != nullptr ? importer->displayRoot
                                                            : (player != nullptr ? player->display : nullptr);
    const uint8_t* buffer = library->Buffer();
    if (display == nullptr || buffer == nullptr) return;
    TagReader scan;
    scan.Init(buffer, library->startPosition, library->GetOwnVersion(), library->FileLength(), library->bytesLoaded);
    for (;;) {
        int code = scan.ReadTagHeader(library->bytesLoaded);
        if (code == -2) {
            player->ReportCorruptTag(library);
            return;
        }
        if (code < 0 || code == kTagEnd) return;
        if (code == kTagInitActions) {
            int32_t start = scan.position + 2;
            if (start <= scan.tagEnd)
                display->initActions.QueueActions(player, buffer + start, scan.tagEnd - start,
                                                  static_cast<uintptr_t>(library->codeOffset + start), importer, -1);
        }
        scan.position = scan.tagEnd;
        scan.ResetBits();
    }
}

// A level's number with the list it is in (bit 32: the hidden levels), to find it again later.
uintptr_t LevelKey(const MovieStream* m) {
    const bool hidden = m->player != nullptr && m->player->FindLevel(m->levelNumber) == m;
    return static_cast<uintptr_t>(static_cast<uint32_t>(m->levelNumber)) | (static_cast<uintptr_t>(hidden) << 32);
}

MovieStream* FindByLevelKey(CorePlayer* player, uintptr_t key) {
    const auto level = static_cast<int32_t>(static_cast<uint32_t>(key));
    return (key >> 32) != 0 ? player->FindLevel(level) : player->FindDisplayedLevel(level);
}

}  // namespace

// ---- exports ----

void Timeline::HandleExport() {
    MovieStream* root = rootMovie;
    if (root == nullptr) return;
    uint32_t count = reader.ReadU16();
    if (reader.PastTagEnd()) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t id = static_cast<uint16_t>(reader.ReadU16());
        if (reader.PastTagEnd()) return;
        char* name = ReadTerminatedName(reader);
        // A name the tag cuts short ends the list: whatever follows is no entry.
        if (name == nullptr) return;
        CharacterRecord* record = FindCharacter(id);
        HashTable::Value existing = 0;
        // The first export of a name stands: a record keeps pointing at the key it was given.
        if (record == nullptr || root->exportTable.Lookup(name, &existing) ||
            !root->exportTable.Insert(name, reinterpret_cast<HashTable::Value>(record))) {
            FreeMemory(name);
            continue;
        }
        if (record->exportName == nullptr) record->exportName = name;
    }
}

CharacterRecord* Timeline::FindExport(const char* name) const {
    if (name == nullptr || *name == 0 || rootMovie == nullptr) return nullptr;
    SearchTrail trail;
    return FindExportIn(rootMovie, name, &trail);
}

CharacterRecord* Timeline::FindExportedCharacter(const char* name) const { return FindExport(name); }

// ---- imports ----

MovieStream* CorePlayer::FindLevelByUrl(const char* text) {
    if (text == nullptr || *text == 0) return nullptr;
    ParsedUrl resolved;
    ResolveUrl(&resolved, text);
    const char* url = resolved.Text();
    if (url == nullptr || *url == 0) return nullptr;
    // Libraries loaded for imports first, so that two importers share one; then the displayed levels,
    // where a movie may have loaded the library itself.
    for (MovieStream* list : {hiddenLevels, level0_}) {
        for (MovieStream* s = list; s != nullptr; s = s->nextLevel) {
            const char* own = s->url.Text();
            if (own != nullptr && EqualsIgnoreCase(own, url)) return s;
        }
    }
    return nullptr;
}

MovieStream* MovieStream::ImportSource() const {
    if (player == nullptr || importSourceLevel < 0) return nullptr;
    return importSourceHidden ? player->FindLevel(importSourceLevel) : player->FindDisplayedLevel(importSourceLevel);
}

void Timeline::HandleImport(int code) {
    MovieStream* root = rootMovie;
    if (root == nullptr || player == nullptr) return;
    int32_t urlPosition = reader.position;
    char* url = ReadTerminatedName(reader);
    if (url == nullptr) return;
    // An empty URL names no library: nothing loads and nothing waits.
    if (*url == 0) {
        FreeMemory(url);
        return;
    }
    ClipObject* object = root->GetRootObject();
    SecurityContext* context = object != nullptr ? object->GetSecurityContext() : root->GetSecurityContext();
    if (!IsUrlAllowed(url, context, player, nullptr)) {
        FreeMemory(url);
        return;
    }
    root->importUrlPosition = urlPosition;
    root->importTagEnd = reader.tagEnd;
    root->importTagCode = code;
    MovieStream* source = player->FindLevelByUrl(url);
    if (source != nullptr) {
        root->importSourceLevel = source->levelNumber;
        root->importSourceHidden = player->FindLevel(source->levelNumber) == source;
        if (source->IsFullyLoaded() && source->ImportsReady()) ImportFromMovie(source);
    } else if (code == kTagImport2 && reader.ReadU8() == 0) {
        // A library this movie does not ask for: nothing loads and nothing waits.
        root->importUrlPosition = -1;
    } else {
        // The library is fetched into a hidden level of its own; import 2 names the importing movie as the
        // referrer. The importer waits until the level with that number has loaded.
        const char* referrer = code == kTagImport2 ? root->url.Text() : nullptr;
        root->importSourceLevel = player->LoadIntoNewLevel(url, referrer, context);
        root->importSourceHidden = true;
    }
    if (root->importSourceLevel >= 0) HoldActions(root, true);
    FreeMemory(url);
}

void Timeline::HandleImport2() { HandleImport(kTagImport2); }

void Timeline::ImportFromMovie(MovieStream* source) {
    MovieStream* m = rootMovie;
    if (m == nullptr || source == nullptr) return;
    ClipObject* mine = m->GetRootObject();
    ClipObject* theirs = source->GetRootObject();
    SecurityContext* a = mine != nullptr ? mine->GetSecurityContext() : nullptr;
    SecurityContext* b = theirs != nullptr ? theirs->GetSecurityContext() : nullptr;
    if (a == nullptr || b == nullptr) {
        m->ResolveImports(source, false);
        return;
    }
    if (a->Version() <= 5) {
        m->ResolveImports(source, b->Version() <= 5);
        return;
    }
    bool exact = a->UsesExactDomain() || b->UsesExactDomain();
    auto* request = new DeferredLoadRequest(player, a, &Timeline::OnImportDecision, m->url.Text(), source->url.Text(),
                                            m->url.Text(), source->url.Text(),
                                            exact ? DeferredLoadRequest::kExact : DeferredLoadRequest::kSuperdomain);
    if (request == nullptr) {
        m->ResolveImports(source, false);
        return;
    }
    // The movies are found again by level when the decision comes: either may be gone by then.
    request->user[0] = LevelKey(m);
    request->user[1] = LevelKey(source);
    m->importDeferred = true;
    LoadRequest::Authorize(request);
}

void Timeline::OnImportDecision(DeferredLoadRequest* request, bool allowed) {
    CorePlayer* player = request->player;
    if (player == nullptr) return;
    MovieStream* m = FindByLevelKey(player, request->user[0]);
    if (m == nullptr || !m->importDeferred) return;
    m->importDeferred = false;
    MovieStream* source = FindByLevelKey(player, request->user[1]);
    m->ResolveImports(source, source != nullptr && allowed);
}

bool MovieStream::ImportsReady() {
    if (importSourceLevel < 0) return true;
    if (importDeferred || player == nullptr || checkingImports_) return false;
    MovieStream* source = ImportSource();
    if (source == nullptr || !source->IsFullyLoaded()) return false;
    if (source != this) {
        checkingImports_ = true;
        bool ready = source->ImportsReady();
        checkingImports_ = false;
        if (!ready) return false;
    }
    ImportFromMovie(source);
    if (hiddenImportLevel) {
        while (currentFrame < frameCount && ExecuteTag() == 0) {
        }
    }
    return importSourceLevel < 0;
}

void MovieStream::ResolveImports(MovieStream* source, bool permitted) {
    HoldActions(this, false);
    if (permitted && source != nullptr && importUrlPosition >= 0 && Buffer() != nullptr) {
        const int32_t version = GetOwnVersion();
        TagReader tag;
        // The tag is read again within its own end, so its count cannot reach past it.
        tag.Init(Buffer(), importUrlPosition, version, importTagEnd, bytesLoaded);
        tag.tagEnd = importTagEnd;
        tag.SkipStringBounded();
        if (importTagCode == kTagImport2) {
            tag.ReadU8();
            tag.ReadU8();
        }
        uint32_t count = tag.ReadU16();
        for (uint32_t i = 0; i < count && !tag.PastTagEnd(); ++i) {
            uint16_t id = static_cast<uint16_t>(tag.ReadU16());
            char* name = ReadTerminatedName(tag);
            if (name == nullptr || tag.PastTagEnd()) {
                FreeMemory(name);
                break;
            }
            BindImport(source, id, name, version);
            FreeMemory(name);
        }
    }
    importSourceLevel = -1;
    importUrlPosition = -1;
    ReleaseActions(this);
}

void MovieStream::ForgetLinkage() {
    exportTable.Clear();
    importedFrom.Clear();
    importSourceLevel = -1;
    importUrlPosition = -1;
    importDeferred = false;
    if (player != nullptr) player->ForgetImportsFrom(this);
}

namespace {

// The first instance below root (not root itself) that shows a character of the movie, or null.
DisplayObject* FindInstanceOf(DisplayObject* root, const MovieStream* movie, int depthLeft) {
    if (depthLeft == 0) return nullptr;
    for (DisplayObject* c = root->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->character != nullptr && c->character->ownerMovie == movie) return c;
        if (DisplayObject* found = FindInstanceOf(c, movie, depthLeft - 1)) return found;
    }
    return nullptr;
}

// One movie forgets a library that goes: its aliases stand for nothing, and instances of the library's
// characters, which read its records and data, go with it at once and without unload events.
void ForgetImportsIn(CorePlayer* player, MovieStream* s, MovieStream* library) {
    if (s == library) return;
    s->importedFrom.Remove(reinterpret_cast<HashTable::Key>(library));
    s->dictionary.ForEach([library](CharacterRecord* r) {
        if (r->kind == kCharImportAlias && r->definition != nullptr && r->AliasTarget()->ownerMovie == library)
            r->definition = nullptr;
    });
    DisplayRoot* root = s->displayRoot != nullptr ? s->displayRoot : player->display;
    if (root == nullptr || s->owner == nullptr) return;
    const bool saved = root->noUnload;
    root->noUnload = true;
    while (DisplayObject* d = FindInstanceOf(s->owner, library, DisplayRoot::kMaxNesting)) {
        if (d->parent == nullptr || root->RemoveCharacter(d->parent, d->depth) == nullptr) break;
    }
    root->noUnload = saved;
}

}  // namespace

void CorePlayer::ForgetImportsFrom(MovieStream* library) {
    for (MovieStream* list : {level0_, hiddenLevels})
        for (MovieStream* s = list; s != nullptr; s = s->nextLevel) ForgetImportsIn(this, s, library);
}

void MovieStream::BindImport(MovieStream* source, uint16_t id, const char* name, int32_t version) {
    // A local definition of the id wins.
    if (dictionary.FindOwn(id) != nullptr) return;
    CharacterRecord* exported = source->FindExport(name);
    if (exported == nullptr || exported->ownerMovie == nullptr) return;
    CharacterRecord* alias = dictionary.Create(id);
    if (alias == nullptr) return;
    alias->kind = kCharImportAlias;
    alias->tag = static_cast<uint8_t>(importTagCode);
    alias->definition = exported;
    if (version < 6) return;
    MovieStream* owner = exported->ownerMovie;
    HashTable::Value seen = 0;
    if (!importedFrom.Lookup(reinterpret_cast<HashTable::Key>(owner), &seen)) {
        QueueLibraryInitActions(this, owner);
        importedFrom.Insert(reinterpret_cast<HashTable::Key>(owner), reinterpret_cast<HashTable::Value>(owner));
    }
    HashTable::Value existing = 0;
    if (exportTable.Lookup(name, &existing)) return;
    char* copy = static_cast<char*>(AllocateMemory(std::strlen(name) + 1));
    if (copy == nullptr) return;
    std::strcpy(copy, name);
    if (!exportTable.Insert(copy, reinterpret_cast<HashTable::Value>(alias))) FreeMemory(copy);
}

}  // namespace tvx
