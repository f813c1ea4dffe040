// Pixels of a movie's bitmap characters, made from their definition tags on first use.
#pragma once

namespace tvx {

struct CharacterRecord;
class Timeline;

// Afterwards the record's pixel buffer has pixels or is still empty (then it is tried again on its
// next use). The owner is the timeline holding the character; its movie supplies the data, the
// version, the player and the shared JPEG tables.
void DecodeBitmapCharacter(Timeline* owner, CharacterRecord* record);

}  // namespace tvx
