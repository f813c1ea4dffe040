// The multipart body of an upload, byte for byte, read back by an RFC 2046 parser of the test's own and by
// Python's email package; the reader that feeds a file into it; and the default name of a download.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "net/FileReferenceManager.h"
#include "net/UploadFileReader.h"
#include "support/ProgramRig.h"

namespace tvx {
namespace {

struct Part {
    std::vector<std::string> headers;
    std::string body;
};

// Splits a multipart body at its delimiters (RFC 2046): a first "--B" line, parts separated by CRLF "--B"
// CRLF, the last one by CRLF "--B--"; each part's header lines end at an empty line. False on anything else.
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<Part>* parts) {
    const std::string first = "--" + boundary + "\r\n";
    if (body.compare(0, first.size(), first) != 0) return false;
    size_t at = first.size();
    const std::string delimiter = "\r\n--" + boundary;
    for (;;) {
        const size_t end = body.find(delimiter, at);
        if (end == std::string::npos) return false;
        std::string piece = body.substr(at, end - at);
        const size_t blank = piece.find("\r\n\r\n");
        if (blank == std::string::npos) return false;
        Part part;
        size_t line = 0;
        while (line < blank) {
            const size_t next = piece.find("\r\n", line);
            part.headers.push_back(piece.substr(line, next - line));
            line = next + 2;
        }
        part.body = piece.substr(blank + 4);
        parts->push_back(part);
        at = end + delimiter.size();
        if (body.compare(at, 4, "--\r\n") == 0) return at + 4 == body.size();
        if (body.compare(at, 2, "\r\n") != 0) return false;
        at += 2;
    }
}

std::string Body(UploadFileReader& reader, const std::string& name, const std::string& file) {
    return reader.BodyPrefix(name) + file + reader.BodySuffix();
}

TEST(UploadBody, FiveByteFileIsExactlyTheFormBody) {
    UploadFileReader reader;
    reader.SetBoundary("----------AbCdEfGhIjKlMnOpQrStUvWxYz0123");
    EXPECT_EQ(reader.ContentTypeHeader(), "Content-Type: multipart/form-data; boundary=----------AbCdEfGhIjKlMnOpQrStUvWxYz0123\r\n");
    const std::string b = "----------AbCdEfGhIjKlMnOpQrStUvWxYz0123";
    EXPECT_EQ(Body(reader, "a.txt", "hello"),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\na.txt\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"a.txt\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\nhello\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--" + b + "--\r\n");
    // The probe pass sends the header line alone.
    reader.probe = true;
    EXPECT_EQ(reader.BodyPrefix("a.txt"), "");
    EXPECT_EQ(reader.BodySuffix(), "");
}

TEST(UploadBody, NamesAreEscapedAndAddNoPartOrHeader) {
    UploadFileReader reader;
    ASSERT_TRUE(reader.MakeBoundary());
    struct Case {
        std::string name, written;
    } cases[] = {
        {"a b.txt", "a b.txt"},
        {"\xC3\xBC.bin", "\xC3\xBC.bin"},
        {"q\"uote.txt", "q%22uote.txt"},
        {"x\r\nContent-Type: text/evil\r\n\r\n--y", "x%0D%0AContent-Type: text/evil%0D%0A%0D%0A--y"},
        {"lf\nonly", "lf%0Aonly"},
    };
    const std::string file("\r\n--\0binary\xFF", 12);
    for (const Case& c : cases) {
        std::vector<Part> parts;
        ASSERT_TRUE(ParseMultipart(Body(reader, c.name, file), reader.Boundary(), &parts)) << c.name;
        ASSERT_EQ(parts.size(), 3u) << c.name;
        EXPECT_EQ(parts[0].headers, std::vector<std::string>{"Content-Disposition: form-data; name=\"Filename\""});
        EXPECT_EQ(parts[0].body, c.written);
        EXPECT_EQ(parts[1].headers, (std::vector<std::string>{
                                        "Content-Disposition: form-data; name=\"Filedata\"; filename=\"" + c.written + "\"",
                                        "Content-Type: application/octet-stream"}));
        EXPECT_EQ(parts[1].body, file);
        EXPECT_EQ(parts[2].body, "Submit Query");
    }
}

TEST(UploadBody, BoundariesAreRandomAndPlain) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        UploadFileReader reader;
        ASSERT_TRUE(reader.MakeBoundary());
        const std::string& b = reader.Boundary();
        ASSERT_EQ(b.size(), 40u);
        EXPECT_EQ(b.substr(0, 10), "----------");
        for (char c : b.substr(10)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << b;
        seen.insert(b);
    }
    EXPECT_EQ(seen.size(), 50u) << "two uploads in one millisecond never share a boundary";
}

