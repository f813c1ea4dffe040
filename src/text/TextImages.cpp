// The clips that show the embedded images of a field, and the images' life as text is deleted.
#include <cstdio>
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/PlacementRecord.h"
#include "player/Timeline.h"
#include "player/UrlRequest.h"
#include "player/MovieStream.h"
#include "render/DrawnShape.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Clip properties by number: _x, _y, _xscale, _yscale, _width, _height.
constexpr int32_t kPropertyX = 0, kPropertyY = 1, kPropertyXScale = 2, kPropertyYScale = 3, kPropertyWidth = 8,
                  kPropertyHeight = 9;
constexpr int32_t kLastImageDepth = 0x7EFFFFFD;
// The empty one-frame sprite that holds a loaded image and draws an image's mask (shared with the empty
// clips scripts create).
constexpr uint16_t kImageHolderId = 65530;
constexpr int32_t kMaskDepthOffset = 10000;

DrawnShape* DrawnShapeOf(DisplayObject* d) {
    if (d->props->drawnShape) return d->props->drawnShape;
    void* block = AllocateMemory(sizeof(DrawnShape));
    if (!block) return nullptr;
    auto* shape = new (block) DrawnShape(d);
    d->SetDrawnShape(shape);
    if (d->props->drawnShape != shape) {
        shape->~DrawnShape();
        FreeMemory(block);
    }
    return d->props->drawnShape;
}

// A closed rectangle path from (0, 0), twips, in the shape's current fill and line.
void RectanglePath(DrawnShape* shape, int32_t width, int32_t height) {
    shape->MoveTo(0, 0);
    shape->LineTo(width, 0);
    shape->LineTo(width, height);
    shape->LineTo(0, height);
    shape->LineTo(0, 0);
}

}  // namespace

CharacterRecord* TextFieldEngine::EnsureImageCharacter() {
    MovieStream* owner = instance && instance->timeline ? instance->timeline->rootMovie : movie;
    if (!owner) return nullptr;
    if (CharacterRecord* c = owner->dictionary.FindOwn(kImageHolderId)) return c;
    CharacterRecord* c = owner->dictionary.Create(kImageHolderId);
    if (!c) return nullptr;
    c->kind = kCharSprite;
    c->type.sprite.frameCount = 1;
    c->type.sprite.length = 0;
    return c;
}

DisplayObject* TextFieldEngine::CreateImageMask(TextImage* image) {
    CorePlayer* player = Player();
    DisplayObject* holder = image ? image->clip : nullptr;
    DisplayObject* parent = holder ? holder->parent : nullptr;
    DisplayRoot* display = parent ? parent->GetDisplayRoot() : nullptr;
    CharacterRecord* character = EnsureImageCharacter();
    if (!player || !display || !character || !parent->timeline) return nullptr;
    if (image->maskClip && image->maskClip->parent == parent) display->RemoveCharacter(parent, image->maskClip->depth);
    image->maskClip = nullptr;
    char name[48];
    std::snprintf(name, sizeof name, "clipper-o-Depth%d", holder->depth);
    PlacementRecord request;
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kHasName |
                    PlacementRecord::kCreatedByScript;
    request.character = character;
    request.timeline = parent->timeline;
    request.depth = holder->depth + kMaskDepthOffset;
    request.matrix = TransformMatrix();
    player->InternName(&request.name, name);
    DisplayObject* mask = display->PlaceCharacter(parent, request);
    if (!mask) return nullptr;
    // The field's frame, less the 60 twips of its lower edge; an empty frame takes the content's bounds.
    Rect frame = autoSizeRect;
    if (frame.IsEmpty() && instance) instance->GetBounds(&frame, false, true);
    if (DrawnShape* shape = DrawnShapeOf(mask)) {
        shape->BeginFill(0xFFFFFF, 100, false);
        shape->LineStyle(0, 0xFFFFFF, 100, false, 0, 3);
        RectanglePath(shape, frame.Width(), frame.Height() - 60);
        shape->EndFill();
    }
    holder->SetMask(mask);
    // The mask only cuts the image, as a script's setMask makes it: drawn itself it would cover the field
    // in white, and its edges would go to the rasterizer twice in one pass (a cycle it never leaves).
    mask->SetMask(holder);
    mask->flags |= DisplayObject::kMaskOwner;
    holder->flags &= ~DisplayObject::kMaskOwner;
    image->maskClip = mask;
    mask->Invalidate();
    holder->Invalidate();
    return mask;
}

