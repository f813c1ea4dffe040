// What a TVV video file offers before its NetStream reads it: the first key picture's size and the frame
// rate (for the movie the player makes of the file), and whether any picture or sound can be reached at
// all by a reader that walks its tags as the NetStream's reader does.
//
// The walk believes no size before the bytes exist: a header size below 9, a first "previous tag size"
// that is missing or not 0, and a tag that runs past the end of the file end it, as they end the reader.
#pragma once
#include <cstdint>

namespace tvx {

// The stage of a video file whose pictures tell no size.
constexpr int32_t kVideoFileStageWidth = 320;
constexpr int32_t kVideoFileStageHeight = 240;

struct VideoFilePicture {
    int32_t width = kVideoFileStageWidth;
    int32_t height = kVideoFileStageHeight;
    uint32_t rate88 = 30 << 8;  // frames a second, 8.8
    int32_t codec = 0;
};

// How far into a video file its first pictures are looked for before the movie is made without them.
constexpr int32_t kVideoFileSniffLimit = 4 << 20;

enum class VideoFileSniff {
    kWait,     // the data so far cannot tell, and more is to come
    kMade,     // out holds the picture's size and rate (the default stage when no picture tells one)
    kRefused,  // the whole file is here and no picture or sound can be reached in it
};

// Reads the first video messages of the first n bytes of a video file (all of it when ended).
VideoFileSniff ReadVideoFilePicture(const uint8_t* bytes, int32_t n, bool ended, VideoFilePicture* out);

// Reads up to count bytes at offset of a video file: the number read, short at its end.
using VideoFileReader = int32_t (*)(void* context, int64_t offset, uint8_t* into, int32_t count);

// Whether a key picture whose size reads, or a sound, can be reached in a video file of size bytes.
bool VideoFileHasMedia(int64_t size, VideoFileReader read, void* context);

// The picture size a video message announces (its payload: the frame byte, then the codec's bytes);
// false when it tells none (not a key frame, a codec not known, a damaged header).
bool VideoMessageSize(const uint8_t* payload, int32_t length, int32_t* width, int32_t* height);

}  // namespace tvx
