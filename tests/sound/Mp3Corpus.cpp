/*
 * Makes the material the decoder tests compare. One path turns a synthetic PCM signal into MP3
 * bytes through the external lame program, and then into samples twice, once by libmpg123 and once
 * by Mp3Decoder, both as interleaved 16-bit values so the results can be compared by index. The
 * other path skips the encoder and packs a frame bit by bit from a layout, so that a test can set
 * field values an encoder would not choose. The functions share no state; everything passes by
 * value or through the output pointers.
 */
#include "Mp3Corpus.h"

#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sound/Mp3Decoder.h"

namespace tvx::testing {

std::vector<int16_t> TestSignal(int rate, int channels, double seconds) {
    int frames = static_cast<int>(rate * seconds);
    std::vector<int16_t> out;
    // The noise comes from a fixed seed and advances once per channel per frame, so the signal is
    // the same on each run while the channels get different noise.
    uint32_t noise = 12345;
    for (int f = 0; f < frames; ++f) {
        double t = static_cast<double>(f) / rate;
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            // The sweep's phase grows with the square of t, so its momentary frequency is 200 +
            // 0.4 * rate * t / seconds. At 44100 Hz it ends at 17840 Hz, below half the sample
            // rate.
            double v = 6000 * std::sin(2 * M_PI * (330 + 220 * c) * t) +
                       3000 * std::sin(2 * M_PI * (200 + rate * 0.2 * t / seconds) * t) +
                       1500 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
            // A click every 0.1 s (a little later on the right).
            int phase = (f + c * rate / 50) % (rate / 10);
            // A click lasts rate / 400 frames (110 at 44100 Hz), flips sign on each sample and
            // decays to about a third.
            if (phase < rate / 400) v += 14000 * std::exp(-phase * 400.0 / rate) * ((phase & 1) ? 1 : -1);
            // The parts add up to at most 6000 + 3000 + 1500 + 14000 = 24500, so the clamp only
            // matters if an amplitude is raised.
            out.push_back(static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))));
        }
    }
    return out;
}

std::vector<uint8_t> EncodeWithLame(const std::vector<int16_t>& samples, int rate, int channels,
                                    const std::string& options) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tvx-mp3-XXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string raw = std::string(dir) + "/in.raw", mp3 = std::string(dir) + "/out.mp3";
    {
        // The inner scope closes the stream, which flushes it to disk before lame opens the file.
        std::ofstream f(raw, std::ios::binary);
        for (int16_t s : samples) {
            char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
            f.write(b, 2);
        }
    }
    char rateText[32];
    // lame takes the rate in kHz, and %g drops trailing zeros: 44100 becomes 44.1 and 11025
    // becomes 11.025.
    std::snprintf(rateText, sizeof(rateText), "%g", rate / 1000.0);
    std::string command = "lame --quiet -r --little-endian --signed --bitwidth 16 -s " +
                          std::string(rateText) + (channels == 1 ? " -m m" : "") + " -t " + options + " " +
                          raw + " " + mp3;
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
        std::ifstream f(mp3, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The clean-up runs whether or not lame succeeded. The files go first because rmdir only
    // removes an empty directory.
    std::remove(raw.c_str());
    std::remove(mp3.c_str());
    rmdir(dir);
    return bytes;
}

std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& bytes, int* channels, int* rate) {
    std::vector<int16_t> out;
    *channels = *rate = 0;
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return out;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Gapless decoding would trim the encoder's delay and padding. With it off, the output is
    // whole frames and lines up with our decoder's.
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_open_feed(mh);
    mpg123_feed(mh, bytes.data(), bytes.size());
    unsigned char buffer[65536];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, buffer, sizeof(buffer), &done);
        // The bytes are taken before the result is looked at, so samples delivered together with a
        // final status are kept.
        for (size_t i = 0; i + 1 < done; i += 2) {
            out.push_back(static_cast<int16_t>(buffer[i] | buffer[i + 1] << 8));
        }
        if (r == MPG123_NEW_FORMAT) {
            long rt;
            int ch, enc;
            // The first read announces the format before any samples, so the rate and channels are
            // filled in here and the loop goes on.
            mpg123_getformat(mh, &rt, &ch, &enc);
            *rate = static_cast<int>(rt);
            *channels = ch;
            continue;
        }
        // With the whole stream fed at once, a request for more data means the end, and it leaves
        // the loop like an error does.
        if (r != MPG123_OK) break;
    }
    mpg123_delete(mh);
    return out;
}