// Python's email package reads the body as a mail client would: every field and the exact bytes, and no
// defect (the close delimiter and the empty line after each part's header are there). It is given the
// bytes whole: its file reader turns a lone CR into LF, which would blur the file's bytes.
TEST(UploadBody, PythonsEmailPackageReadsIt) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    testing::PrivateHome home("tvx-upload");
    UploadFileReader reader;
    ASSERT_TRUE(reader.MakeBoundary());
    std::string file;
    for (int i = 0; i < 3000; ++i) file.push_back(static_cast<char>((i * 7) & 0xFF));
    const std::string body = Body(reader, "up load \xC3\xBC.bin", file);
    std::ofstream(home.path + "/body", std::ios::binary) << reader.ContentTypeHeader() << "\r\n" << body;
    std::ofstream(home.path + "/file", std::ios::binary) << file;
    std::ofstream(home.path + "/check.py") <<
        "import email, email.policy, sys\n"
        "m = email.message_from_bytes(open(sys.argv[1] + '/body', 'rb').read(), policy=email.policy.HTTP)\n"
        "parts = list(m.iter_parts())\n"
        "want = open(sys.argv[1] + '/file', 'rb').read()\n"
        "names = [p.get_param('name', header='content-disposition') for p in parts]\n"
        "ok = (m.defects == [] and all(p.defects == [] for p in parts) and names == ['Filename', 'Filedata', 'Upload']\n"
        "      and parts[0].get_payload(decode=True) == 'up load \\u00fc.bin'.encode()\n"
        "      and parts[1].get_payload(decode=True) == want and parts[2].get_payload(decode=True) == b'Submit Query')\n"
        "print('ok' if ok else 'bad %r %r' % (names, m.defects))\n";
    FILE* run = popen(("/usr/bin/python3 " + home.path + "/check.py " + home.path).c_str(), "r");
    ASSERT_NE(run, nullptr);
    char line[512] = {};
    if (std::fgets(line, sizeof line, run) == nullptr) line[0] = 0;
    pclose(run);
    EXPECT_STREQ(line, "ok\n");
}

TEST(UploadReader, ReadsTheFileInChunksAndRefusesWhatIsNoRegularFile) {
    testing::PrivateHome home("tvx-upload");
    const std::string path = home.path + "/upload.bin";
    std::string bytes;
    for (int i = 0; i < 70001; ++i) bytes.push_back(static_cast<char>(i * 31));
    std::ofstream(path, std::ios::binary) << bytes;
    UploadFileReader reader;
    EXPECT_FALSE(reader.SetChunkSize(0)) << "an empty file";
    ASSERT_TRUE(reader.Open(path.c_str()));
    EXPECT_EQ(reader.FileSize(), 70001);
    ASSERT_TRUE(reader.SetChunkSize(reader.FileSize()));
    std::string read;
    for (int32_t n; (n = reader.Available(40000)) > 0;) {
        EXPECT_LE(n, UploadFileReader::kChunkLimit);
        read.append(reinterpret_cast<const char*>(reader.Data()), static_cast<size_t>(n));
        reader.Consume(n);
    }
    EXPECT_EQ(read, bytes);
    // A FIFO with no writer and a device are refused at once, never waited on.
    const std::string fifo = home.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(reader.Open(fifo.c_str()));
    EXPECT_FALSE(reader.Open("/dev/zero"));
    EXPECT_FALSE(reader.Open(home.path.c_str()));
}

TEST(DownloadName, FromTheUrlAndGiven) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/d/x%20y.zip?z=1", "x y.zip"},
        {"http://h/d/", ""},
        {"http://h/d/a%2Fb.txt", "a_b.txt"},
        {"http://h/d/%2E%2E", ""},
        {"http://h/d/.", ""},
        {"http://h/a:b*c%3F.txt#frag", "a_b_c_.txt"},
        {"http://h/%00%1F%7F%C3%BC%FF", "___\xC3\xBC_"},
        {"http://h\\d\\e.txt", "e.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(DownloadNameFromUrl(c.url), c.name) << c.url;
    std::string longName = "http://h/" + std::string(300, 'a') + ".zip";
    EXPECT_EQ(DownloadNameFromUrl(longName.c_str()).size(), 255u);
    // Characters no name may hold each become "_": a long run of them is cut at 255 too, NULs among them.
    for (const char* each : {"%00", "%E9", "*"}) {
        std::string url = "http://h/";
        for (int i = 0; i < 300; ++i) url += each;
        EXPECT_EQ(DownloadNameFromUrl(url.c_str()), std::string(255, '_')) << each;
    }
    for (const char* bad : {"a:b", "a/b", "a\\b", "a*", "a?", "\"", "<", ">", "%", "|", "\t"})
        EXPECT_FALSE(IsValidDownloadName(bad)) << bad;
    EXPECT_TRUE(IsValidDownloadName("report 2.zip"));
}

}  // namespace
}  // namespace tvx
