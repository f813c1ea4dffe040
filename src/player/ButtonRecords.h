// The records of a button character, read in order from the definition its tag kept: for each record its
// state flags, character, depth, matrix, colour transform, filter list and blend mode. Showing a state,
// hit testing and the bounds of a button all walk them with this reader, so they agree on where each
// record starts.
//
// Contracts:
// - A walk never reads past the button tag's end nor past the movie's buffered data: a definition cut
//   short ends at its last whole record, as if the end byte were there.
// - A filter list (flag 0x10) and a blend byte (flag 0x20) are always passed over when the flags announce
//   them, so that the records after them are found in every version; they are honoured (given to the
//   caller) only for movies of version 8 and later.
// - For a button 2 the records start after the action offset; for a button (tag 7) the actions follow the
//   end byte, where the reader stands once Next has returned false.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "player/TagReader.h"
#include "render/ColorTransformRecord.h"

namespace tvx {

class FilterList;
struct CharacterRecord;

struct ButtonRecord {
    static constexpr uint32_t kUp = 0x01, kOver = 0x02, kDown = 0x04, kHitTest = 0x08;
    static constexpr uint32_t kHasFilters = 0x10, kHasBlendMode = 0x20;

    uint32_t flags = 0;
    uint16_t characterId = 0;
    int32_t depth = 0;  // the record's own depth, to be added to the button's
    TransformMatrix matrix;
    ColorTransformRecord colorTransform;
    bool filtersRead = false;  // the caller's filter list received the record's filters
    uint8_t blendMode = 1;
};

// The record flags shown in a button state (0 none, 1 up, 2 over, 3 down, 4 down outside).
uint32_t ButtonStateRecords(uint32_t state);

// The local bounds of everything a button's hit-state records place (their characters' bounds under the
// records' matrices), worked out once per character; false when some record's character has no such
// bounds (a clip, a missing character), so that every point must be tested.
bool GetButtonHitBounds(CharacterRecord* button, Rect* out);

class ButtonRecordReader {
public:
    // Over the button's definition; a record that is not a button, or has no definition, has no records.
    explicit ButtonRecordReader(const CharacterRecord* button);

    // The next record, or false at the end. When filters is given and the record's filter list is
    // honoured, the list is appended to it (the caller clears it between records).
    bool Next(ButtonRecord* out, FilterList* filters = nullptr);
    // Whether the button has a definition to read at all.
    bool Valid() const { return valid_; }
    // The version the records are read under.
    int32_t Version() const { return reader_.version; }
    // After the end of the records: the reader stands after the end byte (the actions of a tag-7 button).
    TagReader& Reader() { return reader_; }
    // A reader over the whole kept definition (position at its start, the tag's end as its end), or false
    // when the character keeps none.
    static bool InitDefinitionReader(const CharacterRecord* button, TagReader* out);

private:
    TagReader reader_;
    TagReader colors_;
    bool valid_ = false;
    bool button2_ = false;
    bool hasColors_ = false;
    bool ended_ = false;
};

}  // namespace tvx
