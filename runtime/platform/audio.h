// Platform: sound output and the mixer behind it, in the shape the sound unit
// expects of a device with secondary buffers. A device is one output stream of
// 22050 Hz, 2 channels, signed 16 bits; each buffer is one voice holding PCM
// data of its own format (8 or 16 bits, mono or stereo, 100..200000 Hz) that
// the mixer resamples, attenuates, pans and adds into the output.
// Levels follow the runtime's units: volume in hundredths of a decibel
// (-10000..0, amplitude 10^(volume/2000)); pan -10000..10000, where the side
// away from the pan is attenuated by |pan| hundredths of a decibel.
// Buffer positions are byte offsets into the voice's data. Duplicates share
// one data block. Every call is safe against the mixing thread; a buffer must
// be used and released on one thread.
#pragma once

#include <cstdint>

struct PlatAudioDevice;
struct PlatAudioBuffer;

struct PlatAudioFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
};

struct PlatAudioCaps {
  uint32_t size;  // set to sizeof(PlatAudioCaps) by the caller before a query
  uint32_t min_secondary_rate;
  uint32_t max_secondary_rate;
  uint32_t output_rate;
  uint32_t output_channels;
  uint32_t output_bits;
};

constexpr uint16_t PLAT_AUDIO_FORMAT_PCM = 1;
constexpr uint32_t PLAT_AUDIO_OUTPUT_RATE = 22050;
constexpr uint32_t PLAT_AUDIO_OUTPUT_CHANNELS = 2;
// The frames an output takes from the mixer at a time.
constexpr uint32_t PLAT_AUDIO_OUTPUT_STEP_FRAMES = 512;

// Buffer creation flags.
constexpr uint32_t PLAT_AUDIO_STATIC = 0x00000002;
constexpr uint32_t PLAT_AUDIO_CTRL_FREQUENCY = 0x00000020;
constexpr uint32_t PLAT_AUDIO_CTRL_PAN = 0x00000040;
constexpr uint32_t PLAT_AUDIO_CTRL_VOLUME = 0x00000080;
constexpr uint32_t PLAT_AUDIO_GET_CURRENT_POSITION2 = 0x00010000;

// Play flags and status bits.
constexpr uint32_t PLAT_AUDIO_PLAY_LOOPING = 1;
constexpr uint32_t PLAT_AUDIO_STATUS_PLAYING = 1;
constexpr uint32_t PLAT_AUDIO_STATUS_LOST = 2;
constexpr uint32_t PLAT_AUDIO_STATUS_LOOPING = 4;

constexpr int32_t PLAT_AUDIO_VOLUME_MIN = -10000;
constexpr int32_t PLAT_AUDIO_VOLUME_MAX = 0;
constexpr int32_t PLAT_AUDIO_PAN_LEFT = -10000;
constexpr int32_t PLAT_AUDIO_PAN_RIGHT = 10000;
constexpr uint32_t PLAT_AUDIO_FREQUENCY_ORIGINAL = 0;
constexpr uint32_t PLAT_AUDIO_FREQUENCY_MIN = 100;
constexpr uint32_t PLAT_AUDIO_FREQUENCY_MAX = 200000;
constexpr uint32_t PLAT_AUDIO_BUFFER_MIN = 4;
constexpr uint32_t PLAT_AUDIO_BUFFER_MAX = 0x0FFFFFFF;

