// Platform: the mixer and its buffers (the device-independent half of the
// audio module; audio_sdl.cpp feeds the output from it).
// Implements: buffers of 8- or 16-bit PCM, mono or stereo, shared by
// duplicates; volume, pan and frequency with the ranges and control flags of
// audio.h; looping and one-shot play, play position, status and restore;
// whether the device has an output; what the output holds unheard, from the
// pattern of its takes.
// Resampling is linear interpolation from the voice's rate to 22050 Hz in
// 32.32 fixed point; the mix is summed in float and clamped to 16 bits.
// Limits: static buffers only (nothing streams); a partial last frame of the
// data is never played.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio_core.h"
#include "platform/memory.h"

// Turns a set of voices into one stream of stereo output. The buffer calls change a voice's state
// under the core's mutex; the mixing entry points take the same mutex, walk the core's buffer list
// and advance each playing voice. Voices enter that list at creation or duplication and leave it
// at release, so the mixer meets only live ones. Output takes also record their size and time,
// from which a position query estimates how much of the mix is still unheard.
struct PlatAudioBuffer {
  std::shared_ptr<AudioCore> core;
  // Shared with duplicates, so bytes written through one voice are heard in all of them, and the
  // block lives until the last one is released.
  std::shared_ptr<std::vector<uint8_t>> data;
  PlatAudioFormat format;
  uint32_t flags;
  // At least 1: the smallest buffer is 4 bytes and the largest frame is 4 bytes. The mixer's wrap
  // and the clamp in set_position depend on it.
  uint32_t frames;  // whole frames in the data
  int32_t volume = 0;
  int32_t pan = 0;
  uint32_t frequency = PLAT_AUDIO_FREQUENCY_ORIGINAL;
  // Both gains are derived from volume and pan by update_gains; whoever changes either of those
  // must call it.
  float gain_left = 1.0f;
  float gain_right = 1.0f;
  // The upper 32 bits are the frame index, the lower 32 the fraction towards the next frame. It
  // stays below frames << 32 between mixes, so the index can be read without a bounds check.
  uint64_t position = 0;  // in frames, 32.32 fixed point
  bool playing = false;
  bool looping = false;
};

namespace {

constexpr uint32_t MIX_CHUNK_FRAMES = 256;

// 0 gives 1.0, -2000 gives 0.1 and -10000 gives 0.00001, so the lowest level is very faint but not
// zero.
float level_to_amplitude(int32_t hundredths_db) { return std::pow(10.0f, hundredths_db / 2000.0f); }

// Pan only ever attenuates the far side: at volume 0 and pan 2000 the left gain is 0.1 and the
// right stays 1.0. For a voice already in the core's list the mutex must be held, as the mixer
// reads both gains.
void update_gains(PlatAudioBuffer& b) {
  float amplitude = level_to_amplitude(b.volume);
  b.gain_left = amplitude * (b.pan > 0 ? level_to_amplitude(-b.pan) : 1.0f);
  b.gain_right = amplitude * (b.pan < 0 ? level_to_amplitude(b.pan) : 1.0f);
}

bool format_playable(const PlatAudioFormat& f) {
  if (f.format_tag != PLAT_AUDIO_FORMAT_PCM) return false;
  if (f.channels != 1 && f.channels != 2) return false;
  if (f.bits_per_sample != 8 && f.bits_per_sample != 16) return false;
  // Frame addressing multiplies by block_align while the channel offset comes from the sample
  // width, so the two have to agree: 16-bit stereo must say 4.
  if (f.block_align != f.channels * f.bits_per_sample / 8) return false;
  return f.samples_per_sec >= PLAT_AUDIO_FREQUENCY_MIN && f.samples_per_sec <= PLAT_AUDIO_FREQUENCY_MAX;
}

// Brings both widths to the 16-bit scale. 8-bit samples are unsigned around 128, so 0 becomes
// -32768, 128 becomes 0 and 255 becomes 32512; 16-bit samples are read low byte first.
float sample_at(const uint8_t* p, uint16_t bits) {
  if (bits == 8) return (static_cast<int>(p[0]) - 128) * 256.0f;
  return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)));
}

void frame_at(const PlatAudioBuffer& b, uint32_t frame, float& left, float& right) {
  const uint8_t* p = b.data->data() + static_cast<size_t>(frame) * b.format.block_align;
  left = sample_at(p, b.format.bits_per_sample);
  right = b.format.channels == 2 ? sample_at(p + b.format.bits_per_sample / 8, b.format.bits_per_sample) : left;
}

