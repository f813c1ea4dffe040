// The movie builder: writes TVX movies in memory for tests, benchmarks and example generators.
//
//   tvx::builder::MovieBuilder movie;            // version 8, 550x400 px stage, 12 fps
//   movie.SetCompressed(true);                   // "CVT": zlib body
//   movie.AddTag(9, TagWriter().Rgb(255, 255, 255));  // background colour
//   movie.ShowFrame();
//   std::vector<uint8_t> bytes = movie.Build();  // adds the end tag and the frame count
//
// Tags are appended in order. The frame count written into the header is the number of ShowFrame() calls
// unless SetFrameCount() fixes it; the file length is the real one unless SetDeclaredLength() overrides it
// (for malformed movies in tests). Later work adds helpers for shapes, fonts and action byte code on top of
// AddTag and TagWriter; keep them as free functions or small classes next to this one.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "TagWriter.h"
#include "player/TagTable.h"  // tag codes (tvx::kTagShowFrame, ...)

namespace tvx::builder {

// Encodes a tag header: the short form (code << 6 | length) when length < 63 and not forced long, else the
// short field 63 followed by the u32 length.
std::vector<uint8_t> EncodeTagHeader(int code, uint32_t length, bool forceLong = false);

class MovieBuilder {
public:
    MovieBuilder() = default;

    MovieBuilder& SetVersion(uint8_t version) {
        version_ = version;
        return *this;
    }
    MovieBuilder& SetCompressed(bool compressed) {
        compressed_ = compressed;
        return *this;
    }
    // Frame rectangle in twips (stage pixels x 20).
    MovieBuilder& SetFrameRect(const RectDesc& rect) {
        frameRect_ = rect;
        return *this;
    }
    MovieBuilder& SetStageSize(int widthPx, int heightPx) {
        frameRect_ = RectDesc{0, widthPx * 20, 0, heightPx * 20};
        return *this;
    }
    // 8.8 fixed point as stored: 0x0C00 is 12 frames per second.
    MovieBuilder& SetFrameRate(uint16_t rate88) {
        frameRate_ = rate88;
        return *this;
    }
    MovieBuilder& SetFrameCount(uint16_t count) {
        frameCount_ = count;
        return *this;
    }
    // Overrides the u32 file length of the file header (otherwise the real uncompressed length).
    MovieBuilder& SetDeclaredLength(uint32_t length) {
        declaredLength_ = length;
        return *this;
    }
    // Overrides the 3 signature bytes (otherwise "XVT" or "CVT").
    MovieBuilder& SetSignature(const char (&sig)[4]) {
        signature_ = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]),
                      static_cast<uint8_t>(sig[2])};
        return *this;
    }
    // When false, Build() does not append the end tag (truncated or sprite-like sequences in tests).
    MovieBuilder& SetEndTag(bool withEndTag) {
        endTag_ = withEndTag;
        return *this;
    }

    // Appends one tag: header (long form when forced or when the body is 63 bytes or more) and body.
    MovieBuilder& AddTag(int code, const std::vector<uint8_t>& body, bool forceLong = false);
    MovieBuilder& AddTag(int code, const TagWriter& body, bool forceLong = false) {
        return AddTag(code, body.Data(), forceLong);
    }
    MovieBuilder& AddTag(int code) { return AddTag(code, std::vector<uint8_t>{}); }
    // Appends bytes as they are (hand-made or deliberately broken tag headers).
    MovieBuilder& AddRaw(const std::vector<uint8_t>& bytes);
    MovieBuilder& ShowFrame() {
        ++shownFrames_;
        return AddTag(tvx::kTagShowFrame);
    }

    // The tag stream written so far (without the end tag Build() adds).
    const std::vector<uint8_t>& Tags() const { return tags_; }
    int ShownFrames() const { return shownFrames_; }

    // The movie as the player reads it from memory: signature and header, then the tags. For a compressed
    // movie everything after the first 8 bytes is deflated.
    std::vector<uint8_t> Build() const;
    // The same movie uncompressed, with "XVT": what the player holds in memory after inflating.
    std::vector<uint8_t> BuildUncompressed() const;
    // This builder's tags as the body of a sprite definition tag: u16 id, u16 frame count (as for the
    // movie header), the tags and the end tag. Use: movie.AddTag(kTagSpriteDefinition,
    // sprite.BuildSpriteBody(5)).
    std::vector<uint8_t> BuildSpriteBody(uint16_t id) const;

private:
    uint8_t version_ = 8;
    bool compressed_ = false;
    RectDesc frameRect_{0, 550 * 20, 0, 400 * 20};
    uint16_t frameRate_ = 0x0C00;
    std::optional<uint16_t> frameCount_;
    std::optional<uint32_t> declaredLength_;
    std::optional<std::vector<uint8_t>> signature_;
    bool endTag_ = true;
    int shownFrames_ = 0;
    std::vector<uint8_t> tags_;
};

// Deflates bytes into one zlib stream (the body of a "CVT" movie, or zlib-compressed tag data).
std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& bytes, int level = 6);

// A compressed movie whose body is plainMovie's (an "XVT" movie as Build() makes it) followed by zeroBytes
// zeros, its header declaring the whole inflated length (cut to 32 bits): a megabyte of file that
// inflates to a gigabyte. Made in a moment however many zeros: one flushed block of zeros is repeated.
std::vector<uint8_t> ZeroPaddedCompressedMovie(const std::vector<uint8_t>& plainMovie, uint64_t zeroBytes);

}  // namespace tvx::builder
