// Native class 111: PrintJob, over the player's print-job record and the host hooks BeginPrintJob and
// EndPrintJob. A host without printing answers the dialog as cancelled: start gives false.
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/PrintJobRecord.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

constexpr uint8_t kNativeKindPrintJob = 0x28;
enum : int32_t { kConstructor = 0, kStart = 100, kAddPage = 101, kSend = 102 };

void SetNumber(CorePlayer* player, ScriptObject* o, const char* name, double x) {
    ScriptValue n, v;
    player->InternName(&n, name);
    v.SetNumber(x, player);
    o->SetMember(n, v, 0);
}

void Start(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithBool(0);
    // One job at a time: a second start while one is open is refused.
    if (player->printJob != nullptr) return;
    auto* job = new PrintJobRecord;
    if (job == nullptr) return;
    if (!player->BeginPrintJob(job)) {
        delete job;
        return;
    }
    job->owner = self;
    player->printJob = job;
    SetNumber(player, self, "paperWidth", job->paperWidth);
    SetNumber(player, self, "paperHeight", job->paperHeight);
    SetNumber(player, self, "pageWidth", job->pageWidth);
    SetNumber(player, self, "pageHeight", job->pageHeight);
    ScriptValue n, v;
    player->InternName(&n, "orientation");
    v.SetString(player, job->landscape ? "landscape" : "portrait", player->CurrentVersion());
    self->SetMember(n, v, 0);
    v.Clear();
    call->result.ReplaceWithBool(1);
}

}  // namespace

void NativePrintJob(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (call->methodIndex == kConstructor) {
        if (!call->construct || self == nullptr) {
            call->thisValue.SetUndefined();
            return;
        }
        self->nativeKind = kNativeKindPrintJob;
        return;
    }
    if (self == nullptr || self->nativeKind != kNativeKindPrintJob) return;
    PrintJobRecord* job = player->printJob != nullptr && player->printJob->owner == self ? player->printJob : nullptr;
    switch (call->methodIndex) {
        case kStart:
            Start(call, self);
            return;
        case kAddPage:
            // Stand-in: the print-target code (rendering a clip into the host's page) is not built; no
            // page can be added, so addPage answers false even inside a job.
            call->result.ReplaceWithBool(0);
            return;
        case kSend:
            if (job == nullptr) return;
            player->EndPrintJob(job);
            player->printJob = nullptr;
            delete job;
            return;
        default:
            return;
    }
}

}  // namespace tvx
