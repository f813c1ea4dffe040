// NetStream against the suite's own chunk-stream server in its stream mode: the commands as the server
// decoded them, commands made before the stream id came, the buffer-length user control, the server's
// statuses and calls on the stream, data handlers called at their time (never a reserved name), and the
// end of a played file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "GlobalsFixture.h"
#include "TvvWriter.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "remote/AttachedAudio.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/NetStream.h"
#include "remote/ProgressiveReader.h"
#include "support/ChunkTestServer.h"

namespace tvx {
namespace {

using test::AmfValue;
using test::ChunkTestServer;
using test::ServerCommand;

class NetStreamTest : public GlobalsFixture {
public:
    void TearDown() override {
        player.netConnections.CloseAll();
        if (player.netSessions) player.netSessions->DrainAll(true);
        if (movie_) movie_->SetGlobalObject(nullptr);
        GlobalsFixture::TearDown();
    }
    // A version-8 movie with nc connected to the server and a stream ns whose onStatus logs S<code>;
    void Start(ChunkTestServer& server) {
        Boot(8);
        ParsedUrl parsed;
        parsed.SetText("http://127.0.0.1/m.tvx");
        movie_ = player.securityManager.ContextForUrlAndType(parsed, 8, SecurityContext::kLocalWithFile);
        ASSERT_NE(movie_, nullptr);
        player.canAccessHook = [](const ScriptObject*, int) { return true; };
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
        Words("'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app' 1 $nc 'connect' call pop");
        Words("'ns' $nc 1 'NetStream' newf setvar");
        DefineHandler("ns", "onStatus", "info", "'S' $info .code +");
    }
    void DefineHandler(const char* object, const char* name, const char* parameter, const char* text) {
        ActionAssembler a;
        builder::EmitWords(a, std::string("$") + object + " '" + name + "'");
        std::vector<std::string> params;
        if (*parameter) params.push_back(parameter);
        builder::EmitFunction(a, params, std::string("'log' $log ") + text + " + ';' + setvar");
        builder::EmitWords(a, "set");
        RunMovie(a);
    }
    void Words(const std::string& words) {
        ActionAssembler a;
        builder::EmitWords(a, words);
        RunMovie(a);
    }
    void RunMovie(const ActionAssembler& a) {
        SecurityContext* saved = player.currentContext;
        SecurityContext* savedSecond = player.currentSecondContext;
        player.SetSecurityContext(movie_);
        player.SetSecondSecurityContext(movie_);
        RunIn(a, movie_);
        player.SetSecurityContext(saved);
        player.SetSecondSecurityContext(savedSecond);
    }
    std::string Log() {
        std::string v = Var("log");
        return v.rfind("string:", 0) == 0 ? v.substr(7) : v;
    }
    // Frames of the connections until the predicate holds or the time passes.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            player.ServiceNetConnections();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    bool PumpUntilLog(const std::string& text, int timeoutMs = 10000) {
        return PumpUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }
    static const ServerCommand* Find(const std::vector<ServerCommand>& commands, const std::string& name) {
        for (const ServerCommand& c : commands)
            if (c.name == name) return &c;
        return nullptr;
    }
    static std::string Describe(const ServerCommand& c) {
        std::string text = c.name + " " + std::to_string(static_cast<int>(c.id));
        for (const AmfValue& v : c.values) text += " " + v.Describe();
        return text;
    }
    bool PumpUntilCommand(ChunkTestServer& server, const std::string& name, int count = 1) {
        return PumpUntil([&] {
            int n = 0;
            for (const ServerCommand& c : server.Commands()) n += c.name == name;
            return n >= count;
        });
    }
    NetStream* Stream(const char* name = "ns") { return NetStream::OfObject(ObjectVar(name)); }

