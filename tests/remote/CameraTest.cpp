// Cameras: the device layer against scripted V4L2 devices and the synthetic camera (indexes, formats,
// configurations, the frame copies, pacing and load), the mode choice, and the Camera objects of a movie
// (settings, properties, privacy, activity, the default device).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>

#include "MovieBuilder.h"
#include "StorageFixture.h"
#include "TimelineTags.h"
#include "host/CaptureDeviceManager.h"
#include "remote/CameraList.h"
#include "remote/MessageBuffer.h"
#include "remote/SettingsStore.h"
#include "render/PixelBuffer.h"
#include "support/ProgramRig.h"
#include "support/ScriptedCamera.h"
#include "sys/SystemClock.h"

namespace tvx {
namespace {

using testing::ScriptedFormat;
using testing::ScriptedNode;
using testing::ScriptedV4l2;

ScriptedNode Node(const char* path, const char* card, std::vector<ScriptedFormat> formats) {
    ScriptedNode n;
    n.path = path;
    n.card = card;
    n.formats = std::move(formats);
    return n;
}

ScriptedFormat Discrete(uint32_t pixelFormat, uint32_t w, uint32_t h, std::vector<std::pair<uint32_t, uint32_t>> iv = {{1, 30}}) {
    ScriptedFormat f;
    f.pixelFormat = pixelFormat;
    f.width = w;
    f.height = h;
    f.intervals = std::move(iv);
    return f;
}

// Every test starts from no devices: the manager enumerates again at the next use.
struct DevicesScope {
    DevicesScope() { ResetCaptureDevices(); }
    ~DevicesScope() {
        ResetCaptureDevices();
        DisableSyntheticCamera();
    }
};

TEST(CaptureDevices, IndexesAreConsecutiveAmongTheDevicesThatOpen) {
    DevicesScope scope;
    std::vector<ScriptedNode> nodes = {Node("/dev/video0", "First", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}),
                                       Node("/dev/video1", "Closed", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}),
                                       Node("/dev/video2", "Third", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}),
                                       Node("/dev/video3", "Output only", {})};
    nodes[1].opens = false;
    nodes[3].captures = false;
    ScriptedV4l2 bus(nodes);
    CaptureDeviceManager* devices = SharedCaptureDevices();
    VideoCaptureState* first = devices->AcquireDevice("0");
    VideoCaptureState* second = devices->AcquireDevice("1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->source->Name(), "First");
    EXPECT_EQ(second->source->Name(), "Third");
    for (const char* text : {"01", " 1", "2", "-1", "", "1.0"}) EXPECT_EQ(devices->AcquireDevice(text), nullptr) << text;
    EXPECT_EQ(devices->SourceCount(), 2);
    EXPECT_EQ(bus.OpenCount(), 0) << "enumerating leaves no node open";
}

