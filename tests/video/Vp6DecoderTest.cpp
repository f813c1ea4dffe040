// The decoder handle: refusals that leave the references alone, cut and damaged frames, alpha pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "Vp6Support.h"
#include "video/Vp6Decoder.h"

namespace tvx::testing {
namespace {

// Owns one decoder for a scope: the initialiser creates it and the destructor destroys it, also
// when a failed ASSERT leaves the test early. Do not copy a Handle, since both copies would
// destroy the same decoder.
struct Handle {
    Vp6Decoder* d = Vp6Decoder::Create();
    ~Handle() { Vp6Decoder::Destroy(d); }
};

// Copies the visible pixels row by row, leaving out the bytes between width and stride, so two
// snapshots are equal exactly when pictures of the same size are. Being a copy, it stays as it was
// when later frames overwrite the buffers. The frame must have its chroma planes.
std::vector<uint8_t> Snapshot(const Vp6FrameBuffer* f) {
    std::vector<uint8_t> out;
    for (int y = 0; y < f->yHeight; ++y) out.insert(out.end(), f->y + y * f->yStride, f->y + y * f->yStride + f->yWidth);
    for (int y = 0; y < f->uvHeight; ++y) {
        out.insert(out.end(), f->u + y * f->uvStride, f->u + y * f->uvStride + f->uvWidth);
        out.insert(out.end(), f->v + y * f->uvStride, f->v + y * f->uvStride + f->uvWidth);
    }
    return out;
}

// The width and height are the display size asked for, which may be smaller than the coded
// picture. The tests below expect 0 for success and 7 for a refusal.
int Decode(Vp6Decoder* d, const std::vector<uint8_t>& bytes, int w, int h) {
    return d->Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), w, h);
}

// Decodes a key frame, feeds the same handle a row of bad frames, and checks after each that both
// reference pictures are unchanged. A last inter frame shows that the stream can still go on.
TEST(Vp6Decoder, RefusedFramesLeaveThePicturesAlone) {
    std::mt19937 rng(21);
    Handle h;
    Vp6StreamWriter writer;
    Vp6WriterFrame key = RandomFrame(rng, true, 2, 2, 6);
    ASSERT_EQ(Decode(h.d, writer.WriteFrame(key), 32, 32), 0);
    std::vector<uint8_t> picture = Snapshot(h.d->Core()->DecodedFrame());
    std::vector<uint8_t> golden = Snapshot(h.d->Core()->GoldenFrame());

    Vp6StreamWriter other;  // a writer whose state the refused frames must not disturb
    std::vector<uint8_t> good = other.WriteFrame(RandomFrame(rng, true, 2, 2, 6));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int width, height;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> v9 = good;
    // The version sits in the upper five bits of the second byte; the mask keeps the lower three
    // as they were.
    v9[1] = static_cast<uint8_t>((9 << 3) | (v9[1] & 7));
    cases.push_back({"version 9", v9, 32, 32});
    std::vector<uint8_t> interlaced = good;
    interlaced[1] |= 1;
    cases.push_back({"interlace bit", interlaced, 32, 32});
    std::vector<uint8_t> past = good;
    // Bytes 2 and 3 hold the offset, high byte first, so it becomes at least 0xff00 = 65280, far
    // beyond this small frame.
    past[2] = 0xff;
    cases.push_back({"partition offset past the frame", past, 32, 32});
    std::vector<uint8_t> inside = good;
    inside[2] = 0;
    // An offset of 3 points at the offset field itself, which ends at byte 4.
    inside[3] = 3;
    cases.push_back({"partition offset inside the header", inside, 32, 32});
    cases.push_back({"empty frame", {}, 32, 32});
    cases.push_back({"one byte", {good[0]}, 32, 32});
    // Three bytes end in the middle of the two-byte offset.
    cases.push_back({"header without its offset", {good[0], good[1], good[2]}, 32, 32});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(h.d, c.bytes, c.width, c.height), 7);
        int w = 0, hh = 0;
        // The size query refuses the same bytes with its own code, 5, where Decode answers 7.
        EXPECT_EQ(h.d->GetFrameSize(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &w, &hh), 5);
        EXPECT_EQ(Snapshot(h.d->Core()->DecodedFrame()), picture);
        EXPECT_EQ(Snapshot(h.d->Core()->GoldenFrame()), golden);
    }
    // The stream goes on from the pictures it had.
    Vp6WriterFrame inter = RandomFrame(rng, false, 2, 2, 2);
    // Predicting each macroblock from the golden picture makes any harm done to that reference
    // visible in the result. The writer never saw the refused frames, so its model goes straight
    // on from the key frame.
    for (auto& mb : inter.macroblocks) mb.mode = GoldenNoVector;
    ASSERT_EQ(Decode(h.d, writer.WriteFrame(inter), 32, 32), 0);
    EXPECT_PLANES_EQUAL(h.d->Core()->DecodedFrame(), writer.Expected());
}

