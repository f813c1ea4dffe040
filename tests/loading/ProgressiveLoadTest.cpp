// A NetStream of a connection to null playing a TVV file over HTTP from the loopback server: trickled
// with and without a length, the statuses and handlers in order, the byte counts, and a missing file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "TvvWriter.h"
#include "remote/NetStream.h"
#include "script/ClipObject.h"
#include "remote/ProgressiveReader.h"
#include "support/HttpTestServer.h"

namespace tvx::testing {
namespace {

using test::HttpReply;
using test::HttpTestServer;

// Data calls every 100 ms for a second, padded with audio-less filler data so the file is some KB.
std::vector<uint8_t> CueFile() {
    builder::TvvWriter file(4);
    for (uint32_t t = 0; t <= 1000; t += 100) {
        file.Data(t, builder::DataCall("onCue", {builder::AmfArg::Number(t)}));
        file.Data(t, builder::DataCall("onPad", {builder::AmfArg::Text(std::string(900, 'p'))}));
    }
    return file.Bytes();
}

// nc.connect(null); ns = new NetStream(nc) with onStatus and onCue logging; ns.play(url).
builder::ActionAssembler PlayCode(const std::string& url) {
    builder::ActionAssembler a;
    builder::EmitWords(a, "'log' '' setvar 'nc' 0 'NetConnection' newf setvar null 1 $nc 'connect' call pop "
                          "'ns' $nc 1 'NetStream' newf setvar $ns 'onStatus'");
    builder::EmitFunction(a, {"info"}, "'log' $log 'S' + $info .code + ';' + setvar");
    a.Op("setMember");
    builder::EmitWords(a, "$ns 'onCue'");
    builder::EmitFunction(a, {"t"}, "'log' $log 'C' + $t + ';' + setvar");
    a.Op("setMember");
    builder::EmitWords(a, "'" + url + "' 1 $ns 'play' call pop");
    return a;
}

class ProgressiveLoadTest : public ::testing::Test {
protected:
    void Serve(HttpReply reply) {
        server = std::make_unique<HttpTestServer>([reply](const test::HttpRecordedRequest&) { return reply; });
        ASSERT_TRUE(server->Start());
    }
    std::string Log(CorePlayer& player) { return Member(player, player.rootLevel->GetRootObject(), "log"); }
    NetStream* Stream(CorePlayer& player) {
        ScriptProperty* p = player.rootLevel->GetRootObject()->GetMemberByName("ns");
        return p ? NetStream::OfObject(p->value.Resolved().GetObjectPointer()) : nullptr;
    }
    ManualClock clock;
    PlatformContext context;
    std::unique_ptr<HttpTestServer> server;
};

TEST_F(ProgressiveLoadTest, ATrickledFilePlaysWithItsStatusesAndHandlersWithAndWithoutALength) {
    const std::vector<uint8_t> file = CueFile();
    for (bool withLength : {true, false}) {
        HttpReply reply = HttpReply::Ok(std::string(file.begin(), file.end()), "video/x-tvv");
        reply.trickleBytes = 1024;
        reply.trickleMs = 20;
        reply.sendLength = withLength;
        // Half the file, then the server waits until the test has seen the download in progress: how
        // many ticks fall inside a trickle is the machine's pace.
        reply.holdAfter = static_cast<int64_t>(file.size() / 2);
        Serve(reply);
        RecordingPlayer player(&context);
        player.rootLevel->url.SetText(server->Url("/host.tvx").c_str());
        Load(player, HostMovie(PlayCode(server->Url("/cues.tvv"))));
        std::vector<std::pair<int64_t, int64_t>> counts;  // (loaded, total) at each tick
        std::string tempFile;
        const int64_t size = static_cast<int64_t>(file.size());
        auto partialTicks = [&] {
            return std::count_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first > 0 && c.first < size; });
        };
        auto tick = [&] {
            if (NetStream* s = Stream(player)) {
                counts.push_back({s->BytesLoaded(), s->BytesTotal()});
                if (s->Reader() && tempFile.empty()) tempFile = s->Reader()->CachePath();
            }
        };
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            tick();
            return partialTicks() > 2;
        })) << "the download never seen in progress: " << Log(player);
        server->Release();
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            tick();
            return Log(player).find("SNetStream.Play.Stop;") != std::string::npos;
        })) << Log(player);
        const std::string log = Log(player);
        // A stream of data alone hands its data out while it buffers, so C0 may come before or after
        // Buffer.Full, whichever the download's first pieces allow.
        EXPECT_EQ(log.find("SNetStream.Play.Start;"), 0u) << log;
        EXPECT_NE(log.find("SNetStream.Buffer.Full;"), std::string::npos) << log;
        EXPECT_NE(log.find("C0;"), std::string::npos) << log;
        EXPECT_NE(log.find("C1000;"), std::string::npos) << log;
        NetStream* s = Stream(player);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->BytesLoaded(), static_cast<int64_t>(file.size()));
        EXPECT_EQ(s->BytesTotal(), static_cast<int64_t>(file.size()));
        // With a length the total is known from the first bytes; without, it is -1 until the download ends.
        int partial = 0;
        for (const auto& [loaded, total] : counts) {
            if (loaded <= 0 || loaded >= size) continue;
            ++partial;
            EXPECT_EQ(total, withLength ? size : -1) << loaded;
        }
        EXPECT_GT(partial, 2);
        // The download was cached in a temporary file, which goes with the stream's close.
        ASSERT_FALSE(tempFile.empty());
        s->Close();
        EXPECT_EQ(std::fopen(tempFile.c_str(), "rb"), nullptr) << tempFile;
    }
}

