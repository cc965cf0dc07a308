// Platform: the audio output on SDL (the other half of the audio module is
// the mixer in audio_mixer.cpp, which this output's callback runs).
// Implements: opening the default output at 22050 Hz, 2 channels, signed
// 16 bits (SDL converts when the hardware wants another format), closing it,
// and offline devices that mix only on request; the ALSA library that SDL
// loads kept from printing its own errors on stderr (a machine without a
// sound card otherwise gets a screenful of them before the program's output).
// Cannot: report an output that goes away (a removed headset) as lost
// buffers; SDL then stops calling back and the voices simply fall silent.
// There is no cooperative level: any window may share the output.
#include <SDL.h>
#include <dlfcn.h>

#include <string>

#include "platform/audio_core.h"

namespace {

constexpr Uint16 OUTPUT_CALLBACK_FRAMES = 512;

std::string g_open_error;

// The library's error handler and the call that installs one, reached
// through the library itself so that the build needs no ALSA headers.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void drop_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// Only a library already loaded is silenced: SDL may use another driver.
void silence_alsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (alsa == nullptr) return;
  auto set_handler = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler != nullptr) set_handler(drop_alsa_error);
  dlclose(alsa);
}

void SDLCALL output_callback(void* userdata, Uint8* stream, int len) {
  auto* core = static_cast<AudioCore*>(userdata);
  audio_core_mix(*core, reinterpret_cast<int16_t*>(stream),
                 static_cast<uint32_t>(len) / (PLAT_AUDIO_OUTPUT_CHANNELS * sizeof(int16_t)));
}

}  // namespace

PlatAudioDevice* plat_audio_open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    g_open_error = SDL_GetError();
    return nullptr;
  }
  // By now SDL has loaded the library, where its driver uses it; the errors
  // come when a device is opened.
  silence_alsa();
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
    g_open_error = SDL_GetError();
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

const char* plat_audio_open_error() { return g_open_error.c_str(); }
