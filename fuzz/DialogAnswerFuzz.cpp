// The dialog child's answer as the player reads it, over arbitrary bytes: whatever it makes of them is a
// cancel or a well-formed answer (full paths, a small button number, a print choice with sane pages and
// copies) that writes back to bytes reading to the same answer.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "sys/DialogChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvx::DialogAnswer answer;
    answer.Decode(reinterpret_cast<const char*>(data), size);
    if (answer.kind == tvx::DialogAnswer::kCancelled) return 0;
    if (answer.kind == tvx::DialogAnswer::kPaths) {
        FUZZ_CHECK(!answer.paths.empty());
        for (const std::string& p : answer.paths) FUZZ_CHECK(!p.empty() && p[0] == '/');
    }
    if (answer.kind == tvx::DialogAnswer::kButton) FUZZ_CHECK(answer.button >= 0 && answer.button <= 1000);
    if (answer.kind == tvx::DialogAnswer::kPrint) {
        FUZZ_CHECK(!answer.destination.empty() && answer.firstPage <= answer.lastPage);
        FUZZ_CHECK(answer.copies >= 1 && answer.copies <= 1000);
    }
    const std::string again = answer.Encode();
    tvx::DialogAnswer back;
    back.Decode(again.data(), again.size());
    FUZZ_CHECK(back.kind == answer.kind && back.paths == answer.paths && back.button == answer.button &&
               back.text == answer.text && back.destination == answer.destination && back.copies == answer.copies &&
               back.firstPage == answer.firstPage && back.lastPage == answer.lastPage);
    return 0;
}
