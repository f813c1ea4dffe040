/*
 * Replaces a speech message with one holding plain 16-bit samples, decoded first and then
 * stretched in place. ConvertSpeech keeps one decoder between calls and makes another when the
 * codec changes, while UpsampleLinear works in a block already sized for the longer output. Until
 * the new message is ready, an early exit hands back the one it was given.
 */
#include "remote/ConversionState.h"

#include <cstddef>

#include "remote/MessageBuffer.h"
#include "sound/SoundSource.h"

namespace tvx {

ConversionState::ConversionState() { description_.Set(0x52, 0, true); }

void ConversionState::Release() {
    delete decoder_;
    decoder_ = nullptr;
    decoderCodec_ = 0;
}

MessageBuffer* ConversionState::ConvertSpeech(MessageBuffer* message, bool* converted) {
    *converted = false;
    if (!message || message->Length() < 1) return message;
    const uint8_t formatByte = message->Data()[0];
    const uint32_t codec = SoundCodecOf(formatByte);
    if (codec != kCodecSpeech8k && codec != kCodecSpeech16k) return message;
    // A message of 130 bytes has 129 after the format byte: two frames, and the odd byte is
    // dropped. They decode to 512 samples, stretched to 704, so the new message takes 1409 bytes.
    const int32_t frames = static_cast<int32_t>((message->Length() - 1) / kFrameBytes);
    // Less than one whole frame makes no samples to interpolate: such a message is not converted.
    if (frames <= 0) return message;
    if (decoder_ && decoderCodec_ != codec) Release();
    if (!decoder_) {
        decoder_ = CreateSoundSource(codec);
        if (!decoder_) return message;
        decoderCodec_ = codec;
        description_.Set(formatByte, 0, true);
        decoder_->Start(&description_, true);
    }
    MessageBuffer* copy = message->Clone();
    const int32_t outSamples = frames * kConvertedSamples;
    if (!copy || !copy->Resize(static_cast<uint32_t>(2 * outSamples + 1))) {
        delete copy;
        return message;
    }
    uint8_t* out = copy->Data();
    out[0] = codec == kCodecSpeech8k ? 0x06 : 0x0A;
    description_.format = formatByte;
    description_.data = message->Data() + 1;
    description_.sampleCount = static_cast<uint32_t>(frames * kFrameSamples);
    description_.dataLength = static_cast<uint32_t>(frames * kFrameBytes);
    decoder_->Start(&description_, false);
    // The samples go after the format byte, which leaves them unaligned: decode into an aligned block.
    auto* samples = new int16_t[static_cast<size_t>(outSamples)];
    const int32_t made = decoder_->Decode(reinterpret_cast<uint8_t*>(samples), frames * kFrameSamples);
    // When the decoder fails or stops short the rest becomes silence; otherwise uninitialised
    // memory would be stretched into the output.
    for (int32_t i = made < 0 ? 0 : made; i < frames * kFrameSamples; ++i) samples[i] = 0;
    UpsampleLinear(samples, frames * kFrameSamples, outSamples);
    for (int32_t i = 0; i < outSamples; ++i) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        out[1 + 2 * i] = static_cast<uint8_t>(v & 0xFF);
        out[2 + 2 * i] = static_cast<uint8_t>(v >> 8);
    }
    delete[] samples;
    // The pointer leads into the old message, which is freed next.
    description_.data = nullptr;
    delete message;
    *converted = true;
    return copy;
}

void UpsampleLinear(int16_t* s, int32_t n, int32_t N) {
    if (n < 2 || N < n) return;
    const double step = static_cast<double>(n) / N;
    s[N - 1] = s[n - 1];
    // Runs downwards because input and output share the block: when N > n, position i reads
    // nothing above i, so its inputs are not yet overwritten. From 256 to 352, i = 350 gives p =
    // 254.55 and mixes s[254] with s[255].
    for (int32_t i = N - 2; i >= 2; --i) {
        const double p = i * step;
        const int32_t j = static_cast<int32_t>(p);
        const int32_t next = j + 1 < n ? j + 1 : n - 1;
        s[i] = static_cast<int16_t>(s[j] + static_cast<int32_t>((s[next] - s[j]) * (p - j)));
    }
}

}  // namespace tvx
