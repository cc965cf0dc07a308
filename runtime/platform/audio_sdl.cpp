// Platform: the audio output on SDL (the other half of the audio module is
// the mixer in audio_mixer.cpp, which this output's callback runs).
// Implements: opening the default output at 22050 Hz, 2 channels, signed
// 16 bits (SDL converts when the hardware wants another format), closing it,
// and offline devices that mix only on request; an output that is not there
// (no sound server yet, one that restarts, a removed headset) reported as
// lost buffers, and the default output opened once there is one, by a keeper
// thread so that no frame waits on a sound server; each take of the output
// timed, so that the mixer can tell what the output holds unheard (SDL 2
// reports no latency); the ALSA library that SDL loads kept from printing
// its own errors on stderr (a machine without a sound card otherwise gets a
// screenful of them before the program's output).
// Cannot: resume the voices that played when the output went away; close
// at once while the keeper waits on a sound server that accepts but never
// answers (the client library gives up after its own time-out); count what a
// sound server holds beyond the output's own buffer (its sink's latency).
// There is no cooperative level: any window may share the output.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>

#include "platform/audio_core.h"

struct AudioOutput {
  SDL_AudioDeviceID id = 0;  // 0 while there is no output; the keeper's own while it runs
  // Whether the device holds a reference on SDL's audio subsystem: not when
  // no driver started at the open, and the keeper's tries started one.
  bool counted = false;
  std::mutex mutex;
  std::condition_variable wake;
  bool closing = false;
  std::thread keeper;
};

namespace {

// How often the keeper asks whether the output still plays, and how often it
// tries to open the default output while there is none: each try starts the
// audio drivers afresh, some milliseconds of work.
constexpr auto OUTPUT_CHECK_INTERVAL = std::chrono::milliseconds(250);
constexpr auto OUTPUT_REOPEN_INTERVAL = std::chrono::seconds(1);

std::string g_open_error;
// SDL's audio subsystem is not thread-safe: its start, stop, opens, closes and
// status queries are made one at a time, the keepers' and the main thread's.
std::mutex g_sdl_audio;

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
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  audio_core_take(*core, reinterpret_cast<int16_t*>(stream),
                  static_cast<uint32_t>(len) / (PLAT_AUDIO_OUTPUT_CHANNELS * sizeof(int16_t)),
                  now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
}

// Opens the default output of the running audio driver on the mixer of
// `core`; 0 and `why` when there is none, the driver then stopped: its own
// threads (ALSA's device watch) would otherwise run between tries, and SDL
// loses what they add to its device lists while it stops. With g_sdl_audio
// held.
SDL_AudioDeviceID open_default_output(AudioCore* core, std::string& why) {
  // By now SDL has loaded the library, where its driver uses it; the errors
  // come when a device is opened.
  silence_alsa();
  SDL_AudioSpec want{};
  want.freq = PLAT_AUDIO_OUTPUT_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = PLAT_AUDIO_OUTPUT_CHANNELS;
  want.samples = PLAT_AUDIO_OUTPUT_STEP_FRAMES;
  want.callback = output_callback;
  want.userdata = core;
  audio_core_output_opening(*core);
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    why = SDL_GetError();
    SDL_AudioQuit();
    return 0;
  }
  SDL_PauseAudioDevice(id, 0);
  return id;
}

// The keeper of a device's output: an output that stops (SDL reports a
// device it lost as stopped) is closed and every buffer marked lost, not
// restorable; while there is no output, from the open on or after a loss,
// the default output is tried every interval, and once one opens the
// buffers are no longer lost. The voices that played stay stopped, as a lost
// buffer's do.
// The audio drivers run only while there is an output: a lost output's
// driver is stopped with it (which closes any other output of the process;
// the runtime has one), and each try starts them afresh, so that a sound
// server that came since is seen and its driver chosen (a server's client
// connection does not survive the server either). SDL_AudioInit and
// SDL_AudioQuit have no thread of their own in SDL 2 and are serialised
// here; the subsystem's reference count, which SDL does not guard, is left to
// the main thread.
void keep_output(PlatAudioDevice* device) {
  AudioOutput& out = *device->output;
  // The open has just tried once.
  auto next_open = std::chrono::steady_clock::now();
  if (out.id == 0) next_open += OUTPUT_REOPEN_INTERVAL;
  std::unique_lock<std::mutex> lock(out.mutex);
  while (!out.wake.wait_for(lock, OUTPUT_CHECK_INTERVAL, [&out] { return out.closing; })) {
    lock.unlock();
    auto now = std::chrono::steady_clock::now();
    if (out.id != 0) {
      std::lock_guard<std::mutex> sdl(g_sdl_audio);
      if (SDL_GetAudioDeviceStatus(out.id) == SDL_AUDIO_STOPPED) {
        plat_audio_set_lost(device, true, false);
        // Waits for a running callback, which may be mixing.
        SDL_CloseAudioDevice(out.id);
        SDL_AudioQuit();
        out.id = 0;
        // Another output may stand in at once (a headset removed beside speakers).
        next_open = now;
      }
    }
    if (out.id == 0 && now >= next_open) {
      std::string why;
      std::lock_guard<std::mutex> sdl(g_sdl_audio);
      if (SDL_AudioInit(nullptr) == 0) out.id = open_default_output(device->core.get(), why);
      if (out.id != 0) {
        plat_audio_set_lost(device, false, true);
      } else {
        next_open = now + OUTPUT_REOPEN_INTERVAL;
      }
    }
    lock.lock();
  }
  // SDL keeps an error text for each thread that met one; a thread that SDL
  // did not start gives its own back.
  SDL_TLSCleanup();
}

}  // namespace

PlatAudioDevice* plat_audio_open() {
  auto* device = new PlatAudioDevice;
  auto* out = new AudioOutput;
  device->output = out;
  {
    std::lock_guard<std::mutex> sdl(g_sdl_audio);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      g_open_error = SDL_GetError();
    } else {
      out->counted = true;
      out->id = open_default_output(device->core.get(), g_open_error);
    }
  }
  if (out->id != 0) {
    g_open_error.clear();
  } else {
    // Sounds still load into the mixer; they play once the keeper has an output.
    plat_audio_set_lost(device, true, false);
  }
  out->keeper = std::thread(keep_output, device);
  return device;
}

void plat_audio_close(PlatAudioDevice* device) {
  if (!device) return;
  if (AudioOutput* out = device->output) {
    {
      std::lock_guard<std::mutex> lock(out->mutex);
      out->closing = true;
    }
    out->wake.notify_one();
    out->keeper.join();
    {
      std::lock_guard<std::mutex> sdl(g_sdl_audio);
      // Waits for a running callback, so the core is no longer touched after this.
      if (out->id != 0) SDL_CloseAudioDevice(out->id);
      // A driver the keeper started without a reference is stopped by hand.
      if (out->counted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      } else {
        SDL_AudioQuit();
      }
    }
    delete out;
  }
  delete device;
}

const char* plat_audio_open_error() { return g_open_error.c_str(); }
