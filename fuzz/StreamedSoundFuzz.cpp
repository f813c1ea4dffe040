// An MP3 loaded as a streaming sound, through the loader's sniffing of MPEG audio and the wrapping of its
// frames into a movie, once in one delivery and once in deliveries cut where the input says, then ended: the
// two hold the same frames (their movies are the same but for the frame rate the first delivery's frames
// set), and each sound block after the leading silence holds one whole frame, its header first.
//
// Input: byte 0 seeds the cut positions, byte 1 bounds the deliveries' sizes (1 to 64 << (byte 1 % 8)); the
// rest is the sound's data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "sound/Mp3Decoder.h"

namespace {

std::vector<uint8_t> StreamedMovie(tvx::CorePlayer& player, const uint8_t* data, size_t size, uint32_t seed,
                                   size_t longest) {
    tvx::MovieStream stream(&player);
    stream.requestKind = tvx::MovieStream::kRequestSound | tvx::MovieStream::kRequestStreamingSound;
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min(size - at, 1 + (seed >> 8) % longest);
        stream.BufferData(data + at, static_cast<int32_t>(n));
        at += n;
    }
    stream.EndBufferedData();
    if (!stream.Buffer() || stream.ContentKind() != tvx::MovieStream::kContentMp3Streaming) return {};
    FUZZ_CHECK(stream.StatusWord() == 0);
    // The sniffing takes a frame that ends the bytes so far for a sound, which the bytes after it may undo:
    // such a sound holds no frame, as no sound holds none.
    if (stream.StreamFrameCount() == 0) return {};
    return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.bytesLoaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static tvx::CorePlayer* player = new tvx::CorePlayer();
    const uint8_t* sound = data + 2;
    const size_t count = size - 2;
    std::vector<uint8_t> whole = StreamedMovie(*player, sound, count, 0, count + 1);
    std::vector<uint8_t> cut = StreamedMovie(*player, sound, count, data[0], size_t(64) << (data[1] % 8));
    FUZZ_CHECK(whole.size() == cut.size());
    if (whole.empty()) return 0;
    // Offsets 17 and 18: the rate of the first delivery's frames.
    for (size_t i = 17; i < 19; ++i) whole[i] = cut[i] = 0;
    FUZZ_CHECK(whole == cut);

    tvx::TagReader r;
    r.Init(whole.data(), 8, 8, tvx::TagReader::kNoLimit, static_cast<int32_t>(whole.size()));
    tvx::Rect rect;
    r.ReadRect(&rect);
    r.position += 4;
    int blocks = 0, shown = 0, code;
    while ((code = r.ReadTagHeader(static_cast<int32_t>(whole.size()))) > 0) {
        shown += code == tvx::kTagShowFrame;
        if (code == tvx::kTagStreamSoundBlock && blocks++ > 0) {
            const int32_t length = r.tagEnd - r.position - 4;
            tvx::Mp3FrameInfo info;
            FUZZ_CHECK(length >= 4 && tvx::ParseMp3FrameHeader(whole.data() + r.position + 4, &info));
            FUZZ_CHECK(info.frameLengthBits / 8 == length && length <= 1441);
        }
        r.position = r.tagEnd;
    }
    FUZZ_CHECK(code == 0 && r.tagEnd == static_cast<int32_t>(whole.size()));
    FUZZ_CHECK(shown > 0 && blocks == shown + 1);
    return 0;
}
