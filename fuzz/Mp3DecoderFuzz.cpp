// MP3 data through the decoder wrapper, in pieces, and through the MP3 sound source. Byte 0 chooses the
// piece size, a small output buffer and a skip; the rest is the stream. Results stay in their ranges, a
// decoded frame fills whole granules within the capacity, and every run ends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "sound/Mp3Decoder.h"
#include "sound/SoundSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint8_t control = data[0];
    const uint8_t* stream = data + 1;
    int32_t length = static_cast<int32_t>(size - 1);
    int32_t piece = 16 << (control & 7);
    int32_t capacity = (control & 8) ? 2304 : 4608;
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    tvx::Mp3Decoder decoder;
    FUZZ_CHECK(decoder.IsOpen());
    int32_t offset = 0;
    int frames = 0;
    for (int round = 0;; ++round) {
        FUZZ_CHECK(round < 4 * length + 64);
        if (offset < length) {
            int32_t n = length - offset < piece ? length - offset : piece;
            int32_t taken = decoder.PushInput(n, stream + offset);
            FUZZ_CHECK(taken >= 0 && taken <= n);
            offset += taken;
        }
        int32_t produced = -1;
        int32_t rate = 0, channels = 0;
        int result = decoder.Decode(out.data(), capacity, &produced, &rate, &channels);
        FUZZ_CHECK(result >= 0 && result <= 4);
        if (result == 0) {
            FUZZ_CHECK(produced > 0 && produced <= capacity && produced % 1152 == 0);
            FUZZ_CHECK(channels == 1 || channels == 2);
            FUZZ_CHECK(rate >= 8000 && rate <= 48000);
            ++frames;
            continue;
        }
        FUZZ_CHECK(produced == 0);
        if (result == 1 && offset < length) continue;
        break;
    }
    FUZZ_CHECK(frames <= length / 24 + 1);  // the shortest Layer III frame is 24 bytes

    // The sound source over the same data, with a skip.
    if (control & 16) {
        tvx::SoundDescription description{0x2F, 0, stream, static_cast<uint32_t>(length),
                                          static_cast<uint32_t>(data[1]) * 8};
        tvx::SoundSource* source = tvx::CreateSoundSource(tvx::kCodecMp3);
        source->Start(&description, true);
        FUZZ_CHECK(source->Decode(nullptr, (control >> 5) * 700) == (control >> 5) * 700);
        std::vector<uint8_t> pcm(4 * 3000);
        for (int i = 0; i < 3; ++i) {
            int32_t n = source->Decode(pcm.data(), 3000);
            FUZZ_CHECK(n >= 0 && n <= 3000);
        }
        delete source;
    }
    return 0;
}