// Adds the voice to what acc already holds, so the caller clears acc once before the first voice.
// Needs the mutex and a position inside the data.
void mix_voice(PlatAudioBuffer& b, float* acc, uint32_t frames) {
  uint32_t rate = b.frequency != PLAT_AUDIO_FREQUENCY_ORIGINAL ? b.frequency : b.format.samples_per_sec;
  // Source frames per output frame in 32.32: 44100 Hz gives 2.0, 11025 Hz gives 0.5. The rate is
  // widened before the shift, which would otherwise overflow 32 bits.
  uint64_t step = (static_cast<uint64_t>(rate) << 32) / PLAT_AUDIO_OUTPUT_RATE;
  uint64_t end = static_cast<uint64_t>(b.frames) << 32;
  for (uint32_t i = 0; i < frames; ++i) {
    uint32_t index = static_cast<uint32_t>(b.position >> 32);
    // The last frame has no successor: a loop blends into frame 0 so the seam is smooth, while a
    // one-shot holds its last frame.
    uint32_t next = index + 1 < b.frames ? index + 1 : (b.looping ? 0 : index);
    float fraction = static_cast<float>(b.position & 0xFFFFFFFFu) * (1.0f / 4294967296.0f);
    float l0, r0, l1, r1;
    frame_at(b, index, l0, r0);
    frame_at(b, next, l1, r1);
    acc[2 * i] += (l0 + (l1 - l0) * fraction) * b.gain_left;
    acc[2 * i + 1] += (r0 + (r1 - r0) * fraction) * b.gain_right;
    b.position += step;
    if (b.position >= end) {
      if (!b.looping) {
        // A one-shot that ends rewinds, so the next play starts it again.
        b.playing = false;
        b.position = 0;
        // The rest of the chunk keeps what the other voices added; this one contributes nothing
        // more.
        return;
      }
      // A remainder, not one subtraction, because a step can be longer than the whole data: a
      // one-frame loop at 200000 Hz moves about 9 frames at a time. With 4 frames, 3.5 + 2.0 = 5.5
      // wraps to 1.5, keeping the fraction.
      b.position %= end;
    }
  }
}

// The caller must hold the core's mutex, and it must not be taken again in here since it is not
// recursive. Works in chunks so the sum fits a fixed array on the stack; a take of 512 frames
// makes two passes.
void mix_locked(AudioCore& core, int16_t* out, uint32_t frames) {
  float acc[2 * MIX_CHUNK_FRAMES];
  while (frames > 0) {
    uint32_t n = std::min(frames, MIX_CHUNK_FRAMES);
    std::fill(acc, acc + 2 * n, 0.0f);
    // A lost core still fills the output, with silence, and its voices do not advance.
    if (!core.lost) {
      for (PlatAudioBuffer* b : core.buffers) {
        if (b->playing) mix_voice(*b, acc, n);
      }
    }
    for (uint32_t i = 0; i < 2 * n; ++i) {
      // Clamping waits until all voices are summed, so loud voices of opposite sign can cancel
      // first.
      out[i] = static_cast<int16_t>(std::lrint(std::clamp(acc[i], -32768.0f, 32767.0f)));
    }
    out += 2 * n;
    frames -= n;
  }
}

// Output frames held unheard at `now_ms`: what was held right after the last
// take, drained since, never below what the output held before that take.
double unheard_frames(const OutputBuffer& b, double now_ms) {
  // The output plays 22.05 frames a millisecond. With 1536 held and a last take of 512, 10 ms
  // later 1315.5 are unheard; after 40 ms the floor of 1024 applies. A time before the last take
  // counts as no drain.
  const double drained = std::max(now_ms - b.last_take_ms, 0.0) * PLAT_AUDIO_OUTPUT_RATE / 1000.0;
  return std::max(static_cast<double>(b.frames) - drained, static_cast<double>(b.frames) - b.last_take);
}

}  // namespace

void audio_core_mix(AudioCore& core, int16_t* out, uint32_t frames) {
  std::lock_guard<std::mutex> lock(core.mutex);
  mix_locked(core, out, frames);
}

