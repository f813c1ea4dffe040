/*
 * Draws a clip into a page image by lending the display root an offscreen buffer for one drawing
 * pass, and keeps the state changes that surround a print job. The player's printing flag is
 * raised just for that pass, and ReleasePrintJob clears it again when the job ends. Input blocking
 * is a pair of calls that share the word saved in the job.
 */
#include "player/PrintPage.h"

#include <cstring>

#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/PrintJobRecord.h"

namespace tvx {

PrintFrameVisit::PrintFrameVisit(CorePlayer* player) : player_(player) {
    if (player_ != nullptr && player_->display != nullptr) player_->display->BeginPrintVisit();
}

PrintFrameVisit::~PrintFrameVisit() {
    // The stage may have gone meanwhile (a reset): it ended every visit with it.
    if (player_ != nullptr && player_->display != nullptr) player_->display->EndPrintVisit();
}

void LimitPrintImageSize(int32_t* width, int32_t* height) {
    constexpr int64_t kMaxBytes = 0x7FFFFF;
    constexpr int32_t kMaxSide = 2880;
    // Both sides halve together, rounding down but not below 1, which roughly keeps the
    // proportions: 4000 x 1000 would take 12,000,000 bytes and becomes 2000 x 500.
    while ((int64_t(*width) * *height * 3 > kMaxBytes || *width > kMaxSide || *height > kMaxSide) &&
           (*width > 1 || *height > 1)) {
        *width = *width > 1 ? *width / 2 : 1;
        *height = *height > 1 ? *height / 2 : 1;
    }
}

// Must not run twice on a job without a restore between, or the saved word would be the blocked
// one.
void BlockInputForPrintDialog(CorePlayer* player, PrintJobRecord* job) {
    job->savedInputBlock = player->inputBlocked;
    player->inputBlocked = 1;
}

void RestoreInputAfterPrintDialog(CorePlayer* player, PrintJobRecord* job) {
    player->inputBlocked = job->savedInputBlock;
}

void ReleasePrintJob(CorePlayer* player, PrintJobRecord* job) {
    player->printing = false;
    job->pages.clear();
    job->target = nullptr;
}

bool PrintPageAsBitmap(CorePlayer* player, DisplayObject* target, const Rect& area, int32_t width, int32_t height,
                       PrintedPage* out) {
    LimitPrintImageSize(&width, &height);
    DisplayRoot* display = player != nullptr ? player->display : nullptr;
    // Both failure returns come before any player or stage state is changed, so they have nothing
    // to undo.
    if (display == nullptr || display->rootInstance == nullptr || target == nullptr || area.IsEmpty() ||
        area.Width() <= 0 || area.Height() <= 0 || width <= 0 || height <= 0)
        return false;
    OffscreenBuffer page(nullptr, width, height, SurfaceFormat::Rgb32, nullptr, 0);
    if (page.bits == nullptr) return false;
    OffscreenBuffer* screen = display->stageView.target;
    // Just this bit is saved and put back, so other flags that change during the drawing keep
    // their new values.
    const uint32_t visible = target->flags & DisplayObject::kVisible;
    target->flags |= DisplayObject::kVisible;
    player->printing = true;
    display->printTarget = target;
    display->AttachScreenBuffer(&page);
    display->FitStageForPrint(target, area, Rect{0, width, 0, height}, 2);
    // DrawInvalidRects works from what is marked invalid, so the stage is marked after it has been
    // fitted to the page.
    display->InvalidateStage();
    display->DrawInvalidRects();
    display->ClearScreenRects();
    display->printTarget = nullptr;
    player->printing = false;
    target->flags = (target->flags & ~DisplayObject::kVisible) | visible;
    // The stage gets its own buffer and mapping back, and is drawn whole again.
    display->AttachScreenBuffer(screen);
    player->UpdateView(0);
    display->InvalidateEverything();

    out->width = width;
    out->height = height;
    out->pixels.resize(size_t(width) * height * 4);
    // Copied row by row because out's rows are packed with no gap, whatever the spacing in the
    // page buffer: at width 100, row 2 starts at byte 800.
    for (int32_t y = 0; y < height; ++y) std::memcpy(&out->pixels[size_t(y) * width * 4], page.Row(y), size_t(width) * 4);
    return true;
}

}  // namespace tvx
