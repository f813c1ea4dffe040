// How the root movie's frame maps onto the window (scale mode, alignment, zoom), the quality it is drawn
// at, the offscreen buffer, and how the dirty parts of the stage reach the window.
#include <algorithm>

#include "host/OffscreenBuffer.h"
#include "host/WindowPlayer.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "remote/SettingsStore.h"

namespace tvx {

// ---- the view ----

void CorePlayer::UpdateView(int32_t redrawMode) {
    if (stepProbe) stepProbe(this, "view");
    // The stage size is settled before the matrix, so a size change can be announced to scripts in
    // here. The view is read afresh afterwards.
    UpdateStageSize();
    Rect view;
    GetViewRect(&view);
    if (display) {
        const bool version8 = rootLevel && rootLevel->GetOwnVersion() >= 8;
        // From version 8 on, only the low quality setting raises the first flag. Older movies
        // ignore the setting here: a root of more than one frame raises it unless bestQuality is
        // set.
        if (version8) {
            display->qualityNoSupersample = quality == kQualityLow;
            display->qualityModeFlag = bestQuality;
        } else {
            display->qualityNoSupersample = rootLevel && rootLevel->frameCount > 1 && !bestQuality;
            display->qualityModeFlag = 0;
        }
        // An empty zoomRect stands for the whole frame, and the no-scale mode ignores any zoom
        // that is still stored.
        Rect source = zoomRect;
        if (source.IsEmpty() || (scaleMode & 0xFu) == kScaleNoScale) {
            source = rootLevel ? rootLevel->FrameRect() : Rect{};
        }
        // Before the header has given a frame there is nothing to map.
        if (!source.IsEmpty()) display->UpdateStageMatrix(source, view, std::clamp(quality, 0, 2), scaleMode);
        // The stage size step above measured the focus rectangle under the old mapping.
        RefreshFocusRect();
    }
    // Mode 1 paints at once and mode 2 leaves the painting to the window. Any other value does
    // neither; RenderDirty passes 0 because painting from there would lead back into it through
    // PaintRect.
    if (redrawMode == 1) UpdateDisplay();
    if (redrawMode == 2) InvalidateWindowRects();
    if (settingsStore) settingsStore->PlacePanel();
}

// Without scaling the stage is as large as the view; in the other modes it is the root frame
// turned from twips to pixels, so 11000 twips give 550. Only the unscaled case can report a
// resize.
void CorePlayer::UpdateStageSize() {
    Rect view;
    GetViewRect(&view);
    int32_t frameWidth = 0, frameHeight = 0;
    if (rootLevel && !rootLevel->FrameRect().IsEmpty()) {
        frameWidth = rootLevel->FrameRect().Width() / 20;
        frameHeight = rootLevel->FrameRect().Height() / 20;
    }
    bool resized = false;
    if ((scaleMode & 0xFu) == kScaleNoScale) {
        const int32_t w = view.IsEmpty() ? 0 : view.Width(), h = view.IsEmpty() ? 0 : view.Height();
        // No view yet is no size to report: without this every update before the window exists would fire.
        if ((w != 0 || h != 0) && ((stageWidth == 0 && stageHeight == 0) || w != stageWidth || h != stageHeight) &&
            !resetting) {
            resized = true;
        }
        // The new size is stored before the broadcast below, so a handler that asks for it gets
        // the current one.
        stageWidth = w;
        stageHeight = h;
    } else {
        stageWidth = frameWidth;
        stageHeight = frameHeight;
    }
    RefreshFocusRect();
    if (resized) NotifyBroadcaster("Stage", "onResize", nullptr, 0, false);
}

void CorePlayer::RefreshFocusRect() {
    // A focus rectangle on show follows its object to where the mapping puts it.
    if (!display || !focusObject || shuttingDown || display->focusRect.IsEmpty()) return;
    // 0xFF means the object has no setting of its own and follows the player-wide flag; 0 turns
    // the rectangle off and any other value keeps it.
    const uint8_t own = focusObject->props->focusRect;
    if (own == 0xFF ? !focusRectFlag : own == 0) return;
    focusObject->ComputeBounds(&display->focusRect);
    display->InvalidateFocusRect(focusObject);
}

// Takes the wanted area in twips, slides it inside the frame and cuts off what still sticks out.
// With a frame of 0 to 11000, a width of 4000 around 1000 starts as -1000 to 3000 and ends as 0 to
// 4000.
void CorePlayer::SetZoomRect(int32_t width, int32_t height, int32_t centerX, int32_t centerY) {
    // UpdateView would ignore the zoom in no-scale mode. Only the low four bits hold the mode, so
    // the others survive.
    if ((scaleMode & 0xFu) == kScaleNoScale) scaleMode &= ~0xFu;
    Rect view;
    GetViewRect(&view);
    // Twips against pixels as numbers: the zoom never goes beyond 20 times.
    if (!view.IsEmpty()) {
        width = std::max(width, view.Width());
        height = std::max(height, view.Height());
    }
    const Rect frame = rootLevel ? rootLevel->FrameRect() : Rect{};
    Rect zoom{centerX - width / 2, centerX + width / 2, centerY - height / 2, centerY + height / 2};
    if (!frame.IsEmpty()) {
        if (zoom.xmin < frame.xmin) zoom.Offset(frame.xmin - zoom.xmin, 0);
        else if (zoom.xmax > frame.xmax) zoom.Offset(frame.xmax - zoom.xmax, 0);
        if (zoom.ymin < frame.ymin) zoom.Offset(0, frame.ymin - zoom.ymin);
        else if (zoom.ymax > frame.ymax) zoom.Offset(0, frame.ymax - zoom.ymax);
        Rect::Intersect(zoom, frame, &zoom);
    }
    // An area at least as large as the frame both ways is no zoom, and is stored as the empty
    // rectangle that UpdateView reads as the whole frame.
    if (frame.IsEmpty() || zoom.IsEmpty() || zoom.Width() <= 0 || zoom.Height() <= 0 ||
        (width >= frame.Width() && height >= frame.Height())) {
        zoomRect.SetEmpty();
    } else {
        zoomRect = zoom;
    }
    UpdateView(2);
}

// The factor is 16.16 fixed point and scales the visible area, not the picture: 0x8000 halves an
// area 8000 twips wide to 4000, which doubles the magnification.
void CorePlayer::ZoomBy(int32_t factor, const Point* point) {
    if (!display) return;
    Rect view;
    GetViewRect(&view);
    if (view.IsEmpty()) return;
    TransformMatrix screen, inverse;
    display->GetScreenMatrix(&screen);
    // The inverse leads from window to stage coordinates, for the visible area as well as for the
    // given point.
    TransformMatrix::Invert(screen, &inverse, this);
    Rect area;
    inverse.TransformRect(view, &area);
    if (area.IsEmpty()) return;
    Point center;
    if (point) {
        inverse.TransformPoint(*point, &center);
    } else {
        center.x = (area.xmin + area.xmax) / 2;
        center.y = (area.ymin + area.ymax) / 2;
    }
    // The product is taken in 64 bits because it can exceed 32; adding 0x8000 rounds to the
    // nearest twip.
    const int32_t w = int32_t((int64_t(area.Width()) * factor + 0x8000) >> 16);
    const int32_t h = int32_t((int64_t(area.Height()) * factor + 0x8000) >> 16);
    SetZoomRect(w, h, center.x, center.y);
}

void CorePlayer::ViewAtActualSize() {
    if (scaleMode & kScaleKeepAtActualSize) {
        Rect view;
        GetViewRect(&view);
        // No window: nothing to size the zoom by.
        if (view.IsEmpty()) {
            zoomRect.SetEmpty();
        } else {
            // Twenty twips for each view pixel makes the scale come out as one to one: a view 300
            // pixels wide shows 6000 twips.
            zoomRect.xmin = 0;
            zoomRect.xmax = view.Width() * 20;
            zoomRect.ymin = 0;
            zoomRect.ymax = view.Height() * 20;
        }
    } else {
        zoomRect.SetEmpty();
        scaleMode = (scaleMode & ~0xFu) | kScaleNoScale;
    }
    UpdateView(2);
}

void CorePlayer::ShowAll() {
    if ((scaleMode & 0xFu) == kScaleNoScale) scaleMode &= ~0xFu;
    zoomRect.SetEmpty();
    UpdateView(2);
}

// ---- quality ----

void CorePlayer::SetQuality(int32_t value) {
    quality = std::clamp(value, kQualityLow, kQualityHigh);
    autoQuality = false;
    UpdateView(2);
}

// ---- drawing and the window ----

bool CorePlayer::RenderDirty(bool drawNow) {
    if (!CanDraw() || !display) return false;
    if (!offscreenBuffer) {
        Rect r;
        GetDrawableRect(&r);
        // True without a buffer means there is no area to draw yet; callers must still test
        // offscreenBuffer, as PaintRect does.
        if (r.IsEmpty()) return true;
        offscreenBuffer = OffscreenBuffer::Create(this, r.Width(), r.Height());
        if (!offscreenBuffer) return false;
        // A buffer without pixels is dropped again, so the next call makes a new attempt.
        if (!offscreenBuffer->bits) {
            delete offscreenBuffer;
            offscreenBuffer = nullptr;
            return false;
        }
        // The new buffer holds no picture yet: it is attached, the mapping is redone, and the
        // whole stage is marked so that the draw below fills it.
        display->AttachScreenBuffer(offscreenBuffer);
        UpdateView(0);
        display->InvalidateStage();
    }
    if (drawNow) display->DrawInvalidRects();
    return BeginDraw();
}

// Brings the buffer up to date and copies the given part, or all of it for null. If drawing or
// locking fails, the background colour is painted instead.
void CorePlayer::PaintRect(const Rect* rect) {
    if (RenderDirty(true) && offscreenBuffer) {
        const bool locked = offscreenBuffer->Lock();
        if (locked) {
            Rect area{0, offscreenBuffer->width, 0, offscreenBuffer->height};
            if (rect) Rect::Intersect(area, *rect, &area);
            if (!area.IsEmpty() && area.Width() > 0 && area.Height() > 0) {
                offscreenBuffer->Blit(area.xmin, area.ymin, area.Width(), area.Height());
            }
        }
        offscreenBuffer->Unlock();
        if (locked) return;
    }
    EraseBackground(display ? display->backgroundColor : 0xFFFFFFFFu);
}

void CorePlayer::UpdateDisplay() {
    if (!display) return;
    Rect rects[InvalidRectList::kMaxRects];
    const int32_t n = display->TakeScreenRects(rects);
    for (int32_t i = 0; i < n; ++i) PaintRect(&rects[i]);
    display->ClearScreenRects();
}

// The rectangles are cleared even when there is no window to receive them.
void CorePlayer::InvalidateWindowRects() {
    if (!display) return;
    Rect rects[InvalidRectList::kMaxRects];
    const int32_t n = display->TakeScreenRects(rects);
    if (WindowPlayer* window = GetHostWindow()) {
        for (int32_t i = 0; i < n; ++i) window->InvalidateStageRect(rects[i]);
    }
    display->ClearScreenRects();
}

void CorePlayer::ReleaseOffscreenBuffer() {
    if (!offscreenBuffer) return;
    // The display must let go of the buffer before it is deleted. RenderDirty creates another when
    // next needed.
    if (display && display->stageView.target == offscreenBuffer) display->AttachScreenBuffer(nullptr);
    delete offscreenBuffer;
    offscreenBuffer = nullptr;
}

}  // namespace tvx
