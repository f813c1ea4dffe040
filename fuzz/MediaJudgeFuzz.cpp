// The judging of what a person opened by its first bytes: the response to a URL, judged as its pieces arrive
// (cut where the input says) and judged whole, and the same bytes as a file, checked before a window opens.
// A refusal always says why and a taking never does; a free-format MP3 is told alike by all three, however
// its pieces come and however long the ID3v2 tag before its frames.
//
// Input: byte 0 seeds the cut positions (bit 0: the URL and file are named .mp3, else .tvx; bit 1: the
// response declares its length), byte 1 bounds the pieces' sizes (1 to 64 << (byte 1 % 8)); the rest is the
// response's body and the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "host/MovieCheck.h"
#include "player/MovieStream.h"

namespace {

constexpr char kFreeFormat[] =
    "free-format MP3 (its frame headers give no bit rate, which the player's MP3 decoder needs): not played";

struct Verdict {
    tvx::OpenedResponse response;
    std::string why;
};

Verdict Judged(const uint8_t* body, size_t size, bool declared, const std::string& url, uint32_t seed,
               size_t longest) {
    tvx::OpenedResponseJudge judge;
    Verdict verdict{tvx::OpenedResponse::kUndecided, ""};
    auto judged = [&](size_t held, bool ended) {
        verdict.why.clear();
        verdict.response = judge.Judge(body, held, ended, declared ? int64_t(size) : -1, url, &verdict.why);
        FUZZ_CHECK(verdict.why.empty() == (verdict.response != tvx::OpenedResponse::kNoMovie));
        return verdict.response != tvx::OpenedResponse::kUndecided;
    };
    // Each piece as it arrives, then the end of the response.
    size_t held = 0;
    while (held < size) {
        seed = seed * 1103515245u + 12345u;
        held += std::min(size - held, 1 + (seed >> 8) % longest);
        if (judged(held, false)) return verdict;
    }
    FUZZ_CHECK(judged(held, true));
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // A movie's buffer takes its declared length at once: past a megabyte, far more than an input holds, a
    // length is the same case of a movie cut short, and only costs the sanitizer's clearing of the buffers.
    // A compressed movie declaring more than is ever inflated is refused before any buffer: it runs.
    if (size >= 10 && ((data[2] | 0x20) == 'x' || (data[2] | 0x20) == 'c')) {
        const uint32_t declared = data[6] | data[7] << 8 | data[8] << 16 | static_cast<uint32_t>(data[9]) << 24;
        const bool refused = (data[2] | 0x20) == 'c' && declared > uint32_t(tvx::MovieStream::kMaxInflatedLength);
        if (declared > (1u << 20) && !refused) return 0;
    }
    const bool mp3 = data[0] & 1, declared = data[0] & 2;
    const std::string url = mp3 ? "http://127.0.0.1/judged.mp3" : "http://127.0.0.1/judged.tvx";
    const uint8_t* body = data + 2;
    const size_t count = size - 2;
    const Verdict inPieces = Judged(body, count, declared, url, data[0], size_t(64) << (data[1] % 8));
    const Verdict whole = Judged(body, count, declared, url, 0, count + 1);

    // The file: a memory file's bytes, named by its URL.
    static const int file = memfd_create("judged", 0);
    FUZZ_CHECK(file >= 0);
    FUZZ_CHECK(ftruncate(file, 0) == 0 && pwrite(file, body, count, 0) == ssize_t(count));
    tvx::MovieBytes bytes;
    bytes.path = "/proc/self/fd/" + std::to_string(file);
    bytes.url = mp3 ? "file:///judged.mp3" : "file:///judged.tvx";
    const std::string checked = tvx::CheckMovieBytes(bytes);

    FUZZ_CHECK((inPieces.why == kFreeFormat) == (whole.why == kFreeFormat));
    FUZZ_CHECK((whole.why == kFreeFormat) == (checked == kFreeFormat));
    FUZZ_CHECK(mp3 || checked != kFreeFormat);
    return 0;
}
