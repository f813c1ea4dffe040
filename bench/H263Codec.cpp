// The H.263-style codec beside its peers in the same run: intra pictures against libjpeg-turbo decoding the
// same pictures as baseline 4:2:0 JPEG files of about the same size (slow integer inverse DCT, BGRA out); a
// picture of not-coded macroblocks against a memcpy of its 16-bit planes; deblocking with two processors
// against one; encoding camera pictures against libjpeg-turbo compressing them at quality 75.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <vector>

#include "PeerTiming.h"
#include "video/CodecHelperThread.h"
#include "video/H263Decoder.h"
#include "video/H263Encoder.h"
#include "video/H263Kernels.h"

namespace tvx {
namespace {

using Bytes = std::vector<uint8_t>;

// The planes are sized to whole 16 x 16 macroblocks, and the two colour planes have half the width
// and height of the brightness plane.
struct Picture {
    int w16, h16;
    Bytes y, u, v;
    // The result borrows pointers into y, u and v, so the Picture must outlive its use and its
    // vectors must not be resized meanwhile.
    H263InputPlanes Input() const {
        H263InputPlanes in;
        in.plane[0] = y.data();
        in.plane[1] = u.data();
        in.plane[2] = v.data();
        in.stride[0] = w16;
        in.stride[1] = in.stride[2] = w16 / 2;
        return in;
    }
};

// A camera-like picture: soft shapes, a gradient and a little noise, moving with t.
Picture MakePicture(int width, int height, int t) {
    // Rounds each side up to a multiple of 16: 250 becomes 265 & ~15 = 256, while 720 stays 720.
    Picture p{(width + 15) & ~15, (height + 15) & ~15, {}, {}, {}};
    p.y.resize(static_cast<size_t>(p.w16) * p.h16);
    p.u.resize(static_cast<size_t>(p.w16 / 2) * (p.h16 / 2));
    p.v.resize(p.u.size());
    // The fixed seed gives identical pictures in every run, so encoded sizes can be compared
    // between runs.
    uint32_t noise = 12345;
    for (int y = 0; y < p.h16; ++y)
        for (int x = 0; x < p.w16; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int cx = x - width / 2 - t * 2, cy = y - height / 2;
            // Rings come from the squared distance modulo 9000, around a centre that moves two
            // samples right per step of t. The sum never falls below 60 but can pass 255: the far
            // corner of a 1280 x 720 picture has a gradient of 1998 / 8 = 249 alone, hence the
            // upper clamp.
            int v = 60 + (x + y) / 8 + ((cx * cx + cy * cy) % 9000 < 4500 ? 70 : 0) + static_cast<int>((noise >> 16) % 5);
            p.y[static_cast<size_t>(y) * p.w16 + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    // One colour plane varies by row (110 to 139), the other by column (140 to 164). Neither
    // depends on t, so only brightness moves.
    for (size_t i = 0; i < p.u.size(); ++i) {
        p.u[i] = static_cast<uint8_t>(110 + (i / static_cast<size_t>(p.w16 / 2)) % 30);
        p.v[i] = static_cast<uint8_t>(140 + (i % static_cast<size_t>(p.w16 / 2)) % 25);
    }
    return p;
}

Bytes EncodeKey(const Picture& p, int width, int height, int quality) {
    H263Encoder* e = H263Encoder::Create(width, height);
    Bytes out(static_cast<size_t>(p.w16) * p.h16 * 4 + 1024);
    // Goes in as the room in the buffer and comes back as the number of bytes written, which the
    // resize below relies on.
    uint32_t length = static_cast<uint32_t>(out.size());
    e->EncodePlanes(p.Input(), true, 0, quality, 15.0f, out.data(), &length, nullptr, nullptr);
    H263Encoder::Destroy(e);
    out.resize(length);
    return out;
}

// The picture as baseline 4:2:0 JPEG from its own YCbCr samples.
Bytes CompressJpeg(const Picture& p, int width, int height, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and leaves it to the caller to free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    // The defaults depend on in_color_space, so that is set first. They also overwrite the
    // quality, transform and sampling fields, so those are set afterwards.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_ISLOW;
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&c, TRUE);
    Bytes row(static_cast<size_t>(width) * 3);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = p.y[static_cast<size_t>(y) * p.w16 + x];
            // Each colour sample is repeated over a 2 x 2 block: columns 6 and 7 of rows 4 and 5
            // all read column 3 of row 2. The library's 2:1 reduction averages four equal values
            // and so gets the stored sample back.
            row[x * 3 + 1] = p.u[static_cast<size_t>(y / 2) * (p.w16 / 2) + x / 2];
            row[x * 3 + 2] = p.v[static_cast<size_t>(y / 2) * (p.w16 / 2) + x / 2];
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // mem and size are final only after jpeg_finish_compress. The bytes are copied out before
    // free, since jpeg_destroy_compress does not release this buffer.
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

void DecompressJpeg(const Bytes& file, Bytes* bgra) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Reading the header fills in default output settings, so these choices must come after it and
    // before the start call.
    d.out_color_space = JCS_EXT_BGRA;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    // The output size is known once decompression has started. When the caller passes the same
    // vector again for an equal picture, this resize allocates nothing.
    bgra->resize(static_cast<size_t>(d.output_width) * d.output_height * 4);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = bgra->data() + static_cast<size_t>(d.output_scanline) * d.output_width * 4;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// The JPEG quality whose file is nearest in size to the target.
Bytes JpegOfSize(const Picture& p, int width, int height, size_t target) {
    Bytes best;
    // Tries 32 qualities, 5 to 98, and returns the file itself. Sizes are compared as signed
    // values so that a file smaller than the target does not wrap around; on a tie the lower
    // quality stays.
    for (int q = 5; q <= 98; q += 3) {
        Bytes f = CompressJpeg(p, width, height, q);
        if (best.empty() || std::labs(static_cast<long>(f.size()) - static_cast<long>(target)) <
                                std::labs(static_cast<long>(best.size()) - static_cast<long>(target)))
            best = f;
    }
    return best;
}

void BM_IntraPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    // range(2): 1 with the SSE2 kernels, 0 with the plain ones.
    const bool saved = H263UseSse2();
    H263SetUseSse2(state.range(2) != 0);
    const Picture p = MakePicture(width, height, 0);
    const Bytes key = EncodeKey(p, width, height, 60);
    const Bytes jpeg = JpegOfSize(p, width, height, key.size());
    H263Decoder* d = H263Decoder::Create(width, height);
    Bytes bgra;
    // Only decoding is timed; both inputs are ready beforehand. An intra picture needs no earlier
    // one, so repeated decodes of the same bytes do the same work.
    const std::vector<double> ms = MedianDrawTimes(
        state, {[&] { d->Decode(key.data(), key.size()); }, [&] { DecompressJpeg(jpeg, &bgra); }});
    H263Decoder::Destroy(d);
    H263SetUseSse2(saved);
    state.counters["ours_ms"] = ms[0];
    state.counters["libjpeg_ms"] = ms[1];
    state.counters["ours_bytes"] = static_cast<double>(key.size());
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
    state.counters["ratio"] = ms[0] / ms[1];
}

void BM_NotCodedPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const Picture p = MakePicture(width, height, 0);
    const Bytes key = EncodeKey(p, width, height, 60);
    H263Decoder* d = H263Decoder::Create(width, height);
    // The not-coded macroblocks repeat the previous picture, so one must be decoded first.
    d->Decode(key.data(), key.size());
    // Header of an inter picture, then one COD bit of 1 per macroblock.
    Bytes skip(static_cast<size_t>(p.w16 / 16) * (p.h16 / 16) / 8 + 64);
    H263BitWriter w;
    w.Start(skip.data(), static_cast<uint32_t>(skip.size()));
    // The fields carry no markers, so their order and widths must match what the decoder reads.
    // They take 74 bits; at 640 x 480 another 1200 macroblock bits make 1274, or 160 bytes after
    // rounding up.
    w.Write(0x21, 22);
    w.Write(1, 8);
    w.Write(1, 3);
    w.Write(static_cast<uint32_t>(width), 16);
    w.Write(static_cast<uint32_t>(height), 16);
    w.Write(1, 2);
    w.Write(0, 1);
    w.Write(8, 5);
    w.Write(0, 1);
    for (int i = 0; i < (p.w16 / 16) * (p.h16 / 16); ++i) w.Write(1, 1);
    w.PadToByte();
    skip.resize((w.position + 7) / 8);
    // Brightness has one sample per pixel and colour adds half a sample; at two bytes each that is
    // 3 bytes per pixel, 921600 for 640 x 480.
    const size_t planeBytes = static_cast<size_t>(p.w16) * p.h16 * 3;  // 16-bit samples, 4:2:0
    std::vector<uint8_t> from(planeBytes, 1), to(planeBytes);
    const std::vector<double> ms = MedianDrawTimes(
        state, {[&] { d->Decode(skip.data(), skip.size()); },
                [&] {
                    std::memcpy(to.data(), from.data(), planeBytes);
                    benchmark::DoNotOptimize(to.data());
                }});
    H263Decoder::Destroy(d);
    state.counters["ours_ms"] = ms[0];
    state.counters["memcpy_ms"] = ms[1];
    state.counters["ratio"] = ms[0] / ms[1];
}

void BM_DecodeSequence(benchmark::State& state) {
    // A key frame every 30 pictures, inter pictures near 0.1 bit per pixel.
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    H263Encoder* e = H263Encoder::Create(width, height);
    H263EncoderSettings s;
    // Reads the current settings first, so that only fastMode changes.
    H263Encoder::GetSettings(e, &s);
    s.fastMode = 0;
    H263Encoder::SetSettings(e, &s);
    std::vector<Bytes> packets;
    Bytes out(static_cast<size_t>(width + 16) * (height + 16) * 4 + 1024);
    size_t interBytes = 0;
    for (int t = 0; t < 30; ++t) {
        const Picture p = MakePicture(width, height, t);
        uint32_t length = static_cast<uint32_t>(out.size());
        // The size goal is in bytes: 640 * 480 / 80 = 3840 bytes, or 30720 bits for 307200 pixels.
        // Pictures must be encoded in order, because inter pictures build on earlier ones.
        e->EncodePlanes(p.Input(), t == 0, width * height / 80, 0, 15.0f, out.data(), &length, nullptr, nullptr);
        packets.emplace_back(out.begin(), out.begin() + length);
        if (t) interBytes += length;
    }
    H263Encoder::Destroy(e);
    H263Decoder* d = H263Decoder::Create(width, height);
    // Each pass starts with the key frame, so the decoder can be kept from one pass to the next.
    const std::vector<double> ms = MedianDrawTimes(state, {[&] {
        for (const Bytes& b : packets) d->Decode(b.data(), b.size());
    }});
    H263Decoder::Destroy(d);
    state.counters["ms_per_picture"] = ms[0] / 30;
    // Divides by 29 because the key frame's bytes were left out of the sum.
    state.counters["inter_bits_per_pixel"] = interBytes * 8.0 / 29 / (width * height);
}

void BM_Deblock(benchmark::State& state) {
    const int w16 = 1280, h16 = 720;
    // Leaves a margin of 32 samples on each side, giving strides of 1344 and 704.
    const ptrdiff_t ys = w16 + 64, cs = w16 / 2 + 64;
    std::vector<int16_t> src[3], dst[3];
    H263Frame a, b;
    uint32_t noise = 7;
    for (int c = 0; c < 3; ++c) {
        const ptrdiff_t s = c ? cs : ys;
        src[c].resize(static_cast<size_t>(s) * ((c ? h16 / 2 : h16) + 64));
        dst[c].resize(src[c].size());
        for (auto& v : src[c]) {
            noise = noise * 1103515245u + 12345u;
            v = static_cast<int16_t>(100 + (noise >> 16) % 40);
        }
        // Skips 32 rows and 32 columns to the first picture sample. The frames only point into src
        // and dst, which must stay alive and unresized.
        a.plane[c] = src[c].data() + 32 * s + 32;
        b.plane[c] = dst[c].data() + 32 * s + 32;
    }
    // One entry per macroblock, 80 * 45 = 3600, all with the same value.
    std::vector<int32_t> q((w16 / 16) * (h16 / 16), 12);
    const std::vector<double> ms = MedianDrawTimes(
        state, {[&] {
                    // The count is process-wide and the two sides share it, so each sets its own
                    // before deblocking.
                    CodecHelperThread::SetProcessorCountForTesting(2);
                    H263Decoder::DeblockFrame(a, b, ys, cs, w16, h16, q.data());
                },
                [&] {
                    CodecHelperThread::SetProcessorCountForTesting(1);
                    H263Decoder::DeblockFrame(a, b, ys, cs, w16, h16, q.data());
                }});
    CodecHelperThread::SetProcessorCountForTesting(0);
    state.counters["two_ms"] = ms[0];
    state.counters["one_ms"] = ms[1];
    state.counters["ratio"] = ms[0] / ms[1];
}

void BM_EncodeCamera(benchmark::State& state) {
    // The camera's settings: fast mode, one disposable picture, quality 75 (constant quality).
    std::vector<Picture> pictures;
    // The pictures are made ahead, which keeps their cost out of the timing.
    for (int t = 0; t < 8; ++t) pictures.push_back(MakePicture(320, 240, t));
    H263Encoder* e = H263Encoder::Create(320, 240);
    H263EncoderSettings s;
    H263Encoder::GetSettings(e, &s);
    s.fastMode = 1;
    s.disposableCount = 1;
    H263Encoder::SetSettings(e, &s);
    Bytes out(320 * 240 * 4 + 1024);
    int t = 0;
    const std::vector<double> ms = MedianDrawTimes(
        state, {[&] {
                    uint32_t length = static_cast<uint32_t>(out.size());
                    e->EncodePlanes(pictures[t % 8].Input(), t % 30 == 0, 0, 75, 15.0f, out.data(), &length, nullptr,
                                    nullptr);
                    // The JPEG side reads the same counter, so after this step it compresses the
                    // picture that follows the one just encoded.
                    ++t;
                },
                [&] { benchmark::DoNotOptimize(CompressJpeg(pictures[t % 8], 320, 240, 75)); }});
    H263Encoder::Destroy(e);
    state.counters["ours_ms"] = ms[0];
    state.counters["libjpeg_ms"] = ms[1];
    state.counters["ratio"] = ms[0] / ms[1];
}

// Each Args needs all three values, since the function reads range(2) as the kernel switch.
BENCHMARK(BM_IntraPicture)->Args({640, 480, 1})->Args({1280, 720, 1})->Args({640, 480, 0})->Args({1280, 720, 0})->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_NotCodedPicture)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->Iterations(25);
BENCHMARK(BM_DecodeSequence)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Deblock)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_EncodeCamera)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