// Mix and bookkeeping happen under one lock, so a position query never sees voices advanced
// without the take that advanced them.
void audio_core_take(AudioCore& core, int16_t* out, uint32_t frames, double now_ms) {
  std::lock_guard<std::mutex> lock(core.mutex);
  OutputBuffer& b = core.output;
  // A take that follows the last one within half a take's time still fills
  // the buffer; the first that waited longer ends the fill.
  const double half_take_ms = b.last_take * 500.0 / PLAT_AUDIO_OUTPUT_RATE;
  // Compares with the previous take, so it must run before last_take and last_take_ms are
  // overwritten. For 512 frames the limit is about 11.6 ms: three takes in quick succession and a
  // fourth 23 ms later leave frames at 1536. The very first take has nothing to compare with and
  // cannot end the fill.
  if (b.filling && b.frames > 0 && now_ms - b.last_take_ms > half_take_ms) b.filling = false;
  if (b.filling) b.frames += frames;
  b.last_take = frames;
  b.last_take_ms = now_ms;
  mix_locked(core, out, frames);
}

// Filling starts over with zero frames held, so the output lead reads 0 until the first take.
void audio_core_output_opening(AudioCore& core) {
  std::lock_guard<std::mutex> lock(core.mutex);
  core.output = OutputBuffer{};
}

PlatAudioDevice* plat_audio_open_offline() { return new PlatAudioDevice; }

PlatAudioDevice* plat_audio_open_offline_output() {
  auto* device = new PlatAudioDevice;
  // The output pointer stays null; this flag alone makes plat_audio_has_output answer true while
  // the core is not lost.
  device->offline_output = true;
  return device;
}

bool plat_audio_has_output(PlatAudioDevice* device) {
  if (!device || (!device->output && !device->offline_output)) return false;
  std::lock_guard<std::mutex> lock(device->core->mutex);
  return !device->core->lost;
}

bool plat_audio_get_caps(PlatAudioDevice* device, PlatAudioCaps* caps) {
  // The caller must have set size beforehand; a mismatch is refused before anything is written.
  if (!device || !caps || caps->size != sizeof(PlatAudioCaps)) return false;
  caps->min_secondary_rate = PLAT_AUDIO_FREQUENCY_MIN;
  caps->max_secondary_rate = PLAT_AUDIO_FREQUENCY_MAX;
  caps->output_rate = PLAT_AUDIO_OUTPUT_RATE;
  caps->output_channels = PLAT_AUDIO_OUTPUT_CHANNELS;
  caps->output_bits = 16;
  return true;
}

// Bypasses the take bookkeeping, so a device advanced only this way keeps an output lead of 0.
void plat_audio_mix(PlatAudioDevice* device, int16_t* out, uint32_t frames) {
  audio_core_mix(*device->core, out, frames);
}

void plat_audio_set_lost(PlatAudioDevice* device, bool lost, bool restorable) {
  std::lock_guard<std::mutex> lock(device->core->mutex);
  device->core->lost = lost;
  device->core->restorable = restorable;
  // A lost buffer has stopped, as its output went away under it.
  if (lost) {
    // Positions are kept. Because playing is cleared, a later restore does not start voices by
    // itself; each needs a new play call.
    for (PlatAudioBuffer* b : device->core->buffers) b->playing = false;
  }
}

PlatAudioBuffer* plat_audio_buffer_create(PlatAudioDevice* device, uint32_t flags, const PlatAudioFormat& format,
                                          uint32_t bytes) {
  if (!device || !format_playable(format)) return nullptr;
  if (bytes < PLAT_AUDIO_BUFFER_MIN || bytes > PLAT_AUDIO_BUFFER_MAX) return nullptr;
  return plat_catch_out_of_memory<PlatAudioBuffer*>(nullptr, [&] {
    auto b = std::make_unique<PlatAudioBuffer>();
    b->core = device->core;
    b->data = std::make_shared<std::vector<uint8_t>>(bytes);
    b->format = format;
    b->flags = flags;
    // Rounds down: 10 bytes of 4-byte frames make 2 frames, and the last 2 bytes are not played.
    b->frames = bytes / format.block_align;
    // Declared after b, so if the list cannot grow the mutex is released before the buffer, and
    // its hold on the core, is destroyed.
    std::lock_guard<std::mutex> lock(b->core->mutex);
    b->core->buffers.push_back(b.get());
    return b.release();
  });
}