TEST(CaptureDevices, WithoutADeviceEveryRequestLooksAgain) {
    DevicesScope scope;
    ScriptedV4l2 bus({});
    EXPECT_EQ(SharedCaptureDevices()->AcquireDevice("0"), nullptr);
    bus.AddNode(Node("/dev/video4", "Plugged Later", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->source->Name(), "Plugged Later");
    // Once a device exists the enumeration is kept.
    bus.AddNode(Node("/dev/video5", "Too Late", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    EXPECT_EQ(SharedCaptureDevices()->AcquireDevice("1"), nullptr);
}

// What the driver lists becomes the device's formats: rates from the intervals, the converted type
// preferred at equal size and rate, the first of two other types kept, stepwise sizes as a range.
TEST(CaptureDevices, FormatsFromTheDriver) {
    DevicesScope scope;
    ScriptedFormat stepwise = Discrete(V4L2_PIX_FMT_NV12, 640, 480, {{1, 25}});
    stepwise.stepwise = true;
    stepwise.minWidth = 160;
    stepwise.minHeight = 120;
    stepwise.stepX = stepwise.stepY = 8;
    ScriptedV4l2 bus({Node("/dev/video0", "Listing",
                           {Discrete(V4L2_PIX_FMT_YUYV, 320, 240, {{333333, 10000000}, {666666, 10000000}}),
                            Discrete(V4L2_PIX_FMT_YUYV, 176, 144, {{1, 15}}),
                            Discrete(V4L2_PIX_FMT_MJPEG, 176, 144, {{1, 15}}),
                            Discrete(V4L2_PIX_FMT_BGR24, 320, 240, {{1, 30}}), stepwise})});
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    ASSERT_NE(s, nullptr);
    std::set<std::string> listed;
    for (const FormatRecord& f : s->formats) {
        char text[96];
        std::snprintf(text, sizeof text, "%dx%d@%d%s range %d-%dx%d-%d step %d", f.width, f.height, f.fps,
                      f.rgb24 ? " rgb" : "", f.minWidth, f.maxWidth, f.minHeight, f.maxHeight, f.stepX);
        EXPECT_TRUE(listed.insert(text).second) << text;
    }
    const std::set<std::string> expected = {"320x240@30 rgb range 0-0x0-0 step 0", "320x240@15 range 0-0x0-0 step 0",
                                            "176x144@15 range 0-0x0-0 step 0",
                                            "640x480@25 range 160-640x120-480 step 8"};
    EXPECT_EQ(listed, expected);
}

TEST(CaptureDevices, TenThousandFormatsAreBounded) {
    DevicesScope scope;
    ScriptedNode hostile = Node("/dev/video0", "Hostile", {});
    hostile.generatedFormats = 10000;
    ScriptedV4l2 bus({hostile});
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->formats.size(), size_t(CaptureDevice::kMaxFormats));
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->SetMode(10000, 10000, 10000, true);
    EXPECT_GE(s->width, 1);
    EXPECT_LE(s->width, 10000);
    EXPECT_LE(s->requestedFps, 30);
}

TEST(CaptureDevices, ConfigurationsOfAScalingDevice) {
    FormatRecord scaling;
    scaling.width = 640;
    scaling.height = 480;
    scaling.fps = 30;
    scaling.minWidth = 160;
    scaling.maxWidth = 640;
    scaling.minHeight = 120;
    scaling.maxHeight = 480;
    scaling.stepX = scaling.stepY = 8;
    FormatRecord noSteps = scaling;
    noSteps.stepX = noSteps.stepY = 0;
    FormatRecord fixed = scaling;
    fixed.minWidth = fixed.maxWidth = fixed.minHeight = fixed.maxHeight = 0;
    struct Case {
        const FormatRecord* format;
        int32_t w, h;
        int32_t outW, outH;
        bool adjusted;
    } cases[] = {
        {&scaling, 320, 200, 320, 240, true},   // the format's aspect ratio, covering the request
        {&scaling, 320, 480, 640, 480, false},  // one side equal: the format as it is
        {&scaling, 100, 50, 160, 120, true},    // below the range: its minimum
        {&scaling, 301, 200, 304, 232, true},   // rounded up to the steps (301 x 225.8 -> 304 x 232)
        {&noSteps, 301, 200, 301, 225, true},   // a step of 0 counts as 1
        {&fixed, 320, 200, 640, 480, false},    // a device that does not scale
    };
    for (const Case& c : cases) {
        FormatRecord r = CaptureSource::MakeCaptureConfig(*c.format, c.w, c.h);
        EXPECT_EQ(r.width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(r.height, c.outH) << c.w << "x" << c.h;
        EXPECT_EQ(r.sizeAdjusted, c.adjusted) << c.w << "x" << c.h;
        EXPECT_EQ(r.fps, 30);
    }
}

FormatRecord Format(int32_t w, int32_t h, int32_t fps) {
    FormatRecord f;
    f.width = w;
    f.height = h;
    f.fps = fps;
    return f;
}

// The mode choice among a device's formats, on capture states of their own (no device behind them).
TEST(CameraModes, ChosenAsTheScoresSay) {
    struct Case {
        std::vector<FormatRecord> formats;
        int32_t w, h;
        double fps;
        bool favorArea;
        int32_t outW, outH;
        double outFps;
        int32_t configW;
    } cases[] = {
        {{Format(320, 240, 10), Format(640, 480, 30)}, 320, 240, 30, true, 320, 240, 10, 320},
        {{Format(320, 240, 10), Format(640, 480, 30)}, 320, 240, 30, false, 320, 240, 30, 640},
        {{Format(640, 480, 30)}, 400, 300, 15, true, 400, 300, 15, 640},
        {{Format(352, 288, 30)}, 400, 300, 15, true, 352, 264, 15, 352},
        {{Format(160, 120, 15), Format(320, 240, 30)}, 10000, 10000, 10000, true, 240, 240, 30, 320},
        {{Format(160, 120, 15)}, -5, 0, -3, true, 1, 1, 0, 160},
        {{}, 320, 240, 15, true, 320, 240, 15, -1},
    };
    for (const Case& c : cases) {
        VideoCaptureState s("0");
        s.formats = c.formats;
        s.SetMode(c.w, c.h, c.fps, c.favorArea);
        EXPECT_EQ(s.width, c.outW) << c.w << "x" << c.h << " favorArea " << c.favorArea;
        EXPECT_EQ(s.height, c.outH) << c.w << "x" << c.h << " favorArea " << c.favorArea;
        EXPECT_EQ(s.requestedFps, c.outFps) << c.w << "x" << c.h << " favorArea " << c.favorArea;
        EXPECT_EQ(s.hasConfig ? s.config.width : -1, c.configW) << c.w << "x" << c.h;
        EXPECT_EQ(s.modeGeneration, 1u);
    }
}

// Frames of a known pattern: byte (x, y, channel) of top-down frame n.
uint8_t PatternByte(uint32_t x, uint32_t y, int channel, uint32_t n) { return uint8_t(x * 7 + y * 13 + channel * 101 + n * 3); }

void PaintPattern(uint8_t* bits, uint32_t w, uint32_t h, uint32_t n) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) bits[(size_t(y) * w + x) * 3 + c] = PatternByte(x, y, c, n);
}

// A 320 x 240 capture of a 352 x 288 device takes the centre: 240 rows of 960 bytes from 24 rows and 16
// pixels in. A frame shorter than promised is dropped; a device that vanishes ends the capture quietly.
TEST(CameraCapture, TheCentreOfALargerFrameShortFramesAndAVanishingDevice) {
    DevicesScope scope;
    ScriptedNode node = Node("/dev/video0", "Cif", {Discrete(V4L2_PIX_FMT_YUYV, 352, 288)});
    node.painter = PaintPattern;
    ScriptedV4l2 bus({node});
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    ASSERT_NE(s, nullptr);
    {
        std::lock_guard<std::recursive_mutex> hold(s->lock);
        s->SetMode(320, 240, 30, true);
        ASSERT_EQ(s->config.width, 352);
        s->AddUser(1);
    }
    ASSERT_TRUE(s->running);
    bus.Release(1);
    ASSERT_TRUE(testing::WaitUntil([&] { return s->framesAccepted >= 1; }));
    {
        // The device's thread may still be finishing its delivery.
        CaptureBusyGuard guard;
        ASSERT_TRUE(testing::WaitUntil([&] { return guard.Acquire(s); }));
        ASSERT_EQ(s->framePixels.size(), size_t(320 * 240 * 3));
        // Bottom-up capture row r is top-down device row (287 - 24 - r); pixel x is device pixel 16 + x.
        int wrong = 0;
        for (uint32_t r = 0; r < 240; ++r)
            for (uint32_t x = 0; x < 320; ++x)
                for (int c = 0; c < 3; ++c)
                    if (s->framePixels[(size_t(r) * 320 + x) * 3 + c] != PatternByte(16 + x, 287 - 24 - r, c, 0)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    // Short frames: handed out, never copied.
    bus.SetBytesUsed(0, 352 * 288 * 3 - 1);
    bus.Release(3);
    ASSERT_TRUE(testing::WaitUntil([&] { return bus.FramesHandedOut() == 4; }));
    bus.SetBytesUsed(0, 0);
    bus.Release(1);
    ASSERT_TRUE(testing::WaitUntil([&] { return bus.FramesHandedOut() == 5; }));
    // The frame after the short ones is whole again; pacing may skip it, but nothing short was copied.
    EXPECT_LE(s->framesAccepted.load(), 2u);
    bus.Vanish();
    ASSERT_TRUE(testing::WaitUntil([&] { return !s->source->Capturing(); }));
    const uint32_t accepted = s->framesAccepted;
    bus.Release(5);
    EXPECT_EQ(s->framesAccepted.load(), accepted);
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->AddUser(-1);
    EXPECT_FALSE(s->running);
    EXPECT_TRUE(s->framePixels.empty());
}

class HandClock : public ClockSource {
public:
    uint64_t Ticks() override { return ms.load(); }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{5000};
};

std::atomic<int> g_load{0};
std::atomic<uint64_t> g_loadCpu{0};
std::atomic<uint32_t> g_loadTick{0};
// Each reading moves the clock 10 ms on and the processor time by the load.
ProcessTimes InjectedLoad() {
    g_loadTick += 10;
    g_loadCpu += uint64_t(g_load.load()) * 1000;  // 10 ms at load% = load * 1000 in 100 ns
    return {g_loadCpu.load(), g_loadTick.load()};
}

// The synthetic camera's pictures at 30 frames a second asked for 10: about 10 accepted each second, as
// the frame numbers in the pictures say. A process load above 80 % lowers the rate by 0.5 per sample down
// to 5. The frames are delivered by hand on a clock driven by hand, through a device that sends none itself.
struct ClockAndLoad {
    explicit ClockAndLoad(ClockSource* clock) {
        SetClockSource(clock);
        SetProcessTimesSource(InjectedLoad);
    }
    ~ClockAndLoad() {
        SetProcessTimesSource(nullptr);
        SetClockSource(nullptr);
    }
};

TEST(CameraCapture, PacingAndTheLoad) {
    DevicesScope scope;
    ScriptedV4l2 bus({Node("/dev/video0", "Quiet", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)})});
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    ASSERT_NE(s, nullptr);
    HandClock clock;
    g_load = 0;
    ClockAndLoad hooks(&clock);
    {
        std::lock_guard<std::recursive_mutex> hold(s->lock);
        s->SetMode(320, 240, 10, true);
        s->AddUser(1);
    }
    std::vector<uint8_t> frame(320 * 240 * 3);
    std::vector<uint32_t> accepted;
    uint32_t seen = s->framesAccepted;
    for (uint32_t n = 0; n < 90; ++n) {
        clock.ms = 5000 + n * 1000 / 30;
        DrawSyntheticFrame(frame.data(), 320, 240, 30, n);
        s->source->OnCaptureFrame(frame.data(), frame.size(), 320, 240);
        if (s->framesAccepted != seen) {
            seen = s->framesAccepted;
            accepted.push_back(ReadSyntheticFrameNumber(s->framePixels.data(), 320, 240));
        }
    }
    ASSERT_FALSE(accepted.empty());
    EXPECT_EQ(accepted.front(), 0u);
    for (int second = 0; second < 3; ++second) {
        int count = 0;
        for (uint32_t n : accepted) count += n / 30 == uint32_t(second);
        EXPECT_NEAR(count, 10, 1) << "second " << second;
    }
    EXPECT_EQ(s->currentFps.load(), 10.0);
    g_load = 90;
    std::vector<double> rates;
    for (uint32_t n = 90; n < 120; ++n) {
        clock.ms = 5000 + n * 1000 / 30;
        DrawSyntheticFrame(frame.data(), 320, 240, 30, n);
        s->source->OnCaptureFrame(frame.data(), frame.size(), 320, 240);
        rates.push_back(s->currentFps);
    }
    // The load average needs a few samples to pass 80; then 0.5 a sample down to 5.
    const auto first = std::find(rates.begin(), rates.end(), 9.5);
    ASSERT_NE(first, rates.end());
    for (auto it = first; it != rates.end(); ++it) {
        const double expected = std::max(5.0, 9.5 - 0.5 * double(it - first));
        EXPECT_EQ(*it, expected);
    }
    EXPECT_EQ(rates.back(), 5.0);
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->AddUser(-1);
}

// The bars of the synthetic picture copied into a 32-bit buffer: blue, green, red, alpha 0xFF, the top
// row of the buffer the top of the picture; a buffer of another format is left alone.
TEST(CameraCapture, FramesIntoA32BitBuffer) {
    DevicesScope scope;
    ScriptedV4l2 bus({});
    ASSERT_TRUE(EnableSyntheticCamera("320x240@30"));
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    ASSERT_NE(s, nullptr);
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->SetMode(320, 240, 30, true);
    std::vector<uint8_t> frame(320 * 240 * 3);
    DrawSyntheticFrame(frame.data(), 320, 240, 30, 0xA5C3);
    PixelBuffer buffer;
    ASSERT_TRUE(buffer.Create(BitmapFormat::Argb32, 320, 240, nullptr, true));
    s->source->CopyFrameToBitmap(&buffer, frame.data());
    auto pixel = [&](int x, int y) {
        const uint8_t* p = buffer.bits + size_t(buffer.rowBytes) * y + x * 4;
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    const uint32_t bars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                              0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pixel(i * 20 + 10, 200), bars[i]) << "bar " << i;
    // The frame number along the top: 0xA5C3, most significant bit first.
    for (int bit = 0; bit < 16; ++bit)
        EXPECT_EQ(pixel(bit * 8 + 4, 3), (0xA5C3 >> (15 - bit)) & 1 ? 0xFFFFFFFFu : 0xFF000000u) << bit;
    EXPECT_EQ(pixel(316, 3), 0xFF000000u) << "the right half is black away from the square";
    PixelBuffer other;
    ASSERT_TRUE(other.Create(BitmapFormat::Rgb555, 320, 240, nullptr, true));
    std::memset(other.bits, 0x5A, size_t(other.rowBytes) * 240);
    s->source->CopyFrameToBitmap(&other, frame.data());
    EXPECT_EQ(other.bits[0], 0x5A);
    EXPECT_EQ(other.bits[size_t(other.rowBytes) * 239], 0x5A);
    buffer.Release();
    other.Release();
}

// The row conversion by words against the byte for byte rule, for every width up to 13 (whole groups of
// four and every tail), on bytes that differ everywhere.
TEST(CameraCapture, RowsIntoFourBytePixelsAtEveryWidth) {
    for (int32_t w = 0; w <= 13; ++w) {
        std::vector<uint8_t> in(size_t(w) * 3), out(size_t(w) * 4 + 4, 0x11);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + 5);
        Rgb24RowToArgb(in.data(), out.data(), w);
        for (int32_t x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(out[size_t(x) * 4 + k], in[size_t(x) * 3 + k]) << w << " " << x;
            EXPECT_EQ(out[size_t(x) * 4 + 3], 0xFF) << w << " " << x;
        }
        EXPECT_EQ(out[size_t(w) * 4], 0x11) << "nothing written past the row, width " << w;
    }
}

