// The Layer III decoder against libmpg123 decoding the same lame-encoded files, its sync and status rules,
// and hostile frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Mp3Corpus.h"
#include "sound/Mp3Decoder.h"
#include "sound/Mp3FilterBank.h"
#include "sound/SoundSource.h"

namespace tvx {
namespace {

using testing::BuildLayer3Frame;
using testing::DecodeWithMpg123;
using testing::DecodeWithOurs;
using testing::EncodeWithLame;
using testing::FrameLayout;
using testing::TestSignal;

// A short lame stream, made once: MPEG-1 44.1 kHz joint stereo at 128 kbit/s.
const std::vector<uint8_t>& Stream() {
    // The local static runs lame on the first call only; later tests share the same bytes and must
    // copy them before changing anything.
    static const std::vector<uint8_t> bytes =
        EncodeWithLame(TestSignal(44100, 2, 0.4), 44100, 2, "-m j -b 128");
    return bytes;
}

// Frame starts of a stream by their headers.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& bytes) {
    // Walks from header to header by each frame's own length, since padding makes lengths differ
    // by a byte. The walk ends at the first four bytes that do not parse, and a last frame that is
    // cut short still counts because only its header is read.
    std::vector<size_t> starts;
    Mp3FrameInfo info;
    for (size_t at = 0; at + 4 <= bytes.size() && ParseMp3FrameHeader(bytes.data() + at, &info);) {
        starts.push_back(at);
        at += static_cast<size_t>(info.frameLengthBits / 8);
    }
    return starts;
}

// One status for each decode call, the final one included, and the samples of all calls joined
// together.
struct HandleRun {
    std::vector<uint32_t> statuses;
    std::vector<int16_t> pcm;
};

// Decodes at the handle level with all the data written first and the end of input marked.
HandleRun RunHandle(const std::vector<uint8_t>& bytes, int32_t capacity = 4608) {
    HandleRun run;
    Mp3Handle* handle = nullptr;
    EXPECT_EQ(Mp3HandleCreate(&handle, 0, 0, 0, 0), kMp3Ok);
    int32_t taken = 0;
    // The whole stream goes in with one write, so it must fit the handle's input buffer; the check
    // on taken catches a test stream that has grown too long.
    EXPECT_EQ(Mp3HandleWriteInput(handle, bytes.data(), static_cast<int32_t>(bytes.size()), &taken), kMp3Ok);
    EXPECT_EQ(taken, static_cast<int32_t>(bytes.size()));
    Mp3HandleMarkEndOfInput(handle);
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    for (int i = 0; i < 200; ++i) {
        int32_t produced = 0;
        uint32_t status = Mp3HandleDecode(handle, out.data(), capacity, &produced);
        run.statuses.push_back(status);
        for (int32_t k = 0; k + 1 < produced; k += 2)
            run.pcm.push_back(static_cast<int16_t>(out[k] | out[k + 1] << 8));
        // A status with both top bits set also ends the run. Others, such as a lost sync or a
        // failed CRC, are recorded and decoding goes on, with 200 calls as the limit.
        if (status == kMp3EndOfStream || (status >> 30) == 3) break;
    }
    Mp3HandleDestroy(handle);
    return run;
}

struct CorpusCase {
    const char* name;
    int rate;
    int channels;
    const char* options;
};

// MPEG-1, 2 and 2.5 at every rate; mono, stereo, joint stereo; CBR, VBR and CRC-protected frames.
const CorpusCase kCorpus[] = {
    {"mpeg1-44k-stereo-cbr", 44100, 2, "-m s -b 128"},
    {"mpeg1-44k-joint-vbr", 44100, 2, "-m j -V 2"},
    {"mpeg1-48k-joint-crc", 48000, 2, "-m j -b 192 -p"},
    {"mpeg1-32k-mono", 32000, 1, "-b 64"},
    {"mpeg1-44k-joint-320", 44100, 2, "-m j -b 320"},
    {"mpeg2-22k-joint", 22050, 2, "-m j -b 64"},
    {"mpeg2-24k-mono-vbr", 24000, 1, "-V 4"},
    {"mpeg2-16k-stereo-crc", 16000, 2, "-m s -b 48 -p"},
    {"mpeg25-11k-mono", 11025, 1, "-b 24"},
    {"mpeg25-12k-joint", 12000, 2, "-m j -b 32"},
    {"mpeg25-8k-mono", 8000, 1, "-b 16"},
};

// Signal-to-noise ratio of got against ref in decibels, with the largest single difference in
// maxDiff. Identical input gives 200 instead of a division by zero, and the 1 added to the signal
// keeps the logarithm finite when ref is silent. Both arrays must hold n values.
double SnrDb(const int16_t* ref, const int16_t* got, size_t n, int* maxDiff) {
    double signal = 0, noise = 0;
    *maxDiff = 0;
    for (size_t i = 0; i < n; ++i) {
        // The difference can reach 65535, whose square does not fit in an int, so the sums are
        // done in double.
        double d = static_cast<double>(ref[i]) - got[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += d * d;
        int ad = std::abs(ref[i] - got[i]);
        if (ad > *maxDiff) *maxDiff = ad;
    }
    if (noise == 0) return 200;
    return 10 * std::log10((signal + 1) / noise);
}

// Has no state of its own; it ties the test body below to the table of cases.
class Mp3CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Mp3CorpusTest, MatchesLibmpg123FrameByFrame) {
    const CorpusCase& c = GetParam();
    std::vector<uint8_t> mp3 =
        EncodeWithLame(TestSignal(c.rate, c.channels, 0.6), c.rate, c.channels, c.options);
    ASSERT_FALSE(mp3.empty()) << "lame did not run (scripts/install-deps installs it)";
    int refChannels, refRate, ourChannels = 0, ourRate = 0, frames = 0;
    std::vector<int16_t> ref = DecodeWithMpg123(mp3, &refChannels, &refRate);
    std::vector<int16_t> ours = DecodeWithOurs(mp3, &ourChannels, &ourRate, &frames);
    ASSERT_EQ(ourRate, c.rate);
    ASSERT_EQ(ourRate, refRate);
    ASSERT_EQ(ourChannels, refChannels);
    // The sizes must agree before the frame loop, which reads both vectors at the same offsets.
    ASSERT_EQ(ours.size(), ref.size());
    // MPEG-1, with rates from 32000 Hz up, has two granules of 576 samples in a frame, and the
    // lower rates have one. At 44100 Hz stereo this is 2304 values, at 8000 Hz mono 576.
    size_t perFrame = static_cast<size_t>((c.rate >= 32000 ? 1152 : 576) * ourChannels);
    ASSERT_EQ(ours.size(), perFrame * static_cast<size_t>(frames));
    int worstFrame = -1;
    double worstSnr = 1000;
    for (int f = 0; f < frames; ++f) {
        int maxDiff;
        double snr = SnrDb(ref.data() + f * perFrame, ours.data() + f * perFrame, perFrame, &maxDiff);
        // Either measure is enough. In a quiet frame of amplitude 100, an error of one step on
        // every sample gives only 40 dB, though it is nothing but rounding; in a loud frame larger
        // differences are accepted if the ratio is high.
        bool ok = maxDiff <= 1 || snr >= 90;
        // Only failing frames are recorded, so worstFrame stays -1 when all pass. The start value
        // of 1000 lies above anything SnrDb returns for a failing frame.
        if (!ok && snr < worstSnr) worstSnr = snr, worstFrame = f;
    }
    EXPECT_EQ(worstFrame, -1) << c.name << ": frame " << worstFrame << " of " << frames << " has SNR "
                              << worstSnr;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Mp3CorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // dashes of the table are replaced.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// The synthesis the decoder uses (four slots' transforms at once) against the plain form on the same
// granules: the same samples and the same ring, bit for bit, at ordinary and clipping levels, mono and
// interleaved.
TEST(Mp3Synthesis, TheVectorFormGivesThePlainFormsSamples) {
    std::mt19937 rng(5);
    std::normal_distribution<float> level(0.0f, 0.05f);
    // Each form keeps its own ring and offset, starting from zero. They carry over from granule to
    // granule, so a difference in the state would also spoil later granules.
    alignas(16) static float ringA[1024], ringB[1024];
    int offsetA = 0, offsetB = 0;
    int nonZero = 0, clipped = 0;
    for (int granule = 0; granule < 40; ++granule) {
        float slots[576];
        // Granules 9, 19, 29 and 39 are 40 times louder, which drives the output into the 16-bit
        // limits.
        const float gain = granule % 10 == 9 ? 40.0f : 1.0f;
        for (float& x : slots) x = level(rng) * gain;
        const int stride = 1 + granule % 2;
        // The buffers are cleared and compared in full. With stride 1 the second half must stay
        // zero, and with stride 2 the odd places, so a write outside the stride shows up as well.
        int16_t a[576 * 2] = {}, b[576 * 2] = {};
        Mp3SynthesisePlain(slots, ringA, &offsetA, a, stride);
        Mp3SynthesiseVector(slots, ringB, &offsetB, b, stride);
        ASSERT_EQ(offsetA, offsetB);
        ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "granule " << granule;
        ASSERT_EQ(std::memcmp(ringA, ringB, sizeof(ringA)), 0) << "granule " << granule;
        for (int i = 0; i < 576; ++i) {
            nonZero += a[i * stride] != 0;
            clipped += a[i * stride] == 32767 || a[i * stride] == -32768;
        }
    }
    // Guards against a pass on silence: at least 20000 of the 40 * 576 = 23040 samples must be
    // non-zero, and some must have clipped.
    EXPECT_GT(nonZero, 20000);
    EXPECT_GT(clipped, 100);
}

// The fast inverse transforms against the plain ones over a run of granules whose overlap carries from
// one to the next: every block type, mixed blocks (whose lowest four subbands mix two kinds of block in
// one vector) and partly silent granules. The transforms agree to float rounding, and the samples
// synthesised from them to one step.
TEST(Mp3InverseTransform, TheFastFormGivesThePlainFormsSamples) {
    struct Shape {
        int blockType;
        bool mixed;
        int subbands;
    };
    // The order matters, because each granule is overlapped with the one before it. The shape with
    // no subbands, for one, has only the overlap left by its predecessor to output.
    const Shape kShapes[] = {{0, false, 32}, {1, false, 30}, {2, false, 32}, {3, false, 27}, {0, false, 5},
                             {2, true, 32},  {2, false, 9},  {1, true, 32},  {3, true, 14},  {0, false, 0},
                             {0, false, 32}, {2, true, 3},   {3, false, 32}, {0, false, 18}};
    std::mt19937 rng(9);
    std::normal_distribution<float> level(0.0f, 0.02f);
    // Both overlap buffers start at zero and are not cleared between rounds, so from the second
    // round on the first shape follows the last one.
    alignas(16) static float overlapA[576], overlapB[576], outA[576], outB[576];
    alignas(16) static float ringA[1024], ringB[1024];
    int offsetA = 0, offsetB = 0;
    double largest = 0, worst = 0;
    int differing = 0, loud = 0;
    for (int round = 0; round < 3; ++round) {
        for (const Shape& shape : kShapes) {
            float lines[576] = {};
            // Lines above the given subbands stay zero, in keeping with the count passed to the
            // transforms. The third round is eight times louder.
            for (int i = 0; i < shape.subbands * 18; ++i) lines[i] = level(rng) * (round == 2 ? 8.0f : 1.0f);
            Mp3InverseTransformPlain(lines, shape.blockType, shape.mixed, shape.subbands, overlapA, outA);
            Mp3InverseTransformFast(lines, shape.blockType, shape.mixed, shape.subbands, overlapB, outB);
            for (int i = 0; i < 576; ++i) {
                largest = std::max(largest, static_cast<double>(std::fabs(outA[i])));
                worst = std::max(worst, static_cast<double>(std::fabs(outA[i] - outB[i])));
                // The overlap is compared too, since an error there would otherwise surface only
                // in the next granule.
                worst = std::max(worst, static_cast<double>(std::fabs(overlapA[i] - overlapB[i])));
            }
            int16_t a[576], b[576];
            // Both outputs go through the same plain synthesis, each with its own ring, so any
            // difference in the samples comes from the transforms.
            Mp3SynthesisePlain(outA, ringA, &offsetA, a, 1);
            Mp3SynthesisePlain(outB, ringB, &offsetB, b, 1);
            for (int i = 0; i < 576; ++i) {
                ASSERT_LE(std::abs(a[i] - b[i]), 1) << "type " << shape.blockType << " sample " << i;
                differing += a[i] != b[i];
                loud += std::abs(a[i]) > 2000;
            }
        }
    }
    // The limit scales with the signal, at about 17 times the float epsilon: with a largest value
    // of 0.5 the forms may differ by less than 1e-6.
    EXPECT_LT(worst, largest * 2e-6) << "largest " << largest;
    // 14 is the number of entries in kShapes and must change with it. The limit is 241 of 24192
    // samples, one in a hundred.
    EXPECT_LT(differing, 3 * 14 * 576 / 100);  // ties of the rounding fall either way, rarely
    EXPECT_GT(loud, 4000);
}

// Zero bytes hold no sync pattern, so the decoder has to search past them, and the samples must
// equal those of the unpadded stream exactly. The check that plain is not empty keeps two failed
// decodes from passing as equal.
TEST(Mp3Sync, LeadingGarbageIsSkippedToTheFirstConfirmedFrame) {
    std::vector<uint8_t> padded(417, 0);
    padded.insert(padded.end(), Stream().begin(), Stream().end());
    int channels, rate;
    std::vector<int16_t> plain = DecodeWithOurs(Stream(), &channels, &rate);
    std::vector<int16_t> skipped = DecodeWithOurs(padded, &channels, &rate);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(skipped, plain);
}

TEST(Mp3Sync, FreeFormatAndLayerTwoStreamsNeverSynchronise) {
    // Ten frames each of a free-format Layer III header and of a valid Layer II header.
    for (uint8_t second : {uint8_t{0xFB}, uint8_t{0xFD}}) {
        std::vector<uint8_t> frame = {0xFF, second, static_cast<uint8_t>(second == 0xFB ? 0x00 : 0x90), 0xC0};
        Mp3FrameInfo info;
        // If the parser accepts the header, the copies are spaced by the length it reports, so
        // each one sits where a successor would be looked for. If it rejects the header, the
        // spacing is 417 bytes.
        size_t length =
            ParseMp3FrameHeader(frame.data(), &info) ? static_cast<size_t>(info.frameLengthBits / 8) : 417;
        frame.resize(length, 0);
        std::vector<uint8_t> stream;
        for (int i = 0; i < 10; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
        HandleRun run = RunHandle(stream);
        // The refusal is quiet: no samples come out and the run finishes at the end of the stream
        // instead of with an error.
        EXPECT_TRUE(run.pcm.empty());
        EXPECT_EQ(run.statuses.back(), kMp3EndOfStream);
    }
}

TEST(Mp3Sync, SyncLossIsReportedAndTheStreamThenEndsWithItsData) {
    std::vector<uint8_t> bytes = Stream();
    std::vector<size_t> starts = FrameStarts(bytes);
    ASSERT_GT(starts.size(), 8u);
    // The two sampling-frequency bits of the third header byte are 0 for 44.1 kHz. Flipping both
    // gives 3, so this header no longer matches the one before it.
    bytes[starts[4] + 2] ^= 0x0C;  // frame 4 claims another sample rate
    Mp3Decoder decoder;
    ASSERT_EQ(decoder.PushInput(static_cast<int32_t>(bytes.size()), bytes.data()),
              static_cast<int32_t>(bytes.size()));
    std::vector<uint8_t> out(4608);
    std::vector<int> results;
    // Runs until the end of the stream (4) or an error (3), with 100 calls as the limit.
    for (int i = 0; i < 100 && (results.empty() || (results.back() != 4 && results.back() != 3)); ++i) {
        int32_t produced = 0;
        results.push_back(decoder.Decode(out.data(), 4608, &produced, nullptr, nullptr));
    }
    // Frames 0-2 decode; frame 3's successor does not follow, so the sync is lost there.
    ASSERT_GE(results.size(), 4u);
    // A frame is decoded only once the next header agrees with it. Frame 3 is intact but is
    // followed by the altered header, so the fourth call gives 2 (sync lost), one frame before the
    // damage.
    EXPECT_EQ(std::vector<int>(results.begin(), results.begin() + 4), (std::vector<int>{0, 0, 0, 2}));
    EXPECT_EQ(results.back(), 4);
    // Reaching the end leaves the decoder open, unlike the error in the next test.
    EXPECT_TRUE(decoder.IsOpen());
}

TEST(Mp3Status, AnOutputBufferTooSmallIsAnErrorThatDropsTheHandle) {
    // A stereo frame needs 1152 * 2 * 2 = 4608 bytes, so 4000 cannot hold one.
    HandleRun run = RunHandle(Stream(), 4000);
    EXPECT_EQ(run.statuses.back(), kMp3OutputTooSmall);
    Mp3Decoder decoder;
    decoder.PushInput(static_cast<int32_t>(Stream().size()), Stream().data());
    std::vector<uint8_t> out(4000);
    int32_t produced = 0;
    EXPECT_EQ(decoder.Decode(out.data(), 4000, &produced, nullptr, nullptr), 3);
    // The error is final for this decoder. The second Decode call gives 3 again and PushInput
    // answers -1, so a caller cannot carry on with a larger buffer on the same object.
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_EQ(decoder.Decode(out.data(), 4000, &produced, nullptr, nullptr), 3);
    EXPECT_EQ(decoder.PushInput(4, Stream().data()), -1);
}

TEST(Mp3Status, AStreamStartingInsideTheReservoirBeginsWithSilentFrames) {
    const std::vector<uint8_t>& bytes = Stream();
    std::vector<size_t> starts = FrameStarts(bytes);
    // The first frame whose main data begins in earlier frames (main_data_begin, 9 bits after the header).
    size_t cut = 0;
    for (size_t i = 1; i < starts.size() && !cut; ++i) {
        const uint8_t* p = bytes.data() + starts[i] + 4;
        // The field's upper eight bits are the first byte after the header and its lowest bit is
        // the top of the second: bytes 0x12 and 0x80 give 0x24 | 1 = 37. Reading at offset 4
        // relies on the stream having no CRC, which would sit in between.
        if ((p[0] << 1 | p[1] >> 7) > 0) cut = starts[i];
    }
    // Zero means that no such frame was found; it cannot be a real result because the search
    // starts at frame 1.
    ASSERT_NE(cut, 0u);
    HandleRun run = RunHandle(std::vector<uint8_t>(bytes.begin() + static_cast<long>(cut), bytes.end()));
    ASSERT_GT(run.statuses.size(), 2u);
    EXPECT_EQ(run.statuses[0], kMp3NoMainData);
    // The missing data counts as a success, not an error: the frame still yields its full 2304
    // values, all zero, which keeps the output in step with the stream.
    EXPECT_TRUE(Mp3StatusSucceeded(run.statuses[0]));
    ASSERT_GE(run.pcm.size(), 2304u);
    for (size_t i = 0; i < 2304; ++i) ASSERT_EQ(run.pcm[i], 0) << i;
}

TEST(Mp3Status, AFrameCutInTheMiddleWaitsForDataThenEndsTheStream) {
    std::vector<uint8_t> bytes = Stream();
    std::vector<size_t> starts = FrameStarts(bytes);
    // Keeps frames 0 to 5 whole and 100 bytes of frame 6. Those bytes include its header, which is
    // what confirms frame 5, so six calls succeed.
    bytes.resize(starts[6] + 100);
    Mp3Handle* handle = nullptr;
    ASSERT_EQ(Mp3HandleCreate(&handle, 0, 0, 0, 0), kMp3Ok);
    int32_t taken;
    Mp3HandleWriteInput(handle, bytes.data(), static_cast<int32_t>(bytes.size()), &taken);
    std::vector<uint8_t> out(4608);
    int32_t produced;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Mp3HandleDecode(handle, out.data(), 4608, &produced), kMp3Ok) << i;
    // While the end is not marked, the partial frame may still be completed, so the handle asks
    // for data and produces nothing.
    EXPECT_EQ(Mp3HandleDecode(handle, out.data(), 4608, &produced), kMp3SyncNeedsData);
    EXPECT_EQ(produced, 0);
    Mp3HandleMarkEndOfInput(handle);
    // With the end marked, the remaining bytes cannot become a frame and are not decoded. The
    // second call shows that the end status holds.
    EXPECT_EQ(Mp3HandleDecode(handle, out.data(), 4608, &produced), kMp3EndOfStream);
    EXPECT_EQ(Mp3HandleDecode(handle, out.data(), 4608, &produced), kMp3EndOfStream);
    EXPECT_EQ(Mp3HandleReset(handle), kMp3Ok);
    // The reset has cleared the end mark: the handle reports a search for sync instead of the end
    // of the stream.
    EXPECT_EQ(Mp3HandleDecode(handle, out.data(), 4608, &produced), kMp3SyncSearched);
    EXPECT_EQ(Mp3HandleDestroy(handle), kMp3Ok);
}

TEST(Mp3Status, AFailedCrcKeepsTheFrameAndIsReported) {
    FrameLayout layout;
    layout.crc = true;
    // One pair of big values and no scale factor bits, so all 6 bits of part2_3 are Huffman data.
    // main_data_begin stays 0, so each copy carries its own data and does not depend on the frame
    // before it.
    layout.granule[0][0] = {6, 1, 170, 0, 0, 0, 0, {1, 0, 0}, 0, 0, 1};
    layout.mainData = "001000";  // table 1: (0, 1) then a positive sign; a zero pad
    std::vector<uint8_t> good = BuildLayer3Frame(layout);
    std::vector<uint8_t> bad = good;
    // Bytes 4 and 5 hold the CRC, right after the header. Changing a bit there leaves the audio
    // data itself intact.
    bad[5] ^= 1;  // the stored CRC
    std::vector<uint8_t> stream;
    // The good frames after the bad one supply the matching header it needs to be accepted, and
    // show that the status returns to normal.
    for (const auto* f : {&good, &bad, &good, &good}) stream.insert(stream.end(), f->begin(), f->end());
    HandleRun run = RunHandle(stream);
    ASSERT_GE(run.statuses.size(), 3u);
    EXPECT_EQ(run.statuses[0], kMp3Ok);
    EXPECT_EQ(run.statuses[1], kMp3CrcError);
    EXPECT_EQ(run.statuses[2], kMp3Ok);
    // Frame 1 is output like frame 0 apart from the overlap it inherits: it is not silence.
    int loud = 0;
    // The stream is mono, so frame 1 is the values 1152 to 2303.
    for (size_t i = 1152; i < 2304; ++i) loud += run.pcm[i] != 0;
    EXPECT_GT(loud, 100);
}

TEST(Mp3Status, MessagesNameTheCodeOrItsValue) {
    char text[80];
    FormatMp3Status(kMp3SyncLost, text, sizeof(text));
    EXPECT_STREQ(text, "(Mp3Ssc) warning: Decoder - sync lost");
    // A code without a message of its own is printed as eight hex digits.
    FormatMp3Status(0x12345678, text, sizeof(text));
    EXPECT_STREQ(text, "(Mp3Ssc) unknown SSC (0x12345678)");
    // A null handle is reported as such even though the other pointers are null too.
    EXPECT_EQ(Mp3HandleDecode(nullptr, nullptr, 0, nullptr), kMp3InvalidHandle);
    EXPECT_EQ(Mp3HandleCreate(nullptr, 0, 0, 0, 0), kMp3BadParameter);
}

// Hostile side information: the frame (and only it) is silence, and nothing is read out of bounds.
TEST(Mp3Hostile, ImpossibleGranulesDecodeAsSilence) {
    // Each case changes one field of a valid frame, so the expected silence can be put down to
    // that field alone. The lambdas capture nothing, which lets them convert to a plain function
    // pointer.
    struct Case {
        const char* name;
        void (*mutate)(FrameLayout&);
    } cases[] = {
        {"big_values past 288", [](FrameLayout& f) { f.granule[0][0].bigValues = 400; }},
        {"part2_3_length past the main data", [](FrameLayout& f) { f.granule[0][0].part23Length = 4000; }},
        {"main_data_begin before the stream", [](FrameLayout& f) { f.mainDataBegin = 300; }},
    };
    FrameLayout plain;
    plain.granule[0][0] = {400, 200, 200, 15, 0, 0, 0, {24, 15, 13}, 3, 2, 0};
    // Fills the 396 bytes that a mono frame without CRC has for main data.
    plain.mainData = std::string(3168, '1');
    for (const Case& c : cases) {
        FrameLayout layout = plain;
        c.mutate(layout);
        std::vector<uint8_t> hostile = BuildLayer3Frame(layout);
        std::vector<uint8_t> normal = BuildLayer3Frame(plain);
        std::vector<uint8_t> stream = hostile;
        // The first normal frame confirms the hostile one and is itself confirmed by the second,
        // so its kMp3Ok shows that the damage did not spread.
        stream.insert(stream.end(), normal.begin(), normal.end());
        stream.insert(stream.end(), normal.begin(), normal.end());
        HandleRun run = RunHandle(stream);
        ASSERT_GE(run.statuses.size(), 2u) << c.name;
        EXPECT_EQ(run.statuses[0], kMp3NoMainData) << c.name;
        ASSERT_GE(run.pcm.size(), 2304u) << c.name;
        for (size_t i = 0; i < 1152; ++i) ASSERT_EQ(run.pcm[i], 0) << c.name;
        EXPECT_EQ(run.statuses[1], kMp3Ok) << c.name;
    }
}

// Region counts past the band table and intensity positions past their range are bounded the way
// libmpg123 bounds them: both decode the same frames alike.
TEST(Mp3Hostile, OutOfRangeRegionsAndIntensityPositionsAreBoundedLikeTheOracle) {
    uint32_t noise = 99;
    // Makes a repeatable string of pseudo-random bits. It takes bit 16 because the low bits of
    // such a generator repeat after a short period. The state is shared between calls, so the two
    // layouts get different data.
    auto bits = [&noise](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            noise = noise * 1103515245u + 12345u;
            s += (noise >> 16) & 1 ? '1' : '0';
        }
        return s;
    };
    FrameLayout regions;
    // The region counts are stored less one, so 15 and 7 ask for 16 + 8 = 24 bands where a long
    // block has 22. The two granules use 3000 of the 3168 bits.
    regions.granule[0][0] = {1500, 120, 150, 0, 0, 0, 0, {7, 5, 2}, 15, 7, 0};
    regions.granule[1][0] = regions.granule[0][0];
    regions.mainData = bits(3168);
    FrameLayout intensity;
    intensity.mode = 1;
    // Both extension bits are set, which turns on intensity and mid/side stereo together.
    intensity.modeExtension = 3;
    for (int gr = 0; gr < 2; ++gr) {
        intensity.granule[gr][0] = {600, 100, 150, 0, 0, 0, 0, {7, 5, 2}, 4, 2, 1};
        // Without big values the right channel's upper bands are empty, and there intensity stereo
        // reads its scale factors as positions. scalefacCompress 15 gives them their widest
        // fields, so random bits can yield values past the valid range.
        intensity.granule[gr][1] = {400, 0, 150, 15, 0, 0, 0, {0, 0, 0}, 0, 0, 1};  // all-high factors
    }
    intensity.mainData = bits(3000);
    for (const FrameLayout* layout : {&regions, &intensity}) {
        std::vector<uint8_t> frame = BuildLayer3Frame(*layout);
        std::vector<uint8_t> stream;
        for (int i = 0; i < 3; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
        int channels, rate;
        std::vector<int16_t> ref = DecodeWithMpg123(stream, &channels, &rate);
        std::vector<int16_t> ours = DecodeWithOurs(stream, &channels, &rate);
        // Equal sizes come first, as SnrDb reads ours up to the length of ref.
        ASSERT_EQ(ours.size(), ref.size());
        int maxDiff;
        double snr = SnrDb(ref.data(), ours.data(), ref.size(), &maxDiff);
        EXPECT_TRUE(maxDiff <= 1 || snr >= 90) << snr;
    }
}

// A full input buffer takes nothing and the stream goes on: it is not the end of the input.
TEST(Mp3Input, AFullBufferTakesNothingAndEveryFrameStillDecodes) {
    std::vector<uint8_t> bytes = EncodeWithLame(TestSignal(44100, 2, 1.0), 44100, 2, "-m j -b 192");
    ASSERT_GT(bytes.size(), 20000u);
    Mp3Decoder decoder;
    // The input buffer holds 8192 bytes, so a larger push is taken in part and the caller has to
    // offer the rest again.
    ASSERT_EQ(decoder.PushInput(static_cast<int32_t>(bytes.size()), bytes.data()), 8192);
    EXPECT_EQ(decoder.PushInput(static_cast<int32_t>(bytes.size()) - 8192, bytes.data() + 8192), 0);
    size_t offset = 8192;
    std::vector<uint8_t> out(4608);
    int frames = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        // Each round offers all that is left and moves on by what was taken. At first little is
        // accepted, because only decoding frees space; after the last byte the pushes are empty
        // and decoding carries on with what is buffered.
        int32_t taken = decoder.PushInput(static_cast<int32_t>(bytes.size() - offset), bytes.data() + offset);
        ASSERT_GE(taken, 0);
        offset += static_cast<size_t>(taken);
        int32_t produced = 0;
        int r = decoder.Decode(out.data(), 4608, &produced, nullptr, nullptr);
        if (r != 0) break;
        ++frames;
    }
    EXPECT_EQ(offset, bytes.size());
    // One decoded frame for each header means that no bytes were lost or repeated across the
    // partial pushes, and that the last frame came out too.
    EXPECT_EQ(static_cast<size_t>(frames), FrameStarts(bytes).size());
}

// The description points at the bytes passed in, so they must outlive it. Stream() qualifies, as
// its vector lives until the program ends.
SoundDescription Mp3Description(const std::vector<uint8_t>& bytes, uint32_t seek) {
    // 44.1 kHz, 16-bit stereo MP3.
    return SoundDescription{0x2F, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), seek};
}

