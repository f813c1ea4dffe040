#include "sound/MixerWaveOut.h"

namespace tvx {

void MixerWaveOut::QueryDevice(uint32_t* format, int32_t* bufferCount, int32_t* bufferBytes) {
    // 44100 Hz, 16-bit, stereo: every output this program meets plays it.
    *format = (*format & 0xF0) | 0x0F;
    *bufferCount = 4;
    *bufferBytes = 8192;
}

bool NullWaveOut::Open(SoundMixer*, uint32_t, int32_t) { return true; }
void NullWaveOut::Close() {}
void NullWaveOut::Write(WaveBufferHeader*) {}

}  // namespace tvx
