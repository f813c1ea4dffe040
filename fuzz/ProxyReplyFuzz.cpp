// A datagram as the proxy-discovery receiver reads it: options are never read past its end, and an
// accepted reply always names a host and a port in 1..65535.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "remote/ProxyDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    tvx::ProxyReply reply;
    if (reply.Parse(data, static_cast<int32_t>(size))) {
        FUZZ_CHECK(!reply.host.empty());
        FUZZ_CHECK(reply.port >= 1 && reply.port <= 65535);
        FUZZ_CHECK(reply.host.size() < size);
    }
    return 0;
}
