// startDrag: the dragged clip follows the mouse, inside its bounds, in its parent's coordinates.
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"

namespace tvx {

namespace {

// The parent's space to the stage: the ancestors' matrices from the parent up (not the root instance),
// then the screen matrix.
void ParentToStage(const DisplayObject* instance, const DisplayRoot* display, TransformMatrix* out) {
    TransformMatrix m;
    m.SetFloatIdentity();
    for (const DisplayObject* a = instance->parent; a && a != display->rootInstance; a = a->parent) {
        TransformMatrix step = a->matrix, so_far = m;
        TransformMatrix::ConcatToFloat(so_far, step, &m);
    }
    TransformMatrix screen, so_far = m;
    display->GetScreenMatrix(&screen);
    TransformMatrix::ConcatToFloat(so_far, screen, out);
}

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

}  // namespace

void CorePlayer::StartDrag(MovieStream* clip, bool lockCenter, bool hasBounds, int32_t left, int32_t top,
                           int32_t right, int32_t bottom) {
    if (!clip || !clip->owner) return;
    DisplayObject* instance = clip->owner;
    dragTarget_ = instance;
    instance->flags |= DisplayObject::kTransformByScript;
    dragMouse_.x = mouseX;
    dragMouse_.y = mouseY;
    if (lockCenter) {
        instance->flags |= DisplayObject::kLockCenter;
    } else {
        instance->flags &= ~static_cast<uint32_t>(DisplayObject::kLockCenter);
    }
    if (hasBounds) {
        dragBounds_.SetFromCorners(left * 20, top * 20, right * 20, bottom * 20);
    } else {
        dragBounds_.SetEmpty();
    }
}

void CorePlayer::UpdateDrag(Point* mouse) {
    DisplayObject* instance = dragTarget_;
    if (!instance || !display) return;
    TransformMatrix toStage, toParent;
    ParentToStage(instance, display, &toStage);
    TransformMatrix::Invert(toStage, &toParent, this);
    Point old{instance->matrix.tx, instance->matrix.ty};
    Point position;
    bool lockCenter = (instance->flags & DisplayObject::kLockCenter) != 0;
    if (lockCenter) {
        toParent.TransformPoint(*mouse, &position);
    } else {
        Point moved{mouse->x - dragMouse_.x, mouse->y - dragMouse_.y}, delta;
        toParent.TransformVector(moved, &delta);
        position = Point{old.x + delta.x, old.y + delta.y};
    }
    if (!dragBounds_.IsEmpty()) {
        Point clamped{Clamp(position.x, dragBounds_.xmin, dragBounds_.xmax),
                      Clamp(position.y, dragBounds_.ymin, dragBounds_.ymax)};
        if (clamped.x != position.x || clamped.y != position.y) {
            position = clamped;
            // The mouse follows the clamped position, so that moving back does not lag.
            if (lockCenter) {
                toStage.TransformPoint(position, mouse);
            } else {
                Point back{old.x - position.x, old.y - position.y}, stageBack;
                toStage.TransformVector(back, &stageBack);
                *mouse = Point{dragMouse_.x - stageBack.x, dragMouse_.y - stageBack.y};
            }
        }
    }
    instance->matrix.tx = position.x;
    instance->matrix.ty = position.y;
    instance->Invalidate();
    dragMouse_ = *mouse;
    UpdateDropTarget();
}

// Finding the instance under the mouse needs hit testing; until it exists no drop target is found.
void CorePlayer::UpdateDropTarget() {
    if (dragTarget_) dragTarget_->SetDropTargetPath(nullptr);
}

void CorePlayer::StopDrag() {
    if (!dragTarget_) return;
    UpdateDropTarget();
    dragTarget_ = nullptr;
}

}  // namespace tvx