// Status 7 has two meanings here: without a reference nothing can be decoded, while a display size
// that is too large is refused only after the picture has been decoded and kept.
TEST(Vp6Decoder, InterFrameToAFreshHandleAndOversizedDisplay) {
    std::mt19937 rng(22);
    Vp6StreamWriter writer;
    std::vector<uint8_t> key = writer.WriteFrame(RandomFrame(rng, true, 1, 2, 4));
    Vp6WriterFrame f = RandomFrame(rng, false, 1, 2, 2);
    for (auto& mb : f.macroblocks) mb.mode = InterNoVector;
    std::vector<uint8_t> inter = writer.WriteFrame(f);
    Handle fresh;
    EXPECT_EQ(Decode(fresh.d, inter, 32, 16), 7);
    int w = 0, hh = 0;
    // The size comes from the key frame's header alone, before this handle has decoded any
    // picture: 2 columns and 1 row of 16 pixels give 32 x 16.
    EXPECT_EQ(fresh.d->GetFrameSize(key.data(), static_cast<uint32_t>(key.size()), &w, &hh), 0);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(hh, 16);
    // A display size beyond the coded picture: decoded, but refused.
    EXPECT_EQ(Decode(fresh.d, key, 33, 16), 7);
    // 17 rows exceed the 16 coded ones, yet the frame still builds on the key frame that was
    // refused just before. The comparison below matches the writer after both frames, which proves
    // that both were decoded.
    EXPECT_EQ(Decode(fresh.d, inter, 32, 17), 7);
    EXPECT_PLANES_EQUAL(fresh.d->Core()->DecodedFrame(), writer.Expected());
    // The same inter frame is applied a second time, so the picture may move on from the writer's
    // model; only the status and the display size are checked.
    EXPECT_EQ(Decode(fresh.d, inter, 30, 10), 0);
    EXPECT_EQ(fresh.d->DisplayWidth(), 30);
    EXPECT_EQ(fresh.d->DisplayHeight(), 10);
}

TEST(Vp6Decoder, FramesCutAtEveryByteDecodeOrRefuseSafely) {
    std::mt19937 rng(23);
    Vp6StreamWriter writer;
    Vp6WriterFrame k = RandomFrame(rng, true, 2, 3, 8);
    k.profile = 3;
    k.separated = false;
    std::vector<uint8_t> key = writer.WriteFrame(k);
    // Kept by value, because the next WriteFrame moves the writer's model on to the inter picture.
    Vp6Picture keyPicture = writer.Expected();
    Vp6WriterFrame f = RandomFrame(rng, false, 2, 3, 4);
    for (size_t i = 0; i < f.macroblocks.size(); ++i) {
        // The six macroblocks get modes 0 to 5, and horizontal deltas that fall by 11 each: 30,
        // 19, 8, -3, -14, -25.
        f.macroblocks[i].mode = static_cast<int>(i % 10);
        f.macroblocks[i].delta = {static_cast<int16_t>(30 - 11 * static_cast<int>(i)), 17};
    }
    f.loopFilter = 2;
    std::vector<uint8_t> inter = writer.WriteFrame(f);
    Vp6Picture interPicture = writer.Expected();
    for (const std::vector<uint8_t>* frame : {&key, &inter}) {
        // The upper bound is included, so the last round passes the whole frame, which must decode
        // and match the model.
        for (size_t cut = 0; cut <= frame->size(); ++cut) {
            // A new handle for each cut keeps the state left by one damaged frame out of the next
            // round.
            Handle h;
            if (frame == &inter) {
                // An inter frame without a reference would be refused at once, and the cut bytes
                // would never be reached.
                ASSERT_EQ(Decode(h.d, key, 48, 32), 0);
            }
            // Exactly the bytes kept, in a buffer of their own size, so a read past them is a fault.
            std::vector<uint8_t> part(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(cut));
            int status = Decode(h.d, part, 48, 32);
            // A cut frame may still decode, so both answers are allowed and its picture is not
            // compared.
            EXPECT_TRUE(status == 0 || status == 7) << cut;
            if (cut == frame->size()) {
                EXPECT_EQ(status, 0);
                EXPECT_PLANES_EQUAL(h.d->Core()->DecodedFrame(), frame == &key ? keyPicture : interPicture);
            }
        }
    }
}

