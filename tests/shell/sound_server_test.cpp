// The sound commands against a real sound server that goes away and comes
// back, or starts only after the program: a PulseAudio daemon of the test's
// own with a null sink, whose monitor is recorded and measured. Skipped
// where no daemon can start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_error.h"
#include "platform/audio.h"
#include "platform/audio_measure.h"
#include "pulse_server.h"
#include "shell/sound.h"
#include "wave_files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t SLOT = 9;
constexpr uint32_t RATE = 22050;
constexpr uint32_t TONE_FRAMES = 6615;  // 0.3 s
constexpr double TONE_HZ = 1000.0;

// The tones in a recording of raw stereo frames, from the left channel: runs
// of loud samples without a gap of 5 ms, with their length and pitch. A run
// still sounding at the end of what was recorded so far is not whole yet.
struct Tone {
  double seconds;
  double hz;
};

std::vector<Tone> tones_in(const std::string& raw) {
  std::vector<int16_t> left;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8)));
  }
  auto loud = [&left](size_t i) { return std::abs(static_cast<int>(left[i])) > 4000; };
  const size_t gap = RATE / 200;
  std::vector<Tone> tones;
  size_t start = 0, end = 0;
  bool in_tone = false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (loud(i)) {
      if (!in_tone) start = i;
      in_tone = true;
      end = i + 1;
    } else if (in_tone && i - end >= gap) {
      in_tone = false;
      std::vector<int16_t> tone(left.begin() + static_cast<long>(start), left.begin() + static_cast<long>(end));
      double seconds = static_cast<double>(tone.size()) / RATE;
      tones.push_back({seconds, audio_test::rising_crossings(tone) / seconds});
    }
  }
  return tones;
}

bool whole(const Tone& t) {
  return std::abs(t.seconds - TONE_FRAMES / double(RATE)) < 0.01 && std::abs(t.hz - TONE_HZ) < 30;
}

// Plays the slot once a second until the recording holds the whole tone,
// for at most `limit`; a stream's first moments may lose some frames on
// the server's side. The tones heard, which say what went wrong when none
// is whole.
std::string play_until_heard(const std::string& recording, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  auto next_play = Clock::now();
  std::vector<Tone> heard;
  while (Clock::now() < deadline) {
    if (Clock::now() >= next_play && snd_play(SLOT, 0, 1) >= 0) next_play = Clock::now() + std::chrono::seconds(1);
    heard = tones_in(pulse_test::read_all(recording));
    if (std::any_of(heard.begin(), heard.end(), whole)) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string found = "no whole tone of 0.3 s at 1000 Hz in " + std::to_string(heard.size()) + " heard:";
  for (const Tone& t : heard) found += " " + std::to_string(t.seconds) + " s at " + std::to_string(t.hz) + " Hz;";
  return found;
}

// Waits until the recorder has written its first frames; false after 5 s.
bool recording_started(const std::string& recording) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (!pulse_test::read_all(recording).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Loads the tone into SLOT with four voices: a play is refused only while
// there is no output.
void load_tone() {
  auto tone = audio_test::cosine16(RATE, TONE_HZ, TONE_FRAMES, 16000);
  RtString name;
  str_from_cstr(name, wave_test::write_file("tone.wav", wave_test::simple_wave(1, RATE, 16, tone)).c_str());
  snd_load(name, SLOT, 4);
  str_release(name);
}

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only this server: no other driver stands in while it is away.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    if (!server.start()) GTEST_SKIP() << "no PulseAudio daemon starts here: " << server.log();
  }
  void TearDown() override {
    snd_release_slots();
    snd_release_device();
    unsetenv("SDL_AUDIODRIVER");
  }

  pulse_test::PulseServer server;
};

TEST_F(SoundServerTest, ASoundPlayedAfterTheServerRestartsIsHeard) {
  snd_open_device(0, 0);
  snd_init_slots();
  ASSERT_NE(g_sound_device->interface, nullptr) << "SDL did not open the server's sink";
  load_tone();
  ASSERT_EQ(g_last_error, 0);

  pulse_test::Child recorder;
  std::string before = server.record(recorder, "before.raw");
  ASSERT_TRUE(recording_started(before)) << server.log();
  ASSERT_EQ(play_until_heard(before, std::chrono::seconds(5)), "") << "before the server went away";

  server.kill();
  recorder.end();
  auto lost_by = Clock::now() + std::chrono::seconds(5);
  while (snd_play(SLOT, 0, 1) >= 0 && Clock::now() < lost_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(snd_play(SLOT, 0, 1), -1) << "the output that went away is not reported lost";
  EXPECT_EQ(g_last_error, 0);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(snd_is_playing(SLOT * 256 + v), 0) << "voice " << v;
  // Long enough for tries to open an output while there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);

  ASSERT_TRUE(server.start()) << server.log();
  std::string after = server.record(recorder, "after.raw");
  ASSERT_TRUE(recording_started(after)) << server.log();
  EXPECT_EQ(play_until_heard(after, std::chrono::seconds(10)), "") << "after the server came back";
}

// A program started before its sound server (a game started at login, a
// kiosk): with no driver that starts at all, and with a driver that starts
// but opens no device (ALSA without a card of its own).
struct LateServerRow {
  const char* drivers;
  const char* open_error;  // what the open found, as the log gives it
};

void PrintTo(const LateServerRow& row, std::ostream* out) { *out << "SDL_AUDIODRIVER=" << row.drivers; }

class LateSoundServerTest : public ::testing::TestWithParam<LateServerRow> {
 protected:
  void SetUp() override { setenv("SDL_AUDIODRIVER", GetParam().drivers, 1); }
  void TearDown() override {
    snd_release_slots();
    snd_release_device();
    unsetenv("SDL_AUDIODRIVER");
  }

  pulse_test::PulseServer server;
};

TEST_P(LateSoundServerTest, SoundsLoadedBeforeTheServerStartsAreHeardOnceItDoes) {
  snd_open_device(0, 0);
  snd_init_slots();
  ASSERT_NE(g_sound_device->interface, nullptr);
  const std::string why = plat_audio_open_error();
  if (why.empty()) GTEST_SKIP() << "an output opened here without the server";
  EXPECT_NE(why.find(GetParam().open_error), std::string::npos) << why;
  load_tone();
  ASSERT_EQ(g_last_error, 0) << "the sound did not load without an output";
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1) << "a play with no output";
  // Long enough for tries that find no server.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);
  EXPECT_EQ(g_last_error, 0);

  if (!server.start()) GTEST_SKIP() << "no PulseAudio daemon starts here: " << server.log();
  // The keeper tries every second; a try of the drivers takes tens of
  // milliseconds, but seconds under ThreadSanitizer (ALSA's start).
  auto taken_by = Clock::now() + std::chrono::seconds(15);
  bool taken = false;
  while (!(taken = snd_play(SLOT, 0, 1) >= 0) && Clock::now() < taken_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(taken) << "the server was not taken within 15 s of its start";
  pulse_test::Child recorder;
  std::string recording = server.record(recorder, "late.raw");
  ASSERT_TRUE(recording_started(recording)) << server.log();
  EXPECT_EQ(play_until_heard(recording, std::chrono::seconds(10)), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, LateSoundServerTest,
                         ::testing::Values(LateServerRow{"pulseaudio", "PulseAudio"},
                                           LateServerRow{"pulseaudio,alsa", "ALSA"}),
                         [](const auto& info) { return info.index == 0 ? "NoDriverStarts" : "AlsaOpensNoDevice"; });

}  // namespace
