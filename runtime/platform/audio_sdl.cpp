// Platform: the audio output on SDL (the other half of the audio module is
// the mixer in audio_mixer.cpp, which this output's callback runs).
// Implements: opening the default output at 22050 Hz, 2 channels, signed
// 16 bits (SDL converts when the hardware wants another format), closing it,
// and offline devices that mix only on request.
// Cannot: report an output that goes away (a removed headset) as lost
// buffers; SDL then stops calling back and the voices simply fall silent.
// There is no cooperative level: any window may share the output.
#include <SDL.h>

#include "platform/audio_core.h"

namespace {

constexpr Uint16 OUTPUT_CALLBACK_FRAMES = 512;

void SDLCALL output_callback(void* userdata, Uint8* stream, int len) {
  auto* core = static_cast<AudioCore*>(userdata);
  audio_core_mix(*core, reinterpret_cast<int16_t*>(stream),
                 static_cast<uint32_t>(len) / (PLAT_AUDIO_OUTPUT_CHANNELS * sizeof(int16_t)));
}

}  // namespace

PlatAudioDevice* plat_audio_open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  auto* device = new PlatAudioDevice;
  SDL_AudioSpec want{};
  want.freq = PLAT_AUDIO_OUTPUT_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = PLAT_AUDIO_OUTPUT_CHANNELS;
  want.samples = OUTPUT_CALLBACK_FRAMES;
  want.callback = output_callback;
  want.userdata = device->core.get();
  SDL_AudioSpec have{};
  device->output = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->output == 0) {
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  SDL_PauseAudioDevice(device->output, 0);
  return device;
}

void plat_audio_close(PlatAudioDevice* device) {
  if (!device) return;
  if (device->output != 0) {
    // Waits for a running callback, so the core is no longer touched after this.
    SDL_CloseAudioDevice(device->output);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  delete device;
}
