// _global: a few members made natively, everything else defined by the class-definition movie, run at
// a level of its own through the ordinary movie path.
#include "script/GlobalObject.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/MemoryHeap.h"
#include "core/ZlibInflate.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "script/ActionList.h"
#include "script/ClassMovieTexts.h"
#include "script/ClipObject.h"
#include "script/NativeBinding.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

std::atomic<const uint8_t*> classMovieBytes{nullptr};

namespace {

// The first DoAction of the uncompressed movie: its code and size; false when there is none.
bool FindFirstDoAction(const uint8_t* movie, uint32_t size, const uint8_t** code, int32_t* codeSize) {
    if (size < 9) return false;
    uint32_t rectBits = 5 + 4 * (movie[8] >> 3);
    uint32_t at = 8 + (rectBits + 7) / 8 + 4;
    while (at + 2 <= size) {
        uint32_t head = movie[at] | movie[at + 1] << 8;
        uint32_t length = head & 0x3f;
        at += 2;
        if (length == 0x3f) {
            if (at + 4 > size) return false;
            length = movie[at] | movie[at + 1] << 8 | movie[at + 2] << 16 | static_cast<uint32_t>(movie[at + 3]) << 24;
            at += 4;
        }
        if (length > size - at) return false;
        if ((head >> 6) == 12) {
            *code = movie + at;
            *codeSize = static_cast<int32_t>(length);
            return true;
        }
        if ((head >> 6) == 0) return false;
        at += length;
    }
    return false;
}

}  // namespace