void TextFieldEngine::AttachImage(DisplayObject* clip, int32_t naturalWidth, int32_t naturalHeight) {
    CorePlayer* player = Player();
    if (!clip || !player) return;
    const char* name = player->NameText(clip->name);
    TextImage* image = images;
    while (image && !(image->isFile && image->id && name && std::strcmp(image->id, name) == 0)) image = image->next;
    if (!image) return;
    image->clip = clip;
    image->loaded = true;
    // An empty path around the image's size, so that the holder's bounds are the image's.
    const int32_t width = image->width ? image->width : naturalWidth;
    const int32_t height = image->height ? image->height : naturalHeight;
    if (DrawnShape* shape = DrawnShapeOf(clip)) {
        shape->BeginFill(0, 0, true);
        shape->LineStyle(0, 0, 0, true, 0, 3);
        RectanglePath(shape, width * 20, height * 20);
    }
    if (image->width && image->height) {
        CreateImageMask(image);
        // A size of the image itself that is zero or less leaves the scale as it is.
        if (clip->timeline) {
            if (naturalWidth > 0) {
                player->SetClipPropertyFromValue(clip->timeline, kPropertyXScale, image->width * 100 / naturalWidth);
            }
            if (naturalHeight > 0) {
                player->SetClipPropertyFromValue(clip->timeline, kPropertyYScale, image->height * 100 / naturalHeight);
            }
        }
    } else {
        image->width = naturalWidth;
        image->height = naturalHeight;
        CreateImageMask(image);
        ResetImageMargins();
        for (TextImage* i = images; i; i = i->next) i->y = 0;
        RelayoutLines(0, 0);
    }
    PositionImageClipX(image);
    PositionImageClipY(image, 0);
    if (instance) instance->Invalidate();
}

void TextFieldEngine::CreateImageClip(TextImage* image) {
    CorePlayer* player = Player();
    if (!image || image->clip || !instance || !instance->timeline || !player) return;
    DisplayRoot* display = instance->GetDisplayRoot();
    if (!display) return;
    // Children are kept in depth order: the first gap from 0 up is the free depth.
    int32_t depth = 0;
    for (DisplayObject* c = instance->firstChild; c && c->depth <= depth; c = c->nextSibling) {
        if (c->depth == depth) ++depth;
    }
    if (depth > kLastImageDepth) return;
    // A file loads into an empty holder; a library image is its exported character.
    CharacterRecord* character =
        image->isFile ? EnsureImageCharacter() : instance->timeline->FindExportedCharacter(image->src);
    if (!character) return;
    // The clip answers to the image's id, else to a name of its own that the image keeps as its id.
    char own[32];
    std::snprintf(own, sizeof own, "imageClip%d", depth);
    if (!image->id) image->id = DuplicateString(own);
    PlacementRecord request;
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kHasName |
                    PlacementRecord::kCreatedByScript;
    request.character = character;
    request.timeline = instance->timeline;
    request.depth = depth;
    request.matrix = TransformMatrix();
    player->InternName(&request.name, image->id ? image->id : own);
    DisplayObject* clip = display->PlaceCharacter(instance, request);
    if (!clip) return;
    image->clip = clip;
    if (!clip->timeline || clip->timeline->owner != clip) return;
    if (image->isFile) {
        if (image->width && image->height) {
            PositionImageClipX(image);
            PositionImageClipY(image, 0);
        }
        // The loader puts the file into the holder by its path and calls AttachImage when it has.
        CharBuffer path;
        UrlRequest* load = new UrlRequest(player);
        bool ok = player->GetTargetPath(&path, static_cast<MovieStream*>(clip->timeline), '/', false) &&
                  load->SetUrl(image->src) && load->SetTarget(path.Data() ? path.Data() : "");
        if (!ok) {
            delete load;
            return;
        }
        load->kind = UrlRequest::kClipTarget;
        load->securityContext = movie ? movie->GetSecurityContext() : nullptr;
        player->EnqueueUrlRequest(load);
        return;
    }
    if (image->width && image->height) {
        player->SetClipPropertyFromValue(clip->timeline, kPropertyWidth, image->width);
        player->SetClipPropertyFromValue(clip->timeline, kPropertyHeight, image->height);
    } else {
        image->width = static_cast<int32_t>(player->GetClipPropertyNumber(clip->timeline, kPropertyWidth));
        image->height = static_cast<int32_t>(player->GetClipPropertyNumber(clip->timeline, kPropertyHeight));
    }
    PositionImageClipX(image);
    PositionImageClipY(image, 0);
}

