/*
 * Turns a sound's stored bytes into PCM frames, with one source class each for raw, ADPCM, MP3 and
 * speech data. Start binds a source to a description and its data; Decode then goes on from where
 * the last call ended, and a null output passes over frames instead of writing them. Raw, ADPCM
 * and speech report the whole request as done and pad with silence, while MP3 reports the frames
 * it really got. Sources come singly from CreateSoundSource or shared from a SoundSourceSet. They
 * carry position and decoder state between calls, so one source serves one sound at a time.
 */
#include "sound/SoundSource.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "sound/SpeechCodec.h"

namespace tvx {

namespace {

// Silence of a format: 0x80 bytes for 8-bit data, zeros for 16-bit.
void FillSilence(uint8_t* output, int64_t bytes, uint32_t format) {
    // A null output or a count of zero or less does nothing, so callers pass whatever remains
    // without testing it first.
    if (output && bytes > 0) std::memset(output, SoundIs16Bit(format) ? 0 : 0x80, static_cast<size_t>(bytes));
}

// Indexed by stepIndex_, which must stay within 0 to 88; DecodeCode clamps it after every code.
const int16_t kStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// How far a code moves the step index, looked up by the code without its sign bit. Small
// magnitudes lower the index by one, large ones raise it. The table for codes of n bits is
// kIndexTables[n - 2] and has 2^(n-1) entries.
const int8_t kIndex2[2] = {-1, 2};
const int8_t kIndex3[4] = {-1, -1, 2, 4};
const int8_t kIndex4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
const int8_t kIndex5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
const int8_t* const kIndexTables[4] = {kIndex2, kIndex3, kIndex4, kIndex5};

}  // namespace

// ---- base ----

void SoundSource::Start(const SoundDescription* description, bool reset) {
    // Both members are set before Reset runs, because an override may build on them: the ADPCM one
    // derives the end of its data from data_.
    description_ = description;
    data_ = description ? description->data : nullptr;
    Reset(description, reset);
}

int32_t SoundSource::Decode(uint8_t*, int32_t) {
    return 0;
}

void SoundSource::Reset(const SoundDescription*, bool) {}

// ---- raw PCM ----

void RawSoundSource::Reset(const SoundDescription* description, bool) {
    // The 1 keeps the divisor in Decode from ever being unset when there is no description.
    bytesPerFrame_ = description ? SoundBytesPerFrame(description->format) : 1;
    position_ = 0;
}

int32_t RawSoundSource::Decode(uint8_t* output, int32_t frames) {
    if (frames <= 0 || !description_) return 0;
    // The data bounds the copy; a request past the end (a sample count larger than the data) is silence.
    int64_t available = data_ ? description_->dataLength / bytesPerFrame_ - position_ : 0;
    // position_ also counts the silent frames handed out past the end, so the difference can be
    // negative here.
    if (available < 0) available = 0;
    int64_t n = frames < available ? frames : available;
    if (output) {
        if (n > 0)
            std::memcpy(output, data_ + position_ * bytesPerFrame_, static_cast<size_t>(n * bytesPerFrame_));
        FillSilence(output + n * bytesPerFrame_, (frames - n) * bytesPerFrame_, description_->format);
    }
    // Moves by the full request, with or without an output, so a skip is a plain seek and frames
    // past the end stay counted.
    position_ += frames;
    return frames;
}

// ---- ADPCM ----

void AdpcmSoundSource::Reset(const SoundDescription* description, bool) {
    stereo_ = description && SoundIsStereo(description->format);
    // Zero means the code size has not been read yet; the first Decode takes it from the head of
    // the data.
    codeSize_ = 0;
    predictor_[0] = predictor_[1] = 0;
    stepIndex_[0] = stepIndex_[1] = 0;
    frameCounter_ = 0;
    bitBuffer_ = 0;
    bitCount_ = 0;
    dataEnd_ = data_ && description ? data_ + description->dataLength : data_;
}

// The unread bits sit at the top of bitBuffer_, bitCount_ of them, with zeros below. Refilling
// goes on while a whole byte still fits, so at least 25 bits are ready unless the data ends,
// enough for the 16-bit read of a block header. When too few are left it returns false and
// consumes nothing. n must be at least 1, as a shift by 32 is undefined.
bool AdpcmSoundSource::ReadBits(int n, uint32_t* value) {
    while (bitCount_ <= 24 && data_ < dataEnd_) {
        bitBuffer_ |= static_cast<uint32_t>(*data_++) << (24 - bitCount_);
        bitCount_ += 8;
    }
    if (bitCount_ < n) return false;
    *value = bitBuffer_ >> (32 - n);
    bitBuffer_ <<= n;
    bitCount_ -= n;
    return true;
}

// Drops the buffered bits first, then moves data_ by whole bytes, then reads off the remainder.
// With 20 bits buffered, skipping 101 leaves 81 to go: 10 bytes by pointer and 1 bit through
// ReadBits. Moving data_ is right only because the buffer is empty whenever bits remain to be
// skipped.
void AdpcmSoundSource::SkipBits(int64_t n) {
    int buffered = n < bitCount_ ? static_cast<int>(n) : bitCount_;
    // A shift by 32 is undefined: a full drop clears the buffer.
    bitBuffer_ = buffered >= 32 ? 0 : bitBuffer_ << buffered;
    bitCount_ -= buffered;
    n -= buffered;
    int64_t bytes = n / 8;
    int64_t left = dataEnd_ - data_;
    if (bytes > left) {
        // Past the end: nothing is left to decode.
        data_ = dataEnd_;
        bitBuffer_ = 0;
        bitCount_ = 0;
        return;
    }
    data_ += bytes;
    n -= bytes * 8;
    uint32_t dropped;
    if (n > 0 && !ReadBits(static_cast<int>(n), &dropped)) {
        bitBuffer_ = 0;
        bitCount_ = 0;
    }
}

// Applies one code to the channel's predictor and step index. The top bit is the sign; the bits
// below add the step, its half, its quarter and so on. For a 4-bit code 5 at index 8 the step is
// 16: 16 + 4, plus the closing 2, raises the predictor by 22, and the index moves by 4 to 12. Code
// 13 is the same with the sign set and lowers it by 22.
int32_t AdpcmSoundSource::DecodeCode(int channel, uint32_t code) {
    int size = codeSize_;
    int32_t step = kStepTable[stepIndex_[channel]];
    uint32_t sign = 1u << (size - 1);
    int32_t diff = 0;
    for (uint32_t bit = sign >> 1; bit; bit >>= 1) {
        if (code & bit) diff += step;
        step >>= 1;
    }
    // What is left of the step is added whatever the code, so even a code of zero moves the
    // predictor while the step is large enough.
    diff += step;
    int32_t predictor = predictor_[channel] + ((code & sign) ? -diff : diff);
    if (predictor > 32767) predictor = 32767;
    if (predictor < -32768) predictor = -32768;
    predictor_[channel] = predictor;
    int32_t index = stepIndex_[channel] + kIndexTables[size - 2][code & (sign - 1)];
    stepIndex_[channel] = index < 0 ? 0 : index > 88 ? 88 : index;
    return predictor;
}

// Returns the complete frames made. frameCounter_ advances only once all channels of a frame are
// read, so a stereo frame cut off after its left sample is not counted, and the caller overwrites
// it with silence.
int32_t AdpcmSoundSource::DecodeFrames(int16_t* output, int32_t frames) {
    int channels = stereo_ ? 2 : 1;
    for (int32_t f = 0; f < frames; ++f) {
        // A block opens with a 16-bit sample and a 6-bit step index per channel. That sample is
        // itself the block's first output frame, so codes follow only for the other kBlockFrames -
        // 1.
        bool header = frameCounter_ % kBlockFrames == 0;
        for (int c = 0; c < channels; ++c) {
            uint32_t value;
            if (header) {
                uint32_t index;
                if (!ReadBits(16, &value) || !ReadBits(6, &index)) return f;
                // The cast restores the sign: 0xFFFF becomes -1.
                predictor_[c] = static_cast<int16_t>(value);
                stepIndex_[c] = static_cast<int32_t>(index) > 88 ? 88 : static_cast<int32_t>(index);
            } else {
                if (!ReadBits(codeSize_, &value)) return f;
                DecodeCode(c, value);
            }
            output[f * channels + c] = static_cast<int16_t>(predictor_[c]);
        }
        ++frameCounter_;
    }
    return frames;
}

int32_t AdpcmSoundSource::Decode(uint8_t* output, int32_t frames) {
    if (frames <= 0 || !description_) return 0;
    // The two bits stand once at the start of the data, before the first block header, and give
    // sizes 2 to 5. They must be read before a skip too, since the skip computes its length from
    // codeSize_. With no data the size becomes 2, so it is not asked for again.
    if (codeSize_ == 0) {
        uint32_t value = 0;
        if (!ReadBits(2, &value)) value = 0;
        codeSize_ = static_cast<int>(value) + 2;
    }
    int channels = stereo_ ? 2 : 1;
    if (output) {
        // The output is the mixer's scratch buffer (allocator blocks are aligned for 16-bit samples).
        int32_t made = 0;
        if (reinterpret_cast<uintptr_t>(output) % alignof(int16_t) == 0) {
            made = DecodeFrames(reinterpret_cast<int16_t*>(output), frames);
        } else {
            // A stream whose format changes within a mixing block can leave the write position odd:
            // decode through an aligned piece and copy.
            int16_t piece[512];
            // Counted in frames, so that both channels fit: 256 for stereo, 512 for mono.
            const int32_t step = 512 / channels;
            while (made < frames) {
                const int32_t want = frames - made < step ? frames - made : step;
                const int32_t got = DecodeFrames(piece, want);
                std::memcpy(output + static_cast<int64_t>(made) * channels * 2, piece,
                            static_cast<size_t>(got) * channels * 2);
                made += got;
                if (got < want) break;
            }
        }
        // Frames past the end of the data are silence, never what the buffer held before.
        FillSilence(output + static_cast<int64_t>(made) * channels * 2,
                    static_cast<int64_t>(frames - made) * channels * 2, kSound16Bit);
        return frames;
    }
    // Skip: whole blocks by their size in bits (any 4096 frames in a row hold one header per channel),
    // the rest decoded and dropped.
    int32_t remaining = frames;
    // The 22 bits are the header's 16 + 6. With 4-bit codes a mono block takes 22 + 4095 * 4 =
    // 16402 bits, a stereo one twice that.
    int64_t blockBits = static_cast<int64_t>(22 + (kBlockFrames - 1) * codeSize_) * channels;
    while (remaining >= kBlockFrames) {
        SkipBits(blockBits);
        frameCounter_ += kBlockFrames;
        remaining -= kBlockFrames;
    }
    int16_t scratch[1024];
    int32_t piece = 1024 / channels;
    while (remaining > 0) {
        int32_t n = remaining < piece ? remaining : piece;
        if (DecodeFrames(scratch, n) < n) break;  // the data ended: nothing further to pass over
        remaining -= n;
    }
    return frames;
}

// ---- MP3 ----

Mp3SoundSource::Mp3SoundSource() {
    // The allocation may fail; Decode tests buffer_ and then gives silence.
    buffer_ = static_cast<uint8_t*>(AllocateMemory(kOutputBytes));
}

Mp3SoundSource::~Mp3SoundSource() {
    decoder_.Close();
    FreeMemory(buffer_);
}

// Without reset the decoder, its decoded bytes still waiting and fresh_ are left alone, so the
// next block of a stream continues the last one. Only the read offset returns to 0, since it
// counts within the new data.
void Mp3SoundSource::Start(const SoundDescription* description, bool reset) {
    description_ = description;
    if (decoder_.IsOpen()) {
        data_ = description ? description->data : nullptr;
        readOffset_ = 0;
        if (reset) {
            decoder_.Reset();
            waiting_ = 0;
            fresh_ = true;
        }
    }
    seekSamples_ = description ? description->seekSamples : 0;
    // A stream block that continues the decoding keeps the skip the last one could not apply yet: the
    // decoder holds a stream's first frame until the next one arrives.
    int64_t carried = reset || !decoder_.IsOpen() ? 0 : stillToSkip_ + DecodedFrames(pendingSkip_);
    // The pending skip was converted above at the old rate, which is why ChooseRate comes only
    // now.
    if (decoder_.IsOpen() && description) {
        const int64_t before = from_;
        ChooseRate();
        // The carried skip is in frames as decoded: as the rate decoded changes, so does their count.
        if (from_ != before) carried = (carried * from_ + before / 2) / before;
        if (reset && converting_) converter_.Clear();
    }
    stillToSkip_ = seekSamples_ + carried;
    pendingSkip_ = 0;
}

// Decides whether decoded frames go through the converter to reach 44100 Hz. The frame header's
// rate is first raised by the format's shift: 22050 with a shift of 1 is 44100 and needs no
// converting. When no rate is found the previous choice stands, so a stream block without a
// readable header changes nothing.
void Mp3SoundSource::ChooseRate() {
    const int32_t rate = data_ ? FirstMp3FrameRate(data_, description_->dataLength) : 0;
    if (rate <= 0) return;
    const uint32_t format = description_->format;
    const int64_t from = int64_t{rate} << SoundRateShift(format);
    const int channels = SoundIsStereo(format) ? 2 : 1;
    // Only 16-bit frames are converted: the decoder writes nothing else.
    bool convert = from != 44100 && SoundIs16Bit(format);
    if (convert && !converter_.Converts(from, 44100, channels))
        convert = converter_.Configure(from, 44100, channels);
    // Switching the converter on drops input it may hold from earlier use; if it was already on,
    // its input belongs to the running sound and stays.
    if (convert && !converting_) converter_.Clear();
    converting_ = convert;
    from_ = convert ? from : 44100;
}

// From frames at 44100 Hz to frames as decoded, rounded to the nearest by adding half the divisor.
// At a from_ of 48000, 441 frames become 480.
int64_t Mp3SoundSource::DecodedFrames(int64_t frames) const {
    return converting_ ? (frames * from_ + 22050) / 44100 : frames;
}

int32_t Mp3SoundSource::Decode(uint8_t* output, int32_t frames) {
    if (frames <= 0 || !description_) return 0;
    int bytesPerFrame = SoundBytesPerFrame(description_->format);
    if (!output) {
        // Skips are only added up here and applied by the next call that has an output, so several
        // in a row cost one pass over the frame headers.
        pendingSkip_ += frames;
        return frames;
    }
    if (!decoder_.IsOpen() || !buffer_) {
        std::memset(output, 0, static_cast<size_t>(frames) * static_cast<size_t>(bytesPerFrame));
        // The output is silent, yet 0 is returned: the count tells decoded frames, not frames
        // written.
        return 0;
    }
    if (converting_) return DecodeConverted(output, frames);
    if (pendingSkip_ > 0) {
        // Whole MP3 frames are passed over by their headers where possible; DecodeCore decodes and
        // drops what remains in stillToSkip_.
        stillToSkip_ += pendingSkip_;
        pendingSkip_ = 0;
        SkipWholeFrames();
    }
    return static_cast<int32_t>(DecodeCore(output, frames) / bytesPerFrame);
}

int32_t Mp3SoundSource::DecodeConverted(uint8_t* output, int32_t frames) {
    const int bytesPerFrame = SoundBytesPerFrame(description_->format);
    if (pendingSkip_ > 0) {
        // What the converter holds is passed over first; past it the decoder skips, and the converter
        // starts again where the decoder goes on.
        const int64_t skip = DecodedFrames(pendingSkip_);
        pendingSkip_ = 0;
        const int64_t ahead = converter_.InputAhead();
        if (skip <= ahead) {
            converter_.PassInput(skip);
        } else {
            // For a skip of 1000 with 300 frames held, the converter is emptied and the decoder
            // skips the other 700.
            converter_.Clear();
            stillToSkip_ += skip - ahead;
            SkipWholeFrames();
        }
    }
    // Made a piece at a time on the stack: the output may lie at any byte.
    int16_t piece[1024];
    // The piece holds 2048 bytes: 512 frames of 16-bit stereo or 1024 of mono.
    const int32_t pieceFrames = 1024 * 2 / bytesPerFrame;
    int32_t made = 0;
    while (made < frames) {
        const int32_t want = frames - made < pieceFrames ? frames - made : pieceFrames;
        const int32_t n = converter_.Convert(piece, want);
        if (n > 0) {
            std::memcpy(output + static_cast<int64_t>(made) * bytesPerFrame, piece,
                        static_cast<size_t>(n) * static_cast<size_t>(bytesPerFrame));
            made += n;
            continue;
        }
        // The converter has run dry, so it is fed just what this piece needs, capped by its free
        // space. No space, no need or no decoded frames ends the loop, which could not progress
        // otherwise.
        int32_t room = 0;
        int16_t* space = converter_.InputSpace(&room);
        int64_t need = converter_.InputNeeded(want);
        if (need > room) need = room;
        if (!space || need <= 0) break;
        const int64_t got = DecodeCore(reinterpret_cast<uint8_t*>(space), need) / bytesPerFrame;
        if (got <= 0) break;
        converter_.CommitInput(static_cast<int32_t>(got));
    }
    // Past the data's end: silence, never what the output held.
    FillSilence(output + static_cast<int64_t>(made) * bytesPerFrame,
                static_cast<int64_t>(frames - made) * bytesPerFrame, description_->format);
    return made;
}

void Mp3SoundSource::SkipWholeFrames() {
    // Only a decoder that holds nothing yet can start later in the data; frames it already holds are
    // decoded and dropped instead.
    if (!fresh_ || waiting_ > 0 || !data_) return;
    // readOffset_ never passes length, because a frame is stepped over only if it lies wholly
    // inside the data; the unsigned differences below rely on that.
    uint32_t length = description_->dataLength;
    bool moved = false;
    Mp3FrameInfo info;
    while (length - readOffset_ >= 4 && ParseMp3FrameHeader(data_ + readOffset_, &info)) {
        uint32_t frameBytes = static_cast<uint32_t>(info.frameLengthBits) / 8;
        // Stops while more than seekSamples_ are still to be dropped by decoding. With 1152
        // samples a frame, seekSamples_ 500 and 4000 to skip, three frames are passed over (2848,
        // 1696, 544), and the last 544 samples are decoded and dropped.
        if (info.samplesPerFrame + static_cast<int64_t>(seekSamples_) >= stillToSkip_) break;
        if (frameBytes > length - readOffset_) break;
        readOffset_ += frameBytes;
        stillToSkip_ -= info.samplesPerFrame;
        moved = true;
    }
    if (moved) {
        waiting_ = 0;
        decoder_.Reset();
    }
}

// Works in bytes inside and returns the bytes delivered. Silence written by fill is not counted,
// and some exits leave the tail of the output unwritten, so the result is the only measure of what
// was decoded.
int64_t Mp3SoundSource::DecodeCore(uint8_t* output, int64_t frames) {
    int bytesPerFrame = SoundBytesPerFrame(description_->format);
    int64_t wanted = frames * bytesPerFrame;
    int64_t delivered = 0;
    uint32_t length = data_ ? description_->dataLength : 0;
    // Takes decoded bytes: first the ones to drop, then the ones wanted.
    auto take = [&]() {
        // With 4 bytes a frame, 100 frames to skip, 4608 bytes waiting and 2048 wanted, 400 bytes
        // are dropped, 2048 copied, and the remaining 2160 move to the front for the next call.
        // The ranges may overlap, hence memmove.
        int64_t drop = stillToSkip_ * bytesPerFrame;
        if (drop > waiting_) drop = waiting_;
        int64_t n = waiting_ - drop;
        if (n > wanted - delivered) n = wanted - delivered;
        if (n > 0) std::memcpy(output + delivered, buffer_ + drop, static_cast<size_t>(n));
        delivered += n;
        stillToSkip_ -= drop / bytesPerFrame;
        int64_t used = drop + n;
        waiting_ -= static_cast<int32_t>(used);
        if (waiting_ > 0) std::memmove(buffer_, buffer_ + used, static_cast<size_t>(waiting_));
    };
    auto fill = [&]() { std::memset(output + delivered, 0, static_cast<size_t>(wanted - delivered)); };
    bool boundaryMarked = false;
    // Bytes left by the last call go out first and may fill the request without touching the
    // decoder.
    take();
    while (delivered < wanted) {
        if (!decoder_.IsOpen()) {
            fill();
            break;
        }
        int32_t taken = 0;
        // The decoder may accept only part of the data; the rest is offered again on the next
        // round. Once it has taken anything, fresh_ is off and SkipWholeFrames may no longer jump.
        if (readOffset_ < length) {
            taken = decoder_.PushInput(static_cast<int32_t>(length - readOffset_), data_ + readOffset_);
            if (taken > 0) {
                readOffset_ += static_cast<uint32_t>(taken);
                fresh_ = false;
            }
        }
        int32_t produced = 0;
        int result =
            decoder_.Decode(buffer_ + waiting_, kOutputBytes - waiting_, &produced, nullptr, nullptr);
        if (result == 0) {
            // Success without output would repeat forever, so it ends the call.
            if (produced <= 0) break;
            waiting_ += produced;
            take();
            continue;
        }
        if (result == 1) {
            // The data holds whole frames: once all of it is in, the last of them needs no successor's
            // header to be confirmed (a stream block's frame plays in its own block, not the next one).
            if (readOffset_ >= length && !boundaryMarked) {
                decoder_.MarkFrameBoundary();
                boundaryMarked = true;
                continue;
            }
            // The decoder wants more input. Going round again helps only if it accepted some this
            // time and more is left.
            if (readOffset_ >= length || taken <= 0) break;
            continue;
        }
        if (result == 2) break;
        if (result == 3) decoder_.Close();  // the source plays silence from now on
        fill();
        break;
    }
    return delivered;
}

// Finds the first credible frame header in the first 8192 bytes. Since 0xFF also occurs inside
// frames, a header counts only if another parses right behind its frame, or if the frame reaches
// the end of the data, as a stream block holding a single frame does. Returns 0 when there is
// none.
int32_t FirstMp3FrameRate(const uint8_t* data, uint32_t length) {
    if (!data) return 0;
    const uint32_t limit = length < 8192 ? length : 8192;
    Mp3FrameInfo info, next;
    for (uint32_t i = 0; i + 4 <= limit; ++i) {
        if (data[i] != 0xFF || !ParseMp3FrameHeader(data + i, &info)) continue;
        const auto bytes = static_cast<uint32_t>(info.frameLengthBits / 8);
        if (bytes < 4) continue;
        if (bytes >= length - i) return info.sampleRate;
        if (length - i - bytes >= 4 && ParseMp3FrameHeader(data + i + bytes, &next)) return info.sampleRate;
    }
    return 0;
}

// ---- speech ----

SpeechSoundSource::SpeechSoundSource() {
    SpeechDecoder::Create(&decoder_);
    frame_ = static_cast<int16_t*>(AllocateMemory(kFrameSamples * sizeof(int16_t)));
}

SpeechSoundSource::~SpeechSoundSource() {
    if (decoder_) SpeechDecoder::Destroy(&decoder_);
    FreeMemory(frame_);
}

void SpeechSoundSource::Reset(const SoundDescription*, bool) {
    offset_ = 0;
    // Marks the current frame as used up, so the first Decode loads one.
    readIndex_ = kFrameSamples;
}

// Serves samples from frame_ and loads the next frame when it is spent. If the decoder or frame_
// could not be created the output is silence, but the position still advances.
int32_t SpeechSoundSource::Decode(uint8_t* output, int32_t frames) {
    if (frames <= 0 || !description_) return 0;
    uint32_t length = data_ ? description_->dataLength : 0;
    auto* out = reinterpret_cast<int16_t*>(output);
    int32_t remaining = frames;
    while (remaining > 0) {
        if (readIndex_ >= kFrameSamples) {
            // Frames skipped entirely are passed over undecoded, but the one where the skip ends
            // is decoded, since its later samples may be wanted. From a frame boundary, a skip of
            // two and a half frames moves offset_ by two and decodes the third, leaving readIndex_
            // at its middle.
            if (!output && remaining > kFrameSamples) {
                offset_ = offset_ + kFrameBytes < length ? offset_ + kFrameBytes : length;
                remaining -= kFrameSamples;
                continue;
            }
            // A frame not wholly inside the data (past the end, or a short tail) is silence.
            bool whole = frame_ && offset_ + kFrameBytes <= length;
            if (frame_) std::memset(frame_, 0, kFrameSamples * sizeof(int16_t));
            if (whole && decoder_) {
                // The frame gets its own 64-byte window; the decoder only reads it.
                SpeechRequest request{
                    frame_, kFrameSamples, const_cast<uint8_t*>(data_ + offset_), kFrameBytes, 0, 0, 0, 0};
                SpeechDecoder::DecodeFrame(decoder_, &request);
                ++decodedFrames_;
            }
            // A short tail moves the offset to the end, so all later frames are silent too.
            offset_ = whole ? offset_ + kFrameBytes : length;
            readIndex_ = 0;
        }
        int32_t n = kFrameSamples - readIndex_;
        if (n > remaining) n = remaining;
        if (out) {
            if (frame_) {
                std::memcpy(out, frame_ + readIndex_, static_cast<size_t>(n) * sizeof(int16_t));
            } else {
                std::memset(out, 0, static_cast<size_t>(n) * sizeof(int16_t));
            }
            out += n;
        }
        readIndex_ += n;
        remaining -= n;
    }
    return frames;
}

// ---- creation ----

SoundSource* CreateSoundSource(uint32_t codec) {
    // Only bits 4 to 7 choose the class. The caller owns the new source; an unknown codec gives
    // null.
    switch (codec & 0xF0) {
        case kCodecRawNative:
        case kCodecRawLittle:
            return new RawSoundSource();
        case kCodecAdpcm:
            return new AdpcmSoundSource();
        case kCodecMp3:
            return new Mp3SoundSource();
        case kCodecSpeech16k:
        case kCodecSpeech8k:
        case kCodecSpeech:
            return new SpeechSoundSource();
        default:
            return nullptr;
    }
}

SoundSourceSet::SoundSourceSet()
    : raw_(new RawSoundSource()),
      adpcm_(new AdpcmSoundSource()),
      mp3_(new Mp3SoundSource()),
      speech_(new SpeechSoundSource()) {}

SoundSourceSet::~SoundSourceSet() {
    delete raw_;
    delete adpcm_;
    delete mp3_;
    delete speech_;
}

// Picks by the same bits as CreateSoundSource, so a codec added to one switch belongs in the
// other. The source stays the set's, and starting it for another sound ends its use for the
// previous one.
SoundSource* SoundSourceSet::ForFormat(uint32_t codec) const {
    switch (codec & 0xF0) {
        case kCodecRawNative:
        case kCodecRawLittle:
            return raw_;
        case kCodecAdpcm:
            return adpcm_;
        case kCodecMp3:
            return mp3_;
        case kCodecSpeech16k:
        case kCodecSpeech8k:
        case kCodecSpeech:
            return speech_;
        default:
            return nullptr;
    }
}

// Tells a source owned by the set from a separately created one. The set's destructor deletes its
// own, so nothing else may. Null is never contained.
bool SoundSourceSet::Contains(const SoundSource* source) const {
    return source && (source == raw_ || source == adpcm_ || source == mp3_ || source == speech_);
}

}  // namespace tvx
