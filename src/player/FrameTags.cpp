// Frame and control tags: placement records decoded and handed to the display list, removal, tab order,
// init actions, video frames, the background colour and the script limits.
#include "bitmap/FilterList.h"
#include "core/CString.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/TagTable.h"
#include "player/Timeline.h"

namespace tvx {

// Fields a short tag lacks read as zero (the reader stops at the tag's end). A field with a default takes
// it; a tag missing a field without one (a depth, a character, a colour) is ignored.

void Timeline::HandlePlace() {
    PlacementRecord request;
    request.Init();
    // This tag has no flags byte, so the request states what it always carries; the colour
    // transform's flag is added below once it was read whole.
    request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix;
    request.timeline = this;
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    request.depth = static_cast<int32_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    // An unknown character ends the tag before the display list is touched.
    request.character = FindCharacter(id);
    if (!request.character) return;
    reader.ReadMatrix(&request.matrix);
    // A matrix cut short may be half filled, so it is replaced whole. Its flag stays set, unlike
    // in HandlePlace2, since this tag always places something new.
    if (reader.PastTagEnd()) request.matrix.SetIdentity(player);
    // Nothing announces the colour transform; bytes left behind the matrix mean that it is there.
    if (reader.TagBytesLeft() > 0) {
        reader.ReadColorXform(&request.colorTransform, false);
        // A fresh record supplies the default transform in place of one read partly.
        if (reader.PastTagEnd()) request.colorTransform = PlacementRecord().colorTransform;
        else request.flags |= PlacementRecord::kHasColorTransform;
    }
    request.version = GetRootVersion();
    if (displayRoot && owner) displayRoot->PlaceCharacter(owner, request);
}

void Timeline::HandlePlace2(bool isPlace2) {
    PlacementRecord request;
    request.Init();
    // The flags decide which fields follow, and the fields must be read in the order below, since
    // each starts where the previous one ended.
    request.flags = reader.ReadU8();
    // The second byte supplies bits 8 to 15: 0x06 followed by 0x02 gives 0x0206. For the shorter
    // form these bits stay clear, so fields flagged there are skipped.
    if (!isPlace2) request.flags |= reader.ReadU8() << 8;
    request.depth = static_cast<int32_t>(reader.ReadU16());
    request.timeline = this;
    if (reader.PastTagEnd()) return;
    if (request.flags & PlacementRecord::kHasCharacter) {
        uint16_t id = static_cast<uint16_t>(reader.ReadU16());
        if (reader.PastTagEnd()) return;
        request.character = FindCharacter(id);
        // Unlike the optional fields, a character that was announced but cannot be found drops the
        // whole tag, even for a move.
        if (!request.character) return;
    }
    // An optional field the tag cuts short is absent: its flag goes, so a move leaves that property alone
    // and a new placement takes the default.
    auto keep = [&](uint32_t flag) {
        // Tested after the read, so a field that ends exactly at the tag's end still counts as
        // present.
        if (!reader.PastTagEnd()) return true;
        request.flags &= ~flag;
        return false;
    };
    if (request.flags & PlacementRecord::kHasMatrix) {
        reader.ReadMatrix(&request.matrix);
        if (!keep(PlacementRecord::kHasMatrix)) request.matrix.SetIdentity(player);
    } else {
        request.matrix.SetIdentity(player);
    }
    if (request.flags & PlacementRecord::kHasColorTransform) {
        reader.ReadColorXform(&request.colorTransform, true);
        if (!keep(PlacementRecord::kHasColorTransform)) request.colorTransform = PlacementRecord().colorTransform;
    }
    if (request.flags & PlacementRecord::kHasRatio) {
        request.ratio = static_cast<uint16_t>(reader.ReadU16());
        if (!keep(PlacementRecord::kHasRatio)) request.ratio = 0;
    }
    if (request.flags & PlacementRecord::kHasName) {
        const char* name = reader.ReadStringBounded();
        // The flag is cleared for a null string as well as for one that ran past the tag; in both
        // cases no name is interned.
        if (!name || !keep(PlacementRecord::kHasName)) request.flags &= ~PlacementRecord::kHasName;
        else if (player) player->InternName(&request.name, name);
    }
    if (request.flags & PlacementRecord::kHasClipDepth) {
        request.clipDepth = static_cast<uint16_t>(reader.ReadU16());
        if (!keep(PlacementRecord::kHasClipDepth)) request.clipDepth = 0;
    }
    // Declared outside the branch because the request holds its address until the display list
    // call below. That pointer is good only until this method returns.
    FilterList filters;
    if (request.flags & PlacementRecord::kHasFilters) {
        filters.Read(&reader);
        if (keep(PlacementRecord::kHasFilters)) request.filters = &filters;
    }
    if (request.flags & PlacementRecord::kHasBlendMode) {
        request.blendMode = static_cast<uint8_t>(reader.ReadU8());
        if (!keep(PlacementRecord::kHasBlendMode)) request.blendMode = PlacementRecord().blendMode;
    }
    if (request.flags & PlacementRecord::kHasCacheAsBitmap) {
        request.cacheAsBitmap = static_cast<uint8_t>(reader.ReadU8());
        if (!keep(PlacementRecord::kHasCacheAsBitmap)) request.cacheAsBitmap = 0;
    }
    if (request.flags & PlacementRecord::kHasClipActions) {
        if (TagBytesLeft() > 0) {
            // The actions are not parsed here. The request gets their start, their length and
            // their position with codeOffset added: an offset of 1000 and a reader position of 40
            // give 1040. They take all the rest of the tag, so no field can follow them.
            request.clipActions = reader.data + reader.position;
            request.clipActionsLength = TagBytesLeft();
            request.clipActionsPosition = codeOffset + reader.position;
        } else {
            request.flags &= ~PlacementRecord::kHasClipActions;
        }
    }
    request.version = GetRootVersion();
    if (!displayRoot || !owner) return;
    // The move bit alone chooses the call; a move that also names a character still goes to
    // MoveCharacter, with the character in the request.
    if (request.flags & PlacementRecord::kMove) {
        displayRoot->MoveCharacter(owner, request);
    } else {
        displayRoot->PlaceCharacter(owner, request);
    }
}

void Timeline::HandleRemove(int code) {
    // Only this code has an id in front of the depth; without stepping over it, the id would be
    // taken for the depth.
    if (code == kTagRemove) reader.ReadU16();  // the character id is not needed
    int32_t depth = static_cast<int32_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    if (displayRoot && owner) displayRoot->RemoveCharacter(owner, depth);
}

void Timeline::HandleBackgroundColor() {
    // Declarators are evaluated from left to right, so the bytes arrive as red, green, blue.
    uint32_t r = reader.ReadU8(), g = reader.ReadU8(), b = reader.ReadU8();
    if (reader.PastTagEnd()) return;
    // A timeline without its own display root falls back to the player's.
    DisplayRoot* display = displayRoot ? displayRoot : (player ? player->display : nullptr);
    // Red goes in the lowest byte and alpha is full: red 0x11, green 0x22 and blue 0x33 give
    // 0xFF332211.
    if (display) display->SetBackgroundColor(0xFF000000u | (b << 16) | (g << 8) | r, 1);
}

void Timeline::HandleTabIndex() {
    uint16_t depth = static_cast<uint16_t>(reader.ReadU16());
    int32_t tabIndex = static_cast<int32_t>(reader.ReadU16());
    if (reader.PastTagEnd() || !owner) return;
    // Looks through the owner's direct children and stops at the first match. The object must
    // already be placed, as an index for an empty depth is dropped. Depths are compared in 16
    // bits, the width the tag stores.
    for (DisplayObject* child = owner->firstChild; child; child = child->nextSibling) {
        if (static_cast<uint16_t>(child->depth) == depth) {
            child->SetTabIndex(tabIndex);
            return;
        }
    }
}

void Timeline::HandleInitActions() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    CharacterRecord* sprite = FindCharacter(id);
    // Only sprites carry the done bit; other kinds keep other data in that word.
    if (!sprite || sprite->kind != kCharSprite || !player) return;
    // A reference, so that the bit set at the end reaches the character record itself.
    uint32_t& done = sprite->type.sprite.flags;
    // The bit lives in the shared character, so meeting the tag again, as when a timeline loops,
    // does not queue the actions twice.
    if (done & SpriteData::kInitActionsDone) return;
    DisplayRoot* display = displayRoot ? displayRoot : player->display;
    if (display) {
        // The actions are queued rather than run here; they span from behind the id to the tag's
        // end.
        display->initActions.QueueActions(player, reader.data + reader.position, reader.tagEnd - reader.position,
                                          static_cast<uintptr_t>(codeOffset + reader.position), this, -1);
    }
    done |= SpriteData::kInitActionsDone;
}

