// Frame and control tags: placement records decoded and handed to the display list, removal, tab order,
// init actions, video frames, the background colour and the script limits.
#include "bitmap/FilterList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/TagTable.h"
#include "player/Timeline.h"

namespace tvx {

void Timeline::HandlePlace() {
    PlacementRecord request;
    request.Init();
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix;
    request.timeline = this;
    request.character = FindCharacter(static_cast<uint16_t>(reader.ReadU16()));
    request.depth = static_cast<int32_t>(reader.ReadU16());
    if (!request.character) return;
    reader.ReadMatrix(&request.matrix);
    if (reader.position < reader.tagEnd) {
        reader.ReadColorXform(&request.colorTransform, false);
        request.flags |= PlacementRecord::kHasColorTransform;
    }
    request.version = GetRootVersion();
    if (displayRoot && owner) displayRoot->PlaceCharacter(owner, request);
}

void Timeline::HandlePlace2(bool isPlace2) {
    PlacementRecord request;
    request.Init();
    request.flags = reader.ReadU8();
    if (!isPlace2) request.flags |= reader.ReadU8() << 8;
    request.depth = static_cast<int32_t>(reader.ReadU16());
    request.timeline = this;
    const uint32_t f = request.flags;
    if (f & PlacementRecord::kHasCharacter) {
        request.character = FindCharacter(static_cast<uint16_t>(reader.ReadU16()));
        if (!request.character) return;
    }
    if (f & PlacementRecord::kHasMatrix) {
        reader.ReadMatrix(&request.matrix);
    } else {
        request.matrix.SetIdentity(player);
    }
    if (f & PlacementRecord::kHasColorTransform) reader.ReadColorXform(&request.colorTransform, true);
    if (f & PlacementRecord::kHasRatio) request.ratio = static_cast<uint16_t>(reader.ReadU16());
    if (f & PlacementRecord::kHasName) {
        const char* name = reader.ReadStringBounded();
        if (name && player) player->InternName(&request.name, name);
    }
    if (f & PlacementRecord::kHasClipDepth) request.clipDepth = static_cast<uint16_t>(reader.ReadU16());
    FilterList filters;
    if (f & PlacementRecord::kHasFilters) {
        filters.Read(&reader);
        request.filters = &filters;
    }
    if (f & PlacementRecord::kHasBlendMode) request.blendMode = static_cast<uint8_t>(reader.ReadU8());
    if (f & PlacementRecord::kHasCacheAsBitmap) request.cacheAsBitmap = static_cast<uint8_t>(reader.ReadU8());
    if ((f & PlacementRecord::kHasClipActions) && TagBytesLeft() > 0) {
        request.clipActions = reader.data + reader.position;
        request.clipActionsLength = TagBytesLeft();
        request.clipActionsPosition = codeOffset + reader.position;
    }
    request.version = GetRootVersion();
    if (!displayRoot || !owner) return;
    if (f & PlacementRecord::kMove) {
        displayRoot->MoveCharacter(owner, request);
    } else {
        displayRoot->PlaceCharacter(owner, request);
    }
}

void Timeline::HandleRemove(int code) {
    if (code == kTagRemove) reader.ReadU16();  // the character id is not needed
    int32_t depth = static_cast<int32_t>(reader.ReadU16());
    if (displayRoot && owner) displayRoot->RemoveCharacter(owner, depth);
}

void Timeline::HandleBackgroundColor() {
    uint32_t r = reader.ReadU8(), g = reader.ReadU8(), b = reader.ReadU8();
    DisplayRoot* display = displayRoot ? displayRoot : (player ? player->display : nullptr);
    if (display) display->SetBackgroundColor(0xFF000000u | (b << 16) | (g << 8) | r, 1);
}

void Timeline::HandleTabIndex() {
    uint16_t depth = static_cast<uint16_t>(reader.ReadU16());
    int32_t tabIndex = static_cast<int32_t>(reader.ReadU16());
    if (!owner) return;
    for (DisplayObject* child = owner->firstChild; child; child = child->nextSibling) {
        if (static_cast<uint16_t>(child->depth) == depth) {
            child->SetTabIndex(tabIndex);
            return;
        }
    }
}

void Timeline::HandleInitActions() {
    CharacterRecord* sprite = FindCharacter(static_cast<uint16_t>(reader.ReadU16()));
    // Only sprites carry the done bit; other kinds keep other data in that word.
    if (!sprite || sprite->kind != kCharSprite || !player) return;
    uint32_t& done = sprite->type.sprite.flags;
    if (done & SpriteData::kInitActionsDone) return;
    DisplayRoot* display = displayRoot ? displayRoot : player->display;
    if (display) {
        display->initActions.QueueActions(player, reader.data + reader.position, reader.tagEnd - reader.position,
                                          static_cast<uintptr_t>(codeOffset + reader.position), this, -1);
    }
    done |= SpriteData::kInitActionsDone;
}

void Timeline::HandleVideoFrame() {
    CharacterRecord* stream = FindCharacter(static_cast<uint16_t>(reader.ReadU16()));
    uint32_t frame = reader.ReadU16();
    if (!stream || stream->kind != kCharVideo) return;
    VideoData& video = stream->type.video;
    if (video.frameCount == 0 || !video.frameData || !video.frameLengths) return;
    uint32_t slot = frame % video.frameCount;
    video.frameData[slot] = reader.data + reader.position;
    video.frameLengths[slot] = static_cast<uint32_t>(TagBytesLeft());
}

void Timeline::HandleScriptLimits() {
    uint32_t recursion = reader.ReadU16();
    uint32_t seconds = reader.ReadU16();
    if (!player) return;
    player->scriptRecursionLimit = static_cast<int32_t>(recursion);
    player->scriptTimeoutMs = static_cast<int32_t>(seconds > 60 ? 60000 : seconds * 1000);
}

}  // namespace tvx
