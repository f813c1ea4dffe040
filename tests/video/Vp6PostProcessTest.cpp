// Post-processing: the automatic level, the filters against a test-side model written band by band,
// and the guarantee that the references never change.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Vp6Support.h"
#include "video/Vp6Decoder.h"
#include "video/Vp6PostFilters.h"
#include "video/Vp6Tables.h"

namespace tvx::testing {
namespace {

// ---- model ----

struct Plane {
    int w, h;
    // Row by row without padding; int leaves room for the filter sums before they are clamped to
    // 0..255.
    std::vector<int> p;
    // Not clamped: the caller must keep x and y inside the plane.
    int& At(int x, int y) { return p[y * w + x]; }
    int Get(int x, int y) const {  // clamped, as the extended borders read
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return p[y * w + x];
    }
};

// Limits a correction: unchanged up to t, then falling back to zero at 2t, so big steps, likely
// real picture edges, are left alone. With t = 8, 5 stays 5, 12 becomes 4 and 16 becomes 0. With t
// = 0 the result is 0 for any input.
int Tent(int v, int t) {
    if (std::abs(v) >= 2 * t) return 0;
    if (std::abs(v) <= t) return v;
    return v > 0 ? 2 * t - v : -2 * t - v;
}

// Ten samples across an edge (index 5 the first after it); returns the eight new middle samples
// (indices 1..8) and the two side activities.
void ModelBandLine(const int* x, int bound, int q, int t, int* out, int* a, int* e) {
    *a = *e = 0;
    // Four differences on either side; the step between x[4] and x[5] belongs to neither sum.
    for (int k = 0; k < 4; ++k) {
        *a += std::abs(x[k] - x[k + 1]);
        *e += std::abs(x[5 + k] - x[6 + k]);
    }
    // Samples that neither branch changes must pass through, because the callers write all eight
    // back.
    for (int k = 1; k < 9; ++k) out[k] = x[k];
    // Smoothing needs both sides calm and the step itself below q; one failed condition leads to
    // the small correction instead.
    if (*a < bound && *e < bound && std::abs(x[5] - x[4]) < q) {
        // The box smoothing written as running sums over a window of eight with the ends repeated:
        // output k averages the window centred on k, weights of 1/8, edge samples counted again.
        int s = 3 * x[0] + x[1] + x[2] + x[3] + x[4] + 4;
        // The 4 in s rounds the division by eight. For five samples of 100 followed by five of
        // 108, the eight outputs are 100, 101, 102, 103, 105, 106, 107 and 108.
        out[1] = (s + x[1]) >> 3;
        out[2] = (s + x[2] + x[5] - x[0]) >> 3;
        s += x[5] + x[6] - 2 * x[0];
        out[3] = (s + x[3]) >> 3;
        out[4] = (s + x[7] + x[4] - x[0]) >> 3;
        s += x[7] + x[8] - x[0] - x[1];
        out[5] = (s + x[5]) >> 3;
        out[6] = (s + x[6] + x[9] - x[2]) >> 3;
        s += 2 * x[9] - x[2] - x[3];
        out[7] = (s + x[7]) >> 3;
        out[8] = (s + x[9] + x[8] - x[4]) >> 3;
        return;
    }
    // A step from flat 100 to flat 116 gives (48 - 16 + 4) >> 3 = 4, moving the pair to 104 and
    // 112 if t is at least 4. A step of 80 gives 20, which t = 8 turns into 0.
    int c = Tent((3 * (x[5] - x[4]) + x[3] - x[6] + 4) >> 3, t);
    out[4] = std::clamp(x[4] + c, 0, 255);
    out[5] = std::clamp(x[5] - c, 0, 255);
}

// Level 1 model. It works in place, so an edge reads samples that earlier edges may have changed,
// and the order of the loops is part of the result.
void ModelSimple(const Plane& in, Plane& out, int t) {
    out = in;
    auto line = [&](int x, int y, int dx, int dy) {
        int m2 = out.At(x - 2 * dx, y - 2 * dy), m1 = out.At(x - dx, y - dy), p0 = out.At(x, y), p1 = out.At(x + dx, y + dy);
        // Flat means that the two samples on either side differ by at most 1; then the outer pair
        // is left out of the correction and moves by half of it.
        bool flat = std::abs(m1 - m2) <= 1 && std::abs(p1 - p0) <= 1;
        // Flat 100, 100, 108, 108 gives (24 + 4) >> 3 = 3, and the four samples become 101, 103,
        // 105, 107 when t is at least 3.
        int c = Tent((3 * (p0 - m1) + (flat ? 0 : m2 - p1) + 4) >> 3, t);
        out.At(x - dx, y - dy) = std::clamp(m1 + c, 0, 255);
        out.At(x, y) = std::clamp(p0 - c, 0, 255);
        if (flat) {
            out.At(x - 2 * dx, y - 2 * dy) = std::clamp(m2 + (c >> 1), 0, 255);
            out.At(x + dx, y + dy) = std::clamp(p1 - (c >> 1), 0, 255);
        }
    };
    // Block by block, the left edge before the top edge. Width and height must be multiples of 8,
    // and the picture's outer edges are skipped because nothing lies beyond them.
    for (int by = 0; by < in.h; by += 8)
        for (int bx = 0; bx < in.w; bx += 8) {
            if (bx > 0)
                for (int r = 0; r < 8; ++r) line(bx, by + r, 1, 0);
            if (by > 0)
                for (int c = 0; c < 8; ++c) line(bx + c, by, 0, 1);
        }
}

// Model for level 2 and the first stage of levels 3 and 4. Besides the filtered picture it leaves
// one activity sum per 8 x 8 block, row by row, which ModelDering uses to choose its strength.
void ModelBands(const Plane& in, Plane& out, std::vector<int>& activity, int q, int t) {
    out = in;
    int cols = in.w / 8;
    activity.assign(static_cast<size_t>(cols) * (in.h / 8), 0);
    int bound = (3 * q) >> 2;
    auto vertical = [&](int x, int y0, int b, std::vector<int>* act, int left, int right) {
        for (int r = 0; r < 8; ++r) {
            int s[10], o[10], a, e;
            // Reads from out, so the samples already carry the horizontal-edge filtering, and the
            // first one also the result of the vertical edge to the left.
            for (int k = 0; k < 10; ++k) s[k] = out.At(x - 5 + k, y0 + r);
            ModelBandLine(s, b, q, t, o, &a, &e);
            for (int k = 1; k < 9; ++k) out.At(x - 5 + k, y0 + r) = o[k];
            // The cap keeps one very busy line from dominating the sum; a line adds at most 255 to
            // each of the two blocks.
            if (act) {
                (*act)[left] += std::min(a, 255);
                (*act)[right] += std::min(e, 255);
            }
        }
    };
    for (int y = 8; y < in.h; y += 8) {
        for (int x = 0; x < in.w; ++x) {
            int s[10], o[10], a, e;
            // Reads from in, not out: the first sample, row y - 5, was already rewritten in out by
            // the edge above, and the filter must see its original value.
            for (int k = 0; k < 10; ++k) s[k] = in.p[(y - 5 + k) * in.w + x];
            ModelBandLine(s, bound, q, t, o, &a, &e);
            for (int k = 1; k < 9; ++k) out.At(x, y - 5 + k) = o[k];
            activity[(y / 8 - 1) * cols + x / 8] += std::min(a, 255);
            activity[(y / 8) * cols + x / 8] += std::min(e, 255);
        }
        // Now rows y - 8 to y - 1 are final for horizontal edges: the upper four came from the
        // previous edge, the lower four from this one. Filtering the vertical edges earlier would
        // read unfinished rows.
        for (int i = 1; i < cols; ++i)
            vertical(8 * i, y - 8, bound, &activity, (y / 8 - 1) * cols + i - 1, (y / 8 - 1) * cols + i);
    }
    // The bottom band has no edge below it to trigger the loop. Its flatness bound differs (q = 20
    // gives 37 instead of 15) and it adds no activity, so bottom blocks count just their upper
    // edge.
    for (int i = 1; i < cols; ++i) vertical(8 * i, in.h - 8, (3 * q * q) >> 5, nullptr, 0, 0);
}

void ModelDering(Plane& out, const std::vector<int>& activity, int level, bool luminance, int r, int n) {
    int cols = out.w / 8, rows = out.h / 8;
    // The borders are extended once, before deringing: outside the picture the surround keeps those values.
    const Plane extended = out;
    auto pass = [&](int bx, int by, bool strong) {
        // Snapshot of the picture before this pass; neighbours are read from it, apart from the
        // sample above in rows 1 to 7.
        Plane live = out;
        struct View {
            const Plane& inside;
            const Plane& border;
            int Get(int x, int y) const {
                if (x < 0 || y < 0 || x >= inside.w || y >= inside.h) return border.Get(x, y);
                return inside.p[y * inside.w + x];
            }
        } before{live, extended};
        // Four weights of at most 32 sum to 128, so a strong pass can take the whole centre weight
        // away but not make it negative; a weak pass leaves at least 32.
        int limit = std::min(3 * r, strong ? 32 : 24);
        auto weight = [&](int d) {
            int w = strong ? r - std::abs(d) + 32 : r + 2 * (16 - std::abs(d));
            // With r = 10 in a strong pass, a difference of 20 gives 22, 50 gives -8 and so 0, and
            // 110 gives -68 and so n.
            w = w < -64 ? n : w < 0 ? 0 : w;
            return std::min(w, limit);
        };
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int px = bx * 8 + x, py = by * 8 + y;
                int p = before.Get(px, py);
                int l = before.Get(px - 1, py), rr = before.Get(px + 1, py);
                int u = before.Get(px, py - 1), d = before.Get(px, py + 1);
                int wl = weight(p - l), wr = weight(p - rr), wu = weight(p - u), wd = weight(p - d);
                // Below the block's first row the sample above is the one just filtered, although
                // its weight wu was computed from the unfiltered value.
                int up = y == 0 ? u : out.p[(py - 1) * out.w + px];
                // The five weights add up to 128 and 64 rounds, so a pixel whose neighbours all
                // equal it keeps its value.
                int v = (p * (128 - wl - wr - wu - wd) + wl * l + wr * rr + wu * up + wd * d + 64) >> 7;
                out.At(px, py) = std::clamp(v, 0, 255);
            }
    };
    // Blocks are changed in place in raster order, so a block sees the filtered pixels of those to
    // its left and above.
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < cols; ++bx) {
            int a = activity[by * cols + bx];
            auto busy = [&](int x, int y) { return x >= 0 && y >= 0 && x < cols && y < rows && activity[y * cols + x] > 5760; };
            int passes = 0;
            bool strong = true;
            // The branches run from strongest to weakest and their order matters. A luminance
            // block with activity 3000 gets three strong passes at level 4 if a direct neighbour
            // exceeds 5760, otherwise one; activity 1000 gets one weak pass and anything below 385
            // none.
            if (luminance && level == 4 && a > 2880)
                passes = (busy(bx - 1, by) || busy(bx + 1, by) || busy(bx, by - 1) || busy(bx, by + 1)) ? 3 : 1;
            else if (!luminance && level == 4 && a > 5760)
                passes = 3;
            else if (a > 2304)
                passes = 1;
            else if (a >= 385)
                passes = 1, strong = false;
            // Each repetition takes a new snapshot and so filters the result of the one before.
            for (int k = 0; k < passes; ++k) pass(bx, by, strong);
        }
}