void TextFieldEngine::PositionImageClipX(TextImage* image) {
    CorePlayer* player = Player();
    if (!player || !image->clip || !image->clip->timeline || (image->isFile && !image->loaded)) return;
    double x;
    if (image->align == 1) {
        Rect box = autoSizeRect;
        if (box.IsEmpty()) box = view;
        x = (box.xmax - box.xmin) / 20 - image->rightOffset - image->hspace - image->width - 4;
    } else {
        x = image->leftOffset + image->hspace;
    }
    player->SetClipPropertyFromValue(image->clip->timeline, kPropertyX, x);
}

void TextFieldEngine::PositionImageClipY(TextImage* image, int32_t scrollOffset) {
    CorePlayer* player = Player();
    if (!player || !image->clip || !image->clip->timeline) return;
    // Layout y is in device units; the clip's _y is pixels.
    int32_t unit = ToDeviceUnits(2000, true);
    double factor = unit ? 100.0 / unit : 1.0;
    int32_t offset = scrollOffset ? scrollOffset : GetScrollOffsetY();
    double y = image->y * factor + image->vspace - static_cast<int32_t>(offset * factor);
    player->SetClipPropertyFromValue(image->clip->timeline, kPropertyY, y);
}

void TextFieldEngine::PlaceTrailingImages() {
    if (!images || lineCount == 0) return;
    int32_t start = 0, y = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        y += m.height;
        if (i < lineCount - 1) start += lines[i]->entryCount;
    }
    int32_t end = start + lines[lineCount - 1]->entryCount;
    for (TextImage* image = images; image; image = image->next) {
        if (image->position < start || image->position >= end) continue;
        image->y = y;
        if (!image->clip) CreateImageClip(image);
        PositionImageClipY(image, 0);
    }
}

void TextFieldEngine::RemoveImagesInRange(int32_t begin, int32_t end) {
    DisplayRoot* display = instance ? instance->GetDisplayRoot() : nullptr;
    // Only images whose placeholder character goes: one anchored just after the range keeps its place.
    for (TextImage** link = &images; *link;) {
        TextImage* image = *link;
        if (image->position >= begin && image->position < end) {
            *link = image->next;
            if (image->maskClip && display && image->maskClip->parent == instance) {
                display->RemoveCharacter(instance, image->maskClip->depth);
            }
            if (image->clip && display && image->clip->parent == instance) {
                display->RemoveCharacter(instance, image->clip->depth);
            }
            image->~TextImage();
            FreeMemory(image);
            continue;
        }
        if (image->position >= end) image->position -= end - begin;
        link = &image->next;
    }
}

}  // namespace tvx
