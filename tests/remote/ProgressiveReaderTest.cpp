// The TVV reading of progressive playback, stepped by hand (no thread): tags come out whole whatever the
// pieces the download arrives in, seeks land on key frames or report the last one, hostile headers end in
// a failure instead of a wait or a huge allocation, and the caches keep to their bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TvvWriter.h"
#include "remote/MediaByteStream.h"
#include "remote/MessageBuffer.h"
#include "remote/ProgressiveReader.h"

namespace tvx {
namespace {

using builder::TvvTag;
using builder::TvvWriter;

// Audio every 100 ms, a key frame every 500 ms and inter frames between, for 3 s.
TvvWriter SampleFile() {
    TvvWriter w(5);
    for (uint32_t t = 0; t <= 3000; t += 100) {
        w.Audio(t, std::vector<uint8_t>(50 + t / 100, 0x3E));
        w.Video(t, {static_cast<uint8_t>((t % 500 == 0 ? 0x10 : 0x20) | 2), static_cast<uint8_t>(t / 100)});
    }
    return w;
}

// Runs the reader until it has nothing to do; takes every message it put out.
std::vector<TvvTag> Drain(ProgressiveReader& reader, int rounds = 4000) {
    std::vector<TvvTag> out;
    for (int i = 0; i < rounds; ++i) {
        const bool worked = reader.Step();
        while (MessageBuffer* m = reader.TakeMessage()) {
            out.push_back({m->Type(), m->Timestamp(), std::vector<uint8_t>(m->Data(), m->Data() + m->Length())});
            delete m;
        }
        if (!worked && !reader.Has(ProgressiveReader::kSeekPending)) {
            if (!reader.Step()) break;
        }
    }
    return out;
}

bool SameTags(const std::vector<TvvTag>& a, const std::vector<TvvTag>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].timestamp != b[i].timestamp || a[i].payload != b[i].payload) return false;
    return true;
}

TEST(ProgressiveReader, TagsComeOutWholeWhateverPiecesTheDownloadArrivesIn) {
    const TvvWriter file = SampleFile();
    const std::vector<uint8_t>& bytes = file.Bytes();
    std::mt19937 random(61);
    for (int round = 0; round < 20; ++round) {
        ProgressiveReader reader("", false, false, 8);
        std::vector<TvvTag> got;
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t n = std::min<size_t>(bytes.size() - at, 1 + random() % (round < 10 ? 7 : 400));
            ASSERT_TRUE(reader.AppendDownload(bytes.data() + at, static_cast<int32_t>(n)));
            at += n;
            auto some = Drain(reader, 50);
            got.insert(got.end(), some.begin(), some.end());
        }
        reader.DownloadEnded();
        auto rest = Drain(reader);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(SameTags(got, file.Tags())) << round << ": " << got.size();
        EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesStart | ProgressiveReader::kOwesFailed),
                  uint32_t{ProgressiveReader::kOwesStart});
        EXPECT_TRUE(reader.Has(ProgressiveReader::kEndReached));
        EXPECT_EQ(reader.bytesTotal.load(), static_cast<int64_t>(bytes.size()));
    }
}