// Copies the visible w x h samples and drops the stride padding, so planes can be compared index
// by index.
Plane PlaneOf(const uint8_t* base, int stride, int w, int h) {
    Plane p{w, h, std::vector<int>(static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.At(x, y) = base[y * stride + x];
    return p;
}

// ---- tests ----

TEST(Vp6PostProcess, AutomaticLevelForPictureSize) {
    EXPECT_NEAR(Vp6DecoderCore::AutomaticMeasure(320, 240, 70, 500), 79.2, 0.05);
    EXPECT_EQ(Vp6DecoderCore::LevelForMeasure(Vp6DecoderCore::AutomaticMeasure(320, 240, 70, 500)), 4);
    // Doubling both sides of the picture doubles the measure from 79.2 to 158.4, enough to go from
    // level 4 to level 0.
    EXPECT_NEAR(Vp6DecoderCore::AutomaticMeasure(640, 480, 70, 500), 158.4, 0.05);
    EXPECT_EQ(Vp6DecoderCore::LevelForMeasure(Vp6DecoderCore::AutomaticMeasure(640, 480, 70, 500)), 0);
    EXPECT_EQ(Vp6DecoderCore::AutomaticMeasure(640, 480, 0, 500), 100000);
    // A limit belongs to the range beneath it: exactly 150 gives level 1, and a value just above
    // it gives level 0.
    const struct {
        double measure;
        int level;
    } bounds[] = {{150.1, 0}, {150, 1}, {100.1, 1}, {100, 2}, {90.1, 2}, {90, 3}, {80.1, 3}, {80, 4}};
    for (auto b : bounds) EXPECT_EQ(Vp6DecoderCore::LevelForMeasure(b.measure), b.level) << b.measure;
}

// Time moves only when it is read, so a span between two successive readings is exactly one step,
// however long the real work takes.
struct FakeClock {
    uint64_t now = 1000;
    uint64_t step = 0;  // added at every reading
    static uint64_t Read(void* self) {
        auto* c = static_cast<FakeClock*>(self);
        c->now += c->step;
        return c->now;
    }
};

TEST(Vp6PostProcess, PerFrameLevelFollowsCostsAndTimes) {
    Vp6DecoderCore* core = Vp6DecoderCore::Create();
    core->SetPostProcessingLevel(true, 70);  // upper 21700, middle 21000, lower 19600 microseconds
    // The sums explain the expected levels: 15000 + 9000 passes the upper bound while 15000 + 5000
    // fits, giving level 3; 15000 + 5500 lies between lower and upper and is kept.
    struct Case {
        const char* name;
        uint32_t decode, average;
        uint32_t costs[5];
        int startLevel, expected;
        uint32_t expectedAverage;
    } cases[] = {
        {"fast frames take the highest level", 1000, 1000, {0, 0, 0, 0, 0}, 0, 4, 1000},
        {"too slow: drop to a level that fits", 15000, 15000, {10, 500, 2000, 5000, 9000}, 4, 3, 15000},
        {"too slow: the average follows the frame", 21000, 9000, {10, 500, 2000, 5000, 9000}, 4, 1, 21000},
        {"within the band: keep", 15000, 15000, {10, 500, 2000, 5000, 5500}, 4, 4, 15000},
        {"nothing fits: level 0", 22000, 22000, {10, 500, 2000, 5000, 9000}, 2, 0, 22000},
        {"room below the lower bound: climb", 8000, 8000, {10, 500, 2000, 5000, 9000}, 1, 4, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These accessors return references, which lets the test plant the times and costs
        // directly instead of decoding anything.
        core->DecodeTime() = c.decode;
        core->AverageDecodeTime() = c.average;
        for (int l = 0; l < 5; ++l) core->LevelCost(l) = c.costs[l];
        // The fixed setting plants the starting level; the switch back to automatic must follow
        // it, or it would stay a manual choice.
        core->SetPostProcessingLevel(false, c.startLevel);
        core->SetPostProcessingLevel(true, 70);
        // The automatic choice for the (empty) picture size leaves the level as it was.
        EXPECT_EQ(core->Level(), c.startLevel);
        EXPECT_EQ(core->ChooseLevel(), c.expected);
        EXPECT_EQ(core->AverageDecodeTime(), c.expectedAverage);
    }
    // Costs never measured start from shares of the average decode time.
    for (int l = 0; l < 5; ++l) core->LevelCost(l) = 0;
    // From 8000, levels 4 and 3 start at a half, level 2 at a quarter and level 1 at an eighth.
    core->AverageDecodeTime() = 8000;
    core->ChooseLevel();
    EXPECT_EQ(core->LevelCost(4), 4000u);
    EXPECT_EQ(core->LevelCost(3), 4000u);
    EXPECT_EQ(core->LevelCost(2), 2000u);
    EXPECT_EQ(core->LevelCost(1), 1000u);
    Vp6DecoderCore::Destroy(core);
}

TEST(Vp6PostProcess, MeasuredTimesUnderAnInjectedClock) {
    std::mt19937 rng(41);
    Vp6StreamWriter writer;
    Vp6DecoderCore* core = Vp6DecoderCore::Create();
    FakeClock clock;
    clock.step = 100;  // every reading advances 100 microseconds
    core->SetClock(FakeClock::Read, &clock);
    core->SetPostProcessingLevel(false, 2);
    std::vector<uint8_t> bytes = writer.WriteFrame(RandomFrame(rng, true, 2, 2, 4));
    ASSERT_EQ(core->DecodeFrame(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(core->DecodeTime(), 100u);
    // The first frame sets the average outright; it is not blended with the initial value.
    EXPECT_EQ(core->AverageDecodeTime(), 100u);
    core->GetOutputFrame();
    EXPECT_EQ(core->LevelCost(2), 100u);
    // Asking for the same frame again is timed again. The new 900 counts one eighth against the
    // old 100, giving (700 + 900) / 8 = 200.
    clock.step = 900;
    core->GetOutputFrame();
    EXPECT_EQ(core->LevelCost(2), (7 * 100 + 900) / 8u);
    Vp6DecoderCore::Destroy(core);
}

class Vp6PostLevels : public ::testing::TestWithParam<int> {};

// Decodes three frames, runs the matching model on the decoded planes and expects the shown planes
// to be identical, sample for sample.
TEST_P(Vp6PostLevels, OutputEqualsTheModel) {
  int level = GetParam();
  // Both forms of the filters, the SSE2 one first (the default).
  for (bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "SSE2 filters" : "plain filters");
    Vp6UsePostVectorForms(vector);
    // Seeded by level alone, so both filter forms get the same stream.
    std::mt19937 rng(42 + level);
    Vp6StreamWriter writer;
    Vp6Decoder* d = Vp6Decoder::Create();
    // Settings are one above levels, as setting 0 means automatic.
    d->SetPostProcessing(level + 1);
    for (int frame = 0; frame < 3; ++frame) {
        // Smooth areas (few coefficients) beside busy ones, so every filter branch is taken.
        Vp6WriterFrame f = RandomFrame(rng, frame == 0, 4, 5, 0);
        for (size_t i = 0; i < f.macroblocks.size(); ++i) {
            if (i % 3 == 0)
                for (auto& b : f.macroblocks[i].coefficients) FillRandomBlock(rng, b, 12, 30);
            f.macroblocks[i].mode = static_cast<int>(i % 2 ? InterNoVector : InterDelta);
            f.macroblocks[i].delta = {3, -2};
        }
        f.quantiser = frame == 0 ? 20 : 50;
        std::vector<uint8_t> bytes = writer.WriteFrame(f);
        ASSERT_EQ(d->Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), 80, 64), 0);
        const Vp6FrameBuffer* decoded = d->Core()->DecodedFrame();
        // Checked first, so a difference further down comes from the filters and not from the
        // decoding.
        ASSERT_EQ(PlaneDifferences(decoded, writer.Expected()), 0);
        int q = d->Core()->AverageQuantiser();
        int t = kVp6PostCorrectionThreshold[q];
        for (int plane = 0; plane < 3; ++plane) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame << " plane " << plane);
            const uint8_t* src = plane == 0 ? decoded->y : plane == 1 ? decoded->u : decoded->v;
            const uint8_t* shown = plane == 0 ? d->Planes().y : plane == 1 ? d->Planes().u : d->Planes().v;
            int stride = plane == 0 ? d->YStride() : d->UvStride();
            int w = plane == 0 ? 80 : 40, h = plane == 0 ? 64 : 32;
            Plane in = PlaneOf(src, stride, w, h), expected;
            std::vector<int> activity;
            if (level == 1) {
                ModelSimple(in, expected, t);
            } else {
                ModelBands(in, expected, activity, Vp6FlatnessValue(q), t);
                // The activity collected by ModelBands goes straight into deringing, so the two
                // must run in this order on the same plane.
                if (level >= 3) ModelDering(expected, activity, level, plane == 0, kVp6DeringValue[q], kVp6DeringNegative[q]);
            }
            Plane got = PlaneOf(shown, stride, w, h);
            int differing = 0;
            for (size_t k = 0; k < got.p.size(); ++k) differing += got.p[k] != expected.p[k];
            EXPECT_EQ(differing, 0);
            int changed = 0;
            for (size_t k = 0; k < got.p.size(); ++k) changed += got.p[k] != in.p[k];
            EXPECT_GT(changed, 0);  // the filters did something to compare
        }
    }
    Vp6Decoder::Destroy(d);
  }
  // The choice of filter form outlives the decoder, so the default is put back for the tests that
  // follow.
  Vp6UsePostVectorForms(true);
}

