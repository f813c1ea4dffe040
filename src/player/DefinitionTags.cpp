// Definition tags: each reads the fixed head of a definition into a new dictionary record and keeps where
// the rest starts in the buffered movie, for the subsystem that draws or plays the character.
#include "bitmap/JpegDecoder.h"
#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "player/Timeline.h"

namespace tvx {

namespace {

// Where the rest of the definition starts: never past the tag, however short the tag was.
const uint8_t* Here(const TagReader& r) {
    int32_t end = r.tagEnd < r.dataEnd ? r.tagEnd : r.dataEnd;
    return r.data + (r.position < end ? r.position : end);
}

// What is left of the current tag from the position; 0 when the position is past it.
uint32_t RestOfTag(const TagReader& r) {
    const int32_t end = r.tagEnd < r.dataEnd ? r.tagEnd : r.dataEnd;
    return end > r.position ? uint32_t(end - r.position) : 0;
}

}  // namespace

// A definition whose id or fixed head the tag cuts short is ignored (the reader gives zeros past the
// tag's end); optional trailing fields take their defaults.

void Timeline::HandleShape(int code) {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    Rect bounds;
    reader.ReadRect(&bounds);
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharShape;
    r->tag = static_cast<uint8_t>(code);
    r->bounds = r->edgeBounds = bounds;
    if (code == kTagShape4Early || code == kTagShape4Early2 || code == kTagShape4) {
        Rect edges;
        reader.ReadRect(&edges);
        if (code == kTagShape4) {
            uint32_t shapeFlags = reader.ReadU8();
            if (!reader.PastTagEnd()) r->edgeBounds = edges, r->type.shape.flags = shapeFlags;
        }
    }
    r->definition = Here(reader);
    r->definitionLength = RestOfTag(reader);
}

void Timeline::HandleMorphShape(int code) {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    Rect startBounds, endBounds;
    reader.ReadRect(&startBounds);
    reader.ReadRect(&endBounds);
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharMorphShape;
    r->tag = static_cast<uint8_t>(code);
    MorphShapeData& m = r->type.morph;
    r->bounds = r->edgeBounds = startBounds;
    m.endBounds = m.endEdgeBounds = endBounds;
    if (code != kTagMorphShape) {
        Rect startEdges, endEdges;
        reader.ReadRect(&startEdges);
        reader.ReadRect(&endEdges);
        if (code == kTagMorphShape2) {
            uint32_t morphFlags = reader.ReadU8();
            if (!reader.PastTagEnd()) {
                r->edgeBounds = startEdges;
                m.endEdgeBounds = endEdges;
                m.flags = morphFlags;
            }
        }
    }
    r->definition = Here(reader);
    r->definitionLength = RestOfTag(reader);
}

void Timeline::HandleButton(int code) {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharButton;
    r->tag = static_cast<uint8_t>(code);
    if (code == kTagButton2) r->type.button.flags = reader.ReadU8();
    r->definition = Here(reader);
    r->definitionLength = RestOfTag(reader);
}

void Timeline::HandleButtonPart(bool colorTransform) {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = FindCharacter(id);
    if (!r || r->kind != kCharButton) return;
    ButtonData& b = r->type.button;
    const uint8_t*& part = colorTransform ? b.colorTransform : b.sounds;
    if (part) return;
    part = Here(reader);
    (colorTransform ? b.colorTransformLength : b.soundsLength) = RestOfTag(reader);
}

void Timeline::HandleBitmap(int code) {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharBitmap;
    r->tag = static_cast<uint8_t>(code);
    r->InitBitmapData();
    // The decoder reads the whole tag again, header included, from where the header really starts
    // (whichever header form the writer chose).
    r->definition = reader.data + reader.tagStart;
}

void Timeline::HandleJpegTables() {
    MovieStream* movie = rootMovie;
    // Only the first tables tag of a movie counts.
    if (movie->jpegTables) return;
    auto* decoder = new JpegDecoder();
    if (!decoder) return;
    if (decoder->ReadHeader(&reader)) {
        // Each image switches the decoder to its own tag; the movie's reader moves on.
        decoder->SetStream(nullptr);
        movie->jpegTables = decoder;
    } else {
        delete decoder;
    }
}

void Timeline::HandleSound() { DefineSound(&reader); }

void Timeline::HandleStaticText(int code) {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    Rect bounds;
    reader.ReadRect(&bounds);
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharStaticText;
    r->tag = static_cast<uint8_t>(code);
    r->bounds = r->edgeBounds = bounds;
    r->definition = Here(reader);
    r->definitionLength = RestOfTag(reader);
    // The first static text form may name fonts the system draws; its first drawing decides.
    DisplayRoot* display = displayRoot ? displayRoot : (player ? player->display : nullptr);
    if (code == kTagStaticText && display) display->usesDeviceStaticText = true;
}

void Timeline::HandleEditText() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    Rect bounds;
    reader.ReadRect(&bounds);
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharEditText;
    r->tag = kTagEditText;
    r->bounds = r->edgeBounds = bounds;
    r->definition = Here(reader);
    r->definitionLength = static_cast<uint32_t>(TagBytesLeft());
    uint32_t textFlags = reader.ReadU16();
    if (reader.PastTagEnd()) return;
    DisplayRoot* display = displayRoot ? displayRoot : (player ? player->display : nullptr);
    // Without the movie's glyph outlines the field is drawn with device fonts.
    if (!(textFlags & 0x100) && display) display->usesDeviceEditText = true;
}

