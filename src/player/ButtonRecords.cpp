/*
 * Decodes a button's definition, in place in its movie's buffer, into one ButtonRecord per Next
 * call, and derives from those records what a state shows and where the button can be hit. A walk
 * goes forward only: the constructor sets one reader at the first record and, when the button has
 * separate colour transforms, a second at those, and Next moves them on in step.
 * GetButtonHitBounds runs such a walk once and keeps the outcome in the character.
 */
#include "player/ButtonRecords.h"

#include "bitmap/FilterList.h"
#include "player/CharacterRecord.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace tvx {

namespace {

// A reader over length bytes at part, inside the movie's buffer; false when part is not in it.
bool InitPartReader(const CharacterRecord* button, const uint8_t* part, uint32_t length, TagReader* out) {
    const MovieStream* movie = button->ownerMovie;
    const uint8_t* buffer = movie ? movie->Buffer() : nullptr;
    if (!buffer || !part || part < buffer) return false;
    const int64_t start = part - buffer;
    if (start > movie->bytesLoaded) return false;
    out->Init(buffer, int32_t(start), movie->GetOwnVersion(), 0x7FFFFFFF, movie->bytesLoaded);
    // This replaces the open tag end given to Init. It may lie beyond bytesLoaded when the part is
    // only partly loaded, so a caller that needs the real end takes the smaller of the two limits.
    out->tagEnd = int32_t(start + length);
    return true;
}

}  // namespace

uint32_t ButtonStateRecords(uint32_t state) {
    switch (state) {
        case 1: return ButtonRecord::kUp;
        case 2:
        // Down outside shares the over records, so going from 3 to 4 swaps the down records for
        // the over ones.
        case 4: return ButtonRecord::kOver;
        case 3: return ButtonRecord::kDown;
        default: return 0;
    }
}

bool GetButtonHitBounds(CharacterRecord* button, Rect* out) {
    ButtonData& data = button->type.button;
    // 0 means not worked out yet, 1 that hitBounds is valid, 2 that no box can be given. Both
    // outcomes are kept, so later calls skip the walk.
    if (data.hitBoundsState == 0) {
        Rect all;
        bool known = button->ownerMovie != nullptr;
        ButtonRecordReader records(button);
        ButtonRecord record;
        while (known && records.Next(&record)) {
            if (!(record.flags & ButtonRecord::kHitTest)) continue;
            const CharacterRecord* c = button->ownerMovie->dictionary.Find(record.characterId);
            if (!c || (c->kind != kCharShape && c->kind != kCharMorphShape && c->kind != kCharStaticText &&
                       c->kind != kCharEditText)) {
                known = false;
                break;
            }
            Rect local = c->bounds, placed;
            // The box takes in both ends of the morph.
            if (c->kind == kCharMorphShape) Rect::Union(c->bounds, c->type.morph.endBounds, &local);
            if (local.IsEmpty()) continue;
            record.matrix.TransformRect(local, &placed);
            Rect::Union(all, placed, &all);
        }
        data.hitBoundsState = known ? 1 : 2;
        data.hitBounds[0] = all.xmin, data.hitBounds[1] = all.xmax, data.hitBounds[2] = all.ymin, data.hitBounds[3] = all.ymax;
    }
    if (data.hitBoundsState != 1) return false;
    *out = Rect{data.hitBounds[0], data.hitBounds[1], data.hitBounds[2], data.hitBounds[3]};
    return true;
}

bool ButtonRecordReader::InitDefinitionReader(const CharacterRecord* button, TagReader* out) {
    if (!button || button->kind != kCharButton) return false;
    return InitPartReader(button, button->DefinitionBytes(), button->definitionLength, out);
}

ButtonRecordReader::ButtonRecordReader(const CharacterRecord* button) {
    valid_ = InitDefinitionReader(button, &reader_);
    if (!valid_) return;
    button2_ = button->tag == kTagButton2;
    if (button2_) reader_.position += 2;
    hasColors_ = InitPartReader(button, button->type.button.colorTransform, button->type.button.colorTransformLength,
                                &colors_);
}

bool ButtonRecordReader::Next(ButtonRecord* out, FilterList* filters) {
    if (!valid_ || ended_) return false;
    const uint32_t flags = reader_.ReadU8();
    // A zero byte ends the records; so does the tag's end, where the reader gives zeros.
    if (flags == 0 || reader_.PastTagEnd()) {
        ended_ = true;
        return false;
    }
    *out = ButtonRecord();
    out->flags = flags;
    out->characterId = uint16_t(reader_.ReadU16());
    out->depth = int32_t(reader_.ReadU16());
    reader_.ReadMatrix(&out->matrix);
    out->colorTransform.SetIdentity();
    if (button2_) reader_.ReadColorXform(&out->colorTransform, true);
    const bool honoured = reader_.version >= 8;
    if (flags & ButtonRecord::kHasFilters) {
        FilterList scratch;
        // The list is decoded even when unwanted, because Read gives the position after it. With
        // flags 0x31 in a version 7 movie the filters go to scratch, the blend byte is read and
        // dropped, and blendMode stays 1.
        FilterList* list = honoured && filters ? filters : &scratch;
        reader_.position = list->Read(&reader_);
        out->filtersRead = list != &scratch;
    }
    if (flags & ButtonRecord::kHasBlendMode) {
        const uint8_t blend = uint8_t(reader_.ReadU8());
        if (honoured) out->blendMode = blend;
    }
    // A record the tag's end cut short is not a record.
    if (reader_.PastTagEnd()) {
        // out is already partly filled here, so callers may use it only after true.
        ended_ = true;
        return false;
    }
    if (hasColors_) {
        // One transform is consumed for each whole record, whatever its state flags, which keeps
        // the two sequences aligned. Records beyond the last whole transform get identity.
        colors_.ReadColorXform(&out->colorTransform, false);
        if (colors_.PastTagEnd()) out->colorTransform.SetIdentity();
    }
    return true;
}

}  // namespace tvx