// Level 0 is left out because it shows the decoded picture unchanged, which would fail the check
// that something was filtered.
INSTANTIATE_TEST_SUITE_P(Levels, Vp6PostLevels, ::testing::Values(1, 2, 3, 4));

TEST(Vp6PostProcess, SettingsAndTheReferences) {
    // Setting 1 shows the decoded picture; 2 gives level 1; the decoded sequence is the same at every level.
    std::vector<std::vector<uint8_t>> stream;
    {
        std::mt19937 rng(43);
        Vp6StreamWriter writer;
        for (int frame = 0; frame < 4; ++frame) {
            Vp6WriterFrame f = RandomFrame(rng, frame == 0, 3, 3, 4);
            for (size_t i = 0; i < f.macroblocks.size(); ++i) {
                f.macroblocks[i].mode = static_cast<int>((i + frame) % 10);
                f.macroblocks[i].delta = {5, 9};
            }
            stream.push_back(writer.WriteFrame(f));
        }
    }
    std::vector<std::vector<uint8_t>> decodedAtLevel0;
    // Setting 1 must come first: it fills decodedAtLevel0, which the other settings are compared
    // with.
    for (int setting : {1, 2, 3, 4, 5, 0}) {
        Vp6Decoder* d = Vp6Decoder::Create();
        d->SetPostProcessing(setting);
        for (size_t k = 0; k < stream.size(); ++k) {
            ASSERT_EQ(d->Decode(stream[k].data(), static_cast<uint32_t>(stream[k].size()), 48, 48), 0);
            const Vp6FrameBuffer* f = d->Core()->DecodedFrame();
            std::vector<uint8_t> y;
            for (int r = 0; r < 48; ++r) y.insert(y.end(), f->y + r * f->yStride, f->y + r * f->yStride + 48);
            if (setting == 1) {
                decodedAtLevel0.push_back(y);
                // Equal pointers: without filtering, the decoded buffer itself is shown and
                // nothing is copied.
                EXPECT_EQ(d->Planes().y, f->y);
            } else {
                EXPECT_EQ(y, decodedAtLevel0[k]) << "setting " << setting << " frame " << k;
                if (setting == 2) {
                    // Filtered output lives in a buffer of its own; writing it into the decoded
                    // one would alter the reference for the next frame.
                    EXPECT_NE(d->Planes().y, f->y);
                }
            }
        }
        if (setting >= 1 && setting <= 5) {
            EXPECT_EQ(d->Core()->Level(), setting - 1);
        } else {
            EXPECT_EQ(d->Core()->AutomaticPercent(), 70);
        }
        Vp6Decoder::Destroy(d);
    }
}

