// The upload body over arbitrary file names and file bytes, with a boundary the target gives: the body
// must parse back (RFC 2046) to exactly three parts, the name escaped alike in the first two, the file's
// bytes unchanged in the second. Inputs whose name or file bytes hold the delimiter are skipped: a real
// boundary is random and never chosen by the file or its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "net/UploadFileReader.h"

namespace {

const std::string kBoundary = "----------Fz9qK2mW7xR4tY6uI1oP3aS5dF8gH0jL";

// The parts' header texts and bodies; false when the body is not multipart.
bool Parse(const std::string& body, std::vector<std::pair<std::string, std::string>>* parts) {
    const std::string first = "--" + kBoundary + "\r\n";
    if (body.compare(0, first.size(), first) != 0) return false;
    size_t at = first.size();
    const std::string delimiter = "\r\n--" + kBoundary;
    for (;;) {
        const size_t end = body.find(delimiter, at);
        if (end == std::string::npos) return false;
        const std::string piece = body.substr(at, end - at);
        const size_t blank = piece.find("\r\n\r\n");
        if (blank == std::string::npos) return false;
        parts->emplace_back(piece.substr(0, blank), piece.substr(blank + 4));
        at = end + delimiter.size();
        if (body.compare(at, 4, "--\r\n") == 0) return at + 4 == body.size();
        if (body.compare(at, 2, "\r\n") != 0) return false;
        at += 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t nameLength = data[0] < size - 1 ? data[0] : size - 1;
    const std::string name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string file(reinterpret_cast<const char*>(data + 1 + nameLength), size - 1 - nameLength);
    if (file.find("--" + kBoundary) != std::string::npos || name.find("--" + kBoundary) != std::string::npos) return 0;
    tvx::UploadFileReader reader;
    reader.SetBoundary(kBoundary);
    const std::string body = reader.BodyPrefix(name) + file + reader.BodySuffix();
    std::vector<std::pair<std::string, std::string>> parts;
    FUZZ_CHECK(Parse(body, &parts));
    FUZZ_CHECK(parts.size() == 3);
    const std::string escaped = tvx::UploadFileReader::EscapedName(name);
    FUZZ_CHECK(escaped.find_first_of("\"\r\n") == std::string::npos);
    FUZZ_CHECK(parts[0].first == "Content-Disposition: form-data; name=\"Filename\"");
    FUZZ_CHECK(parts[0].second == escaped);
    FUZZ_CHECK(parts[1].first == "Content-Disposition: form-data; name=\"Filedata\"; filename=\"" + escaped +
                                     "\"\r\nContent-Type: application/octet-stream");
    FUZZ_CHECK(parts[1].second == file);
    FUZZ_CHECK(parts[2].second == "Submit Query");
    return 0;
}
