// Platform, internal to the audio module: the mixer state shared by the
// device, its buffers and the output callback. Not for use outside
// runtime/platform/audio_*.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio.h"

// What an output holds that it has taken and not yet played. A blocking
// output fills its buffer at once as it opens and then waits for room for one
// take at a time: the frames it takes before it first waits are what it holds
// right after a take, and that drains at the output's rate until the next.
struct OutputBuffer {
  bool filling = true;
  uint32_t frames = 0;     // held right after a take
  uint32_t last_take = 0;  // frames of the last take
  double last_take_ms = 0;
};

struct AudioCore {
  std::mutex mutex;
  std::vector<PlatAudioBuffer*> buffers;  // every live buffer, in creation order
  bool lost = false;
  bool restorable = true;
  OutputBuffer output;  // stays empty on an offline device
};

struct AudioOutput;

struct PlatAudioDevice {
  // Buffers hold the core too, so they outlive a closed device safely.
  std::shared_ptr<AudioCore> core = std::make_shared<AudioCore>();
  AudioOutput* output = nullptr;  // the SDL output and its keeper; null for an offline device
  bool offline_output = false;    // an offline device that reads as having an output
};

// Mixes into `out` with the core locked; the device's mix comes here.
void audio_core_mix(AudioCore& core, int16_t* out, uint32_t frames);
// The output's take at `now_ms` on the monotonic clock: the mix, and what the
// output holds measured from it.
void audio_core_take(AudioCore& core, int16_t* out, uint32_t frames, double now_ms);
// An output is opening on the core: what it holds is measured afresh.
void audio_core_output_opening(AudioCore& core);