void Timeline::HandleSprite() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    uint32_t frameCount = reader.ReadU16();
    if (reader.PastTagEnd()) frameCount = 0;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharSprite;
    r->tag = kTagSpriteDefinition;
    r->type.sprite.frameCount = frameCount;
    r->type.sprite.length = static_cast<uint32_t>(TagBytesLeft());
    r->definition = Here(reader);
}

void Timeline::HandleScalingGrid() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    const uint8_t* grid = Here(reader);
    // The grid is read again at each placement; a grid the tag cuts short is no grid.
    Rect rect;
    reader.ReadRect(&rect);
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = FindCharacter(id);
    if (r) r->scalingGrid = grid;
}

void Timeline::HandleVideoStream() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    uint32_t frameCount = reader.ReadU16();
    int32_t width = static_cast<int32_t>(reader.ReadU16());
    int32_t height = static_cast<int32_t>(reader.ReadU16());
    uint32_t videoFlags = reader.ReadU8();
    uint32_t codec = reader.ReadU8();
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharVideo;
    r->tag = kTagVideoStreamDefinition;
    VideoData& video = r->type.video;
    video.frameCount = static_cast<uint16_t>(frameCount);
    video.flags = static_cast<uint8_t>(videoFlags);
    video.codec = static_cast<uint8_t>(codec);
    video.fixedFrame = 0xFFFF;
    r->bounds = Rect{0, width * 20, 0, height * 20};
    r->edgeBounds = r->bounds;
    r->definition = Here(reader);
    if (video.frameCount > 0) {
        size_t n = video.frameCount;
        video.frameData = static_cast<const uint8_t**>(AllocateMemory(n * sizeof(const uint8_t*)));
        video.frameLengths = static_cast<uint32_t*>(AllocateMemory(n * sizeof(uint32_t)));
        if (!video.frameData || !video.frameLengths) {
            rootMovie->dictionary.Free(id);
            return;
        }
        for (size_t i = 0; i < n; ++i) video.frameData[i] = nullptr, video.frameLengths[i] = 0;
    }
}

void Timeline::HandleFreeCharacter() {
    uint16_t id = static_cast<uint16_t>(reader.ReadU16());
    if (reader.PastTagEnd()) return;
    CharacterRecord* r = rootMovie->dictionary.FindOwn(id);
    if (!r) return;
    // An instance still showing the character would be left pointing at freed memory: keep the record.
    DisplayRoot* display = displayRoot ? displayRoot : (player ? player->display : nullptr);
    if (display && display->UsesCharacter(r)) return;
    rootMovie->dictionary.Free(id);
}

}  // namespace tvx