void Timeline::HandleVideoFrame() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    uint32_t frame = reader.ReadU16();
    if (reader.PastTagEnd()) return;
    CharacterRecord* stream = FindCharacter(id);
    if (!stream || stream->kind != kCharVideo) return;
    VideoData& video = stream->type.video;
    // The slot tables must already exist, and a zero count would make the remainder below divide
    // by zero.
    if (video.frameCount == 0 || !video.frameData || !video.frameLengths) return;
    // The remainder keeps the slot inside the tables: with 30 frames, frame 31 goes to slot 1.
    // DecodeVideoFrames wraps the wanted frame in the same way.
    uint32_t slot = frame % video.frameCount;
    // Stores where the frame lies and decodes nothing; DecodeVideoFrames does that when the video
    // is drawn. A later tag for the same slot replaces the earlier one, and a length of zero
    // counts there as no data.
    video.frameData[slot] = reader.data + reader.position;
    video.frameLengths[slot] = static_cast<uint32_t>(TagBytesLeft());
}

void Timeline::HandleScriptLimits() {
    uint32_t recursion = reader.ReadU16();
    if (reader.PastTagEnd() || !player) return;
    // Stored before the time-out is read, so a tag that ends after this field still sets the
    // recursion limit.
    player->scriptRecursionLimit = static_cast<int32_t>(recursion);
    // Without its field the time-out keeps its value: zero would make every check ask to abort.
    uint32_t seconds = reader.ReadU16();
    if (reader.PastTagEnd()) return;
    // Seconds become milliseconds with a ceiling of one minute: 15 gives 15000, and 65535 gives
    // 60000.
    player->scriptTimeoutMs = static_cast<int32_t>(seconds > 60 ? 60000 : seconds * 1000);
}

}  // namespace tvx