// Stands for a publishing stream: reports the similarity it is given.
class SimilarityStream : public CameraStreamSink {
public:
    bool EncodeCameraFrame(const CameraFrameSpec& frame, int32_t* similarity) override {
        ++frames;
        lastWidth = frame.width;
        *similarity = next;
        return true;
    }
    int32_t next = 100;
    int frames = 0;
    int32_t lastWidth = 0;
};

class CameraObjectTest : public StorageFixture {
public:
    void SetUp() override {
        ResetCaptureDevices();
        bus = new ScriptedV4l2({});
        StorageFixture::SetUp();
        ASSERT_TRUE(EnableSyntheticCamera("320x240@30,640x480@30"));
    }
    void TearDown() override {
        player.cameras->Clear();
        StorageFixture::TearDown();
        ResetCaptureDevices();
        DisableSyntheticCamera();
        delete bus;
    }
    // Answers the queued privacy question as the panel's buttons do.
    void AnswerPrivacy(bool allow) {
        SettingsStore* settings = player.settingsStore;
        settings->Service();
        MovieStream* panel = settings->PanelLevel();
        ASSERT_NE(panel, nullptr);
        ActionAssembler a;
        builder::EmitWords(a, std::string("$this 'AlertResponse' ") + (allow ? "1" : "0") + " set");
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), panel, -1,
                                                    player.securityManager.PrivilegedContext()));
        player.RunActions(1);
        settings->Service();
    }
    Camera* CameraOf(const char* variable) { return player.cameras->FindByScriptObject(ObjectVar(variable)); }
    ScriptedV4l2* bus = nullptr;
};