// Playing, looping and position keep their initial values, so the copy starts stopped at the
// beginning whatever the source is doing.
PlatAudioBuffer* plat_audio_buffer_duplicate(PlatAudioBuffer* source) {
  if (!source) return nullptr;
  return plat_catch_out_of_memory<PlatAudioBuffer*>(nullptr, [&] {
    auto b = std::make_unique<PlatAudioBuffer>();
    std::lock_guard<std::mutex> lock(source->core->mutex);
    b->core = source->core;
    b->data = source->data;
    b->format = source->format;
    b->flags = source->flags;
    b->frames = source->frames;
    b->volume = source->volume;
    b->pan = source->pan;
    b->frequency = source->frequency;
    // The gains are recomputed from the copied volume and pan.
    update_gains(*b);
    b->core->buffers.push_back(b.get());
    return b.release();
  });
}

void plat_audio_buffer_release(PlatAudioBuffer* buffer) {
  if (!buffer) return;
  {
    // The lock has its own scope because the delete below may drop the last reference to the core,
    // and with it this mutex.
    std::lock_guard<std::mutex> lock(buffer->core->mutex);
    auto& list = buffer->core->buffers;
    list.erase(std::find(list.begin(), list.end(), buffer));
  }
  delete buffer;
}

bool plat_audio_buffer_get_format(PlatAudioBuffer* buffer, PlatAudioFormat* format) {
  *format = buffer->format;
  return true;
}

bool plat_audio_buffer_lock(PlatAudioBuffer* buffer, uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                            void** region2, uint32_t* bytes2) {
  uint32_t size = static_cast<uint32_t>(buffer->data->size());
  // Past this check size - offset is at least 1, so the first region is never empty. With 100
  // bytes of data, a request for 50 at offset 80 gives 20 bytes there and 30 at the start. As
  // bytes is at most size, the second region ends at or before offset and the two never overlap.
  if (offset >= size || bytes == 0 || bytes > size) return false;
  uint8_t* base = buffer->data->data();
  *region1 = base + offset;
  *bytes1 = std::min(bytes, size - offset);
  *region2 = *bytes1 < bytes ? base : nullptr;
  *bytes2 = bytes - *bytes1;
  return true;
}

// Nothing is copied, since lock handed out pointers into the data itself; this only reports
// whether the regions lie within it.
bool plat_audio_buffer_unlock(PlatAudioBuffer* buffer, void* region1, uint32_t bytes1, void* region2,
                              uint32_t bytes2) {
  const uint8_t* base = buffer->data->data();
  size_t size = buffer->data->size();
  auto inside = [&](void* region, uint32_t n) {
    auto* p = static_cast<const uint8_t*>(region);
    // Compares the length with the room left after p, so a huge n cannot overflow a pointer sum.
    return p >= base && p <= base + size && n <= static_cast<size_t>(base + size - p);
  };
  return inside(region1, bytes1) && (bytes2 == 0 || inside(region2, bytes2));
}

// Does not touch the position: a stopped voice resumes where it was, and one already playing only
// has its looping replaced.
bool plat_audio_buffer_play(PlatAudioBuffer* buffer, uint32_t flags) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  if (buffer->core->lost) return false;
  buffer->playing = true;
  buffer->looping = (flags & PLAT_AUDIO_PLAY_LOOPING) != 0;
  return true;
}

// Keeps the position, so this acts as a pause; starting over needs set_position with 0.
bool plat_audio_buffer_stop(PlatAudioBuffer* buffer) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  buffer->playing = false;
  return true;
}

bool plat_audio_buffer_get_status(PlatAudioBuffer* buffer, uint32_t* status) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  *status = 0;
  // The looping bit is reported only together with playing, although the flag itself outlasts a
  // stop.
  if (buffer->playing) *status |= PLAT_AUDIO_STATUS_PLAYING | (buffer->looping ? PLAT_AUDIO_STATUS_LOOPING : 0);
  if (buffer->core->lost) *status |= PLAT_AUDIO_STATUS_LOST;
  return true;
}

// The lost state belongs to the core, so one successful restore brings back every buffer of the
// device. Succeeds also when nothing was lost.
bool plat_audio_buffer_restore(PlatAudioBuffer* buffer) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  AudioCore& core = *buffer->core;
  if (core.lost && !core.restorable) return false;
  // The data lives in our own memory, so it survives the loss: nothing to refill.
  core.lost = false;
  return true;
}

bool plat_audio_buffer_get_position(PlatAudioBuffer* buffer, uint32_t* play, uint32_t* write) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  // The fraction is dropped, so the offset always falls on a frame start: 10.75 frames of 4 bytes
  // read as 40.
  uint32_t offset = static_cast<uint32_t>(buffer->position >> 32) * buffer->format.block_align;
  if (play) *play = offset;
  if (write) *write = offset;
  return true;
}