std::vector<int16_t> DecodeWithOurs(const std::vector<uint8_t>& bytes, int* channels, int* rate,
                                    int* frames) {
    std::vector<int16_t> out;
    Mp3Decoder decoder;
    size_t offset = 0;
    // Room for the largest frame: 1152 samples * 2 channels * 2 bytes.
    std::vector<uint8_t> pcm(4608);
    int count = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (offset < bytes.size()) {
            int32_t taken =
                decoder.PushInput(static_cast<int32_t>(bytes.size() - offset), bytes.data() + offset);
            // PushInput can return a negative value, which must not move the offset back.
            if (taken > 0) offset += static_cast<size_t>(taken);
        } else {
            decoder.PushInput(0, nullptr);
        }
        int32_t produced = 0;
        int result = decoder.Decode(pcm.data(), static_cast<int32_t>(pcm.size()), &produced, rate, channels);
        if (result == 0) {
            ++count;
            for (int32_t i = 0; i + 1 < produced; i += 2)
                out.push_back(static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8));
            continue;
        }
        // More input is wanted: go on while there is some, else the stream is over.
        if (result == 1 && offset < bytes.size()) continue;
        // Any other result stops the run, including a lost sync (2), so the output holds only what
        // was decoded before it.
        break;
    }
    if (frames) *frames = count;
    return out;
}

}  // namespace tvx::testing

namespace tvx::testing {

namespace {
// Packs fields most significant bit first, with count as the total of bits written. Put(5, 3) into
// an empty object gives the byte 0xA0. Bits of value above n are dropped, and the last byte is
// padded with zeros.
struct Bits {
    std::vector<uint8_t> bytes;
    int count = 0;
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (count % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (count % 8));
            ++count;
        }
    }
};
}  // namespace

// The side information must come to whole bytes, since the main data follows on a byte boundary.
// Each granule channel takes 59 bits, so mono is 9 + 5 + 4 + 2 * 59 = 136 bits (17 bytes) and
// stereo is 9 + 3 + 8 + 4 * 59 = 256 bits (32 bytes).
std::vector<uint8_t> BuildLayer3Frame(const FrameLayout& layout) {
    int channels = layout.mode == 3 ? 1 : 2;
    Bits side;
    side.Put(static_cast<uint32_t>(layout.mainDataBegin), 9);
    side.Put(0, channels == 1 ? 5 : 3);
    side.Put(0, 4 * channels);  // no factors shared between granules
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            const GranuleLayout& g = layout.granule[gr][ch];
            side.Put(static_cast<uint32_t>(g.part23Length), 12);
            side.Put(static_cast<uint32_t>(g.bigValues), 9);
            side.Put(static_cast<uint32_t>(g.globalGain), 8);
            side.Put(static_cast<uint32_t>(g.scalefacCompress), 4);
            side.Put(static_cast<uint32_t>(g.windowSwitching), 1);
            if (g.windowSwitching) {
                side.Put(static_cast<uint32_t>(g.blockType), 2);
                side.Put(static_cast<uint32_t>(g.mixed), 1);
                side.Put(static_cast<uint32_t>(g.tableSelect[0]), 5);
                side.Put(static_cast<uint32_t>(g.tableSelect[1]), 5);
                // Three subblock gains of 3 bits. Both branches write 22 bits, which keeps the
                // size independent of the block type.
                side.Put(0, 9);
            } else {
                for (int t = 0; t < 3; ++t) side.Put(static_cast<uint32_t>(g.tableSelect[t]), 5);
                side.Put(static_cast<uint32_t>(g.region0Count), 4);
                side.Put(static_cast<uint32_t>(g.region1Count), 3);
            }
            side.Put(0, 2);  // preflag, scalefac_scale
            side.Put(static_cast<uint32_t>(g.count1Table), 1);
        }
    }
    uint8_t header[4] = {0xFF, static_cast<uint8_t>(layout.crc ? 0xFA : 0xFB), 0x90,
                         static_cast<uint8_t>(layout.mode << 6 | layout.modeExtension << 4)};
    std::vector<uint8_t> frame(header, header + 4);
    if (layout.crc) {
        // The CRC covers the last two header bytes and the side information but not the main data,
        // and is stored high byte first between the two.
        uint32_t crc = 0xFFFF;
        auto feed = [&crc](uint8_t byte) {
            for (int b = 7; b >= 0; --b) {
                uint32_t bit = ((crc >> 15) ^ (byte >> b)) & 1;
                crc = (crc << 1) & 0xFFFF;
                if (bit) crc ^= 0x8005;
            }
        };
        feed(header[2]);
        feed(header[3]);
        for (uint8_t b : side.bytes) feed(b);
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        frame.push_back(static_cast<uint8_t>(crc));
    }
    frame.insert(frame.end(), side.bytes.begin(), side.bytes.end());
    Bits main;
    for (char c : layout.mainData) main.Put(c == '1' ? 1 : 0, 1);
    frame.insert(frame.end(), main.bytes.begin(), main.bytes.end());
    // Pads the frame, or cuts it, to the length its header implies: 144 * 128000 / 44100, rounded
    // down. A mono frame without CRC has 417 - 4 - 17 = 396 bytes for main data, or 3168 bits.
    frame.resize(417, 0);
    return frame;
}

}  // namespace tvx::testing
