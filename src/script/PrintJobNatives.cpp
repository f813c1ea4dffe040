// Native class 111: PrintJob, over the player's print-job record and the host hooks BeginPrintJob and
// EndPrintJob. A host without printing answers the dialog as cancelled: start gives false.
//
// addPage(target, printArea, options, frameNum): the target is a clip, a target path or a level number;
// printArea {xMin, xMax, yMin, yMax} is in pixels of the target's own space (the root movie's frame
// rectangle when not given); frameNum counts from 1 (the current frame when not given). The area is laid
// on the page at one point a pixel from the page's top-left corner, shrunk to fit when larger. A page of
// shapes is printed as paths unless options {printAsBitmap: true} asks for a picture; anything paths cannot
// show makes it a picture too, drawn by the player's rasterizer at four image pixels a point.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/PrintJobRecord.h"
#include "player/DisplayRoot.h"
#include "render/VectorPrint.h"
#include "script/NativeBinding.h"
#include "script/ScriptActions.h"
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
    // The movie hears no mouse while the dialog is up.
    BlockInputForPrintDialog(player, job);
    const bool accepted = player->BeginPrintJob(job);
    RestoreInputAfterPrintDialog(player, job);
    if (!accepted) {
        ReleasePrintJob(player, job);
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

// The timeline a target argument names: a level number, a clip, or a target path.
Timeline* TargetOf(CorePlayer* player, ScriptValue value) {
    ScriptValue v = value.Resolved();
    if (v.IsString()) {
        char* path = player->ValueToString(v);
        ScriptObject* found = path != nullptr ? player->ResolveTarget(nullptr, path, 2) : nullptr;
        FreeMemory(path);
        return found != nullptr ? found->GetTimeline() : nullptr;
    }
    if (v.IsObject() || (v.ResolvedWord() & 7) == ScriptValue::kTagClip) {
        ScriptObject* o = player->ValueToObject(v);
        return o != nullptr ? o->GetTimeline() : nullptr;
    }
    if (v.IsNullOrUndefined()) return nullptr;
    const double n = player->ValueToNumber(v, 0);
    // The settings movies' levels are no movie's to print.
    return n >= 0 && n < CorePlayer::kFirstReservedLevel && n == std::floor(n)
               ? player->FindDisplayedLevel(static_cast<int32_t>(n))
               : nullptr;
}

// printArea's members in pixels, as twips; false when one is missing or the area is empty.
bool ReadPrintArea(CorePlayer* player, ScriptValue value, Rect* out) {
    ScriptObject* o = player->ValueToObject(value.Resolved());
    if (o == nullptr) return false;
    const char* names[4] = {"xMin", "xMax", "yMin", "yMax"};
    double twips[4];
    for (int i = 0; i < 4; ++i) {
        ScriptValue member;
        if (!player->GetMemberByName(o, names[i], &member, 0, nullptr)) return false;
        const double x = player->ValueToNumber(member, 0) * 20;
        if (!std::isfinite(x)) return false;
        twips[i] = std::clamp(x, double(Rect::kHugeMin), double(Rect::kHugeMax));
    }
    *out = Rect{TruncateDoubleToInt(twips[0]), TruncateDoubleToInt(twips[1]), TruncateDoubleToInt(twips[2]),
                TruncateDoubleToInt(twips[3])};
    return out->Width() > 0 && out->Height() > 0;
}

bool AddPage(NativeCall* call, PrintJobRecord* job) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return false;
    Timeline* target = TargetOf(player, call->args[0]);
    if (target == nullptr || target->owner == nullptr || player->rootLevel == nullptr) return false;
    Rect area = player->rootLevel->FrameRect();
    if (call->argc > 1 && !call->args[1].IsNullOrUndefined() && !ReadPrintArea(player, call->args[1], &area))
        return false;
    if (area.IsEmpty() || area.Width() <= 0 || area.Height() <= 0) return false;

    // One point a pixel, shrunk to the page when larger.
    double width = area.Width() / 20.0, height = area.Height() / 20.0;
    const double shrink = std::min({1.0, job->pageWidth > 0 ? job->pageWidth / width : 1.0,
                                    job->pageHeight > 0 ? job->pageHeight / height : 1.0});
    width *= shrink;
    height *= shrink;
    const int32_t pixelsWide = std::max(1, static_cast<int32_t>(std::lround(width * 4)));
    const int32_t pixelsHigh = std::max(1, static_cast<int32_t>(std::lround(height * 4)));

    // The page shows the frame asked for; the clip goes back to where it was and plays on if it played.
    const int32_t frameAtStart = target->currentFrame;
    const bool playing = (target->flags & Timeline::kPlaying) != 0;
    int32_t frame = frameAtStart;
    if (call->argc > 3 && !call->args[3].IsNullOrUndefined()) {
        const double n = player->ValueToNumber(call->args[3], 0);
        if (!(n >= 1 && n <= target->frameCount)) return false;
        frame = static_cast<int32_t>(n) - 1;
    }
    // The page's frame and the way back run none of the movie's scripts or sounds.
    PrintFrameVisit visit(player);
    if (frame != frameAtStart) GotoClipAndStop(target, frame);
    PrintedPage page;
    // The area of the target's own space, as the space the target is placed in sees it (its bounding box
    // when the target is turned).
    Rect placed;
    target->owner->matrix.TransformRect(area, &placed);
    bool asBitmap = false;
    if (call->argc > 2 && !call->args[2].IsNullOrUndefined()) {
        if (ScriptObject* options = player->ValueToObject(call->args[2].Resolved())) {
            ScriptValue flag;
            if (player->GetMemberByName(options, "printAsBitmap", &flag, 0, nullptr))
                asBitmap = player->ValueToBoolean(flag) != 0;
        }
    }
    GdiPrintDevice device;
    bool drawn = false;
    if (!asBitmap && PrintPageAsVectors(player, target->owner, placed, shrink / 20 * GdiPrintDevice::kUnitsPerPoint,
                                        player->display != nullptr ? player->display->backgroundColor : 0xFFFFFFFFu,
                                        &device)) {
        page.vectors = std::move(device.ops);
        page.vectorImages = std::move(device.images);
        page.vectorTexts = std::move(device.texts);
        page.vectorPaints = std::move(device.paints);
        page.unitPoints = 1 / GdiPrintDevice::kUnitsPerPoint;
        drawn = true;
    } else {
        drawn = PrintPageAsBitmap(player, target->owner, placed, pixelsWide, pixelsHigh, &page);
    }
    if (frame != frameAtStart) {
        GotoClipAndStop(target, frameAtStart);
        if (playing) static_cast<MovieStream*>(target)->Play(true);
    }
    if (!drawn) return false;
    page.x = (job->paperWidth - job->pageWidth) / 2;
    page.y = (job->paperHeight - job->pageHeight) / 2;
    page.pointWidth = width;
    page.pointHeight = height;
    job->pages.push_back(std::move(page));
    return true;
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
            call->result.ReplaceWithBool(job != nullptr && AddPage(call, job) ? 1 : 0);
            return;
        case kSend:
            if (job == nullptr) return;
            player->EndPrintJob(job);
            player->printJob = nullptr;
            ReleasePrintJob(player, job);
            delete job;
            return;
        default:
            return;
    }
}

}  // namespace tvx
