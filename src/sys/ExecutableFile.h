// Writing a program file whole or not at all: the projector writer's file work. The new file is made
// beside the target (beside the file a link names), filled, made executable and renamed over the target
// only when complete, so that a failure leaves an existing target as it was and no temporary file behind;
// a FIFO or a device is written into as it stands (TempFileWriter::CreateNamed), its reader waited for
// until `stop` says the program is being ended.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tvx {

// Writes the first prefixLength bytes of the file at source, then tailLength bytes of tail, to target
// (mode 0777 less the process's umask). Refused when target is the same file (device and inode) as one
// of the protected paths (null entries are skipped). False with why set on refusal or failure.
bool WriteExecutableFile(const char* target, const char* source, int64_t prefixLength, const uint8_t* tail,
                         size_t tailLength, const char* const* protectedPaths, int protectedCount, std::string* why,
                         std::function<bool()> stop = {});

// Whether two paths name the same existing file (device and inode).
bool IsSameFile(const char* a, const char* b);

}  // namespace tvx