// Devices. plat_audio_open opens the default output (SDL chooses the driver,
// SDL_AUDIODRIVER overrides it). The device is made also when there is no
// output: buffers are made and filled as ever, but read as lost (not
// restorable) until the default output has opened, which a thread of the
// device tries every second; so too after the output goes away. An offline
// device has no output: its mixer advances only when plat_audio_mix is called.
PlatAudioDevice* plat_audio_open();
// Why the last plat_audio_open found no output, for the log; empty when it
// found one.
const char* plat_audio_open_error();
PlatAudioDevice* plat_audio_open_offline();
// An offline device that reads as playing through an output, for tests of
// what waits for an output to take a sound: its mixer too advances only when
// plat_audio_mix is called, and all it mixes counts as heard.
PlatAudioDevice* plat_audio_open_offline_output();
// True while the device plays through an output: false for an offline device
// and while its output is lost.
bool plat_audio_has_output(PlatAudioDevice* device);
// Stops the output. Buffers still alive stay valid (silent) until released.
void plat_audio_close(PlatAudioDevice* device);
bool plat_audio_get_caps(PlatAudioDevice* device, PlatAudioCaps* caps);
// Writes the next `frames` stereo frames of the mix into `out` (2 * frames
// samples) and advances every playing voice; the output callback calls this.
void plat_audio_mix(PlatAudioDevice* device, int16_t* out, uint32_t frames);
// Marks every buffer of the device lost (as when the output goes away); a
// restore then succeeds only when `restorable`. Used by tests; the SDL output
// marks itself lost, not restorable, while it has no output, and no longer
// lost once it has opened the default output.
void plat_audio_set_lost(PlatAudioDevice* device, bool lost, bool restorable);

// Buffers. Creation fails (null) for a format or size the mixer cannot play,
// and when the memory for it is not there.
PlatAudioBuffer* plat_audio_buffer_create(PlatAudioDevice* device, uint32_t flags,
                                          const PlatAudioFormat& format, uint32_t bytes);
// A new stopped voice at position 0 on the same data, with the same format,
// flags, volume, pan and frequency; null without the memory for it.
PlatAudioBuffer* plat_audio_buffer_duplicate(PlatAudioBuffer* source);
void plat_audio_buffer_release(PlatAudioBuffer* buffer);
bool plat_audio_buffer_get_format(PlatAudioBuffer* buffer, PlatAudioFormat* format);

// Hands out `bytes` from `offset` as up to two regions (the second one wraps
// to the start of the data); unlock takes the sizes written.
bool plat_audio_buffer_lock(PlatAudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** region1,
                            uint32_t* bytes1, void** region2, uint32_t* bytes2);
bool plat_audio_buffer_unlock(PlatAudioBuffer* buffer, void* region1, uint32_t bytes1, void* region2,
                              uint32_t bytes2);

bool plat_audio_buffer_play(PlatAudioBuffer* buffer, uint32_t flags);
bool plat_audio_buffer_stop(PlatAudioBuffer* buffer);
bool plat_audio_buffer_get_status(PlatAudioBuffer* buffer, uint32_t* status);
bool plat_audio_buffer_restore(PlatAudioBuffer* buffer);
// Play and write cursors; both are the play position, as a static buffer
// is written only while it is stopped.
bool plat_audio_buffer_get_position(PlatAudioBuffer* buffer, uint32_t* play, uint32_t* write);
bool plat_audio_buffer_set_position(PlatAudioBuffer* buffer, uint32_t offset);
// The play position and how far it runs ahead of what is heard at `now_ms`
// on the monotonic clock: what the output has taken and not yet played, in
// the buffer's bytes at its present frequency; 0 on an offline device.
bool plat_audio_buffer_get_output_lead(PlatAudioBuffer* buffer, uint32_t* position, uint32_t* lead, double now_ms);

// Levels: refused outside their ranges or without the buffer's control flag.
bool plat_audio_buffer_set_volume(PlatAudioBuffer* buffer, int32_t volume);
bool plat_audio_buffer_get_volume(PlatAudioBuffer* buffer, int32_t* volume);
bool plat_audio_buffer_set_pan(PlatAudioBuffer* buffer, int32_t pan);
bool plat_audio_buffer_get_pan(PlatAudioBuffer* buffer, int32_t* pan);
// 0 returns to the data's own rate.
bool plat_audio_buffer_set_frequency(PlatAudioBuffer* buffer, uint32_t frequency);
bool plat_audio_buffer_get_frequency(PlatAudioBuffer* buffer, uint32_t* frequency);