bool plat_audio_buffer_get_output_lead(PlatAudioBuffer* buffer, uint32_t* position, uint32_t* lead, double now_ms) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  const OutputBuffer& out = buffer->core->output;
  const uint32_t rate = buffer->frequency != PLAT_AUDIO_FREQUENCY_ORIGINAL ? buffer->frequency
                                                                             : buffer->format.samples_per_sec;
  // Converts output frames to the voice's own: 1315.5 unheard at 44100 Hz are 2631 source frames,
  // or 10524 bytes at 4 bytes each. Rounding comes before the multiplication by block_align, which
  // keeps the lead a whole number of frames.
  const double frames = out.frames > 0 ? unheard_frames(out, now_ms) * rate / PLAT_AUDIO_OUTPUT_RATE : 0.0;
  *position = static_cast<uint32_t>(buffer->position >> 32) * buffer->format.block_align;
  *lead = static_cast<uint32_t>(std::lrint(frames)) * buffer->format.block_align;
  return true;
}

bool plat_audio_buffer_set_position(PlatAudioBuffer* buffer, uint32_t offset) {
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  if (offset >= buffer->data->size()) return false;
  // Rounds down to a frame and clears the fraction. An offset in a partial last frame would land
  // on the end, so it is clamped: with 10 bytes of 4-byte frames, offset 9 gives frame 2 and
  // becomes 1.
  buffer->position = static_cast<uint64_t>(std::min(offset / buffer->format.block_align, buffer->frames - 1)) << 32;
  return true;
}

bool plat_audio_buffer_set_volume(PlatAudioBuffer* buffer, int32_t volume) {
  // The flags are fixed at creation, so they are checked without the lock.
  if (!(buffer->flags & PLAT_AUDIO_CTRL_VOLUME)) return false;
  if (volume < PLAT_AUDIO_VOLUME_MIN || volume > PLAT_AUDIO_VOLUME_MAX) return false;
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  buffer->volume = volume;
  update_gains(*buffer);
  return true;
}

bool plat_audio_buffer_get_volume(PlatAudioBuffer* buffer, int32_t* volume) {
  if (!(buffer->flags & PLAT_AUDIO_CTRL_VOLUME)) return false;
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  *volume = buffer->volume;
  return true;
}

bool plat_audio_buffer_set_pan(PlatAudioBuffer* buffer, int32_t pan) {
  if (!(buffer->flags & PLAT_AUDIO_CTRL_PAN)) return false;
  if (pan < PLAT_AUDIO_PAN_LEFT || pan > PLAT_AUDIO_PAN_RIGHT) return false;
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  buffer->pan = pan;
  // Recomputes both sides, because moving the pan across the centre must also bring the formerly
  // attenuated side back to full level.
  update_gains(*buffer);
  return true;
}

bool plat_audio_buffer_get_pan(PlatAudioBuffer* buffer, int32_t* pan) {
  if (!(buffer->flags & PLAT_AUDIO_CTRL_PAN)) return false;
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  *pan = buffer->pan;
  return true;
}

bool plat_audio_buffer_set_frequency(PlatAudioBuffer* buffer, uint32_t frequency) {
  if (!(buffer->flags & PLAT_AUDIO_CTRL_FREQUENCY)) return false;
  // 0 lies below the minimum but means the data's own rate, so it is let through ahead of the
  // range check.
  if (frequency != PLAT_AUDIO_FREQUENCY_ORIGINAL &&
      (frequency < PLAT_AUDIO_FREQUENCY_MIN || frequency > PLAT_AUDIO_FREQUENCY_MAX)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  // Nothing else to update: the mixer derives its step from this for each chunk, so a playing
  // voice changes speed from the next one, at the same position.
  buffer->frequency = frequency;
  return true;
}

// Reports the rate in effect, so a voice set to 0 answers with its format's rate and not with 0.
bool plat_audio_buffer_get_frequency(PlatAudioBuffer* buffer, uint32_t* frequency) {
  if (!(buffer->flags & PLAT_AUDIO_CTRL_FREQUENCY)) return false;
  std::lock_guard<std::mutex> lock(buffer->core->mutex);
  *frequency = buffer->frequency != PLAT_AUDIO_FREQUENCY_ORIGINAL ? buffer->frequency : buffer->format.samples_per_sec;
  return true;
}
