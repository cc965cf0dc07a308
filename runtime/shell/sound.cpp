// Sound device, sound slots and the sound commands (see sound.h).
// Relies on platform/audio.h for the output and its voices, shell/wave_file.h
// for reading WAVE files, and core/rt_error.h for the commands' error codes.
// Relies also on services/pack_archive.h, which resolves the names that
// snd_load is given, and services/file_channel.h, which reads them.
#include "shell/sound.h"

#include <cmath>
#include <string>

#include "core/rt_error.h"
#include "platform/memory.h"
#include "services/log.h"
#include "services/pack_archive.h"
#include "shell/wave_file.h"

SoundDevice* g_sound_device = nullptr;
SoundSample* g_sound_slots = nullptr;

namespace {

bool stop_and_rewind(PlatAudioBuffer* voice) {
  return plat_audio_buffer_stop(voice) && plat_audio_buffer_set_position(voice, 0);
}

uint32_t voice_status(PlatAudioBuffer* voice) {
  uint32_t status = 0;
  if (!plat_audio_buffer_get_status(voice, &status)) status = 0;
  return status;
}

void release_voice(PlatAudioBuffer*& voice) {
  plat_audio_buffer_release(voice);
  voice = nullptr;
}

// Fills the buffer from the channel through the regions the lock hands out.
bool fill_voice(PlatAudioBuffer* voice, FileChannel& channel, uint32_t bytes) {
  uint32_t play = 0, write = 0;
  if (!plat_audio_buffer_get_position(voice, &play, &write)) return false;
  void* region1 = nullptr;
  void* region2 = nullptr;
  uint32_t bytes1 = 0, bytes2 = 0;
  if (!plat_audio_buffer_lock(voice, write, bytes, &region1, &bytes1, &region2, &bytes2)) return false;
  bool read = wave_read(channel, region1, bytes1) && (bytes2 == 0 || wave_read(channel, region2, bytes2));
  bool unlocked = plat_audio_buffer_unlock(voice, region1, bytes1, region2, bytes2);
  return read && unlocked;
}

// Reads the header, makes voice 0 for its format and fills it with the data.
bool load_first_voice(SoundSample& sample, FileChannel& channel) {
  WaveFormat wave;
  uint32_t bytes = 0;
  if (!wave_read_header(channel, wave, bytes)) return false;
  PlatAudioFormat format{};
  format.format_tag = PLAT_AUDIO_FORMAT_PCM;
  format.channels = wave.channels > 1 ? 2 : 1;
  format.samples_per_sec = wave.samples_per_sec;
  format.avg_bytes_per_sec = static_cast<uint32_t>(static_cast<uint64_t>(wave.samples_per_sec) * wave.block_align);
  format.block_align = wave.block_align;
  format.bits_per_sample = wave.bits_per_sample;
  PlatAudioDevice* device = sample.device->interface;
  sample.voices[0] = plat_audio_buffer_create(device, SND_VOICE_FLAGS, format, bytes);
  if (!sample.voices[0]) sample.voices[0] = plat_audio_buffer_create(device, SND_VOICE_FLAGS_PLAIN, format, bytes);
  if (!sample.voices[0]) {
    sample.device = nullptr;
    return false;
  }
  if (!fill_voice(sample.voices[0], channel, bytes)) {
    // The slot is left empty, so nothing else would ever release this voice.
    release_voice(sample.voices[0]);
    return false;
  }
  return true;
}

bool slot_in_range(int32_t slot) { return static_cast<uint32_t>(slot) < static_cast<uint32_t>(SND_SLOT_COUNT); }

}  // namespace

void snd_device_clear(SoundDevice& device) {
  device.interface = nullptr;
  device.caps = PlatAudioCaps{};
}

int32_t snd_device_init(SoundDevice& device, WinHandle window) {
  snd_device_release(device);
  // The device takes loads also without an output: the sounds play once one
  // opens (a sound server that starts after the program).
  device.interface = plat_audio_open();
  if (*plat_audio_open_error() != '\0') {
    std::string why = std::string("sound: no sound device opens, the program runs without sound until one does: ") +
                      plat_audio_open_error() + "\n";
    log_error_append(why.c_str());
  }
  // The output needs no window (see snd_device_set_window).
  (void)window;
  snd_device_get_caps(device);
  return 1;
}

void snd_device_set_window(SoundDevice& device, WinHandle window) {
  // The output is shared by every window here: there is no level to set.
  (void)device;
  (void)window;
}

