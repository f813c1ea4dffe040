// URL records and the text services around them: parsing, resolving, file paths, climbing, hosts.
#include <gtest/gtest.h>

#include <string>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "sys/CodePageConverter.h"
#include "net/ParsedUrl.h"
#include "net/UrlHelpers.h"
#include "core/ScriptString.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Feeds literal URL texts to the record, path, host, level-name and variable decoding code and
// compares the results with expected literals, mostly row by row from tables. Results reach the
// comparisons as std::string: Str reads a buffer that its CharBuffer still owns and turns a null
// Data() into "", while Owned takes over a returned char pointer and frees it. DecodeAll and
// Member do the same job for the one-character decoder and for script objects. Tests that set the
// system code page must put it back to 0, at their own end or in the fixture's TearDown, so that a
// later test does not inherit it.
std::string Str(const CharBuffer& b) { return b.Data() != nullptr ? b.Data() : ""; }

// Takes ownership of text, copying it before the free so that the result does not point into
// released memory. A null comes back as "(null)", which keeps a null result apart from an empty
// one; Str merges the two. Use it only for pointers the caller has to free, never for a
// CharBuffer's Data().
std::string Owned(char* text) {
    std::string s = text != nullptr ? text : "(null)";
    FreeMemory(text);
    return s;
}