TEST_F(CameraObjectTest, SettingsAndProperties) {
    Words("'c' 0 $Camera 'get' call setvar 'd' 0 $Camera 'get' call setvar 'e' 1 1 $Camera 'get' call setvar");
    EXPECT_EQ(Var("c"), "object");
    EXPECT_EQ(Var("e"), "null") << "one device";
    EXPECT_EQ(Eval("$c $d =="), "bool:true") << "the same device, the same object";
    EXPECT_EQ(Eval("$c 0 1 $Camera 'get' call =="), "bool:false") << "the default camera is an object of its own";
    CheckWords({
        {"", "$c .name", "string:Tavro Synthetic Camera"},
        {"", "$c .index", "string:0"},
        {"", "$Camera .names .length", "number:1"},
        {"", "$Camera .names 0 getMember", "string:Tavro Synthetic Camera"},
        {"", "$c .nativeModes", "undefined"},
        // Defaults: 160 x 120 at 15 asked of a device whose smallest format is 320 x 240 at 30.
        {"", "$c .width ',' + $c .height + ',' + $c .fps +", "string:160,120,15"},
        {"", "$c .bandwidth ',' + $c .quality + ',' + $c .keyFrameInterval +", "string:16384,0,15"},
        {"", "$c .motionLevel ',' + $c .motionTimeOut + ',' + $c .loopback +", "string:50,2000,false"},
        {"", "$c .muted", "bool:true"},
        {"", "$c .activityLevel", "number:-1"},
        {"", "$c .currentFps", "number:0"},
        {"0 0 2 $c 'setQuality' call pop", "$c .bandwidth ',' + $c .quality +", "string:16384,0"},
        {"150 -5 2 $c 'setQuality' call pop", "$c .bandwidth ',' + $c .quality +", "string:0,100"},
        {"0 1 $c 'setKeyFrameInterval' call pop", "$c .keyFrameInterval", "number:1"},
        {"100 1 $c 'setKeyFrameInterval' call pop", "$c .keyFrameInterval", "number:48"},
        {"30 1 $c 'setMotionLevel' call pop", "$c .motionLevel ',' + $c .motionTimeOut +", "string:30,2000"},
        {"-3 -20 2 $c 'setMotionLevel' call pop", "$c .motionLevel ',' + $c .motionTimeOut +", "string:0,0"},
        {"true 1 $c 'setLoopback' call pop", "$c .loopback", "bool:true"},
        {"1 2 3 3 $c 'setCursor' call pop", "$c .loopback", "bool:true"},
        {"30 240 320 3 $c 'setMode' call pop", "$c .width ',' + $c .height + ',' + $c .fps +", "string:320,240,30"},
        {"$c 'width' 5 set", "$c .width", "number:320"},
        // Settings belong to the device: the other object sees them.
        {"", "$d .fps ',' + $d .motionLevel +", "string:30,0"},
    });
}