TEST(ProgressiveReader, SeeksLandOnKeyFramesAndPastTheDataReportTheLastKeyFrame) {
    const TvvWriter file = SampleFile();
    ProgressiveReader reader("", false, false, 8);
    // Only the first 1.25 s have arrived.
    size_t cut = 0;
    {
        std::vector<TvvTag> tags;
        for (size_t n = 30; n < file.Bytes().size(); ++n) {
            tags.clear();
            builder::ReadTvv(std::vector<uint8_t>(file.Bytes().begin(), file.Bytes().begin() + static_cast<long>(n)), &tags);
            if (!tags.empty() && tags.back().timestamp >= 1250) {
                cut = n;
                break;
            }
        }
    }
    ASSERT_GT(cut, 0u);
    ASSERT_TRUE(reader.AppendDownload(file.Bytes().data(), static_cast<int32_t>(cut)));
    Drain(reader);
    // Inside: the reader goes on from the next key frame (1000 ms) at or after the target's entry, with
    // the sound of its moment written before it.
    reader.ClearRing();
    reader.RequestSeek(720);
    auto after = Drain(reader);
    EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesSeekDone), uint32_t{ProgressiveReader::kOwesSeekDone});
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0].timestamp, 1000u);
    EXPECT_EQ(after[0].type, 8);
    EXPECT_EQ(after[1].timestamp, 1000u);
    EXPECT_EQ(after[1].type, 9);  // the key frame itself
    EXPECT_EQ(after[1].payload[0] >> 4, 1);
    // Past what arrived: the seek waits while the download goes on ...
    reader.RequestSeek(2600);
    Drain(reader);
    EXPECT_TRUE(reader.Has(ProgressiveReader::kSeekPending));
    // ... and once it is complete without reaching the target, the last key frame's time is reported.
    reader.DownloadEnded();
    Drain(reader);
    EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesInvalidSeek), uint32_t{ProgressiveReader::kOwesInvalidSeek});
    EXPECT_EQ(reader.lastKeyFrameTime.load(), 1000u);
}

TEST(ProgressiveReader, ASeekAheadOfTheRingLandsOnTheNextKeyFrame) {
    // The whole file is there but the reader has put only the first few tags in the ring (a slow reader
    // thread): the seek scans on through tags it never read into the ring, and must still see their keys.
    const TvvWriter file = SampleFile();
    for (int read : {0, 1, 6, 12}) {
        ProgressiveReader reader("", false, false, 8);
        ASSERT_TRUE(reader.AppendDownload(file.Bytes().data(), static_cast<int32_t>(file.Bytes().size())));
        reader.DownloadEnded();
        for (int i = 0; i < 2 + read; ++i) reader.Step();  // the cache seen, the header, then `read` tags
        reader.ClearRing();
        reader.RequestSeek(1200);
        auto after = Drain(reader);
        EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesSeekDone), uint32_t{ProgressiveReader::kOwesSeekDone});
        ASSERT_GE(after.size(), 2u) << read;
        EXPECT_EQ(after[0].timestamp, 1500u) << read;
        EXPECT_EQ(after[1].timestamp, 1500u) << read;
        EXPECT_EQ(after[1].type, 9) << read;
        EXPECT_EQ(reader.lastKeyFrameTime.load(), 3000u) << read;
    }
}

// A seek after the reader met the end of the file: until it reads to the end again, the end is not
// reached. The user-interface thread, finding the flag beside the seek's outcome and the buffer the seek
// emptied, used to stop the play before a message from the new position came.
TEST(ProgressiveReader, ASeekBackFromTheEndOfTheFileLeavesTheEndUnreached) {
    const TvvWriter file = SampleFile();
    ProgressiveReader reader("", false, false, 8);
    ASSERT_TRUE(reader.AppendDownload(file.Bytes().data(), static_cast<int32_t>(file.Bytes().size())));
    reader.DownloadEnded();
    Drain(reader);
    ASSERT_TRUE(reader.Has(ProgressiveReader::kEndReached));
    reader.RequestSeek(1200);
    for (int i = 0; i < 100 && reader.Has(ProgressiveReader::kSeekPending); ++i) reader.Step();
    ASSERT_FALSE(reader.Has(ProgressiveReader::kSeekPending));
    EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesSeekDone), uint32_t{ProgressiveReader::kOwesSeekDone});
    EXPECT_FALSE(reader.Has(ProgressiveReader::kEndReached)) << "the end met before the seek";
    // Read on from the landing point, the end is met again and owed again.
    auto after = Drain(reader);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().timestamp, 1500u);
    EXPECT_EQ(after.back().timestamp, 3000u);
    EXPECT_TRUE(reader.Has(ProgressiveReader::kEndReached));
}