int32_t snd_device_get_caps(SoundDevice& device) {
  if (!device.interface) return 0;
  device.caps.size = sizeof(PlatAudioCaps);
  return plat_audio_get_caps(device.interface, &device.caps) ? 1 : 0;
}

void snd_device_release(SoundDevice& device) {
  plat_audio_close(device.interface);
  device.interface = nullptr;
}

void snd_sample_clear(SoundSample& sample) { sample = SoundSample{}; }

void snd_sample_init(SoundSample& sample) {
  snd_sample_free_voices(sample);
  sample.file_name = nullptr;
  sample.device = nullptr;
}

int32_t snd_sample_load(SoundSample& sample, SoundDevice* device, const char* name, int32_t voices) {
  snd_sample_init(sample);
  sample.device = device;
  voices = voices < 1 ? 1 : (voices > SND_MAX_VOICES ? SND_MAX_VOICES : voices);
  if (!device || !device->interface) return 0;
  sample.voice_count = voices;
  sample.file_name = name;
  int32_t loaded = snd_load_wav(sample);
  sample.file_name = nullptr;
  if (!loaded) {
    sample.voice_count = 0;
    return 0;
  }
  for (int32_t i = 1; i < sample.voice_count; ++i) {
    sample.voices[i] = plat_audio_buffer_duplicate(sample.voices[0]);
    // Without the memory for a voice the load fails, as a damaged file does.
    if (!sample.voices[i]) {
      log_out_of_memory("sound", name);
      sample.voice_count = i;
      snd_sample_free_voices(sample);
      return 0;
    }
  }
  return 1;
}

int32_t snd_load_wav(SoundSample& sample) {
  FileChannel channel{};
  const int loaded = plat_catch_out_of_memory(
      -1, [&] { return chan_reader_open(channel, sample.file_name) && load_first_voice(sample, channel) ? 1 : 0; });
  chan_reader_close(channel);
  if (loaded < 0) log_out_of_memory("sound", sample.file_name);
  return loaded == 1 ? 1 : 0;
}

PlatAudioBuffer* snd_pick_voice(SoundSample& sample) {
  PlatAudioBuffer* voice = sample.voices[sample.current_voice];
  if (!voice) return nullptr;
  uint32_t status = voice_status(voice);
  if (status & PLAT_AUDIO_STATUS_PLAYING) {
    // A single voice is never cut off to start again; more voices take turns,
    // and the next one is restarted when it still plays.
    if (sample.voice_count < 2) return nullptr;
    sample.current_voice = (sample.current_voice + 1) % sample.voice_count;
    voice = sample.voices[sample.current_voice];
    status = voice_status(voice);
    if (status & PLAT_AUDIO_STATUS_PLAYING) stop_and_rewind(voice);
  }
  if ((status & PLAT_AUDIO_STATUS_LOST) && !plat_audio_buffer_restore(voice)) return nullptr;
  return voice;
}

int32_t snd_sample_play(SoundSample& sample, int32_t pan, int32_t volume, uint32_t flags) {
  if (!sample.device || sample.voice_count == 0 || !sample.device->interface) return -1;
  PlatAudioBuffer* voice = snd_pick_voice(sample);
  if (!voice) return -1;
  plat_audio_buffer_set_volume(voice, snd_volume_to_level(volume));
  plat_audio_buffer_set_pan(voice, pan);
  return plat_audio_buffer_play(voice, flags) ? sample.current_voice : -1;
}

int32_t snd_sample_is_playing(SoundSample& sample, int32_t voice) {
  if (voice < 0 || voice >= sample.voice_count) return 0;
  return (voice_status(sample.voices[voice]) & PLAT_AUDIO_STATUS_PLAYING) ? 1 : 0;
}

int32_t snd_sample_stop(SoundSample& sample, int32_t voice) {
  if (!sample.device || sample.voice_count == 0 || !sample.device->interface) return 0;
  if (voice >= 0 && voice < sample.voice_count) return stop_and_rewind(sample.voices[voice]) ? 1 : 0;
  for (int32_t i = 0; i < sample.voice_count; ++i) {
    if (!stop_and_rewind(sample.voices[i])) return 0;
  }
  return 1;
}

void snd_sample_free_voices(SoundSample& sample) {
  snd_sample_stop(sample, -1);
  for (int32_t i = 0; i < sample.voice_count; ++i) {
    if (sample.voices[i]) release_voice(sample.voices[i]);
  }
  sample.voice_count = 0;
  sample.current_voice = 0;
}

