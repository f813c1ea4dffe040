// The discovery request's bytes, the proxies' replies read from datagrams (as a table of good, foreign
// and malformed replies, built here byte by byte), and the choice among replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/ProxyDiscovery.h"

namespace tvx {
namespace {

// Hand-built datagrams pin down the wire format on both sides of proxy discovery. Datagram lays
// out a DHCP-style packet and Reply fills it with the three options a proxy's answer carries. The
// request test compares BuildRequest's output with such a packet byte for byte, and the parsing
// test feeds replies to ProxyReply::Parse. The last test skips the bytes and hands filled-in
// replies to ChooseReply.
const std::string kIdentity = "Brambletun Tavro Proxy Auto-Discovery";

struct Opt {
    int code;
    std::string data;
};

// A datagram: the fixed part with op, then the options as given (each code, length, data), then 255.
std::vector<uint8_t> Datagram(int op, const std::vector<Opt>& options, bool end = true) {
    // 236 header bytes plus the 4-byte DHCP magic cookie; options start at offset 240.
    std::vector<uint8_t> d(240, 0);
    d[0] = static_cast<uint8_t>(op);
    d[236] = 0x63, d[237] = 0x82, d[238] = 0x53, d[239] = 0x63;
    for (const Opt& o : options) {
        d.push_back(static_cast<uint8_t>(o.code));
        // The length is a single byte, so an option's data must stay within 255 bytes or the
        // options after it would be misread.
        d.push_back(static_cast<uint8_t>(o.data.size()));
        d.insert(d.end(), o.data.begin(), o.data.end());
    }
    if (end) d.push_back(255);
    return d;
}

// The defaults make an acceptable reply (53 = 5 is a DHCP acknowledgement), so a refused case need
// change only what it tests.
std::vector<uint8_t> Reply(const std::string& vendor, int type = 5, int op = 2, const std::string& identity = kIdentity) {
    return Datagram(op, {{60, identity}, {53, std::string(1, static_cast<char>(type))}, {43, vendor}});
}

TEST(ProxyDiscovery, TheRequestCarriesItsOptionsInOrder) {
    std::vector<uint8_t> d;
    ASSERT_TRUE(DiscoveryPacket::BuildRequest(0x01020304, 123, 7, "rtmp://h/app", &d));
    ASSERT_GT(d.size(), 240u);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 236, d.begin() + 240), (std::vector<uint8_t>{0x63, 0x82, 0x53, 0x63}));
    const std::string vendor = "tag=kpadreq;timestamp=123;zone=7;uri=rtmp://h/app";
    // The whole vector is compared, so option order counts and header bytes not set here must be
    // zero. Option 55 holds 0x2B, which is 43: the request asks for the vendor option that carries
    // a reply's text.
    std::vector<uint8_t> expected = Datagram(1, {{43, vendor}, {53, "\x08"}, {55, "\x2B"}, {60, kIdentity}});
    expected[4] = 1, expected[5] = 2, expected[6] = 3, expected[7] = 4;
    EXPECT_EQ(d, expected);
    // A vendor text that one length byte cannot hold is not sent.
    EXPECT_FALSE(DiscoveryPacket::BuildRequest(1, 1, 0, std::string(300, 'u').c_str(), &d));
}

TEST(ProxyDiscovery, RepliesAreTakenOnlyWhole) {
    const std::string good = "tag=kpadresp;proxyinfo=10.0.0.5:1935;affinity=2;wait=300";
    ProxyReply r;
    ASSERT_TRUE(r.Parse(Reply(good).data(), static_cast<int32_t>(Reply(good).size())));
    EXPECT_EQ(r.host, "10.0.0.5");
    EXPECT_EQ(r.port, 1935);
    EXPECT_EQ(r.affinity, 2);
    EXPECT_EQ(r.wait, 300);
    // Keys without a field of their own land in others in arrival order, and only the first '='
    // splits, so note keeps "a=b".
    auto more = Reply("tag=kpadresp;proxyinfo=p.example:80;timestamp=99;region=west;note=a=b");
    ASSERT_TRUE(r.Parse(more.data(), static_cast<int32_t>(more.size())));
    EXPECT_EQ(r.timestamp, 99);
    EXPECT_EQ(r.others, (std::vector<std::pair<std::string, std::string>>{{"region", "west"}, {"note", "a=b"}}));

    std::vector<uint8_t> overrun = Datagram(2, {{60, kIdentity}, {53, "\x05"}});
    // The closing 255 has to go, or it would end the options before the overlong one is reached.
    overrun.pop_back();
    overrun.insert(overrun.end(), {43, 200, 't', 'a', 'g'});  // announces 200 bytes, holds 3
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"an offer (53 = 2)", Reply(good, 2)},
        {"a request (op 1)", Reply(good, 5, 1)},
        {"a foreign identity", Reply(good, 5, 2, "Other Proxy Auto-Discovery 12345678")},
        {"no tag", Reply("proxyinfo=10.0.0.5:1935")},
        {"another tag", Reply("tag=kpadreq;proxyinfo=10.0.0.5:1935")},
        {"no proxyinfo", Reply("tag=kpadresp;affinity=1")},
        {"no port", Reply("tag=kpadresp;proxyinfo=10.0.0.5")},
        {"port 0", Reply("tag=kpadresp;proxyinfo=10.0.0.5:0")},
        {"port 65536", Reply("tag=kpadresp;proxyinfo=10.0.0.5:65536")},
        {"port with letters", Reply("tag=kpadresp;proxyinfo=10.0.0.5:19x5")},
        {"empty host", Reply("tag=kpadresp;proxyinfo=:1935")},
        {"an option past the datagram", overrun},
        {"shorter than the fixed part", std::vector<uint8_t>(239, 0)},
        {"empty vendor text", Datagram(2, {{60, kIdentity}, {53, "\x05"}, {43, ""}})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A fresh reply for each row, so nothing parsed earlier can affect the result.
        ProxyReply x;
        EXPECT_FALSE(x.Parse(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
    }
}

// Fixed coins for ChooseReply: on a tie, an odd value moves the choice to the later reply and an
// even one keeps the earlier.
uint32_t Odd() { return 1; }
uint32_t Even() { return 2; }

TEST(ProxyDiscovery, TheLowestAffinityWinsAndACoinBreaksTies) {
    auto reply = [](const char* host, int affinity) {
        ProxyReply r;
        r.host = host;
        r.port = 1;
        r.affinity = affinity;
        return r;
    };
    EXPECT_EQ(ProxyDiscovery::ChooseReply({reply("a", 3), reply("b", 1)}, Odd), 1);
    // The result is an index. Even with the odd coin, the later reply with affinity 3 cannot
    // displace affinity 1.
    EXPECT_EQ(ProxyDiscovery::ChooseReply({reply("b", 1), reply("a", 3)}, Odd), 0);
    EXPECT_EQ(ProxyDiscovery::ChooseReply({reply("a", 2), reply("b", 2)}, Odd), 1);
    EXPECT_EQ(ProxyDiscovery::ChooseReply({reply("a", 2), reply("b", 2)}, Even), 0);
    EXPECT_EQ(ProxyDiscovery::ChooseReply({}, Odd), -1);
}

}  // namespace
}  // namespace tvx
