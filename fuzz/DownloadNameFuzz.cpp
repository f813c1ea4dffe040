// The default name of a download from arbitrary URL texts: what it gives is "" (refused) or a name that
// stays in its folder: never "." or "..", no "/" or "\", no control character, at most 255 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "net/FileReferenceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::string name = tvx::DownloadNameFromUrl(url.c_str());
    if (name.empty()) return 0;
    FUZZ_CHECK(name != "." && name != "..");
    FUZZ_CHECK(name.size() <= 255);
    for (unsigned char c : name) FUZZ_CHECK(c >= 32 && c != 127 && c != '/' && c != '\\');
    FUZZ_CHECK(tvx::IsValidDownloadName(name.c_str()));
    return 0;
}
