// Video files for tests and examples: the TVV layout ("TVV", version, flags, header size, then tags laid
// out as message headers, each followed by the size of the tag it ends), and the data-message payloads
// that call a stream's handlers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvx::builder {

struct TvvTag {
    uint8_t type;  // 8 audio, 9 video, 18 data
    uint32_t timestamp;
    std::vector<uint8_t> payload;
};

class TvvWriter {
public:
    // flags: 4 audio, 1 video.
    explicit TvvWriter(uint8_t flags = 5, uint32_t headerSize = 9);
    void Add(const TvvTag& tag);
    void Audio(uint32_t timestamp, const std::vector<uint8_t>& payload) { Add({8, timestamp, payload}); }
    void Video(uint32_t timestamp, const std::vector<uint8_t>& payload) { Add({9, timestamp, payload}); }
    void Data(uint32_t timestamp, const std::vector<uint8_t>& payload) { Add({18, timestamp, payload}); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const std::vector<TvvTag>& Tags() const { return tags_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<TvvTag> tags_;
};

// The tags of a TVV file in order; false when the header is wrong (tags read so far are kept).
bool ReadTvv(const std::vector<uint8_t>& bytes, std::vector<TvvTag>* tags);

// AMF0 bytes of a handler call: the name, then numbers and strings as given.
struct AmfArg {
    bool isText;
    double number;
    std::string text;
    static AmfArg Number(double n) { return {false, n, {}}; }
    static AmfArg Text(std::string s) { return {true, 0, std::move(s)}; }
};
std::vector<uint8_t> DataCall(const std::string& handler, const std::vector<AmfArg>& args);

}  // namespace tvx::builder
