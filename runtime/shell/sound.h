// Sound: the process's sound device, the 4096 sound slots of up to four
// voices each, and the sound commands of the language. A channel id names a
// voice as slot * 256 + voice. Voices of a slot share one copy of the sound
// data; a slot plays its voices round robin, so one sound can overlap itself.
// Relies on the platform audio module (platform/audio.h) for the device and
// its buffers, on the WAVE reader (shell/wave_file.h) and on the runtime error
// word. Main thread only.
// Sounds load also while the device has no output (no sound server yet):
// plays answer -1 until the output opens, then the sounds play.
// Names go through the packed archive's lookup, then are read as disk files
// or "mem://" blocks.
#pragma once

#include <cstdint>

#include "core/rt_string.h"
#include "platform/audio.h"
#include "platform/window.h"

constexpr int32_t SND_SLOT_COUNT = 4096;
constexpr int32_t SND_MAX_VOICES = 4;
constexpr int32_t SND_CHANNELS_PER_SLOT = 256;

// Voice buffers: static, with volume and pan control and an exact play cursor;
// without volume and pan control when the device refuses that.
constexpr uint32_t SND_VOICE_FLAGS = PLAT_AUDIO_STATIC | PLAT_AUDIO_CTRL_VOLUME | PLAT_AUDIO_CTRL_PAN |
                                     PLAT_AUDIO_GET_CURRENT_POSITION2;
constexpr uint32_t SND_VOICE_FLAGS_PLAIN = PLAT_AUDIO_STATIC | PLAT_AUDIO_GET_CURRENT_POSITION2;

struct SoundDevice {
  PlatAudioDevice* interface;
  PlatAudioCaps caps;
};

struct SoundSample {
  int32_t voice_count;
  int32_t current_voice;
  const char* file_name;  // not owned; set only while the file is read
  SoundDevice* device;
  PlatAudioBuffer* voices[SND_MAX_VOICES];
};

// The singletons; start-up creates them and shutdown releases them through
// the functions below.
extern SoundDevice* g_sound_device;
extern SoundSample* g_sound_slots;

// Device operations.
void snd_device_clear(SoundDevice& device);
int32_t snd_device_init(SoundDevice& device, WinHandle window);
void snd_device_set_window(SoundDevice& device, WinHandle window);
int32_t snd_device_get_caps(SoundDevice& device);
void snd_device_release(SoundDevice& device);

// Slot operations.
void snd_sample_clear(SoundSample& sample);
void snd_sample_init(SoundSample& sample);
int32_t snd_sample_load(SoundSample& sample, SoundDevice* device, const char* name, int32_t voices);
int32_t snd_load_wav(SoundSample& sample);
PlatAudioBuffer* snd_pick_voice(SoundSample& sample);
int32_t snd_sample_play(SoundSample& sample, int32_t pan, int32_t volume, uint32_t flags);
int32_t snd_sample_is_playing(SoundSample& sample, int32_t voice);
int32_t snd_sample_stop(SoundSample& sample, int32_t voice);
void snd_sample_free_voices(SoundSample& sample);
void snd_sample_free(SoundSample& sample);

// Level conversions: volume in percent and pan in -1..1 to device units.
int32_t snd_volume_to_level(int32_t percent);
int32_t snd_pan_to_level(double pan);

// Start-up and shutdown: open the device for the main window (and bind it to
// the graphics device's window), create the 4096 empty slots; free the slots
// from the last to the first, then release the device. Each release clears
// its pointer and passes over a missing one.
void snd_open_device(WinHandle main_window, WinHandle device_window);
void snd_init_slots();
void snd_release_slots();
void snd_release_device();

// Commands.
int32_t snd_free_slot();
void snd_load(const RtString& name, int32_t slot, int32_t voices);
int32_t snd_play(int32_t slot, double pan, double volume);
int32_t snd_is_playing(int32_t channel);
void snd_stop(int32_t channel);
void snd_stop_all();