TEST(Vp6PostProcess, HighQuantiserSimpleDeblockingChangesNothing) {
    std::mt19937 rng(44);
    for (int q : {61, 63}) {
        Vp6StreamWriter writer;
        Vp6Decoder* d = Vp6Decoder::Create();
        d->SetPostProcessing(2);
        Vp6WriterFrame f = RandomFrame(rng, true, 2, 2, 10);
        f.quantiser = q;
        std::vector<uint8_t> bytes = writer.WriteFrame(f);
        ASSERT_EQ(d->Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), 32, 32), 0);
        EXPECT_EQ(PlaneDifferences(d->Core()->DecodedFrame(), writer.Expected()), 0);
        const Vp6FrameBuffer* decoded = d->Core()->DecodedFrame();
        // Compares pixels through each picture's own stride, since the shown plane need not be the
        // decoded buffer.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) ASSERT_EQ(d->Planes().y[y * d->YStride() + x], decoded->y[y * decoded->yStride + x]);
        Vp6Decoder::Destroy(d);
    }
}

TEST(Vp6PostProcess, FlatEdgesAreSmoothedStrongEdgesBarelyTouched) {
    // Two 16 x 16 planes with a step across the edge at row 8: small in one, large in the other.
    for (int step : {8, 80}) {
        std::vector<uint8_t> src(32 * 16), out(32 * 16, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) src[y * 32 + x] = static_cast<uint8_t>(y < 8 ? 100 : 100 + step);
        std::vector<int32_t> activity(4, 0);
        int32_t correction[512];
        BuildCorrectionTable(correction, 8);
        Vp6PostPlane plane{src.data(), out.data(), 32, 16, 16, activity.data()};
        // The table is passed by its middle so that negative corrections can index it. By the
        // model's formula they lie within -127..128. Flatness 20 makes the bound 15 and sends step
        // 8 to smoothing and step 80 to correction.
        Vp6DeblockBands(plane, correction + 256, 20);
        if (step == 8) {
            // Box smoothing spreads the step over the eight rows 4..11 (worked out by hand).
            const int ramp[16] = {100, 100, 100, 100, 100, 101, 102, 103, 105, 106, 107, 108, 108, 108, 108, 108};
            // One column is enough, because the source does not vary along a row.
            for (int y = 0; y < 16; ++y) EXPECT_EQ(out[y * 32 + 3], ramp[y]) << y;
        } else {
            // Only the rows beside the edge move, and by no more than the correction allows.
            for (int y = 0; y < 16; ++y) {
                int expected = y < 8 ? 100 : 180;
                if (y == 7 || y == 8) {
                    EXPECT_LE(std::abs(out[y * 32 + 3] - expected), 8) << y;
                } else {
                    EXPECT_EQ(out[y * 32 + 3], expected) << y;
                }
            }
        }
        // Activity: the blocks above the edge saw only the rows above it (flat), the ones below only
        // the rows below; nothing crosses the picture's outer edges.
        EXPECT_EQ(activity[0], 0);
        EXPECT_EQ(activity[2], 0);
    }
}