bool InflateBuiltinMovie(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t size) {
    z_stream z;
    if (StartInflate(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(packed);
    z.avail_in = packedSize;
    z.next_out = out;
    z.avail_out = size;
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == size;
    inflateEnd(&z);
    return ok;
}

namespace {

// The class-definition movie inflated once for the process: every domain's boot runs the same bytes. Null
// when it could not be inflated (each boot then fails as it would have).
const uint8_t* InflatedClassMovie() {
    static const uint8_t* const movie = [] {
        auto* bytes = static_cast<uint8_t*>(AllocateMemory(kBuiltinClassMovieInflatedSize));
        if (bytes != nullptr &&
            !InflateBuiltinMovie(kBuiltinClassMovie, kBuiltinClassMovieSize, bytes, kBuiltinClassMovieInflatedSize)) {
            FreeMemory(bytes);
            bytes = nullptr;
        }
        classMovieBytes.store(bytes, std::memory_order_release);
        return bytes;
    }();
    return movie;
}

}  // namespace


void RunMovieActionsNow(CorePlayer* player, MovieStream* level, const uint8_t* movie, uint32_t size) {
    // A run told to stop refuses every frame, and one pushed here would stay on the stack.
    if (player->scriptAbort) return;
    const uint8_t* code = nullptr;
    int32_t codeSize = 0;
    if (!FindFirstDoAction(movie, size, &code, &codeSize)) return;
    ScriptFrame* frame = ScriptFrame::Create(player);
    if (frame == nullptr) return;
    frame->UseOwnList();
    // The source position is an offset, not the address: the buffer is freed once the movie has run,
    // and the functions it defined must not keep a word that looks like a pointer into reused memory.
    if (!frame->list->QueueActions(player, code, codeSize, 0, level, -1, player->currentContext)) {
        ScriptFrame::Dispose(frame);
        return;
    }
    frame->kind = ScriptFrame::kQueued;
    bool started = player->movieStarted;
    bool suspended = player->timeoutCheckSuspended;
    player->movieStarted = true;
    // Built-in code runs whole: the time-out question in the middle of it would leave its objects half
    // built for the rest of the movie.
    player->timeoutCheckSuspended = true;
    player->PushFrame(frame);
    ++player->immediateRuns;
    player->RunActions(1);
    --player->immediateRuns;
    player->timeoutCheckSuspended = suspended;
    player->movieStarted = started;
}

bool CorePlayer::KeepForDomain(ScriptObject* object) {
    if (domainObjects_ == nullptr) domainObjects_ = new ValueArray(collector_);
    return domainObjects_ != nullptr && domainObjects_->Push(ScriptValue::Pointer(object, ScriptValue::kTagObject));
}

void CorePlayer::ForgetGlobals() {
    securityManager.ForgetGlobals();
    // The roots that kept them go too; objects of the old movie still reachable keep what they use.
    delete domainObjects_;
    domainObjects_ = nullptr;
    SetGlobalObject(nullptr);
}

ScriptObject* CorePlayer::GetGlobalObject(bool create) {
    ScriptObject* existing = GetGlobalObject();
    if (existing != nullptr || !create || buildingGlobals) return existing;
    if (!InitGlobals()) return nullptr;
    return GetGlobalObject();
}

bool CorePlayer::InitGlobals() {
    // A stopped run boots nothing: the classes could not be defined, and the next movie boots them whole.
    if (scriptAbort) return false;
    buildingGlobals = true;
    MovieStream* level = new MovieStream(this);
    if (level == nullptr) {
        buildingGlobals = false;
        return false;
    }
    level->levelNumber = kClassMovieLevel;
    if (display != nullptr) level->AttachToDisplay(display);
    level->InitAsLevel(this);

    // The definitions run as built-in code of the running domain: a copy of its context, which the
    // domain's own later code treats as its own.
    SecurityScope builtIn;
    SecurityContext* derived = currentContext != nullptr ? securityManager.MakeContext(currentContext) : nullptr;
    builtIn.Enter(this, derived);
    ScriptObject* global = CreateScriptObject(32);
    if (global == nullptr || !KeepForDomain(global)) {
        delete level;
        buildingGlobals = false;
        return false;
    }
    if (currentContext != nullptr) {
        currentContext->SetGlobalObject(global);
    } else {
        SetGlobalObject(global);
    }
    if (ClipObject* root = level->GetRootObject()) root->SetSecurityContext(currentContext);

    ScriptValue self = ScriptValue::Pointer(global, ScriptValue::kTagObject);
    global->SetMemberByName("_global", self, 0);
    DefineNativeFunction(global, "ASnative", NativeBindingFunctions, 0);
    DefineNativeFunction(global, "ASconstructor", NativeBindingFunctions, 1);

    ScriptValue object, function;
    ScriptObject* objectFn = MakeNativeFunction(101, 9, true, &object);
    ScriptObject* functionFn = MakeNativeFunction(101, 9, true, &function);
    global->SetMemberByName("Object", object, 0);
    global->SetMemberByName("Function", function, kVisibleFrom6);
    if (objectFn != nullptr) AttachClassByName(objectFn, "Function", true);
    if (functionFn != nullptr) {
        AttachClassByName(functionFn, "Function", true);
        // Function.prototype was made before Object existed.
        if (ScriptProperty* p = functionFn->FindPropertyByRule(Names().Standard().prototype))
            InheritFromClass(p->value.Resolved().GetObjectPointer(), "Object", 0);
    }
    object.Clear();
    function.Clear();

    UpdateCapabilitiesString();
    global->SetNumberMember("NaN", std::numeric_limits<double>::quiet_NaN());
    global->SetNumberMember("Infinity", std::numeric_limits<double>::infinity());

    if (const uint8_t* movie = InflatedClassMovie()) {
        level->PushData(movie, static_cast<int32_t>(kBuiltinClassMovieInflatedSize));
        level->Finish();
        RunMovieActionsNow(this, level, movie, kBuiltinClassMovieInflatedSize);
        ScriptValue name;
        InternName(&name, "_global");
        global->DeleteProperty(name);
    }

    for (uint32_t i = 0; i < global->used; ++i) {
        ScriptProperty* p = global->table.get() + i;
        if (p->IsLive()) p->SetFlags(kDontEnum);
    }

    CancelClipActions(level);
    // The definition level plays no sound: whatever stream its frame met stops with it.
    level->ResetStreamSound();
    level->RemoveOwnInstance();
    level->Teardown();
    delete level;
    buildingGlobals = false;
    return true;
}

}  // namespace tvx