TEST(Mp3SoundSource, SeekSamplesAreDroppedFromTheStart) {
    int channels, rate;
    std::vector<int16_t> ref = DecodeWithMpg123(Stream(), &channels, &rate);
    SoundDescription d = Mp3Description(Stream(), 1105);
    std::unique_ptr<SoundSource> source(CreateSoundSource(kCodecMp3));
    source->Start(&d, true);
    std::vector<int16_t> got;
    std::vector<int16_t> block(2 * 1000);
    for (;;) {
        // The source counts in sample frames, so 1000 of them fill 2000 values of the stereo
        // block.
        int32_t n = source->Decode(reinterpret_cast<uint8_t*>(block.data()), 1000);
        got.insert(got.end(), block.begin(), block.begin() + 2 * n);
        // A short count marks the end of the sound; n may be 0, in which case the insert above
        // adds nothing.
        if (n < 1000) break;
    }
    // 1105 sample frames are 2210 interleaved values, missing from the front only.
    ASSERT_EQ(got.size(), ref.size() - 2 * 1105);
    int maxDiff;
    EXPECT_GE(SnrDb(ref.data() + 2 * 1105, got.data(), got.size(), &maxDiff), 90);
    // Restarting gives the same sound again.
    source->Start(&d, true);
    std::vector<int16_t> again(2 * 1000);
    ASSERT_EQ(source->Decode(reinterpret_cast<uint8_t*>(again.data()), 1000), 1000);
    // The comparison is exact: if anything were left over from the first run, such as overlap or
    // read position, the opening samples would differ.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), got.begin()));
}