    SecurityContext* movie_ = nullptr;
};

TEST_F(NetStreamTest, CommandsMadeBeforeTheStreamIdGoOutWithItAsTheServerDecodesThem) {
    ChunkTestServer server;
    Start(server);
    // Made at once, as movies do: they wait for createStream's answer.
    Words("'a' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilCommand(server, "play"));
    Words("2 'a' 2 $ns 'play' call pop true 1 $ns 'pause' call pop true 1 $ns 'pause' call pop");
    Words("false 1 $ns 'receiveAudio' call pop 3 1 $ns 'seek' call pop");
    ASSERT_TRUE(PumpUntilCommand(server, "seek"));
    std::vector<std::string> seen;
    uint32_t streamId = 0;
    for (const ServerCommand& c : server.Commands()) {
        if (c.name == "connect" || c.name == "createStream") continue;
        seen.push_back(Describe(c));
        if (streamId == 0) streamId = c.streamId;
        EXPECT_EQ(c.streamId, streamId) << c.name;
    }
    EXPECT_EQ(streamId, 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"play 0 null 'a'", "play 0 null 'a' 2000", "pause 0 null true 0",
                                              "pause 0 null true 0", "receiveAudio 0 null false", "seek 0 null 3000"}));
    // The stream learned its id: the buffer time chosen before it existed went to the server.
    ASSERT_TRUE(PumpUntil([&] { return !server.BufferLengths().empty(); }));
    EXPECT_EQ(server.BufferLengths()[0], (std::pair<uint32_t, uint32_t>{1, 0}));
}

TEST_F(NetStreamTest, BufferTimeChangesOnlyThroughSetBufferTimeAndIsSentAsAUserControl) {
    ChunkTestServer server;
    Start(server);
    ASSERT_TRUE(PumpUntil([&] { return !server.BufferLengths().empty(); }));
    Words("$ns 'bufferTime' 5 set 'b' $ns .bufferTime setvar");
    EXPECT_EQ(Var("b"), "number:0");
    Words("5 1 $ns 'setBufferTime' call pop 'b' $ns .bufferTime setvar");
    EXPECT_EQ(Var("b"), "number:5");
    ASSERT_TRUE(PumpUntil([&] { return server.BufferLengths().size() >= 2; }));
    EXPECT_EQ(server.BufferLengths()[1], (std::pair<uint32_t, uint32_t>{1, 5000}));
    // Out of range: a negative value is 0, a huge one is held at 2^31 - 1 ms.
    Words("-1 1 $ns 'setBufferTime' call pop 'b' $ns .bufferTime setvar");
    EXPECT_EQ(Var("b"), "number:0");
    Words("1000000 1000000 * 1 $ns 'setBufferTime' call pop");
    EXPECT_EQ(Stream()->BufferTime(), 0x7FFFFFFFu);
}