void snd_sample_free(SoundSample& sample) { snd_sample_free_voices(sample); }

int32_t snd_volume_to_level(int32_t percent) {
  if (percent <= 0) return PLAT_AUDIO_VOLUME_MIN;
  return static_cast<int32_t>(2000.0 * std::log10(percent / 100.0));
}

int32_t snd_pan_to_level(double pan) {
  // fmax first, so that a NaN pan lands on a side rather than in a bad cast.
  return static_cast<int32_t>(std::fmin(std::fmax(pan, -1.0), 1.0) * 10000.0);
}

void snd_open_device(WinHandle main_window, WinHandle device_window) {
  g_sound_device = new SoundDevice;
  snd_device_clear(*g_sound_device);
  snd_device_init(*g_sound_device, main_window);
  snd_device_set_window(*g_sound_device, device_window);
}

void snd_init_slots() {
  g_sound_slots = new SoundSample[SND_SLOT_COUNT];
  for (int32_t i = 0; i < SND_SLOT_COUNT; ++i) snd_sample_clear(g_sound_slots[i]);
}

void snd_release_slots() {
  if (!g_sound_slots) return;
  for (int32_t i = SND_SLOT_COUNT - 1; i >= 0; --i) snd_sample_free(g_sound_slots[i]);
  delete[] g_sound_slots;
  g_sound_slots = nullptr;
}

void snd_release_device() {
  if (!g_sound_device) return;
  snd_device_release(*g_sound_device);
  delete g_sound_device;
  g_sound_device = nullptr;
}

int32_t snd_free_slot() {
  rt_clear_last_error();
  if (g_sound_slots) {
    for (int32_t i = SND_SLOT_COUNT - 1; i >= 0; --i) {
      if (g_sound_slots[i].voice_count <= 0) return i;
    }
  }
  rt_raise_error(ERR_OUT_OF_MEMORY);
  return -1;
}

void snd_load(const RtString& name, int32_t slot, int32_t voices) {
  rt_clear_last_error();
  if (!slot_in_range(slot)) {
    rt_raise_error(ERR_OUT_OF_MEMORY);
    return;
  }
  // The slot keeps no name: the copy serves only while the file is read.
  RtString path;
  str_init(path);
  const bool loaded = plat_catch_out_of_memory(false, [&] {
    str_assign(path, name);
    return pak_resolve_media_path(path) && g_sound_slots &&
           snd_sample_load(g_sound_slots[slot], g_sound_device, path.buf, voices);
  });
  str_release(path);
  if (!loaded) rt_raise_error(ERR_NO_SUCH_FILE);
}

int32_t snd_play(int32_t slot, double pan, double volume) {
  if (!slot_in_range(slot)) {
    rt_raise_error(ERR_OUT_OF_MEMORY);
    return 0;
  }
  if (!g_sound_slots) return -1;
  // fmin first: a NaN volume gives 100 rather than a bad cast.
  double limited = std::fmin(volume * 100.0, 100.0);
  int32_t percent = limited > 0.0 ? static_cast<int32_t>(limited) : 0;
  int32_t voice = snd_sample_play(g_sound_slots[slot], snd_pan_to_level(pan), percent, 0);
  return voice < 0 ? -1 : slot * SND_CHANNELS_PER_SLOT + voice;
}

int32_t snd_is_playing(int32_t channel) {
  if (static_cast<uint32_t>(channel) >= static_cast<uint32_t>(SND_SLOT_COUNT * SND_CHANNELS_PER_SLOT)) {
    rt_raise_error(ERR_OUT_OF_MEMORY);
    return 0;
  }
  if (!g_sound_slots) return 0;
  return snd_sample_is_playing(g_sound_slots[channel / SND_CHANNELS_PER_SLOT], channel % SND_CHANNELS_PER_SLOT);
}

void snd_stop(int32_t channel) {
  // Ids past the last slot name no slot: nothing to stop, as for negative ids.
  if (channel < 0 || channel >= SND_SLOT_COUNT * SND_CHANNELS_PER_SLOT || !g_sound_slots) return;
  snd_sample_stop(g_sound_slots[channel / SND_CHANNELS_PER_SLOT], channel % SND_CHANNELS_PER_SLOT);
}

void snd_stop_all() {
  if (!g_sound_slots) return;
  for (int32_t i = 0; i < SND_SLOT_COUNT; ++i) snd_sample_stop(g_sound_slots[i], -1);
}
