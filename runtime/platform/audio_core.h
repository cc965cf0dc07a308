// Platform, internal to the audio module: the mixer state shared by the
// device, its buffers and the output callback. Not for use outside
// runtime/platform/audio_*.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio.h"

struct AudioCore {
  std::mutex mutex;
  std::vector<PlatAudioBuffer*> buffers;  // every live buffer, in creation order
  bool lost = false;
  bool restorable = true;
};

struct AudioOutput;

struct PlatAudioDevice {
  // Buffers hold the core too, so they outlive a closed device safely.
  std::shared_ptr<AudioCore> core = std::make_shared<AudioCore>();
  AudioOutput* output = nullptr;  // the SDL output and its keeper; null for an offline device
};

// Mixes into `out` with the core locked; the device's mix and the output
// callback both come here.
void audio_core_mix(AudioCore& core, int16_t* out, uint32_t frames);