TEST(Vp6PostProcess, OuterBlocksCollectOnlyInnerEdges) {
    // A plane of 16 x 16 with busy texture in the top-left block only.
    std::vector<uint8_t> src(32 * 16, 60), out(32 * 16, 0);
    // A checkerboard of 200 and 20, so adjacent samples in the block differ by 180.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) src[y * 32 + x] = static_cast<uint8_t>((x + y) % 2 ? 200 : 20);
    std::vector<int32_t> activity(4, 0);
    int32_t correction[512];
    BuildCorrectionTable(correction, 8);
    Vp6PostPlane plane{src.data(), out.data(), 32, 16, 16, activity.data()};
    Vp6DeblockBands(plane, correction + 256, 20);
    // The top-left block's activity: its bottom four rows across the horizontal edge (8 columns of four
    // differences of 180), and its right four columns across the vertical edge, measured on the output
    // after the horizontal edge was filtered; each line capped at 255.
    int expected = 8 * 255;
    Plane o = PlaneOf(out.data(), 32, 16, 16);
    for (int y = 0; y < 8; ++y) {
        int a = 0;
        // Columns 3 to 7 are the near side of the vertical edge at column 8. Their four
        // differences stay far above 255 in total, so a row adds 255 even if column 7 was
        // corrected after being measured.
        for (int k = 3; k < 7; ++k) a += std::abs(o.At(k, y) - o.At(k + 1, y));
        expected += std::min(a, 255);
    }
    EXPECT_EQ(activity[0], expected);
    EXPECT_EQ(activity[3], 0);  // a flat block with flat neighbours
}

}  // namespace
}  // namespace tvx::testing
