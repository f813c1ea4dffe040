// A drop's text/uri-list as a drag source hands it over, arbitrary bytes: the first location read from it is
// "" or one line of it, trimmed, and no comment; a file URL among them names an absolute path without NUL,
// which the file URL made of that path names again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "host/CommandLineMovie.h"
#include "sys/DropTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    const std::string location = tvx::DropTarget::FirstLocation(list);
    if (location.empty()) return 0;
    FUZZ_CHECK(list.find(location) != std::string::npos);
    FUZZ_CHECK(location.find('\n') == std::string::npos);
    FUZZ_CHECK(location.front() != '#' && location.front() != ' ' && location.front() != '\t');
    FUZZ_CHECK(location.back() != '\r' && location.back() != ' ' && location.back() != '\t');
    std::string path;
    if (!tvx::PathFromFileUrl(location.c_str(), &path)) return 0;
    FUZZ_CHECK(!path.empty() && path.front() == '/');
    FUZZ_CHECK(path.find('\0') == std::string::npos);
    std::string again;
    FUZZ_CHECK(tvx::PathFromFileUrl(tvx::FileUrlFromPath(path).c_str(), &again));
    FUZZ_CHECK(again == path);
    return 0;
}