TEST(Mp3SoundSource, ASkipLandsOnTheSameSampleAsDecoding) {
    int channels, rate;
    std::vector<int16_t> ref = DecodeWithMpg123(Stream(), &channels, &rate);
    SoundDescription d = Mp3Description(Stream(), 1105);
    std::unique_ptr<SoundSource> source(CreateSoundSource(kCodecMp3));
    source->Start(&d, true);
    // A null destination skips the samples without storing them, and the count returned is the
    // same as for a normal decode.
    EXPECT_EQ(source->Decode(nullptr, 5000), 5000);
    std::vector<int16_t> got(2 * 4000);
    ASSERT_EQ(source->Decode(reinterpret_cast<uint8_t*>(got.data()), 4000), 4000);
    // Whole frames were passed over by their headers, so the first decoded frame lacks its reservoir:
    // compare from one frame on.
    const int16_t* expect = ref.data() + 2 * (1105 + 5000);
    int maxDiff;
    // Leaving out the first 1152 sample frames keeps 2848 of the 4000 for the comparison.
    EXPECT_GE(SnrDb(expect + 2 * 1152, got.data() + 2 * 1152, 2 * (4000 - 1152), &maxDiff), 90);
    EXPECT_GT(static_cast<Mp3SoundSource*>(source.get())->ReadOffset(), 0u);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Stream blocks hold whole frames, one block at a time: each block's frame plays in that block (the
// first one too, though no next header confirms it yet), and the blocks together are the stream as
// libmpg123 decodes it. Without the boundary the decoder waits for the next header.
TEST(Mp3SoundSource, EachStreamBlockPlaysItsOwnFrame) {
    int channels, rate;
    std::vector<int16_t> ref = DecodeWithMpg123(Stream(), &channels, &rate);
    std::vector<size_t> starts = FrameStarts(Stream());
    ASSERT_GE(starts.size(), 5u);
    // The stream's size closes the list, so that the last block also has an end to subtract from.
    starts.push_back(Stream().size());
    std::vector<SoundDescription> blocks;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        // Here the second field gives the block's length of 1152 sample frames, and no samples are
        // dropped by a seek.
        blocks.push_back(SoundDescription{0x2F, 1152, Stream().data() + starts[k],
                                          static_cast<uint32_t>(starts[k + 1] - starts[k]), 0});
    }
    std::unique_ptr<SoundSource> source(CreateSoundSource(kCodecMp3));
    std::vector<int16_t> got, block(2 * 1152);
    for (size_t k = 0; k < blocks.size(); ++k) {
        // Only the first block is started with true. A frame's main data may begin in earlier
        // blocks, so the decoder's state has to survive the later starts for the output to match.
        // All descriptions are in place before the loop, so the addresses handed over stay valid.
        source->Start(&blocks[k], k == 0);
        // A full count for each block shows that no frame slips into the next block and that the
        // first is not held back.
        ASSERT_EQ(source->Decode(reinterpret_cast<uint8_t*>(block.data()), 1152), 1152) << "block " << k;
        got.insert(got.end(), block.begin(), block.end());
    }
    ASSERT_EQ(got.size(), ref.size());
    int maxDiff;
    EXPECT_GE(SnrDb(ref.data(), got.data(), got.size(), &maxDiff), 90);

    Mp3Decoder decoder;
    std::vector<uint8_t> out(2 * 2 * 1152);
    int32_t produced = 0;
    const int32_t first = static_cast<int32_t>(starts[1]);
    ASSERT_EQ(decoder.PushInput(first, Stream().data()), first);
    // The buffer holds exactly one whole frame, yet the result is 1 (more input wanted) because no
    // following header has arrived.
    EXPECT_EQ(decoder.Decode(out.data(), int32_t(out.size()), &produced, nullptr, nullptr), 1) << "unconfirmed";
    decoder.MarkFrameBoundary();
    // Marking the boundary stands in for that header: the same frame now decodes in full with no
    // further bytes pushed.
    EXPECT_EQ(decoder.Decode(out.data(), int32_t(out.size()), &produced, nullptr, nullptr), 0);
    EXPECT_EQ(produced, int32_t(out.size()));
}

}  // namespace
}  // namespace tvx
