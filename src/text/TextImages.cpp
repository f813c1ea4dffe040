// The clips that show the embedded images of a field, and the images' life as text is deleted.
#include <cstring>

#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/PlacementRecord.h"
#include "player/Timeline.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Clip properties by number: _x, _y, _width, _height.
constexpr int32_t kPropertyX = 0, kPropertyY = 1, kPropertyWidth = 8, kPropertyHeight = 9;
constexpr int32_t kLastImageDepth = 0x7EFFFFFD;

}  // namespace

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
    if (image->isFile) {
        // Stand-in: images loaded from files need the loaders and the placeholder clip that receives
        // them; until those exist a file image only narrows the lines beside it.
        return;
    }
    CharacterRecord* character = instance->timeline->FindExportedCharacter(image->src);
    if (!character) return;
    PlacementRecord request;
    request.flags =
        PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kCreatedByScript;
    request.character = character;
    request.timeline = instance->timeline;
    request.depth = depth;
    request.matrix = TransformMatrix();
    DisplayObject* clip = display->PlaceCharacter(instance, request);
    if (!clip) return;
    image->clip = clip;
    if (!clip->timeline || clip->timeline->owner != clip) return;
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
