// The local shared-object file: one long-form tag of code 2 holding "TCSO", the format version (4 when
// written), a kept u32, the object's name and the AMF0 data section; optionally a tag of code 3 holding a
// second string. All big-endian.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx {

class CorePlayer;
class ScriptObject;

namespace SolFile {

constexpr int32_t kTagCode = 2;
constexpr int32_t kSecondTagCode = 3;
constexpr uint16_t kFormatVersion = 4;

// The image of an object; hasData tells whether any member was written (an image without members is
// not kept on disk). False when the data is deeper than a reader accepts or memory ran out. The local copy
// of a remote object keeps the server's version and each member's cell flags (marks); a local object
// writes version 0 and no marks.
bool Write(CorePlayer* player, const char* name, ScriptObject* data, uint32_t kept, std::vector<uint8_t>* out,
           bool* hasData, uint32_t version = 0, bool marks = false);
// Reads an image into data. A file shorter than 10 bytes is empty (true, nothing read); a file with the
// wrong tag, length, marker or name (compared without case) is refused (false) and data is left as it
// was, so damaged or foreign files load as empty objects. kept receives the u32 of a version-4 file.
// version and changed (a member came marked as not yet confirmed), when given, receive what the file says.
bool Read(CorePlayer* player, const uint8_t* bytes, int32_t length, const char* name, ScriptObject* data,
          uint32_t* kept, uint32_t* version = nullptr, bool* changed = nullptr);

}  // namespace SolFile
}  // namespace tvx
