// The policy grammar and the port lists over arbitrary text. Byte 0 picks the record: bit 0 a socket
// policy, bit 1 served from a port below 1024. Whatever the text, the kept entries must be sound: a valid
// domain, and for socket policies port ranges inside 1..65535, low to high, none below 1024 when the
// server's own port is 1024 or more.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "net/PolicyFileList.h"
#include "net/UrlHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();
    tvx::PolicyFileRecord record(nullptr, "xmlsocket://h:843");
    record.socket = (data[0] & 1) != 0;
    record.port = (data[0] & 2) ? 843 : 8080;
    bool root = record.Parse(text.c_str());
    FUZZ_CHECK(record.state == tvx::PolicyFileRecord::kParsed);
    for (tvx::PolicyAllowEntry* e = record.entries; e != nullptr; e = e->next) {
        FUZZ_CHECK(root);
        const char* d = e->domain.Data();
        FUZZ_CHECK(d != nullptr);
        bool valid = std::strcmp(d, "*") == 0 || tvx::IsDottedQuad(d) || tvx::IsValidDomainName(d, std::strlen(d)) ||
                     (d[0] == '*' && d[1] == '.' && tvx::IsValidDomainName(d + 2, std::strlen(d + 2)));
        FUZZ_CHECK(valid);
        FUZZ_CHECK(record.socket == (e->ports != nullptr));
        for (tvx::PolicyPortRange* r = e->ports; r != nullptr; r = r->next) {
            if (r->any) continue;
            FUZZ_CHECK(r->low >= 1 && r->low <= r->high && r->high <= 65535);
            if (record.port >= 1024) FUZZ_CHECK(r->low >= 1024);
        }
    }
    // The list alone, for every text.
    tvx::PolicyPortRange* ranges = tvx::ParsePortList(text.c_str(), &record);
    while (ranges != nullptr) {
        tvx::PolicyPortRange* next = ranges->next;
        FUZZ_CHECK(ranges->any || (ranges->low >= 1 && ranges->low <= ranges->high && ranges->high <= 65535));
        delete ranges;
        ranges = next;
    }
    return 0;
}
