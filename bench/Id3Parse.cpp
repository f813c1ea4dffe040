// Parsing a 1 MB ID3v2.4 tag (thousands of text frames in every encoding, one compressed frame, one
// unsynchronised frame) with the player's reader, beside libid3tag parsing the same bytes with
// id3_tag_parse in the same run. Counters: MB/s of each and the ratio of times, ours / libid3tag (at
// most 1: no slower). The frames read are checked against the count written.
#include <benchmark/benchmark.h>
#include <id3tag.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "sound/Id3Reader.h"

namespace tvx {
namespace {

// Writes the low 28 bits of n as four bytes of seven bits, highest first, so no byte has its top
// bit set. For example, 1001 = 7 * 128 + 105 becomes 0, 0, 7, 105. Higher bits are dropped.
void SynchSafe(std::vector<uint8_t>* out, uint32_t n) {
    for (int shift : {21, 14, 7, 0}) out->push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
}

// Appends a ten-byte header and then the body. The size field counts the body alone, and id must
// point to at least four characters.
void Frame(std::vector<uint8_t>* out, const char* id, const std::vector<uint8_t>& body, uint16_t flags) {
    out->insert(out->end(), id, id + 4);
    SynchSafe(out, static_cast<uint32_t>(body.size()));
    out->push_back(static_cast<uint8_t>(flags >> 8));
    out->push_back(static_cast<uint8_t>(flags));
    out->insert(out->end(), body.begin(), body.end());
}

struct Tag {
    std::vector<uint8_t> bytes;
    int frames = 0;
};

const Tag& MegabyteTag() {
    // Built on the first call and kept, so both parsers and every repetition read the same bytes.
    static const Tag tag = [] {
        Tag t;
        std::vector<uint8_t> frames;
        static const char* const kIds[] = {"TIT2", "TPE1", "TALB", "TCON", "TRCK", "TXXX", "COMM"};
        // Since 7 and 4 share no factor, any 28 frames in a row pair each id with each encoding
        // once.
        for (int i = 0; frames.size() < (1u << 20) - 4096; ++i) {
            const char* id = kIds[i % 7];
            int encoding = i % 4;
            std::string text = "Frame text number " + std::to_string(i) + " with some words in it";
            std::vector<uint8_t> body = {static_cast<uint8_t>(encoding)};
            if (std::strcmp(id, "COMM") == 0) body.insert(body.end(), {'e', 'n', 'g', 0});
            if (std::strcmp(id, "TXXX") == 0) body.insert(body.end(), {'d', 0});
            if (encoding == 1 || encoding == 2) {
                // In the 16-bit encodings the empty description ends with two zero bytes, so the
                // single zero added above is widened.
                if (std::strcmp(id, "COMM") == 0 || std::strcmp(id, "TXXX") == 0) body.back() = 0, body.push_back(0);
                // Encoding 1 carries a byte order mark, here little-endian, so each character's
                // low byte comes first; encoding 2 has no mark and is big-endian.
                if (encoding == 1) body.insert(body.end(), {0xFF, 0xFE});
                for (char c : text) {
                    if (encoding == 1) body.insert(body.end(), {static_cast<uint8_t>(c), 0});
                    else body.insert(body.end(), {0, static_cast<uint8_t>(c)});
                }
            } else {
                body.insert(body.end(), text.begin(), text.end());
            }
            Frame(&frames, id, body, 0);
            ++t.frames;
        }
        // One compressed frame (data length given) and one unsynchronised frame.
        std::vector<uint8_t> plain = {0};
        for (int i = 0; i < 200; ++i) plain.insert(plain.end(), {'c', 'o', 'm', 'p', ' '});
        uLongf packedSize = compressBound(static_cast<uLong>(plain.size()));
        std::vector<uint8_t> packed(packedSize);
        compress(packed.data(), &packedSize, plain.data(), static_cast<uLong>(plain.size()));
        // compress has replaced the worst-case bound in packedSize with the real length; without
        // this cut the frame would end in unused zeros.
        packed.resize(packedSize);
        std::vector<uint8_t> body;
        // The uncompressed length, 1001, goes before the zlib data and counts towards the frame's
        // size.
        SynchSafe(&body, static_cast<uint32_t>(plain.size()));
        body.insert(body.end(), packed.begin(), packed.end());
        // 0x0008 marks compression and 0x0001 the data length in front.
        Frame(&frames, "TIT3", body, 0x0009);
        ++t.frames;
        // With the unsynchronisation flag 0x0002, the zero after 0xFF is stuffing: FF 00 FE reads
        // back as the mark FF FE, followed by "un" in little-endian.
        Frame(&frames, "TIT1", {1, 0xFF, 0x00, 0xFE, 'u', 0, 'n', 0}, 0x0002);
        ++t.frames;
        t.bytes = {'I', 'D', '3', 4, 0, 0};
        // The tag size leaves out its own ten-byte header, and is known only once all frames are
        // written.
        SynchSafe(&t.bytes, static_cast<uint32_t>(frames.size()));
        t.bytes.insert(t.bytes.end(), frames.begin(), frames.end());
        return t;
    }();
    return tag;
}

int ParseOurs(const Tag& t) {
    Id3Reader reader;
    if (!reader.Init(t.bytes.data(), t.bytes.size())) return 0;
    char id[5];
    const char* text;
    int n = 0;
    while (reader.NextFrame(id, &text)) ++n;
    return n;
}

// Freeing the tag here makes its release part of the time measured.
int ParseLibid3tag(const Tag& t) {
    id3_tag* tag = id3_tag_parse(t.bytes.data(), t.bytes.size());
    if (!tag) return 0;
    int n = static_cast<int>(tag->nframes);
    id3_tag_delete(tag);
    return n;
}

void BM_Id3TagBesideLibid3tag(benchmark::State& state) {
    const Tag& t = MegabyteTag();
    // Checked before timing, because a parser that gave up early would look fast. A refused tag
    // counts as 0, which never matches.
    int ours = ParseOurs(t), peer = ParseLibid3tag(t);
    if (ours != t.frames || peer != t.frames) {
        state.SkipWithError(("frames read: ours " + std::to_string(ours) + ", libid3tag " + std::to_string(peer) +
                             ", written " + std::to_string(t.frames)).c_str());
        return;
    }
    MeasureBesidePeer<1>(state, [&] { benchmark::DoNotOptimize(ParseOurs(t)); },
                         [&] { benchmark::DoNotOptimize(ParseLibid3tag(t)); });
    double mb = static_cast<double>(t.bytes.size()) / (1 << 20);
    // Reads back the time per operation, so this must follow the measurement.
    state.counters["MB_per_s"] = mb / (state.counters["ns_per_op"] * 1e-9);
    state.counters["peer_MB_per_s"] = mb / (state.counters["peer_ns_per_op"] * 1e-9);
}
BENCHMARK(BM_Id3TagBesideLibid3tag)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