TEST_F(NetStreamTest, ServerCallsOnTheStreamAreAnsweredAndBadNameClosesTheStream) {
    ChunkTestServer server;
    Start(server);
    DefineHandler("ns", "hello", "x", "'H' $x +");
    Words("'a' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilCommand(server, "play"));
    server.PushStreamCommand(1, "hello", 0, {AmfValue::Null(), AmfValue::String("there")});
    server.PushStreamCommand(1, "missing", 3, {AmfValue::Null()});
    ASSERT_TRUE(PumpUntilCommand(server, "_error"));
    EXPECT_NE(Log().find("Hthere;"), std::string::npos);
    const auto commands = server.Commands();
    const ServerCommand* error = Find(commands, "_error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->id, 3);
    EXPECT_EQ(error->streamId, 1u);
    ASSERT_EQ(error->values.size(), 2u);
    ASSERT_NE(error->values[1].Member("code"), nullptr) << Describe(*error);
    EXPECT_EQ(error->values[1].Member("code")->Describe(), "'NetConnection.Call.Failed'");
    server.PushStreamCommand(1, "onStatus", 0,
                             {AmfValue::Null(), AmfValue::Object({{"level", AmfValue::String("error")},
                                                                  {"code", AmfValue::String("NetStream.Publish.BadName")}})});
    ASSERT_TRUE(PumpUntilLog("SNetStream.Publish.BadName;")) << Log();
    ASSERT_TRUE(PumpUntilCommand(server, "closeStream"));
    const auto after = server.Commands();
    EXPECT_EQ(Find(after, "closeStream")->streamId, 1u);
}

// A stream's method called by the server once the recursion limit has stopped every script: answered
// with an error, as a missing method is.
TEST_F(NetStreamTest, AServerCallOnTheStreamUnderTheAbortIsAnsweredWithAnError) {
    ChunkTestServer server;
    Start(server);
    DefineHandler("ns", "hello", "x", "'H' $x +");
    Words("'a' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilCommand(server, "play"));
    ActionAssembler deep;
    builder::EmitWords(deep, "'deep'");
    builder::EmitFunction(deep, {}, "0 'deep' callf pop");
    builder::EmitWords(deep, "setvar 0 'deep' callf pop");
    RunMovie(deep);
    ASSERT_TRUE(player.scriptAbort);
    server.PushStreamCommand(1, "hello", 3, {AmfValue::Null(), AmfValue::String("there")});
    ASSERT_TRUE(PumpUntil([&] {
        for (const ServerCommand& c : server.Commands())
            if ((c.name == "_result" || c.name == "_error") && c.id == 3) return true;
        return false;
    }));
    const auto commands = server.Commands();
    const ServerCommand* answer = nullptr;
    for (const ServerCommand& c : commands)
        if (c.id == 3 && (c.name == "_result" || c.name == "_error")) answer = &c;
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->name, "_error") << Describe(*answer);
    EXPECT_EQ(Log().find("Hthere;"), std::string::npos);
    EXPECT_EQ(player.OperandCount(), 0);
}

TEST_F(NetStreamTest, AFilePlaysWithItsStatusesAndHandlersAtTheirTimeButNoReservedName) {
    ChunkTestServer server;
    builder::TvvWriter file(4);
    file.Data(0, builder::DataCall("onCue", {builder::AmfArg::Text("first")}));
    file.Data(10, builder::DataCall("play", {builder::AmfArg::Text("nope")}));
    file.Data(20, builder::DataCall("ONSTATUS", {builder::AmfArg::Text("nope")}));
    file.Data(1000, builder::DataCall("onCue", {builder::AmfArg::Text("second")}));
    server.AddStreamFile("cues", file.Bytes());
    server.SetStreamLead(2000);
    Start(server);
    DefineHandler("ns", "onCue", "name", "'C' $name +");
    const auto playedAt = std::chrono::steady_clock::now();
    Words("0.5 1 $ns 'setBufferTime' call pop 'cues' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilLog("Cfirst;")) << Log();
    ASSERT_TRUE(PumpUntilLog("Csecond;")) << Log();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - playedAt);
    // The second cue comes a second after the first by the stream's clock, whose first cue cannot come
    // before the play: counted from there, a busy machine can only lengthen what the test measures (from
    // the first cue's notice, a late notice made it shorter).
    EXPECT_GE(gap.count(), 900);
    ASSERT_TRUE(PumpUntilLog("SNetStream.Play.Stop;")) << Log();
    const std::string log = Log();
    EXPECT_EQ(log.find("nope"), std::string::npos) << log;
    EXPECT_LT(log.find("SNetStream.Play.Reset;"), log.find("SNetStream.Play.Start;")) << log;
    EXPECT_LT(log.find("SNetStream.Play.Start;"), log.find("Cfirst;")) << log;
    EXPECT_NE(log.find("SNetStream.Buffer.Full;"), std::string::npos) << log;
    Words("'tm' $ns .time setvar");
    EXPECT_EQ(Var("tm"), "number:1");
    // Closing sends closeStream on the stream.
    Words("0 $ns 'close' call pop");
    ASSERT_TRUE(PumpUntilCommand(server, "closeStream"));
}

TEST_F(NetStreamTest, MessagesForStreamsThatDoNotExistAndBadIdsReachNoStream) {
    ChunkTestServer server;
    Start(server);
    ASSERT_TRUE(PumpUntil([&] { return !server.BufferLengths().empty(); }));
    // Stream 7 was never created: its data waits, its sound is dropped, nothing reaches ns.
    server.PushStreamMessage(7, 18, 0, std::string(reinterpret_cast<const char*>(builder::DataCall("onCue", {}).data()), 8));
    server.PushStreamMessage(7, 8, 0, std::string("\x3e\x00\x00", 3));
    DefineHandler("ns", "onCue", "", "'C'");
    for (int i = 0; i < 50; ++i) {
        player.ServiceNetConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Log().find("C;"), std::string::npos);
    // An id past 24 bits, or not a number, is no id: nothing is sent for such a stream.
    NetStream* stream = Stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->StreamId(), 1u);
    Words("'ns2' $nc 1 'NetStream' newf setvar");
    NetStream* second = Stream("ns2");
    ASSERT_NE(second, nullptr);
    second->SetStreamId(16777216.0);
    second->SetStreamId(-3);
    EXPECT_EQ(second->StreamId(), 0u);
}

// A live output's device that plays each buffer as it is written, keeping its left channel.
class HeardOutput : public WaveOutDevice {
public:
    explicit HeardOutput(WaveOutOwner* owner) : WaveOutDevice(owner) {}
    bool Open() override { return true; }
    void Close() override {}
    void Reset() override {}
    void Pause() override {}
    void Resume() override {}
    bool IsPaused() override { return false; }
    void Prepare(WaveOutBuffer*) override {}
    void Unprepare(WaveOutBuffer*) override {}
    void Write(WaveOutBuffer* b) override {
        const auto* s = reinterpret_cast<const int16_t*>(b->samples);
        for (int32_t i = 0; i + 1 < b->filled / 2; i += 2) heard.push_back(s[i]);
        Lock();
        owner_->OnBufferDone(b);
        Unlock();
    }
    static std::vector<int16_t> heard;
};
std::vector<int16_t> HeardOutput::heard;

// 20 ms of 16-bit mono sound at 44.1 kHz, every sample the value.
std::vector<uint8_t> Tone(int16_t value) {
    std::vector<uint8_t> payload{0x3E};
    for (int i = 0; i < 882; ++i) {
        payload.push_back(static_cast<uint8_t>(value & 0xFF));
        payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
    }
    return payload;
}

// Unbuffered sound that comes while the server is asked to pause was sent before the server heard the
// pause: it is dropped, as a buffered stream's input is, and the live output the pause silenced stays
// silent. It used to sound again.
TEST_F(NetStreamTest, UnbufferedSoundThatComesWhileTheServerIsAskedToPauseIsNotHeard) {
    struct Devices {
        Devices() : saved(AttachedAudio::makeDevice) {
            AttachedAudio::makeDevice = [](WaveOutOwner* owner) -> CaptureListener* {
                return new HeardOutput(owner);
            };
            HeardOutput::heard.clear();
        }
        ~Devices() { AttachedAudio::makeDevice = saved; }
        AttachedAudio::DeviceMaker saved;
    } devices;
    auto count = [](int16_t value) {
        return std::count(HeardOutput::heard.begin(), HeardOutput::heard.end(), value);
    };
    ChunkTestServer server;
    server.SetStreamRecorded(false);
    // A live source's first 200 ms, sent at once; the stream goes on long after the test.
    builder::TvvWriter file(4);
    for (uint32_t t = 0; t < 200; t += 20) file.Audio(t, Tone(1000));
    file.Data(600000, builder::DataCall("onCue", {}));
    server.AddStreamFile("live", file.Bytes());
    server.SetStreamLead(1000);
    Start(server);
    DefineHandler("nc", "onMark", "", "'M'");
    Words("0 1 $ns 'setBufferTime' call pop 'live' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntil([&] { return count(1000) > 0; })) << "the sound before the pause was heard";
    Words("true 1 $ns 'pause' call pop");
    ASSERT_TRUE(PumpUntilCommand(server, "pause"));
    // What the server sent before it heard the pause, and a call behind it: once that ran, the sound came.
    for (uint32_t t = 200; t < 400; t += 20) {
        const std::vector<uint8_t> tone = Tone(7000);
        server.PushStreamMessage(1, 8, t, std::string(tone.begin(), tone.end()));
    }
    server.CallClient("onMark", 0, {});
    ASSERT_TRUE(PumpUntilLog("M;")) << Log();
    Stream()->ServiceVideo();
    EXPECT_EQ(count(7000), 0) << "samples heard of the sound that came after the pause";
}

// A connection to null plays a TVV file from disk through the reader thread.
class ProgressiveTest : public NetStreamTest {
public:
    void StartNull() {
        Boot(8);
        ParsedUrl parsed;
        parsed.SetText("http://127.0.0.1/m.tvx");
        movie_ = player.securityManager.ContextForUrlAndType(parsed, 8, SecurityContext::kLocalWithFile);
        ASSERT_NE(movie_, nullptr);
        player.canAccessHook = [](const ScriptObject*, int) { return true; };
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar null 1 $nc 'connect' call pop");
        Words("'ns' $nc 1 'NetStream' newf setvar");
        DefineHandler("ns", "onStatus", "info", "'S' $info .code + $info .details +");
    }
    std::string Write(const std::vector<uint8_t>& bytes, const char* name) {
        char folder[] = "/tmp/tvx-nsfile-XXXXXX";
        if (!mkdtemp(folder)) return {};
        folder_ = folder;
        const std::string path = folder_ + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return {};
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        return path;
    }
    void TearDown() override {
        NetStreamTest::TearDown();
        if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
    }
    std::string folder_;
    // A download's bytes held back, and whether the reader met the end where the test let it.
    std::vector<uint8_t> rest_;
    bool readerEnded_ = false;
};

TEST_F(ProgressiveTest, ALocalFilePlaysWithStartHandlersFlushAndStop) {
    builder::TvvWriter file(4);
    file.Data(0, builder::DataCall("onCue", {builder::AmfArg::Text("a")}));
    file.Data(300, builder::DataCall("seek", {builder::AmfArg::Text("nope")}));
    file.Data(3000, builder::DataCall("onCue", {builder::AmfArg::Text("b")}));
    StartNull();
    const std::string path = Write(file.Bytes(), "cues.tvv");
    DefineHandler("ns", "onCue", "name", "'C' $name +");
    Words("'r' 'file://" + path + "' 1 $ns 'play' call setvar");
    EXPECT_EQ(Var("r"), "bool:true");
    // Buffer.Flush is owed only when data still waits as the reader meets the end. Moved in one tag at a
    // time, as a reader thread held up on a busy machine delivers them, each cue finds the buffer empty, and
    // a stream without sound starts its clock again at the cue's own time: it plays at once, and the end
    // comes with nothing left to flush. So the frames start once the reader has read the whole file.
    ASSERT_NE(Stream()->Reader(), nullptr);
    const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Stream()->Reader()->Has(ProgressiveReader::kEndReached) && std::chrono::steady_clock::now() < readUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Stream()->Reader()->Has(ProgressiveReader::kEndReached)) << "the reader never met the file's end";
    ASSERT_TRUE(PumpUntilLog("SNetStream.Play.Stop")) << Log();
    const std::string log = Log();
    EXPECT_EQ(log.find("nope"), std::string::npos) << log;
    const size_t start = log.find("SNetStream.Play.Start"), a = log.find("Ca;"), b = log.find("Cb;"),
                 flush = log.find("SNetStream.Buffer.Flush"), stop = log.find("SNetStream.Play.Stop");
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(start, a) << log;
    EXPECT_LT(a, b) << log;
    EXPECT_LT(flush, stop) << log;
    Words("'bl' $ns .bytesLoaded setvar 'bt' $ns .bytesTotal setvar");
    EXPECT_EQ(Var("bl"), "number:" + std::to_string(file.Bytes().size()));
    EXPECT_EQ(Var("bt"), Var("bl"));
    EXPECT_EQ(Stream()->BufferTime(), 100u);  // a progressive stream buffers at least 100 ms
    // A new play stops the reader; close leaves none.
    Words("0 $ns 'close' call pop");
    EXPECT_EQ(Stream()->Reader(), nullptr);
}

// The end is told only once the file's last message played: the reader may put its last messages in the
// ring and mark the end between the frame's moves and its look at the end. Taken as the end with nothing
// buffered, that stopped the play with those messages left behind (a video stood at its last pictures but
// one or two). The probe lets the download's rest arrive, and the reader meet the end, at that moment.
ProgressiveTest* gLateEnd = nullptr;

TEST_F(ProgressiveTest, TheEndMetBetweenTheMovesAndTheLookAtItWaitsForTheLastMessage) {
    builder::TvvWriter first(4);
    first.Data(0, builder::DataCall("onCue", {builder::AmfArg::Text("a")}));
    builder::TvvWriter file(4);
    file.Data(0, builder::DataCall("onCue", {builder::AmfArg::Text("a")}));
    file.Data(100, builder::DataCall("onCue", {builder::AmfArg::Text("b")}));
    rest_.assign(file.Bytes().begin() + static_cast<long>(first.Bytes().size()), file.Bytes().end());
    StartNull();
    DefineHandler("ns", "onCue", "name", "'C' $name +");
    Words("'http://127.0.0.1/cues.tvv' 1 $ns 'play' call pop");
    NetStream* stream = Stream();
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(stream->Reader(), nullptr);
    const int32_t total = static_cast<int32_t>(file.Bytes().size());
    stream->AppendDownloadData(first.Bytes().data(), static_cast<int32_t>(first.Bytes().size()), total);
    ASSERT_TRUE(PumpUntilLog("Ca;")) << Log();
    gLateEnd = this;
    player.stepProbe = [](CorePlayer*, const char* step) {
        ProgressiveTest* self = gLateEnd;
        if (!self || std::string(step) != "stream moves") return;
        gLateEnd = nullptr;
        NetStream* s = self->Stream();
        s->AppendDownloadData(self->rest_.data(), static_cast<int32_t>(self->rest_.size()), 0);
        s->AppendDownloadData(nullptr, -1, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!s->Reader()->Has(ProgressiveReader::kEndReached) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        self->readerEnded_ = s->Reader()->Has(ProgressiveReader::kEndReached);
    };
    const bool stopped = PumpUntilLog("SNetStream.Play.Stop");
    player.stepProbe = nullptr;
    ASSERT_TRUE(readerEnded_) << "the reader never met the end: " << Log();
    ASSERT_TRUE(stopped) << Log();
    // A cue left behind comes frames after the stop.
    ASSERT_TRUE(PumpUntilLog("Cb;")) << Log();
    const std::string log = Log();
    EXPECT_LT(log.find("Cb;"), log.find("SNetStream.Play.Stop")) << log;
}

TEST_F(ProgressiveTest, MissingFilesAndFilesThatAreNotTvvReportErrors) {
    StartNull();
    const std::string path = Write({'F', 'W', 'S', 8, 0, 0, 0, 0, 9, 0, 0, 0, 0, 1, 2, 3}, "movie.tvv");
    Words("'file://" + folder_ + "/missing.tvv' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilLog("SNetStream.Play.StreamNotFound")) << Log();
    Words("'file://" + path + "' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilLog("SNetStream.Play.Failed")) << Log();
    EXPECT_EQ(Log().find("Play.Start"), std::string::npos) << Log();
    EXPECT_EQ(Stream()->Reader(), nullptr);
}

// File names are bytes of UTF-8 on this file system: a name of letters past ASCII, written as the movie's
// text has it or escaped, names the file itself.
TEST_F(ProgressiveTest, LocalFilesPlayWhateverLettersTheirNamesHold) {
    builder::TvvWriter file(4);
    file.Data(0, builder::DataCall("onCue", {builder::AmfArg::Text("a")}));
    StartNull();
    DefineHandler("ns", "onCue", "name", "'C' $name +");
    ASSERT_FALSE(Write(file.Bytes(), "plain.tvv").empty());
    struct Case {
        const char* name;   // on disk
        const char* inUrl;  // in the URL the movie plays
    };
    const Case cases[] = {
        {"caf\xC3\xA9.tvv", "caf\xC3\xA9.tvv"},
        {"caf\xC3\xA9.tvv", "caf%C3%A9.tvv"},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xCE\xB1.tvv", "\xE6\x97\xA5\xE6\x9C\xAC~\xCE\xB1.tvv"},
        {"two words.tvv", "two%20words.tvv"},
        {"plain.tvv", "plain.tvv"},
    };
    for (const Case& c : cases) {
        if (!std::filesystem::exists(folder_ + "/" + c.name))
            std::filesystem::copy_file(folder_ + "/plain.tvv", folder_ + "/" + c.name);
        Words("'log' '' setvar");
        Words(std::string("'file://") + folder_ + "/" + c.inUrl + "' 1 $ns 'play' call pop");
        EXPECT_TRUE(PumpUntil([&] {
            return Log().find("Ca;") != std::string::npos || Log().find("NotFound") != std::string::npos;
        }));
        EXPECT_NE(Log().find("SNetStream.Play.Start"), std::string::npos) << c.inUrl << ": " << Log();
        EXPECT_NE(Log().find("Ca;"), std::string::npos) << c.inUrl << ": " << Log();
    }
}

TEST_F(ProgressiveTest, SeeksReportNotifyOrTheLastKeyFrameAndPauseHoldsTime) {
    builder::TvvWriter file(5);
    for (uint32_t t = 0; t <= 2000; t += 100) {
        file.Video(t, {static_cast<uint8_t>((t % 500 == 0 ? 0x10 : 0x20) | 2), 0});
        file.Data(t, builder::DataCall("onTick", {}));
    }
    StartNull();
    const std::string path = Write(file.Bytes(), "video.tvv");
    Words("'file://" + path + "' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntilLog("SNetStream.Play.Start")) << Log();
    Words("true 1 $ns 'pause' call pop 'p' $ns .time setvar");
    const std::string held = Var("p");
    for (int i = 0; i < 30; ++i) {
        player.ServiceNetConnections();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Words("'p' $ns .time setvar");
    EXPECT_EQ(Var("p"), held);
    Words("1.2 1 $ns 'seek' call pop");
    ASSERT_TRUE(PumpUntilLog("SNetStream.Seek.Notify")) << Log();
    Words("9 1 $ns 'seek' call pop");
    ASSERT_TRUE(PumpUntilLog("SNetStream.Seek.InvalidTime2")) << Log();
}

}  // namespace
}  // namespace tvx
