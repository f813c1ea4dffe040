// The HTTP tunnel's reading of a server's answers: the open answer (the session id up to LF), then
// replies of any length in any pieces, each led by its poll byte, some cut short, some refused. The
// tunnel runs on one thread here: its requests are scripted from the input and its idle call posts the
// next one. Checked against a plain reading of the same script: the id accepted only when it is 1 to 31
// letters, digits, "-", "_" or "." before an LF (a CR before the LF dropped); the bytes handed on are
// exactly the replies' bodies after their poll bytes, in order, ending at the first poll byte with bit 0
// clear or the first cut reply; the poll interval follows each poll byte; requests are numbered from 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "remote/HttpTunnel.h"
#include "sys/SystemClock.h"

namespace {

// Time moves a quarter second at every look, so the longest poll interval passes in a few looks.
class SteppingClock : public tvx::ClockSource {
public:
    uint64_t Ticks() override { return now_ += 250; }
    uint64_t TicksPerSecond() override { return 1000; }

private:
    uint64_t now_ = 0;
};

struct Script {
    bool accepted = false;  // status 200
    bool cut = false;       // the reply ends broken
    bool another = false;   // the idle call posts a second request at once
    int32_t piece = 1;
    std::string body;
};

struct Harness;

class ScriptedRequest final : public tvx::TunnelRequest {
public:
    explicit ScriptedRequest(Harness* h) : harness_(h) {}
    bool Post(const char* host, const char* path, int32_t port, const uint8_t* body, int32_t length, bool secure,
              const char* headers) override;
    int32_t Read(uint8_t* buffer, int32_t capacity) override {
        if (cancelled_ || at_ >= script_.body.size()) return -1;
        size_t n = script_.body.size() - at_;
        if (n > static_cast<size_t>(script_.piece)) n = static_cast<size_t>(script_.piece);
        if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
        for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(script_.body[at_ + i]);
        at_ += n;
        return static_cast<int32_t>(n);
    }
    bool Failed() const override { return cancelled_ || (script_.cut && at_ >= script_.body.size()); }
    void EndReply() override {}
    void Cancel() override { cancelled_ = true; }
    bool Cancelled() const override { return cancelled_; }
    void SetTimeLimit(uint32_t) override {}

private:
    Harness* harness_;
    Script script_;
    size_t at_ = 0;
    bool cancelled_ = false;
};

struct Harness {
    std::vector<Script> scripts;
    size_t next = 0;
    std::vector<std::string> paths;
    tvx::HttpTunnel* tunnel = nullptr;
    bool postFailed = false;
    // Poll bytes of the replies whose first byte has been read, in order.
    std::vector<uint8_t> firstBytes;

    bool Take(Script* out) {
        if (next >= scripts.size()) return false;
        *out = scripts[next++];
        return true;
    }
    static tvx::TunnelRequest* Make(void* self) { return new ScriptedRequest(static_cast<Harness*>(self)); }
    static void Idle(void* self) {
        auto* h = static_cast<Harness*>(self);
        if (h->next >= h->scripts.size() || h->postFailed) {
            h->tunnel->Abort();
            return;
        }
        const bool another = h->scripts[h->next].another;
        const uint8_t bytes[3] = {'a', 'b', 'c'};
        for (int i = 0; i < (another ? 2 : 1) && !h->postFailed; ++i) {
            if (h->tunnel->Request("/send", bytes, 3) != 3) {
                h->postFailed = true;
                h->tunnel->Abort();
            }
        }
    }
};

bool ScriptedRequest::Post(const char*, const char* path, int32_t, const uint8_t*, int32_t, bool, const char*) {
    harness_->paths.push_back(path);
    at_ = 0;
    if (!harness_->Take(&script_)) return false;
    return script_.accepted;
}

bool IdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// The id a plain reading of the open answer gives; empty when there is none.
std::string ExpectedId(const Script& open) {
    if (!open.accepted) return "";
    const size_t lf = open.body.find('\n');
    if (lf == std::string::npos || lf > 32) return "";
    std::string id = open.body.substr(0, lf);
    if (!id.empty() && id.back() == '\r') id.pop_back();
    if (id.empty() || id.size() > 31) return "";
    for (char c : id)
        if (!IdCharacter(c)) return "";
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    Harness harness;
    // Each script: a flags byte (bit 0 status 200, bit 1 cut, bit 2 another request, bits 3-7 the piece
    // size less one), a 16-bit length, the body.
    size_t at = 0;
    while (at + 3 <= size) {
        Script s;
        const uint8_t flags = data[at];
        s.accepted = flags & 1;
        s.cut = flags & 2;
        s.another = flags & 4;
        s.piece = (flags >> 3) + 1;
        size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        s.body.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        harness.scripts.push_back(s);
    }
    if (harness.scripts.empty()) return 0;

    SteppingClock clock;
    tvx::SetClockSource(&clock);
    std::string got;
    {
        tvx::HttpTunnel tunnel(&Harness::Idle, &harness);
        harness.tunnel = &tunnel;
        tunnel.SetRequestMaker(&Harness::Make, &harness);
        tunnel.SetStepMs(0);
        const std::string id = ExpectedId(harness.scripts[0]);
        const bool opened = tunnel.Open("server", 80, false);
        FUZZ_CHECK(opened == !id.empty());
        if (opened) {
            FUZZ_CHECK(id == tunnel.SessionId());
            uint8_t buffer[97];
            for (;;) {
                const int32_t n = tunnel.ReadResponse(buffer, static_cast<int32_t>(sizeof buffer));
                if (n < 0) break;
                FUZZ_CHECK(n > 0 && n <= static_cast<int32_t>(sizeof buffer));
                got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
            }
        }
        // What a plain reading of the posted replies gives.
        std::string expected;
        bool ended = false;
        uint8_t lastPoll = 0;
        bool anyPoll = false;
        for (size_t i = 1; i < harness.next && !ended && opened; ++i) {
            const Script& s = harness.scripts[i];
            if (!s.accepted) break;
            if (s.body.empty() || (s.body[0] & 1) == 0) {
                ended = true;
                break;
            }
            lastPoll = static_cast<uint8_t>(s.body[0]);
            anyPoll = true;
            expected += s.body.substr(1);
            if (s.cut) ended = true;
        }
        if (harness.postFailed) {
            // The tunnel stopped at the refused post: what it handed on is where the plain reading starts.
            FUZZ_CHECK(expected.compare(0, got.size(), got) == 0);
        } else if (opened) {
            FUZZ_CHECK(got == expected);
            if (anyPoll && !ended) FUZZ_CHECK(tunnel.PollIntervalMs() == static_cast<uint32_t>(lastPoll >> 1) * 32u);
        }
        if (opened) {
            // Requests numbered in order from 0 under the id.
            for (size_t i = 1; i < harness.paths.size(); ++i) {
                char want[96];
                std::snprintf(want, sizeof want, "/send/%s/%zu", id.c_str(), i - 1);
                FUZZ_CHECK(harness.paths[i] == want);
            }
            tunnel.Close();
            FUZZ_CHECK(harness.paths.back().rfind("/close/" + id + "/", 0) == 0);
        }
        FUZZ_CHECK(harness.paths.front() == "/open/1");
    }
    tvx::SetClockSource(nullptr);
    return 0;
}
