// The Sound script object's native side (native class 500): its record, and the ID3 information of the
// MP3 data it plays.
#pragma once
#include <cstdint>

namespace tvx {

class ScriptObject;

// ID3 phases of ReadId3Tags: accessors defined (no data), a received chunk, a chunk that may end the
// data, the last 128 bytes of the data.
enum Id3Phase : int { kId3Reset = 0, kId3Chunk = 2, kId3LastChunk = 3, kId3Tail = 4 };

// Collects the ID3 tags of MP3 data arriving for a Sound object and calls its onID3 once per new tag.
// The collection buffer grows with the data, never beyond 16 MB nor the load's expected length.
void ReadId3Tags(ScriptObject* sound, const uint8_t* data, int32_t length, int phase);

// The hidden level number a Sound object's loadSound took (-1: none, or not a Sound object), and where
// the mixer reports the position of what it plays (null for other objects).
int32_t SoundLoadLevel(ScriptObject* sound);
struct SoundPositionLink* SoundPositionOf(ScriptObject* sound);

// Tears down the hidden levels whose Sound objects were collected since the last call (each stops its
// stream first). Called by the frame routine, outside any collection.
void DropLevelsOfCollectedSounds(class CorePlayer* player);

// The id3 object of a Sound (its getter), built from its sound's data and the tags collected; undefined
// word when there is none. For tests and the getter alike.
void NativeSound(struct NativeCall* call);

}  // namespace tvx