TEST(ProgressiveReader, HostileHeadersEndThePlayInsteadOfWaitingOrAllocating) {
    auto header = [](uint32_t size) {
        std::vector<uint8_t> b{'T', 'V', 'V', 1, 5, static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool complete;
        uint32_t owed;
    };
    std::vector<uint8_t> notTvv{'F', 'W', 'S', 8, 0, 0, 0, 0, 9, 0, 0, 0, 0};
    std::vector<uint8_t> huge = header(0xFFFFFFFF);
    std::vector<uint8_t> small = header(5);
    small.insert(small.end(), {0, 0, 0, 0});
    // A 20-byte file whose tag announces 16 MB: no tag comes and nothing of that size is made.
    std::vector<uint8_t> bigTag = header(9);
    bigTag.insert(bigTag.end(), {0, 0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0, 0, 0});
    const Case cases[] = {
        {"not TVV", notTvv, false, ProgressiveReader::kOwesFailed},
        {"header size 0xFFFFFFFF", huge, true, ProgressiveReader::kOwesFailed},
        {"header size 0xFFFFFFFF, download going on", huge, false, 0},
        {"header size below 9", small, false, ProgressiveReader::kOwesFailed},
        {"16 MB tag in 20 bytes", bigTag, true, ProgressiveReader::kOwesStart},
    };
    for (const Case& c : cases) {
        ProgressiveReader reader("", false, false, 8);
        ASSERT_TRUE(reader.AppendDownload(c.bytes.data(), static_cast<int32_t>(c.bytes.size()))) << c.name;
        if (c.complete) reader.DownloadEnded();
        auto tags = Drain(reader, 100);
        EXPECT_TRUE(tags.empty()) << c.name;
        EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesFailed | ProgressiveReader::kOwesStart), c.owed) << c.name;
    }
}

TEST(ProgressiveReader, LocalFilesOpenAsRegularFilesOnly) {
    char folder[] = "/tmp/tvx-progressive-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/pipe.tvv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = std::string(folder) + "/good.tvv";
    {
        const TvvWriter file = SampleFile();
        FILE* f = fopen(good.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(file.Bytes().data(), 1, file.Bytes().size(), f);
        fclose(f);
    }
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string(folder) + "/missing.tvv"}) {
        ProgressiveReader reader(path, true, false, 8);
        Drain(reader, 10);
        EXPECT_EQ(reader.TakeOwed(ProgressiveReader::kOwesNotFound), uint32_t{ProgressiveReader::kOwesNotFound}) << path;
    }
    ProgressiveReader reader(good, true, false, 8);
    EXPECT_EQ(Drain(reader).size(), SampleFile().Tags().size());
    EXPECT_EQ(reader.bytesTotal.load(), reader.bytesLoaded.load());
    unlink(fifo.c_str());
    unlink(good.c_str());
    rmdir(folder);
}

TEST(MediaByteStream, TheMemoryCacheStopsAtItsCapAndTheFileCacheDeletesItsFile) {
    MemoryByteStream memory;
    ASSERT_TRUE(memory.Open());
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(memory.Append(bytes, 4));
    // Past 256 MB the write fails before anything is copied or allocated.
    EXPECT_FALSE(memory.Append(bytes, MemoryByteStream::kMaxMemoryBytes));
    EXPECT_EQ(memory.LockedSize(), 4);
    uint8_t back[4] = {};
    EXPECT_EQ(memory.ReadAt(0, back, 4), 4);
    EXPECT_EQ(back[3], 4);
    // Reads past the end give what there is.
    EXPECT_EQ(memory.ReadAt(2, back, 4), 2);

    char name[] = "/tmp/tvx-cache-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        FileByteStream file(name, true, 0);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Append(bytes, 4));
        ASSERT_TRUE(file.Append(bytes, 2));
        EXPECT_EQ(file.LockedSize(), 6);
        EXPECT_EQ(file.ReadAt(3, back, 3), 3);
        EXPECT_EQ(back[0], 4);
        EXPECT_EQ(back[1], 1);
        file.Close();
    }
    struct stat info;
    EXPECT_NE(stat(name, &info), 0);  // the writable cache's file went with it
}

}  // namespace
}  // namespace tvx
