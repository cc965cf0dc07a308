// The fixture of the tests that hear a film through a sound server of the
// test's own: the server started for one SDL audio driver (the test skipped
// where no daemon starts), its null sink recorded and the program's output
// opened once the recorder runs, and the reads of the recording and of the
// latencies the server reports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pulse_server.h"
#include "services/clock.h"
#include "services/scratch_folder.h"
#include "shell/sound.h"

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The frames recorded so far, of 4 bytes each.
inline long recorded_frames(const std::string& recording) {
  std::ifstream in(recording, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) / 4 : 0;
}

// The sum of the latencies named, in ms, of the first entry of a `pactl list`
// answer; -1 when one is missing.
inline double reported_latency_ms(const std::string& listing, const std::vector<std::string>& names) {
  double sum = 0;
  for (const std::string& name : names) {
    const size_t at = listing.find(name + ": ");
    if (at == std::string::npos) return -1;
    sum += std::atof(listing.c_str() + at + name.size() + 2) / 1000.0;
  }
  return sum;
}

// A subclass goes on with its own set-up only where this one did not skip.
class FilmSoundServerFixture : public ScratchFolder {
 protected:
  // The SDL audio driver the program's output goes through to the server.
  virtual const char* audio_driver() const { return "pulseaudio"; }

  void SetUp() override {
    ScratchFolder::SetUp();
    // Only this server: no other driver stands in for it.
    setenv("SDL_AUDIODRIVER", audio_driver(), 1);
    if (!server.start()) GTEST_SKIP() << "no PulseAudio daemon starts here: " << server.log();
    clock_init();
  }
  void TearDown() override {
    snd_release_device();
    recorder.end();
    unsetenv("SDL_AUDIODRIVER");
    ScratchFolder::TearDown();
  }

  // Starts the recorder and, once the server has it, opens the program's
  // output. The null sink starts with the recorder and renders its first two
  // seconds at once, so an output opened then waits that long before the
  // server asks it for more than its first block, as an output waking a sink
  // does.
  void open_output() {
    recording = server.record(recorder, "heard.raw");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.query({"pactl", "list", "short", "source-outputs"}).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    snd_open_device(0, 0);
    ASSERT_NE(g_sound_device->interface, nullptr) << "SDL did not open the server's sink";
  }

  pulse_test::PulseServer server;
  pulse_test::Child recorder;
  std::string recording;
};