TEST_F(CameraObjectTest, PrivacyActivityAndTheStreamsAndSinks) {
    Words("'c' 0 $Camera 'get' call setvar 'd' 0 1 $Camera 'get' call setvar 'log' '' setvar");
    ActionAssembler a;
    builder::EmitWords(a, "$c 'onStatus'");
    builder::EmitFunction(a, {"info"}, "'log' $log 'c:' + $info .code + '~' + setvar");
    a.Op("setMember");
    builder::EmitWords(a, "$d 'onStatus'");
    builder::EmitFunction(a, {"info"}, "'log' $log 'd:' + $info .code + '~' + setvar");
    a.Op("setMember");
    builder::EmitWords(a, "$c 'onActivity'");
    builder::EmitFunction(a, {"on"}, "'log' $log 'activity:' + $on + '~' + setvar");
    a.Op("setMember");
    RunIn(a, &context);
    Camera* c = CameraOf("c");
    ASSERT_NE(c, nullptr);
    SimilarityStream stream;
    c->AddStream(&stream, nullptr);
    // Without an answer: the question is asked, nothing is captured.
    EXPECT_FALSE(player.cameras->ServiceAll());
    EXPECT_FALSE(c->state->running);
    EXPECT_EQ(player.settingsStore->QueueLength(), 1);
    EXPECT_EQ(Eval("$c .muted"), "bool:true");
    AnswerPrivacy(true);
    EXPECT_EQ(Var("log"), "string:c:Camera.Unmuted d:Camera.Unmuted ");
    EXPECT_EQ(Eval("$c .muted"), "bool:false");
    Words("'log' '' setvar");
    player.cameras->ServiceAll();
    EXPECT_TRUE(c->state->running) << "allowed: capture starts";
    // Similarity to activity; onActivity follows the motion level.
    struct Step {
        int32_t similarity;
        int32_t activity;
        const char* log;
    } steps[] = {{40, 100, "activity:true "}, {100, 0, ""}, {70, 50, ""}};
    for (const Step& step : steps) {
        stream.next = step.similarity;
        const int before = stream.frames;
        ASSERT_TRUE(testing::WaitUntil([&] {
            player.cameras->ServiceAll();
            return stream.frames > before;
        }));
        EXPECT_EQ(c->activityLevel, step.activity) << step.similarity;
        EXPECT_EQ(Eval("$c .activityLevel"), "number:" + std::to_string(step.activity));
        EXPECT_EQ(Var("log"), std::string("string:") + step.log) << step.similarity;
        Words("'log' '' setvar");
    }
    EXPECT_EQ(stream.lastWidth, 160) << "frames of the capture size";
    // After the time-out without motion: inactive.
    Words("60 50 2 $c 'setMotionLevel' call pop");
    stream.next = 100;
    ASSERT_TRUE(testing::WaitUntil([&] {
        player.cameras->ServiceAll();
        return Var("log") == "string:activity:false ";
    }));
    // Motion level 100: no measuring, no event however much moves.
    Words("'log' '' setvar 100 1 $c 'setMotionLevel' call pop");
    stream.next = 0;
    const int more = stream.frames + 3;
    ASSERT_TRUE(testing::WaitUntil([&] {
        player.cameras->ServiceAll();
        return stream.frames > more;
    }));
    EXPECT_EQ(Var("log"), "string:");
    // The last user leaving stops the device.
    c->RemoveStream(&stream);
    EXPECT_FALSE(c->state->running);
    EXPECT_EQ(c->activityLevel, -1);
}