TEST(Vp6Decoder, HostileVectorsAndLargestPicture) {
    // Long deltas, each on top of its left neighbour's vector, frame after frame, push the vectors
    // thousands of pixels away; the prediction source is clamped into the bordered picture, and the
    // model clamps the same way.
    std::mt19937 rng(24);
    Handle h;
    Vp6StreamWriter writer;
    Vp6WriterFrame k = RandomFrame(rng, true, 1, 40, 4);
    k.profile = 3;
    k.filterMode = 1;
    ASSERT_EQ(Decode(h.d, writer.WriteFrame(k), 640, 16), 0);
    for (int frame = 0; frame < 6; ++frame) {
        Vp6WriterFrame f = RandomFrame(rng, false, 1, 40, 1);
        for (size_t i = 0; i < f.macroblocks.size(); ++i) {
            // Odd frames predict from the previous picture and even ones from the golden picture,
            // so the clamping is tested on both references.
            f.macroblocks[i].mode = frame % 2 ? InterDelta : GoldenDelta;
            // The horizontal delta is always 255; the vertical one is 255 in frames 0 and 3 and
            // -255 in the others.
            f.macroblocks[i].delta = {255, static_cast<int16_t>(frame % 3 ? -255 : 255)};
        }
        f.loopFilter = frame % 2 ? 2 : 0;
        ASSERT_EQ(Decode(h.d, writer.WriteFrame(f), 640, 16), 0);
        EXPECT_PLANES_EQUAL(h.d->Core()->DecodedFrame(), writer.Expected());
    }
    // Index 39 is the last macroblock of the row: 40 deltas of 255 add up to 10200 quarter pixels,
    // or 2550 pixels, above the bound of 2000.
    EXPECT_GT(writer.Trace().vectors[39][0], 2000 * 4);  // quarter pixels
    // 255 x 255 macroblocks: the largest picture a frame can announce.
    Vp6StreamWriter big;
    // The key frame goes to the handle that held 640 x 16, so the decoder has to grow its buffers
    // to 255 * 16 = 4080 pixels each way.
    Vp6WriterFrame b = RandomFrame(rng, true, 255, 255, 0);
    std::vector<uint8_t> bytes = big.WriteFrame(b);
    ASSERT_EQ(Decode(h.d, bytes, 4080, 4080), 0);
    EXPECT_EQ(h.d->Core()->Width(), 4080);
}

