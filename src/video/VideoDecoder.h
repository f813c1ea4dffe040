// The decoder of one video stream, the factories that choose one by codec id, and the surface
// preparation every decoder shares.
//
// A decoder is counted (ExternalPixelSource::refCount, 1 at construction): one reference belongs to
// its creator (a video instance's source, or a NetStream), one to each format-6 (External) surface that
// pulls pixels from it. DropReference deletes it at the last.
//
// A decoded picture reaches the screen in one of two ways, chosen per frame by PrepareVideoSurface:
// direct, where the instance's surface is an External PixelBuffer holding a reference to the decoder
// and the renderer pulls spans through GetSpan32 while drawing; or converted, where the surface is a
// 32-bit (Argb32) PixelBuffer and each decoded picture is converted into it.
//
// Codec ids: 2 H.263-style, 3 screen video, 4 VP6-style, 5 VP6-style with alpha, 6 screen video
// version 2. Frame types (high nibble of a stream message's first byte): 1 key, 2 inter, 3 disposable
// inter; 0 is refused by every decoder.
#pragma once
#include <cstdint>

#include "render/PixelBuffer.h"
#include "video/YuvConverter.h"

namespace tvx {

class DisplayObject;
class MessageBuffer;

class VideoDecoder : public ExternalPixelSource {
public:
    static constexpr int32_t kCodecH263 = 2;
    static constexpr int32_t kCodecScreen = 3;
    static constexpr int32_t kCodecVp6 = 4;
    static constexpr int32_t kCodecVp6Alpha = 5;
    static constexpr int32_t kCodecScreen2 = 6;

    VideoDecoder() = default;
    ~VideoDecoder() override = default;

    // The codec ids the class handles, one per index from 0; -1 past the end.
    virtual int32_t CodecIdAt(int32_t index);
    // A stream video message (its payload starts with the frame-type and codec byte); instance may be
    // null (nothing to show into). direct allows a format-6 surface.
    virtual bool DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct);
    // The payload of an embedded video frame tag.
    virtual bool DecodeFrame(DisplayObject* instance, const uint8_t* data, int32_t length);
    virtual bool IsKeyFrame(DisplayObject* instance, const uint8_t* data, int32_t length);
    virtual bool IsH263Type();
    // The last decoded picture into a 32-bit buffer.
    virtual bool ConvertFrame(PixelBuffer* buffer);
    // Pixel pulls of a format-6 surface (the ExternalPixelSource interface). The base answers false; the
    // YUV decoders answer from their planes through YuvPlanesOf below.
    bool GetSpan32(int32_t x, int32_t y, int32_t count, uint32_t* out) override;
    bool GetPixel32(int32_t x, int32_t y, uint32_t* out) override;
    bool GetSpan16(int32_t x, int32_t y, int32_t count, uint16_t* out, int32_t format) override;
    bool GetPixel16(int32_t x, int32_t y, uint16_t* out, int32_t format) override;

    // Successful decodes (kept by the YUV decoders and the screen-video decoder alike).
    uint32_t framesDecoded = 0;

protected:
    // For the YUV decoders: the planes of the last decoded picture (null before the first) and the
    // converter to use; with both, the five pixel operations above convert from them.
    virtual const YuvPlanes* YuvPlanesOf();
    virtual const YuvConverter* ConverterOf();

    // The decode steps every wrapper shares, around its codec's own decode:
    //   SurfaceTarget target;
    //   BeginSurfaceDecode(instance, width, height, direct, force32, &target);
    //   bool ok = <decode, converting into target.Descriptor() unless it is null>;
    //   return EndSurfaceDecode(&target, ok);
    // Begin prepares the instance's surface; a format-6 surface is made to hold this decoder (and the
    // picture stays in the codec for the renderer to pull), a 32-bit surface is locked and described.
    // End unlocks, counts a success and empties the span cache, since the picture changed.
    // The codec's bytes of a stream message: the payload after its first headerBytes bytes (the frame
    // byte, and for VP6-style video the crop byte). False for a message shorter than that, or one whose
    // length passes what it holds.
    static bool MessagePayload(const MessageBuffer* message, int32_t headerBytes, const uint8_t** data, int32_t* length);

    struct SurfaceTarget {
        PixelBuffer* surface = nullptr;
        bool locked = false;
        VideoImageDescriptor descriptor;
        // Where the codec converts to, or null: no instance, or the picture is pulled.
        const VideoImageDescriptor* Descriptor() const { return locked ? &descriptor : nullptr; }
    };
    void BeginSurfaceDecode(DisplayObject* instance, int32_t width, int32_t height, bool direct, bool force32,
                            SurfaceTarget* target);
    bool EndSurfaceDecode(SurfaceTarget* target, bool ok);
};

// The decoder for a stream message's codec id (read as a signed byte): 2 H.263-style, 3 and 6 screen
// video, 4 and 5 VP6-style; null for anything else or without memory.
VideoDecoder* CreateStreamVideoDecoder(int32_t codecId);
// The decoder for a placed video instance's stream character (codec 2, 3, 4 or 5), handed to the
// instance as its video source with its single reference. Codec 6 and other values leave the
// instance untouched; no memory stores a null source.
void CreateVideoDecoder(DisplayObject* instance);
// Gives the instance's surface the frame's size and form (see the header comment): format 6 when
// the instance is neither rotated nor skewed, direct is set, the stream does not ask for smoothing
// and force32 is clear; otherwise 32-bit with rows padded to 16 bytes. The surface is kept when its
// size matches and it is format 6 (without force32) or has pixels. Its alpha flag becomes force32.
void PrepareVideoSurface(DisplayObject* instance, int32_t width, int32_t height, bool direct, bool force32);

// The constructors of the codec wrappers, one per codec family, defined in the codec's own file:
// CreateH263VideoDecoder for codec 2, CreateVp6VideoDecoder for 4 and 5 (the id says whether alpha
// follows), CreateScreenVideoDecoder for 3 and 6. Null without memory (or while a codec is missing).
VideoDecoder* CreateH263VideoDecoder();
VideoDecoder* CreateVp6VideoDecoder(int32_t codecId);
VideoDecoder* CreateScreenVideoDecoder();

}  // namespace tvx
