// What loads leave behind once their player is gone or reset: receivers of variables loads whose
// target names nothing, and the process's job list of a player made without a host of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LoadRig.h"
#include "core/MemoryHeap.h"
#include "core/PageHeap.h"
#include "host/PlatformContext.h"
#include "net/LoaderStream.h"
#include "support/HttpTestServer.h"

namespace tvx::testing {
namespace {

using test::HttpReply;
using test::HttpTestServer;

uint32_t PagesInUse() { return ProcessPageHeap()->GetCounts().pagesInUse; }

// A movie whose first frame asks for `count` variables loads of the URL into the target.
std::vector<uint8_t> VariablesLoads(uint8_t version, const std::string& url, const std::string& target, uint8_t flags,
                                    int count) {
    ActionAssembler a;
    for (int i = 0; i < count; ++i) a.Push({S(url), S(target)}).GetUrlFromStack(flags);
    return HostMovie(a, version);
}

void PlayFrames(CorePlayer& player, const std::vector<uint8_t>& movie) {
    Load(player, movie);
    for (int frame = 0; frame < 3; ++frame) player.RunFrame(false);
}

struct NowhereCase {
    uint8_t version;
    const char* url;
    const char* target;
    uint8_t flags;
};

// Variables loads (bit 0x80) with the text bit or reserved bits set, whose target names no clip: each
// load gets a receiver of its own, and one that no level or clip holds must end with its load. Each
// left behind held about ten pages, so a movie of a thousand would leave hundreds of pages per run.
const NowhereCase kNowhere[] = {
    {8, "missing.txt", "nothing", 0xB0},
    {6, "missing.txt", "nothing", 0xB0},
    {8, "missing.txt", "undefined", 0xA0},
    {7, "", "t", 0xB0},
};

TEST(LoadMemory, VariablesLoadsIntoNothingGiveTheirPagesBackWhenThePlayerGoes) {
    ManualClock clock;
    for (const NowhereCase& c : kNowhere) {
        SCOPED_TRACE(std::string(c.url) + " into " + c.target + " flags " + std::to_string(c.flags));
        const std::vector<uint8_t> movie = VariablesLoads(c.version, c.url, c.target, c.flags, 1000);
        // The first players fill the process's caches (names, converters, free lists).
        for (int i = 0; i < 2; ++i) {
            auto player = std::make_unique<CorePlayer>();
            PlayFrames(*player, movie);
        }
        const uint32_t before = PagesInUse();
        for (int i = 0; i < 4; ++i) {
            auto player = std::make_unique<CorePlayer>();
            PlayFrames(*player, movie);
        }
        EXPECT_LT(PagesInUse(), before + 256);
    }
}

TEST(LoadMemory, AKeptPlayerResetBetweenMoviesDoesNotGrowWithTheirLoads) {
    ManualClock clock;
    CorePlayer player;
    MovieStream* level0 = player.rootLevel;
    const std::vector<uint8_t> movie = VariablesLoads(8, "missing.txt", "nothing", 0xB0, 1000);
    auto play = [&] {
        player.rootLevel = level0;
        player.Reset();
        PlayFrames(player, movie);
    };
    // Collected before each count: what the collector has not reached yet is no leak.
    auto pages = [&] {
        player.GetCollector()->Collect();
        return PagesInUse();
    };
    play();
    play();
    const uint32_t before = pages();
    for (int i = 0; i < 8; ++i) play();
    EXPECT_LT(pages(), before + 256);
}

// A player made without a host of its own uses the process's context: its open loads are cancelled and
// leave the process's job list when it is deleted, while the server still holds the reply.
TEST(LoadMemory, APlayerWithoutAHostCancelsItsOpenLoadsWhenDeleted) {
    ManualClock clock;
    HttpTestServer server([](const test::HttpRecordedRequest&) {
        HttpReply reply = HttpReply::Ok("a=1", "text/plain");
        reply.delayMs = 30000;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    UrlStreamList& jobs = GetPlatformContext().urlStreams;
    const int32_t jobsBefore = jobs.Count();
    auto player = std::make_unique<RecordingPlayer>();
    ASSERT_EQ(player->Host(), &GetPlatformContext());
    ActionAssembler a;
    a.Push({S(server.Url("/slow.txt")), S("_level0")}).GetUrlFromStack(0x80);
    player->rootLevel->url.SetText(server.Url("/host.tvx").c_str());
    Load(*player, HostMovie(a));
    ASSERT_TRUE(PumpUntil(clock, *player, [&] { return server.RequestCount() >= 1; }));
    EXPECT_GT(jobs.Count(), jobsBefore);
    player.reset();
    EXPECT_EQ(jobs.Count(), jobsBefore);
    server.Stop();
}

}  // namespace
}  // namespace tvx::testing