// Runs a colour and an alpha stream side by side through a key and an inter frame at 48 x 32, then
// another such pair at 32 x 16, so the attachment has to survive a change of size.
TEST(Vp6Decoder, AlphaPairs) {
    std::mt19937 rng(25);
    Handle colour, alpha;
    Vp6StreamWriter colourWriter, alphaWriter;
    for (int frame = 0; frame < 4; ++frame) {
        bool key = frame == 0 || frame == 2;
        int rows = frame < 2 ? 2 : 1, cols = frame < 2 ? 3 : 2;
        Vp6WriterFrame c = RandomFrame(rng, key, rows, cols, 5);
        Vp6WriterFrame a = RandomFrame(rng, key, rows, cols, 5);
        if (!key)
            for (auto* f : {&c, &a})
                for (size_t i = 0; i < f->macroblocks.size(); ++i) {
                    // Steps of 3 spread the modes: six macroblocks get 2, 5, 8, 1, 4, 7, and the
                    // two of the smaller picture get 2 and 5.
                    f->macroblocks[i].mode = static_cast<int>((i * 3 + 2) % 10);
                    f->macroblocks[i].delta = {7, -5};
                }
        std::vector<uint8_t> cb = colourWriter.WriteFrame(c), ab = alphaWriter.WriteFrame(a);
        int w = cols * 16, h = rows * 16;
        // Alpha is decoded first, so its plane is ready when the colour decoder refers to it. In
        // round 0 it is not yet attached and still decodes chroma, which is why only that round
        // compares all planes.
        ASSERT_EQ(alpha.d->Decode(ab.data(), static_cast<uint32_t>(ab.size()), w, h), 0) << frame;
        Vp6Decoder::AttachAlpha(colour.d, alpha.d);
        ASSERT_EQ(colour.d->Decode(cb.data(), static_cast<uint32_t>(cb.size()), w, h), 0) << frame;
        EXPECT_PLANES_EQUAL(colour.d->Core()->DecodedFrame(), colourWriter.Expected());
        // The alpha decoder keeps only its luminance once attached.
        EXPECT_EQ(PlaneDifferences(alpha.d->Core()->DecodedFrame(), alphaWriter.Expected(), frame == 0), 0) << frame;
        const Vp6FrameBuffer* af = alpha.d->Core()->DecodedFrame();
        // The pointers are equal: the colour decoder lends out the alpha decoder's luminance
        // without copying it, so the alpha decoder must outlive any use of these planes.
        EXPECT_EQ(colour.d->Planes().a, alpha.d->Planes().y);
        EXPECT_EQ(colour.d->AStride(), af->yStride);
    }
    EXPECT_TRUE(alpha.d->Core()->IsAlpha());
    EXPECT_EQ(alpha.d->Core()->DecodedFrame()->u, nullptr);  // reallocated without chroma at the size change
}

}  // namespace
}  // namespace tvx::testing


namespace tvx::testing {
namespace {

// Both streams and their expected pictures are built beforehand on one thread, so only the
// decoding runs in parallel.
TEST(Vp6Decoder, TwoCoresDecodeAtOnce) {
    // Each core keeps its own filter intermediates, so two decodes on two threads give each its own
    // model's pictures (bicubic 2-D prediction on every macroblock, where the intermediates are used).
    struct Stream {
        std::vector<std::vector<uint8_t>> frames;
        std::vector<Vp6Picture> pictures;
    } streams[2];
    for (int s = 0; s < 2; ++s) {
        // Different seeds and filter selections (3 and 8) make the streams differ, so
        // intermediates shared by the cores could show up as wrong pixels.
        std::mt19937 rng(80 + s);
        Vp6StreamWriter writer;
        for (int frame = 0; frame < 12; ++frame) {
            Vp6WriterFrame f = RandomFrame(rng, frame == 0, 4, 4, frame == 0 ? 8 : 2);
            f.profile = 3;
            f.filterMode = 1;
            f.filterSelection = 3 + 5 * s;
            for (auto& mb : f.macroblocks) {
                mb.mode = GoldenDelta;
                // The horizontal delta repeats every 3 frames and the vertical one every 5, so no
                // pair comes twice within the 12 frames.
                mb.delta = {static_cast<int16_t>(1 + 2 * (frame % 3)), static_cast<int16_t>(3 - frame % 5)};
            }
            streams[s].frames.push_back(writer.WriteFrame(f));
            streams[s].pictures.push_back(writer.Expected());
        }
    }
    // Starting at -1 keeps a run that never stored its count from passing as 0 mismatches.
    int mismatches[2] = {-1, -1};
    // Each run creates its own core, only reads the streams and writes only its own slot of
    // mismatches, so the threads need no lock.
    auto run = [&](int s) {
        Vp6DecoderCore* core = Vp6DecoderCore::Create();
        int bad = 0;
        // Each round starts again at the key frame, so the stream can be replayed on the same
        // core; 20 rounds of 12 frames give the threads time to overlap.
        for (int round = 0; round < 20; ++round)
            for (size_t k = 0; k < streams[s].frames.size(); ++k) {
                const std::vector<uint8_t>& f = streams[s].frames[k];
                if (core->DecodeFrame(f.data(), static_cast<uint32_t>(f.size())) != 0) ++bad;
                bad += PlaneDifferences(core->DecodedFrame(), streams[s].pictures[k]) != 0;
            }
        Vp6DecoderCore::Destroy(core);
        mismatches[s] = bad;
    };
    std::thread other(run, 1);
    run(0);
    // The lambda refers to locals of this test, so the thread must end before they are read here
    // or go out of scope.
    other.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

}  // namespace
}  // namespace tvx::testing