TEST_F(CameraObjectTest, ADomainThatAlwaysAllowsIsAllowedAtOnce) {
    SecurityContext* root = player.rootLevel->GetSecurityContext();
    ScriptValue yes;
    yes.SetBool(1);
    player.settingsStore->PrepareDomain(root);
    player.settingsStore->SetSetting(root, "allow", yes, true);
    player.settingsStore->SetSetting(root, "always", yes, true);
    player.settingsStore->Commit(root);
    Words("'c' 0 $Camera 'get' call setvar");
    Camera* c = CameraOf("c");
    ASSERT_NE(c, nullptr);
    SimilarityStream stream;
    c->AddStream(&stream, nullptr);
    player.cameras->ServiceAll();
    EXPECT_TRUE(c->state->running);
    EXPECT_EQ(player.settingsStore->QueueLength(), 0);
    EXPECT_EQ(Eval("$c .muted"), "bool:false");
    c->DetachAll();
    EXPECT_FALSE(c->state->running);
}

// currentFps after the device stops delivering (unplugged, hung): the rate of the frames shown while they
// come, still that rate through a short silence, 0 once none came for several of their intervals (and at
// least 4 s), and a rate again when frames come back. Frames are handed over by hand on a hand-driven clock.
TEST_F(CameraObjectTest, CurrentFpsFallsToZeroWhenTheFramesStop) {
    bus->AddNode(Node("/dev/video0", "Steady", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    SecurityContext* root = player.rootLevel->GetSecurityContext();
    ScriptValue yes;
    yes.SetBool(1);
    player.settingsStore->PrepareDomain(root);
    player.settingsStore->SetSetting(root, "allow", yes, true);
    player.settingsStore->SetSetting(root, "always", yes, true);
    player.settingsStore->Commit(root);
    HandClock clock;
    clock.ms = MillisecondClock();
    g_load = 0;
    ClockAndLoad hooks(&clock);
    Words("'c' 0 $Camera 'get' call setvar");
    Camera* c = CameraOf("c");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Eval("$c .name"), "string:Steady");
    std::vector<uint8_t> frame(320 * 240 * 3, 0x80);
    // One frame from the device, then the player's frame service; whether the camera took it.
    auto deliver = [&] {
        const uint32_t taken = c->lastFrameTime;
        c->state->source->OnCaptureFrame(frame.data(), frame.size(), 320, 240);
        player.cameras->ServiceAll();
        return c->lastFrameTime != taken;
    };
    struct Case {
        const char* fps;   // asked for, and the pace of the frames handed over
        double expected;   // the rate reported while they come
        uint32_t stillMs;  // a silence after which that rate is still reported
        uint32_t goneMs;   // a silence after which the rate is 0
    } cases[] = {{"10", 10, 3900, 4100}, {"2", 2, 3900, 4100}, {"0.2", 0.2, 14000, 15100}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fps);
        Words(std::string(k.fps) + " 240 320 3 $c 'setMode' call pop");
        SimilarityStream stream;
        c->AddStream(&stream, nullptr);
        player.cameras->ServiceAll();
        ASSERT_TRUE(c->state->running);
        const auto step = uint64_t(std::lround(1000 / k.expected));
        for (int n = 0; n < 6; ++n) {
            clock.ms += step;
            ASSERT_TRUE(deliver()) << "frame " << n;
        }
        EXPECT_NEAR(c->CurrentFps(), k.expected, 0.1) << "while frames come";
        const uint64_t last = clock.ms;
        clock.ms = last + k.stillMs;
        player.cameras->ServiceAll();
        EXPECT_NEAR(c->CurrentFps(), k.expected, 0.1) << "after " << k.stillMs << " ms without a frame";
        clock.ms = last + k.goneMs;
        player.cameras->ServiceAll();
        EXPECT_EQ(c->CurrentFps(), 0) << "after " << k.goneMs << " ms without a frame";
        EXPECT_EQ(Eval("$c .currentFps"), "number:0");
        for (int n = 0; n < 2; ++n) {
            clock.ms += step;
            ASSERT_TRUE(deliver());
        }
        EXPECT_GT(c->CurrentFps(), 0) << "frames come again";
        c->RemoveStream(&stream);
        EXPECT_FALSE(c->state->running);
    }
}