TEST(ParsedUrlTest, ParsesEveryKind) {
    struct Case {
        const char* text;
        int kind;
        const char* full;
        const char* host;
        const char* path;
        // Rows of kind file or share expect 80 although their texts name no port. A chunk stream
        // without a port gives -1 instead, so a port has to be read together with the kind.
        int port;
    };
    const Case cases[] = {
        {"C:\\dir\\movie.tvx", ParsedUrl::kFile, "file:///C:\\dir\\movie.tvx", "", "C:\\dir\\movie.tvx", 80},
        {"file:///C|/dir/a%20b.tvx", ParsedUrl::kFile, nullptr, "", "C:\\dir\\a b.tvx", 80},
        {"FILE://server/C:/x", ParsedUrl::kFile, nullptr, "", "C:\\x", 80},
        // A path without a drive keeps its root, as a path of this file system.
        {"file:///tmp/a.tvx", ParsedUrl::kFile, nullptr, "", "\\tmp\\a.tvx", 80},
        // A broken escape ends the path.
        {"file:///C:/a%4/b", ParsedUrl::kFile, nullptr, "", "C:\\a", 80},
        {"http://a.b.c:8080/x", ParsedUrl::kWeb, nullptr, "a.b.c", "/x", 8080},
        {"HTTP://host", ParsedUrl::kWeb, nullptr, "host", "", 80},
        {"https://host/p?q=1#frag", ParsedUrl::kWeb, nullptr, "host", "/p?q=1#frag", 443},
        {"ftp://host/f", ParsedUrl::kFtp, nullptr, "host", "/f", 21},
        {"ftp://user:pw@host:2121/f", ParsedUrl::kFtp, nullptr, "user:pw@host", "/f", 2121},
        // The user part's ':' sets no port.
        {"ftp://user:pw@host/f", ParsedUrl::kFtp, nullptr, "user:pw@host", "/f", 21},
        // A web host is the server alone: a user part names none.
        {"http://user@host:81/", ParsedUrl::kWeb, nullptr, "host", "/", 81},
        {"http://u:p@host/", ParsedUrl::kWeb, nullptr, "host", "/", 80},
        // The authority ends at the first '/', '?' or '#': what follows is the path, query or fragment.
        {"http://h:1#/a", ParsedUrl::kWeb, nullptr, "h", "#/a", 1},
        {"http://h:8080?v=1/x", ParsedUrl::kWeb, nullptr, "h", "?v=1/x", 8080},
        {"https://u@h?a@b:9/c", ParsedUrl::kWeb, nullptr, "h", "?a@b:9/c", 443},
        {"ftp://u@h?a@b/c", ParsedUrl::kFtp, nullptr, "u@h", "?a@b/c", 21},
        // A bracketed IPv6 host is whole, with or without a port: only a ':' after its ']' gives one.
        {"http://[::1]/m.tvx", ParsedUrl::kWeb, nullptr, "[::1]", "/m.tvx", 80},
        {"http://[::1]:8080/m.tvx", ParsedUrl::kWeb, nullptr, "[::1]", "/m.tvx", 8080},
        {"https://[2001:db8::7]?v=1", ParsedUrl::kWeb, nullptr, "[2001:db8::7]", "?v=1", 443},
        {"http://u:p@[::1]#/a", ParsedUrl::kWeb, nullptr, "[::1]", "#/a", 80},
        {"rtmp://[::1]/app", ParsedUrl::kChunkStream, nullptr, "[::1]", "/app", -1},
        {"ftp://u@[::1]:2121/f", ParsedUrl::kFtp, nullptr, "u@[::1]", "/f", 2121},
        {"rtmp://media/app", ParsedUrl::kChunkStream, nullptr, "media", "/app", -1},
        {"rtmpt://media:80/app", ParsedUrl::kChunkStream, nullptr, "media", "/app", 80},
        {"mailto:x@y", ParsedUrl::kFile, nullptr, "", "mailto:x@y", 80},
        // Shares: a public server's name makes it a host; a private address or a plain word does not.
        {"\\\\10.1.2.3\\share\\a.tvx", ParsedUrl::kFile, nullptr, "", "\\\\10.1.2.3\\share\\a.tvx", 80},
        {"\\\\files.example.com\\share\\a.tvx", ParsedUrl::kShare, nullptr, "files.example.com", "\\share\\a.tvx", 80},
        {"\\\\server\\share\\a.tvx", ParsedUrl::kFile, nullptr, "", "\\\\server\\share\\a.tvx", 80},
        {"file:////1234/share", ParsedUrl::kShare, nullptr, "1234", "\\share", 80},
        {"\\\\\\\\", ParsedUrl::kFile, nullptr, "", "\\\\\\\\", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new record for each row, so that a field SetText leaves alone shows its initial value
        // and not the previous row's.
        ParsedUrl url;
        ASSERT_TRUE(url.SetText(c.text));
        EXPECT_EQ(url.kind, c.kind);
        EXPECT_EQ(Str(url.fullUrl), c.full != nullptr ? c.full : c.text);
        EXPECT_EQ(Str(url.host), c.host);
        EXPECT_EQ(Str(url.path), c.path);
        EXPECT_EQ(url.port, c.port);
    }
}

// For ftp the host field keeps the user part, as the table above expects with "user:pw@host", so
// code that needs the server alone has to use plainHost or HostName(). One record takes all the
// texts in turn, so each SetText must also replace what the one before it left.
TEST(ParsedUrlTest, FtpDomainsUseThePlainHost) {
    ParsedUrl url;
    url.SetText("ftp://user:pw@files.example.com:21/a");
    EXPECT_EQ(Str(url.plainHost), "files.example.com");
    EXPECT_EQ(Str(url.HostName()), "files.example.com");
    url.SetText("ftp://files.example.com:2121/a");
    EXPECT_EQ(Str(url.HostName()), "files.example.com");
    url.SetText("http://user@www.example.com/");
    EXPECT_EQ(Str(url.HostName()), "www.example.com");
    // The user part ends at the last '@' before the path, query or fragment, wherever another '@' follows.
    url.SetText("ftp://u@h?a@b/c");
    EXPECT_EQ(Str(url.HostName()), "h");
    // The '#' ends the authority at "u@h", so both the second '@' and the ":2" belong to the
    // fragment: the host is "h" and the port stays at ftp's 21.
    url.SetText("ftp://u@h#@b:2/c");
    EXPECT_EQ(Str(url.HostName()), "h");
    EXPECT_EQ(url.port, 21);
    url.SetText("ftp://u:p@[::1]/f");
    EXPECT_EQ(Str(url.HostName()), "[::1]");
    EXPECT_EQ(url.port, 21);
}

TEST(ParsedUrlTest, ClearAssignAndResourceUrls) {
    ParsedUrl url;
    url.SetText("https://h/x");
    ParsedUrl copy;
    copy = url;
    ParsedUrl& same = copy;  // self-assignment through another name, as generic code meets it
    // An assignment that released its own buffers before copying from the source would lose the
    // text here, since source and target are the same record.
    copy = same;
    EXPECT_EQ(Str(copy.fullUrl), "https://h/x");
    EXPECT_EQ(copy.port, 443);
    url.Clear();
    // An emptied record is still a file record with port 80, not one with a zero port, so
    // IsEmpty() is the test for emptiness.
    EXPECT_TRUE(url.IsEmpty());
    EXPECT_EQ(url.kind, ParsedUrl::kFile);
    EXPECT_EQ(url.port, 80);
    EXPECT_FALSE(url.IsResourceUrl());

    struct Case {
        const char* text;
        bool resource;
    };
    for (const Case& c : {Case{"http://h/", true}, Case{"http:///x", false}, Case{"file:///x", true},
                          Case{"C|x", true}, Case{"\\\\server\\x", true}, Case{"movie.tvx", false},
                          Case{"javascript:f()", false}}) {
        url.SetText(c.text);
        EXPECT_EQ(url.IsResourceUrl(), c.resource) << c.text;
    }
}

TEST(ParsedUrlTest, ResolvesRelativeTexts) {
    struct Case {
        const char* base;
        const char* relative;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/d/m.tvx", "b.tvx", "http://h/d/b.tvx"},
        {"http://h/d/m.tvx?x=/y", "b.tvx", "http://h/d/b.tvx"},
        {"http://h/d/e/m.tvx", "../b.tvx", "http://h/d/b.tvx"},
        {"http://h/d/m.tvx", "../../../b.tvx", "http://h/b.tvx"},
        {"http://h", "b.tvx", "http://h/b.tvx"},
        {"http://h/d/m.tvx", "/top/b.tvx", "http://h/top/b.tvx"},
        {"http://h/d/m.tvx", "b.tvx#part", "http://h/d/b.tvx#part"},
        {"http://h/d/m.tvx", "https://o/x", "https://o/x"},
        {"http://h/d/m.tvx", "\\\\server\\x", "\\\\server\\x"},
        {"http://h/d/m.tvx", "a/b:c", "http://h/d/a/b:c"},
        {"file:///tmp/dir/movie.tvx", "other.tvx", "file:///tmp/dir/other.tvx"},
        // The base's authority ends at its first '/', '?' or '#', and its query and fragment name no folder.
        {"http://h:1?v=1/x", "a.tvx", "http://h:1/a.tvx"},
        {"http://h:1#/a", "a.tvx", "http://h:1/a.tvx"},
        {"http://h:1/?v=1", "a.tvx", "http://h:1/a.tvx"},
        {"http://h:1?v=1/x", "/b/a.tvx", "http://h:1/b/a.tvx"},
        {"http://h:1?v=1/x/y", "../a.tvx", "http://h:1/a.tvx"},
        {"http://u:p@h?a@b/c", "a.tvx", "http://u:p@h/a.tvx"},
        {"http://[::1]?v=1/x", "a.tvx", "http://[::1]/a.tvx"},
        {"http://h/d/m.tvx#f/g", "a.tvx", "http://h/d/a.tvx"},
        {"http://h/d/m.tvx#f?x/y", "a.tvx", "http://h/d/a.tvx"},
        {"http://h/d/m.tvx?q#f/g", "a.tvx", "http://h/d/a.tvx"},
        // A file's name may hold '#'.
        {"file:///tmp/a#b/movie.tvx", "other.tvx", "file:///tmp/a#b/other.tvx"},
    };
    for (const Case& c : cases) {
        ParsedUrl base;
        base.SetText(c.base);
        ParsedUrl url;
        url.Resolve(c.relative, &base, true);
        EXPECT_EQ(Str(url.fullUrl), c.expected) << c.base << " + " << c.relative;
    }
    // A base that is no resource only gets a separator.
    EXPECT_EQ(Owned(ResolveRelativePath("http://h/dir", "x", false)), "http://h/dir/x");
    // With the flag set the base's last part counts as a file name. "plain" has no '/' and so no
    // folder to keep, which leaves "x" alone.
    EXPECT_EQ(Owned(ResolveRelativePath("plain", "x", true)), "x");
    // Without the relative flag the base gives only its kind to a text of no scheme.
    ParsedUrl base, url;
    base.SetText("http://h/");
    url.Resolve("x/y", &base, false);
    EXPECT_EQ(url.kind, ParsedUrl::kWeb);
    EXPECT_EQ(Str(url.path), "x/y");
}

// URLs are bounded: one of exactly the longest length is taken, a longer one (given or resolved) leaves the
// record empty. A movie resolving each load against the last, folder by folder, stops growing there.
TEST(ParsedUrlTest, UrlsLongerThanTheBoundAreRefused) {
    // The head's own 9 characters are taken off the filler, so the whole text, and not just its
    // path, is exactly kMaxUrlLength long.
    const std::string head = "http://h/";
    const std::string longest = head + std::string(ParsedUrl::kMaxUrlLength - head.size(), 'a');
    ParsedUrl url;
    EXPECT_TRUE(url.SetText(longest.c_str()));
    EXPECT_EQ(Str(url.fullUrl), longest);
    EXPECT_EQ(url.host.Data() ? std::string(url.host.Data()) : "", "h");
    // The record still holds the longest text at this point, so the refusal must also drop the
    // earlier content and not merely return false.
    EXPECT_FALSE(url.SetText((longest + "b").c_str()));
    EXPECT_TRUE(url.IsEmpty());

    ParsedUrl base;
    base.SetText("http://h/start/m.tvx");
    const std::string folder(1000, 'f');
    // The base is 20 characters long. The first step drops "m.tvx" and adds 1000 characters and a
    // '/', which gives 20 - 5 + 1001 = 1016. From then on the base ends in '/', nothing is
    // dropped, and each step adds 1001: 2017, 3018 and so on.
    size_t steps = 0, last = base.fullUrl.Length();
    // The cap ends the loop if nothing is ever refused. 200 accepted steps would reach 15 + 200 *
    // 1001 = 200215 characters, so if kMaxUrlLength is raised to that or more, the cap has to grow
    // with it.
    for (; steps < 200; ++steps) {
        ParsedUrl next;
        next.Resolve((folder + "/").c_str(), &base, true);
        // Resolve's outcome is read from the record: one that came out too long is left empty, and
        // the loop ends with last still holding the longest accepted length.
        if (next.IsEmpty()) break;
        // Each load's URL is the last one's with one more folder.
        ASSERT_EQ(size_t(next.fullUrl.Length()), steps == 0 ? last - 5 + folder.size() + 1 : last + folder.size() + 1);
        last = next.fullUrl.Length();
        ASSERT_LE(last, ParsedUrl::kMaxUrlLength);
        base = next;
    }
    EXPECT_LT(steps, 200u);
    // The refused URL would have had last + 1001 characters. If that number were within the bound,
    // the refusal came too early or for some other reason.
    EXPECT_GT(last + folder.size() + 1, ParsedUrl::kMaxUrlLength) << "refused only past the bound";
}

TEST(ParsedUrlTest, FilePathsBecomeUrlsAndBack) {
    struct Case {
        const char* path;
        const char* url;
        const char* back;  // with slashes kept
    };
    const Case cases[] = {
        {"/tmp/a b.tvx", "file:///tmp/a b.tvx", "/tmp/a b.tvx"},
        {"C:\\dir\\a b#.tvx", "file:///C|/dir/a%20b%23.tvx", "C:/dir/a b#.tvx"},
        {"\\\\server\\share\\x.tvx", "file:////server/share/x.tvx", "//server/share/x.tvx"},
        {"http://h/x", "http://h/x", "http://h/x"},
    };
    for (const Case& c : cases) {
        CharBuffer url, back;
        ASSERT_TRUE(PathToFileUrl(c.path, &url, true));
        EXPECT_EQ(Str(url), c.url) << c.path;
        ASSERT_TRUE(FileUrlToPath(url.Data(), &back, true));
        EXPECT_EQ(Str(back), c.back) << c.url;
    }
    CharBuffer out;
    // Filled beforehand so that the failing call below has something to clear: on failure the
    // buffer must end with null Data(), not with the old text.
    out.SetText("stale");
    EXPECT_FALSE(FileUrlToPath("", &out, true));
    EXPECT_EQ(out.Data(), nullptr);
    ASSERT_TRUE(FileUrlToPath("file://host/C|/dir/", &out, false));
    EXPECT_EQ(Str(out), "C:\\dir") << "host dropped, trailing slash removed, back-slashes";
    // UTF-8 sequences are carried whole; a record made from a path parses as the file it names.
    ASSERT_TRUE(PathToFileUrl("C:\\\xC3\xA9t\xC3\xA9.tvx", &out, true));
    EXPECT_EQ(Str(out), "file:///C|/\xC3\xA9t\xC3\xA9.tvx");
    ParsedUrl record;
    ASSERT_TRUE(record.SetFromPath("C:\\a b\\m.tvx", true));
    EXPECT_EQ(Str(record.path), "C:\\a b\\m.tvx");
}

TEST(ParsedUrlTest, NormalisingAndClimbing) {
    CharBuffer out;
    // An escaped dot counts as a dot in either letter case, so "%2E%2e" is ".." and cancels "a".
    // Three dots, tested below, are an ordinary name and cancel nothing.
    ASSERT_TRUE(NormalizeUrlPath("http://h/a/%2E%2e/b", &out));
    EXPECT_EQ(Str(out), "http://h/b");
    ASSERT_TRUE(NormalizeUrlPath("http://h/a/.%2e/b/../c", &out));
    EXPECT_EQ(Str(out), "http://h/c");
    ASSERT_TRUE(NormalizeUrlPath("http://h/a/.../b", &out));
    EXPECT_EQ(Str(out), "http://h/a/.../b");
    EXPECT_FALSE(NormalizeUrlPath("http://h/../x", &out));
    std::string many = "http://h";
    // The 98 parts added here make 99 segments, so what stands before them counts as one. The part
    // added after the loop makes 100, and from there the call fails instead of cutting the path
    // short.
    for (int i = 0; i < 98; ++i) many += "/s";
    EXPECT_TRUE(NormalizeUrlPath(many.c_str(), &out)) << "99 segments";
    many += "/s";
    EXPECT_FALSE(NormalizeUrlPath(many.c_str(), &out)) << "100 segments";

    // Only the escapes of '.' and '/' are undone, in either letter case. "%41" stays as it is, so
    // the result may still hold escapes.
    UnescapeDotsAndSlashes("a%2E%2e%2Fb%2f%41", &out);
    EXPECT_EQ(Str(out), "a../b/%41");

    struct Case {
        const char* text;
        // When strict, a single ".." segment is enough, as in "a/../b". Otherwise depth is
        // counted, and coming back to the start already counts as climbing: "a/.." goes one down
        // and one up and climbs, while "a/b/../c" goes two down and one up and does not.
        bool strict;
        bool climbs;
    };
    // Both slashes separate segments, escaped or not, so "a%2fb%2F..%5C.." is two down and two up
    // and climbs. What follows a '?' is no path. Names that merely contain dots, such as "..." or
    // "..a", are ordinary segments, and null or empty text does not climb.
    const Case cases[] = {
        {nullptr, true, false},
        {"", false, false},
        {"a/../b", true, true},
        {"a/b?x=../c", true, false},
        {"a/b/../c", false, false},
        {"a/..", false, true},
        {"../a", false, true},
        {"a/.../b", true, false},
        {"a/./b/.", true, false},
        {"a%2fb%2F..%5C..", false, true},
        {"a/%2e%2E/%2e./.%2e", false, true},
        {"a\\..\\..\\b", false, true},
        {"..a/b", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPathClimbingAboveRoot(c.text, c.strict), c.climbs) << (c.text ? c.text : "null") << " "
                                                                        << c.strict;
    }
}

// Storage paths and trusted locations rely on this test after their texts are decoded once more: an
// escaped escape of a dot must count as the dot it becomes.
TEST(ParsedUrlTest, EscapedEscapesOfDotsStillClimb) {
    // Each decoding takes off one layer: "%252e" becomes "%2e", which becomes a dot. The text is
    // therefore "a/../..", one down and two up.
    EXPECT_TRUE(IsPathClimbingAboveRoot("a/%252e%252e/%252e%252e", false));
    // Three layers: "%25252e", "%252e", "%2e", then the dot. Undoing a fixed two layers would
    // leave "%2e" and miss it.
    EXPECT_TRUE(IsPathClimbingAboveRoot("a/%25252e%25252e/b", true));
    // Separators can be wrapped in the same way: "%255c" ends as a backslash and "%252f" as a
    // slash, so this reads as "trusted/..\../etc", one down and two up.
    EXPECT_TRUE(IsPathClimbingAboveRoot("trusted/%252E%252e%255c..%252fetc", false));
    EXPECT_FALSE(IsPathClimbingAboveRoot("a/b/%252e%252e/c", false)) << "still below the root";
}

// Secure web and ftp addresses have their own default ports.
TEST(ParsedUrlTest, DefaultPortsFollowTheScheme) {
    struct Case {
        const char* url;
        int port;
    };
    // A port in the text wins over the scheme's own, and a user part does not disturb the default.
    // rtmps has no default here and gives -1.
    for (const Case& c : {Case{"http://h/", 80}, Case{"https://h/", 443}, Case{"ftp://h/", 21},
                          Case{"https://h:8443/", 8443}, Case{"ftp://u@h/", 21}, Case{"rtmps://h/", -1}}) {
        ParsedUrl url;
        url.SetText(c.url);
        EXPECT_EQ(url.port, c.port) << c.url;
    }
}

TEST(ParsedUrlTest, CodePageConversionGoesThroughTheSystemCodePage) {
    // The byte 0xE9 means é only under a code page such as 1252, so the page has to be set before
    // the record is converted.
    SetSystemAnsiCodePage(1252);
    ParsedUrl url;
    url.SetText("http://h/caf\xE9.tvx");  // é in code page 1252
    url.ConvertAnsiToUtf8(true);
    EXPECT_TRUE(url.converted);
    EXPECT_EQ(Str(url.fullUrl), "http://h/caf\xC3\xA9.tvx");
    EXPECT_EQ(Str(url.path), "/caf\xC3\xA9.tvx");
    EXPECT_EQ(Owned(url.CopyPath(6)), "/caf\xE9.tvx") << "the file system takes the code page";
    // Both copies come from the same converted record, so the argument alone decides the encoding:
    // 6 gives code page bytes, 5 the UTF-8 that the record holds.
    EXPECT_EQ(Owned(url.CopyPath(5)), "/caf\xC3\xA9.tvx");
    url.ConvertToCodePage(false);
    EXPECT_EQ(Str(url.fullUrl), "http://h/caf\xE9.tvx");
    // Reached even after a failed check, because EXPECT does not leave the function. An ASSERT
    // above this line could return early and leave 1252 set for the tests that follow.
    SetSystemAnsiCodePage(0);
}

TEST(UrlHostTest, ExtractsHostsAndSuperdomains) {
    struct Case {
        const char* url;
        // When false, one leading label is dropped from a name of three or more: "a.b.c" gives
        // "b.c", but "a.b.c.d" gives "b.c.d" and not "c.d". Two-label names, dotted quads,
        // bracketed addresses and a host holding a '%' stay whole. A trailing dot is removed and
        // does not count as a label, so "b.c." stays at "b.c".
        bool exact;
        const char* host;
    };
    const Case cases[] = {
        {"http://a.b.c:8080/x/y", false, "b.c"},
        {"http://a.b.c:8080/x/y", true, "a.b.c"},
        {"HTTPS://a.b.c.d/", false, "b.c.d"},
        {"http://10.1.2.3/", false, "10.1.2.3"},
        {"http://b.c./", false, "b.c"},
        {"http://a.b.c.:/", false, "b.c"},
        {"http://a%2e.b.c/", false, "a%2e.b.c"},
        {"xmlsocket://a.b.c:1024", false, "b.c"},
        {"xmlsocket://a.b.c:1024", true, "a.b.c"},
        {"xmlsocket://a.b.c:0", false, "xmlsocket://a.b.c:0"},
        {"mailto:a.b.c", false, "mailto:a.b.c"},
        {"rtmp://media.example.com/app", false, "example.com"},
        // The host ends at the first '/', '?' or '#', and a user part before its '@' is no host.
        {"http://127.0.0.1:8080?v=1", true, "127.0.0.1"},
        {"http://127.0.0.1:8080#x", true, "127.0.0.1"},
        {"http://127.0.0.1:8080?v=1/x", true, "127.0.0.1"},
        {"http://h:1#/a", true, "h"},
        {"http://a.b.c?v=1", false, "b.c"},
        {"http://u:p@a.b.c:81/", false, "b.c"},
        {"http://u:p@a.b.c:81/", true, "a.b.c"},
        {"ftp://u@h?a@b/c", true, "h"},
        {"http://h?x@evil.example.com/", true, "h"},
        {"http://evil.example.com#@h/", true, "evil.example.com"},
        {"http://x@y@h/", true, "h"},
        {"http://[::1]/m.tvx", true, "[::1]"},
        {"http://[::1]:8080?v=1", false, "[::1]"},
        {"http://u@[2001:db8::7]#x", false, "[2001:db8::7]"},
        {"http://[::ffff:10.1.2.3]/", false, "[::ffff:10.1.2.3]"},
    };
    for (const Case& c : cases) {
        CharBuffer text(c.url);
        // The buffer is both input and output. A text from which no host can be taken is left as
        // it was, which is why the mailto row and the xmlsocket row with port 0 expect their own
        // input back.
        ExtractUrlHost(SchemeList::Network(), &text, c.exact);
        EXPECT_EQ(Str(text), c.host) << c.url << " exact " << c.exact;
    }
    // Without exact both sides shrink to "x.com" and match. Scheme, port and letter case play no
    // part in the comparison, so only the exact form on the next line tells the two servers apart.
    EXPECT_TRUE(UrlHostsMatch(SchemeList::Network(), "http://www.x.com/a", "https://ftp.X.COM:81/", false));
    EXPECT_FALSE(UrlHostsMatch(SchemeList::Network(), "http://www.x.com/a", "https://ftp.x.com/", true));
    EXPECT_TRUE(UrlHostsMatch(SchemeList::Network(), "http://h:81?v=1", "http://u:p@h/?v=2", true));
    // The '#' ends the authority, so the host is "evil" and "@h" is only fragment text. Looking
    // for the '@' first would take "h" as the host and report a match.
    EXPECT_FALSE(UrlHostsMatch(SchemeList::Network(), "http://h/", "http://evil#@h/", true));
    EXPECT_TRUE(SchemeList::SameHost(SchemeList::Network(), "ftp://A.b/", "http://a.B/", true));
    EXPECT_FALSE(SchemeList::SameHost(SchemeList::Network(), "a.b", "a.b", true)) << "no scheme, no host";
    EXPECT_TRUE(SchemeList::HasKnownPrefix(SchemeList::Network(), "RTMP://x"));
    EXPECT_FALSE(SchemeList::HasKnownPrefix(SchemeList::Network(), "rtmpt://x"));
    // The array starts out uninitialised, so the null checked at index 4 must have been written by
    // the call. A caller has to provide at least five entries.
    const char* list[5];
    InitNetworkSchemeList(list);
    EXPECT_STREQ(list[1], "https://");
    EXPECT_EQ(list[4], nullptr);
}

// The host a parsed URL names (its storage folder) is the one its domain and settings are kept by.
TEST(UrlHostTest, TheParsedHostIsTheDomainsHost) {
    for (const char* text : {"http://[::1]/m.tvx", "http://[::1]:81/m.tvx", "http://[::1]?v=1/x", "http://u:p@[::1]#/a",
                             "https://[2001:db8::7]:8443/x", "http://h:1?v=1/x", "http://h:1#/a", "ftp://u@h?a@b/c",
                             "ftp://u:p@[::1]:2121/f", "rtmp://[::1]/app"}) {
        ParsedUrl url;
        ASSERT_TRUE(url.SetText(text));
        CharBuffer domain;
        url.SecurityDomainName(&domain, true, nullptr);
        // The two results are compared with each other and not with a literal; the tables above
        // pin which host is the right one.
        EXPECT_EQ(Str(url.HostName()), Str(domain)) << text;
    }
}

TEST(UrlHostTest, PrivateAddressesAndDottedQuads) {
    struct Case {
        const char* text;
        bool isPrivate;
        bool quad;
    };
    // The private ranges are 10.x.x.x, 172.16 to 172.31 and 192.168, with rows just outside them
    // at 172.15, 172.32 and 192.169. A quad needs exactly four numbers of at most 255, and "0010"
    // is refused although its value is 10. The row ending in a space is a quad but not private, so
    // the two functions do not treat trailing text alike.
    const Case cases[] = {
        {"10.0.0.1", true, true},       {"172.15.0.1", false, true},    {"172.16.0.1", true, true},
        {"172.31.255.255", true, true}, {"172.32.0.1", false, true},    {"192.168.1.1", true, true},
        {"192.169.1.1", false, true},   {"10.1.2", false, false},       {"10.1.2.3.4", false, false},
        {"10.1.2.256", false, false},   {"10.1..3", false, false},      {"10.1.2.3 ", false, true},
        {"0010.1.2.3", false, false},   {"8.8.8.8", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPrivateIPv4Address(c.text), c.isPrivate) << c.text;
        EXPECT_EQ(IsDottedQuad(c.text), c.quad) << c.text;
    }
}

TEST(UrlHelpersTest, XmlSocketAddresses) {
    struct Case {
        const char* url;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"xmlsocket://a.b.c:1024", "a.b.c", 1024},  {"XMLSOCKET://1.2.3.4:65535", "1.2.3.4", 65535},
        {"xmlsocket://my-host:1", "my-host", 1},    {"xmlsocket://a.b:0", "", 0},
        {"xmlsocket://a.b:65536", "", 0},           {"xmlsocket://a.b:80/x", "", 0},
        {"xmlsocket://a.b:", "", 0},                {"xmlsocket://a..b:80", "", 0},
        {"xmlsocket://.a.b:80", "", 0},             {"xmlsocket://123:80", "", 0},
        {"xmlsocket://a.b", "", 0},                 {"http://a.b:80", "", 0},
    };
    for (const Case& c : cases) {
        CharBuffer host;
        // Starts at a value that no row expects, so a failing parse has to store 0 itself.
        int32_t port = -1;
        // Port 0 is never valid, so a zero in the table also marks the rows where the call must
        // return false. These must leave the host empty too.
        EXPECT_EQ(ParseXmlSocketUrl(c.url, &host, &port), c.port != 0) << c.url;
        EXPECT_EQ(Str(host), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(UrlHelpersTest, SchemesScriptsDirectoriesAndLevels) {
    // What decides is the six characters just before the first colon, compared without regard to
    // case, so "javascript", "VBScript" and plain "script" all pass the same test.
    EXPECT_TRUE(IsScriptUrl("javascript:f()"));
    EXPECT_TRUE(IsScriptUrl("VBScript:x"));
    EXPECT_TRUE(IsScriptUrl("script:x"));
    EXPECT_FALSE(IsScriptUrl("cript:x")) << "six characters must precede the colon";
    EXPECT_FALSE(IsScriptUrl("http://a/javascript:x")) << "only the first colon counts";
    EXPECT_FALSE(IsScriptUrl("javascript"));

    EXPECT_EQ(Owned(CopyUrlScheme("svn+ssh-x:rest")), "svn+ssh-x:");
    // A scheme may hold letters, '+' and '-', but the digit here makes it unusable. An unusable,
    // empty or absent scheme gives "http:" and not null, so the result alone does not tell a
    // fallback from a real "http:".
    EXPECT_EQ(Owned(CopyUrlScheme("a1:b")), "http:");
    EXPECT_EQ(Owned(CopyUrlScheme(":b")), "http:");
    EXPECT_EQ(Owned(CopyUrlScheme("nocolon")), "http:");

    struct Dir {
        const char* url;
        const char* dir;
    };
    // The directory keeps its closing '/', and a bare host gains one. Escapes count as what they
    // stand for: "a%2fb%2E" is read as "a/b.", so the cut falls after "a/".
    for (const Dir& d : {Dir{"http://h/a/b.xml", "http://h/a/"}, Dir{"http://h", "http://h/"},
                         Dir{"http://h/a%2fb%2E", "http://h/a/"}, Dir{"a/b/c", "a/b/"}}) {
        CharBuffer out;
        UrlDirectory(d.url, &out);
        EXPECT_EQ(Str(out), d.dir) << d.url;
    }

    struct Level {
        const char* text;
        // Allows more text after the '/': "_level2/x" gives 2 only with it, while "_level2/" is
        // accepted without it.
        bool lenient;
        bool caseSensitive;
        // -1 stands for "no level name". "_level-2" gives -2, so a caller has to compare with -1
        // and not just test for a negative number. A fraction is cut off, 1.5 giving 1, but a
        // second '.' makes the name invalid.
        int level;
    };
    const Level levels[] = {
        {"_level0", false, true, 0},     {"_LEVEL3", false, false, 3},  {"_LEVEL3", false, true, -1},
        {"_level2/", false, true, 2},    {"_level2/x", false, true, -1}, {"_level2/x", true, true, 2},
        {"_tavro7", false, true, 7},     {"_level-2", false, true, -2},  {"_level1.5", false, true, 1},
        {"_level1.5.5", false, true, -1}, {"_level", false, true, -1},   {"_levels", true, true, -1},
        {"level1", true, false, -1},
    };
    for (const Level& l : levels) {
        EXPECT_EQ(ParseLevelName(l.text, l.lenient, l.caseSensitive), l.level) << l.text;
        // Widening char by char is correct only because the names are ASCII. The wide parser gets
        // no length, so it depends on the terminating null that c_str() supplies.
        std::u16string wide(l.text, l.text + std::char_traits<char>::length(l.text));
        EXPECT_EQ(ParseLevelNameWide(reinterpret_cast<const uint16_t*>(wide.c_str()), l.lenient, l.caseSensitive),
                  l.level)
            << l.text;
    }
}

// Decodes the whole text one character at a time, as the callers do.
std::string DecodeAll(const std::string& text, int version, bool useCodePage, bool keepPlus, bool codePageEscapes) {
    CharBuffer out;
    out.SetText("");
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* next = DecodeUrlCharacter(p, end, &out, version, useCodePage, keepPlus, codePageEscapes);
        EXPECT_GT(next, p) << text;
        EXPECT_LE(next, end) << "never past the end: " << text;
        // The checks above only record a failure. Without this break, a decoder that does not
        // advance would loop forever, and one that overshoots would leave p past the end.
        if (next <= p || next > end) break;
        p = next;
    }
    return std::string(out.Data(), static_cast<size_t>(out.Length()));
}

TEST(UrlHelpersTest, DecodesUrlCharacters) {
    // Under code page 932 the byte 0x82 is the first half of a double-byte character, so "%82%A0"
    // is one character, U+3042, or E3 81 82 in UTF-8.
    SetSystemAnsiCodePage(932);
    struct Case {
        std::string text;
        int version;
        // useCodePage stops bytes from being taken as UTF-8 sequences, so the '+' after "\xC3"
        // becomes a space. keepPlus leaves '+' and the escapes of '+', '&', '=' and '%' as written
        // while "%41" is still decoded. codePageEscapes converts escaped bytes from the system
        // code page to UTF-8; without it they come out raw.
        bool useCodePage, keepPlus, codePageEscapes;
        std::string decoded;
    };
    const Case cases[] = {
        {"a%41%6a+b", 8, false, false, false, "aAj b"},
        {"a%zzb", 8, false, false, false, "azb"},  // '%' and the non-hex character go
        {"a%4zb", 8, false, false, false, "ab"},   // all three go
        {"a%", 8, false, false, false, "a"},
        {"a%4", 8, false, false, false, "a"},
        {"+%2B%26%3d%25%41", 8, false, true, false, "+%2B%26%3d%25A"},
        {"+%2B%26", 8, false, false, false, " +&"},
        // A UTF-8 sequence is copied whole from version 6, so a '+' inside a broken one stays.
        {"\xC3+", 8, false, false, false, "\xC3+"},
        {"\xC3+", 5, false, false, false, "\xC3 "},
        {"\xC3+", 8, true, false, false, "\xC3 "},
        {"\xE3\x81", 8, false, false, false, "\xE3\x81"},
        // Code page 932: the two escapes of one double-byte character are converted together.
        {"%82%A0x", 8, false, false, true, "\xE3\x81\x82x"},
        {"%82%A0", 8, false, false, false, "\x82\xA0"},
        {"%41%26%42", 8, true, false, true, "A&B"},
        {"%41%26%42", 8, false, true, true, "A%26B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeAll(c.text, c.version, c.useCodePage, c.keepPlus, c.codePageEscapes), c.decoded) << c.text;
    }
    SetSystemAnsiCodePage(0);
}

class UrlVariablesTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so the tests of this fixture can set a code page without
    // restoring it themselves.
    void TearDown() override { SetSystemAnsiCodePage(0); }

    // The member as UTF-8 text, or "(none)".
    std::string Member(ScriptObject* object, const char* name) {
        ScriptProperty* p = object->GetMemberByName(name);
        if (p == nullptr) return "(none)";
        ScriptValue v = p->value.Resolved();
        // Text may be stored under either of two tags, and both have to be accepted before the
        // string pointer is taken.
        if (v.GetType() != ScriptValue::kTagString && v.GetType() != ScriptValue::kTagName) return "(not a string)";
        ScriptString* text = v.GetStringPointer();
        // An empty string is answered without ToUtf8(), so it reads as "" and cannot turn into
        // Owned's "(null)". Otherwise the converted text is the caller's to free, which Owned
        // does.
        return text->length == 0 ? "" : Owned(text->ToUtf8());
    }

    // The test framework builds a new fixture for each test, so members decoded by one test do not
    // show up in another.
    CorePlayer player;
};

TEST_F(UrlVariablesTest, PairsNamesAndEmptyParts) {
    ScriptObject* o = player.CreateScriptObject(0);
    // Split at '&', this gives a, b, an empty pair, a pair without a name, flag and e. The empty
    // and the nameless pair create no member, while "flag" without '=' and "e=" both create one
    // holding an empty string.
    DecodeUrlVariables(o, "a=1&b=%41+c&&=x&flag&e=", false, 8, false, false);
    EXPECT_EQ(Member(o, "a"), "1");
    EXPECT_EQ(Member(o, "b"), "A c");
    EXPECT_EQ(Member(o, "flag"), "");
    EXPECT_EQ(Member(o, "e"), "");
    EXPECT_EQ(Member(o, ""), "(none)");
    // Escapes never run across a separator: "%4" before '=' is dropped, not joined with it.
    DecodeUrlVariables(o, "n%4=v&m=%4&k=2", false, 8, false, false);
    EXPECT_EQ(Member(o, "n"), "v");
    EXPECT_EQ(Member(o, "m"), "");
    EXPECT_EQ(Member(o, "k"), "2");
    // Null text and a null object must both be accepted as nothing to do; simply returning is what
    // these two calls check.
    DecodeUrlVariables(o, nullptr, false, 8, false, false);
    DecodeUrlVariables(nullptr, "x=1", false, 8, false, false);
}

TEST_F(UrlVariablesTest, UseCodepageAnywhereMakesTheWholeTextCodePageText) {
    SetSystemAnsiCodePage(1252);
    ScriptObject* o = player.CreateScriptObject(0);
    // "\xC3\xA9" is é in UTF-8, and Ã© (U+00C3 U+00A9) when read as code page 1252.
    DecodeUrlVariables(o, "a=\xC3\xA9", false, 8, false, false);
    EXPECT_EQ(Member(o, "a"), "\xC3\xA9");
    // The pair stands before the option that changes its meaning, so the option cannot be applied
    // from its own position onward. The bytes C3 and A9 are read as U+00C3 and U+00A9 and become
    // C3 83 and C2 A9 in UTF-8.
    DecodeUrlVariables(o, "b=\xC3\xA9&useCodepage=true", false, 8, false, false);
    EXPECT_EQ(Member(o, "b"), "\xC3\x83\xC2\xA9") << "after the other pairs";
    DecodeUrlVariables(o, "USECODEPAGE=TRUE&c=\xC3\xA9", false, 8, false, false);
    EXPECT_EQ(Member(o, "c"), "\xC3\x83\xC2\xA9") << "before them, in any case";
    // The fifth argument turns on the check for an escape. This text has no '%', so the option is
    // ignored; in the next text the unrelated "%20" in f is enough to make it count for e.
    DecodeUrlVariables(o, "d=\xC3\xA9&useCodepage=true", false, 8, true, false);
    EXPECT_EQ(Member(o, "d"), "\xC3\xA9") << "with the check, only a text holding an escape";
    DecodeUrlVariables(o, "e=\xC3\xA9&f=%20&useCodepage=true", false, 8, true, false);
    EXPECT_EQ(Member(o, "e"), "\xC3\x83\xC2\xA9");
    DecodeUrlVariables(o, "g=\xC3\xA9", true, 8, false, false);
    EXPECT_EQ(Member(o, "g"), "\xC3\x83\xC2\xA9") << "or the caller's flag";
}

TEST_F(UrlVariablesTest, CodePageEscapesAreConvertedOnce) {
    SetSystemAnsiCodePage(1252);
    ScriptObject* o = player.CreateScriptObject(0);
    // The last argument converts escaped bytes by themselves: E9 under code page 1252 is U+00E9,
    // stored as C3 A9.
    DecodeUrlVariables(o, "a=caf%E9", false, 8, false, true);
    EXPECT_EQ(Member(o, "a"), "caf\xC3\xA9");
    // A code-page text is converted as a whole; its escapes must not be converted a second time.
    DecodeUrlVariables(o, "b=caf%E9&useCodepage=true", false, 8, false, true);
    // A second conversion would read C3 A9 as two code page characters and give
    // "caf\xC3\x83\xC2\xA9".
    EXPECT_EQ(Member(o, "b"), "caf\xC3\xA9");
    // The option alone is enough here: even with the last argument off, the escaped byte is
    // converted along with the rest of the text.
    DecodeUrlVariables(o, "c=caf%E9&useCodepage=true", false, 8, false, false);
    EXPECT_EQ(Member(o, "c"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tvx