TEST_F(ProgressiveLoadTest, AMissingFileReportsStreamNotFound) {
    Serve(HttpReply::WithStatus(404));
    RecordingPlayer player(&context);
    player.rootLevel->url.SetText(server->Url("/host.tvx").c_str());
    Load(player, HostMovie(PlayCode(server->Url("/none.tvv"))));
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return Log(player).find("StreamNotFound") != std::string::npos; }))
        << Log(player);
    EXPECT_EQ(Log(player).find("Play.Start"), std::string::npos);
}

// A play the sandbox refuses (a movie from a file reaching for the network) says so at once and leaves no
// reader behind: it used to report nothing, play() answered true and the reader waited for data for as long
// as the stream lived.
TEST_F(ProgressiveLoadTest, APlayTheSandboxRefusesFailsAtOnce) {
    Serve(HttpReply::Ok(std::string(100, 'x'), "video/x-tvv"));
    RecordingPlayer player(&context);
    player.rootLevel->url.SetText("file:///tmp/host.tvx");
    Load(player, HostMovie(PlayCode(server->Url("/cues.tvv"))));
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        return Log(player).find("SNetStream.Play.Failed;") != std::string::npos;
    })) << Log(player);
    EXPECT_EQ(Log(player).find("Play.Start"), std::string::npos) << Log(player);
    NetStream* s = Stream(player);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Reader(), nullptr);
    EXPECT_EQ(server->RequestCount(), 0u);
}

// A download nothing reads any more stops: closing the stream, or playing another file on it, ends the
// transfer (here a server that repeats the file until the client goes away). It went on to the end of the
// file, and for a live stream for as long as the program ran, the closed movie's too.
TEST_F(ProgressiveLoadTest, ADownloadEndsWithThePlayItFed) {
    const std::vector<uint8_t> file = CueFile();
    for (bool close : {true, false}) {
        HttpReply reply = HttpReply::Ok(std::string(file.begin(), file.end()), "video/x-tvv");
        reply.endless = true;
        reply.sendLength = false;
        Serve(reply);
        RecordingPlayer player(&context);
        player.rootLevel->url.SetText(server->Url("/host.tvx").c_str());
        Load(player, HostMovie(PlayCode(server->Url("/cues.tvv"))));
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return Log(player).find("C1000;") != std::string::npos; }))
            << Log(player);
        EXPECT_EQ(server->FinishedConnections(), 0);
        NetStream* s = Stream(player);
        ASSERT_NE(s, nullptr);
        if (close) {
            s->Close();
        } else {
            s->StartProgressive(server->Url("/other.tvv").c_str(), true);
        }
        // The other file's download (the same endless answer) goes on; the first one ends.
        EXPECT_TRUE(PumpUntil(clock, player, [&] { return server->FinishedConnections() >= 1; }))
            << (close ? "close" : "play");
    }
}

}  // namespace
}  // namespace tvx::testing