// The default camera: the first device whose name has neither "ati" nor "vfw" (in any case), its name kept
// as the setting; a kept setting chooses by name.
TEST_F(CameraObjectTest, TheDefaultDevice) {
    bus->AddNode(Node("/dev/video0", "Radeon ATI Tuner", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    bus->AddNode(Node("/dev/video1", "Old VfW Driver", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    bus->AddNode(Node("/dev/video2", "Plain Webcam", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    Words("'c' 0 $Camera 'get' call setvar");
    EXPECT_EQ(Eval("$c .name ',' + $c .index +"), "string:Plain Webcam,2");
    ScriptValue kept;
    player.settingsStore->GetSetting(&kept, nullptr, "defaultcamera");
    EXPECT_EQ(DescribeValue(kept.Resolved()), "string:Plain Webcam");
    kept.Clear();
    EXPECT_EQ(Eval("$Camera .names .length"), "number:4") << "three nodes and the synthetic camera";
    player.settingsStore->StoreSetting("defaultcamera", "Tavro Synthetic Camera");
    player.cameras->ChangeDefault();
    EXPECT_EQ(Eval("$c .name ',' + $c .index +"), "string:Tavro Synthetic Camera,3");
    EXPECT_EQ(Eval("$c .muted"), "bool:true");
}

// The settings page's camera tab: the default camera's name in its box, and the next and previous buttons
// make the next or previous camera the default (round the list), which the movie's default camera
// object follows at once; the page stays up meanwhile.
TEST_F(CameraObjectTest, TheCameraTabChoosesTheDefaultCamera) {
    bus->AddNode(Node("/dev/video0", "Plain Webcam", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    bus->AddNode(Node("/dev/video1", "Second Webcam", {Discrete(V4L2_PIX_FMT_YUYV, 320, 240)}));
    Words("'c' 0 $Camera 'get' call setvar");
    ASSERT_EQ(Eval("$c .name"), "string:Plain Webcam");
    SettingsStore* settings = player.settingsStore;
    Words("3 1 $System 'showSettings' call pop");
    settings->Service();
    MovieStream* panel = settings->PanelLevel();
    ASSERT_NE(panel, nullptr);
    panel->GotoFrame(0, true);
    player.RunActions(1);
    // Runs words in the panel, privileged, as its buttons do; returns the value left in "shown".
    auto panelWords = [&](const std::string& words) {
        ActionAssembler a;
        builder::EmitWords(a, words + " 'shown' $device .name .text setvar");
        code.push_back(a.Build());
        const std::vector<uint8_t>& b = code.back();
        EXPECT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                    reinterpret_cast<uintptr_t>(b.data()), panel, -1,
                                                    player.securityManager.PrivilegedContext()));
        player.RunActions(1);
        ScriptProperty* p = panel->GetRootObject()->FindPropertyByRule(Name("shown"));
        return p != nullptr ? DescribeValue(p->value.Resolved()) : std::string("none");
    };
    EXPECT_EQ(panelWords(""), "string:Plain Webcam");
    const struct {
        int step;
        const char* name;
    } picks[] = {{1, "Second Webcam"}, {1, "Tavro Synthetic Camera"}, {1, "Plain Webcam"}, {-1, "Tavro Synthetic Camera"}};
    for (const auto& pick : picks) {
        EXPECT_EQ(panelWords("0 " + std::to_string(-pick.step) + " - 1 $this 'Pick' call pop"),
                  std::string("string:") + pick.name);
        settings->Service();
        ASSERT_EQ(settings->PanelLevel(), panel) << "the page stays";
        EXPECT_EQ(Eval("$c .name"), std::string("string:") + pick.name);
        ScriptValue kept;
        settings->GetSetting(&kept, nullptr, "defaultcamera");
        EXPECT_EQ(DescribeValue(kept.Resolved()), std::string("string:") + pick.name);
        kept.Clear();
    }
}

// A Video object attached to the camera shows its pictures: the surface holds the bars, top row first.
TEST_F(CameraObjectTest, AVideoObjectShowsTheCamera) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    builder::AddVideoStream(movie, {.id = 1, .frames = 1, .width = 160, .height = 120, .codec = 2});
    builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = uint16_t(1), .name = "v"});
    movie.ShowFrame();
    MovieStream* level = player.OpenLevel(3, false, false);
    ASSERT_NE(level, nullptr);
    const std::vector<uint8_t> bytes = movie.Build();
    level->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    level->Finish();
    stage.Tick();
    DisplayObject* video = level->owner != nullptr ? level->owner->firstChild : nullptr;
    ASSERT_NE(video, nullptr);
    Words("'c' 0 $Camera 'get' call setvar 320 240 320 3 $c 'setMode' call pop "
          "$c 1 $_level3 .v 'attachVideo' call pop");
    Camera* c = CameraOf("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->videoSinks.size(), 1u);
    player.cameras->ServiceAll();
    AnswerPrivacy(true);
    ASSERT_TRUE(testing::WaitUntil([&] {
        player.cameras->ServiceAll();
        return c->framesShown >= 2;
    }));
    const PixelBuffer* surface = video->props->videoFrame;
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->format, BitmapFormat::Argb32);
    ASSERT_EQ(surface->width, 320);
    ASSERT_EQ(surface->height, 240);
    const uint32_t bars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                              0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = surface->bits + size_t(surface->rowBytes) * 200 + (i * 20 + 10) * 4;
        EXPECT_EQ(uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], bars[i]) << "bar " << i;
    }
    EXPECT_GT(c->CurrentFps(), 0) << "frames shown are counted";
    // Attaching null lets the camera go, and with its last user the device stops.
    Words("null 1 $_level3 .v 'attachVideo' call pop");
    EXPECT_TRUE(c->videoSinks.empty());
    EXPECT_FALSE(c->state->running);
}

// Where the machine has a camera, 30 frames at the chosen size and rate; otherwise the test says so.
TEST(RealCamera, ThirtyFramesWhenADeviceExists) {
    DevicesScope scope;
    VideoCaptureState* s = SharedCaptureDevices()->AcquireDevice("0");
    if (s == nullptr) GTEST_SKIP() << "no camera on this machine (/dev/video*)";
    {
        std::lock_guard<std::recursive_mutex> hold(s->lock);
        s->SetMode(320, 240, 15, true);
        s->AddUser(1);
    }
    EXPECT_TRUE(testing::WaitUntil([&] { return s->framesAccepted >= 30; }));
    EXPECT_EQ(s->framePixels.size(), size_t(s->width) * s->height * 3);
    std::lock_guard<std::recursive_mutex> hold(s->lock);
    s->AddUser(-1);
}

}  // namespace
}  // namespace tvx
