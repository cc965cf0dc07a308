// A film's sound through a real sound server: a PulseAudio daemon of the
// test's own with a null sink, whose monitor is recorded while a film plays
// right after the program's output opened, before the server takes its data
// (as an intro film does at a game's start). The film's sound level tells, in
// every sample, the film time it belongs to, so the recording shows which of
// the track was heard, and the newest block recorded, read beside the film's
// position, how far the sound heard is from the picture (less the latency the
// server reports for the recorder). Skipped where no daemon can start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime_state.h"
#include "film_sound_server.h"
#include "platform/media.h"
#include "shell/video.h"
#include "video_films.h"

namespace {

constexpr int FILM_FPS = 10;
// How far the sound heard may be from the picture: two frames at 25 fps.
constexpr double DRIFT_MS = 80.0;
// How long the picture may hold at a play's start for the sound: on an output
// that has just opened, and at a loop's start on one that runs.
constexpr double FIRST_START_WAIT_MS = 3000.0;
constexpr double LOOP_START_WAIT_MS = 200.0;

// The film time of the newest 10 ms block recorded so far; -1 when it is silent
// or nothing is recorded.
int newest_unit(const std::string& recording) {
  const long frames = recorded_frames(recording);
  if (frames < LEVEL_UNIT_SAMPLES) return -1;
  std::ifstream in(recording, std::ios::binary);
  std::vector<int16_t> block(2 * LEVEL_UNIT_SAMPLES);
  in.seekg((frames - LEVEL_UNIT_SAMPLES) * 4);
  in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  return in ? level_unit(block.data(), LEVEL_UNIT_SAMPLES) : -1;
}

class FilmSoundServerTest : public FilmSoundServerFixture {
 protected:
  void TearDown() override {
    video_bg_stop();
    FilmSoundServerFixture::TearDown();
  }

  // The film's units heard, once the output has played out what it holds.
  std::vector<int> heard() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int> units = level_units(pulse_test::read_all(recording));
    EXPECT_FALSE(units.empty()) << "the recorder recorded nothing: " << server.log();
    return units;
  }

  void write_level_film(const std::string& name, int seconds) {
    const FilmSound sound = level_sound();
    ASSERT_TRUE(write_film(path(name), std::vector<FilmColour>(seconds * FILM_FPS, FilmColour{40, 80, 120}),
                           FILM_FPS, 32, 32, &sound));
  }
};

// How much of the units `from` to `to` (inclusive) a stretch of a recording holds.
int units_heard(const std::vector<int>& units, int from, int to) {
  std::vector<bool> seen(to - from + 1);
  for (int u : units) {
    if (u >= from && u <= to) seen[u - from] = true;
  }
  return static_cast<int>(std::count(seen.begin(), seen.end(), true));
}

TEST_F(FilmSoundServerTest, AFilmPlayedAsTheOutputOpensIsHeardFromItsFirstSampleToItsLast) {
  constexpr int SECONDS = 3, UNITS = SECONDS * 100;
  write_level_film("film.avi", SECONDS);
  open_output();
  RtString name;
  str_from_cstr(name, path("film.avi").c_str());
  const auto start = Clock::now();
  EXPECT_EQ(video_play_once(name), 0);
  const double took = ms_since(start);
  str_release(name);
  const std::vector<int> units = heard();

  auto first = std::find_if(units.begin(), units.end(), [](int u) { return u >= 0; });
  ASSERT_NE(first, units.end()) << "nothing of the film was heard";
  EXPECT_LE(*first, 1) << "the sound was first heard at " << *first * 10 << " ms of the film";
  // A loaded machine starves the output now and then: a few blocks are lost,
  // and the sound is put back with its picture after.
  EXPECT_GE(units_heard(units, 0, 99), 85) << "of the first second's 100 hundredths";
  EXPECT_GE(units_heard(units, 0, UNITS - 1), UNITS * 85 / 100) << "of the track's " << UNITS << " hundredths";
  const int last = *std::max_element(units.begin(), units.end());
  EXPECT_GE(last, UNITS - 2) << "the sound ended at " << last * 10 << " ms of a " << SECONDS << " s track";
  EXPECT_GE(took, SECONDS * 1000 - 20) << "the call blocks while the film plays";
}

TEST_F(FilmSoundServerTest, ABackgroundFilmsSoundKeepsWithItsPictureFromItsStartAndEachLoop) {
  constexpr int SECONDS = 2, UNITS = SECONDS * 100;
  write_level_film("loop.avi", SECONDS);
  open_output();
  RtString name;
  str_from_cstr(name, "loop.avi");
  video_bg_play(name, 1);
  str_release(name);
  ASSERT_NE(g_bg_video_window, 0u);

  // The frame loop of a program, with the picture's position and the sound
  // heard read at each pass.
  struct Pass {
    double at, picture;
    int heard;
  };
  std::vector<Pass> passes;
  const auto start = Clock::now();
  while (ms_since(start) < 8000) {
    video_bg_serve_loop();
    const double picture = static_cast<double>(plat_media_send(g_bg_video_window, MCIWNDM_GETPOSITION, 0, 0));
    passes.push_back({ms_since(start), picture, newest_unit(recording)});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Asked once the film has played: a client's connection may cost the
  // server's clients a block.
  const std::string recorders = server.query({"pactl", "list", "source-outputs"});
  const double capture = reported_latency_ms(recorders, {"Buffer Latency", "Source Latency"});
  ASSERT_GE(capture, 0) << "the server reports no latency of the recorder:\n" << recorders;
  video_bg_stop();
  const std::vector<int> units = heard();

  // The track from its first sample, and each loop to its end and from its
  // start again: the sound goes back only where the film loops.
  auto first = std::find_if(units.begin(), units.end(), [](int u) { return u >= 0; });
  ASSERT_NE(first, units.end()) << "nothing of the film was heard";
  EXPECT_LE(*first, 1) << "the sound was first heard at " << *first * 10 << " ms of the film";
  const size_t first_at = static_cast<size_t>(first - units.begin());
  std::vector<size_t> loop_starts;
  int previous = -1;
  for (size_t i = first_at; i < units.size(); ++i) {
    if (units[i] < 0) continue;
    if (units[i] < previous - 50) {
      loop_starts.push_back(i);
      EXPECT_GE(previous, UNITS - 30) << "the sound went back to " << units[i] * 10 << " ms from " << previous * 10
                                      << " ms of a " << SECONDS << " s loop";
    }
    previous = units[i];
  }
  ASSERT_GE(loop_starts.size(), 2u) << "the film looped fewer than twice in 8 s";
  for (size_t i : loop_starts) EXPECT_LE(units[i], 1) << "a loop was first heard at " << units[i] * 10 << " ms";
  const std::vector<int> first_loop(first, units.begin() + static_cast<long>(loop_starts[0]));
  EXPECT_GE(units_heard(first_loop, 0, 99), 85) << "of the first second's 100 hundredths";

  // The picture holds at its start until the sound comes, at the first start
  // (on the output just opened) and at each loop's, not longer than the
  // bounds; it goes back only where the film loops; and from the start on the
  // sound heard, less what the recorder holds back, is where the picture is.
  double started = -1, restarted = 0, worst = 0;
  double wait_allowed = FIRST_START_WAIT_MS;
  int late = 0, measured = 0;
  auto first_heard = std::find_if(passes.begin(), passes.end(), [](const Pass& p) { return p.heard >= 0; });
  ASSERT_NE(first_heard, passes.end());
  const double first_heard_at = first_heard->at;
  std::vector<double> aparts;
  for (size_t i = 1; i < passes.size(); ++i) {
    const Pass& p = passes[i];
    if (p.picture < passes[i - 1].picture - 5) {
      EXPECT_GE(passes[i - 1].picture, SECONDS * 1000 - 30)
          << "the picture went back from " << passes[i - 1].picture << " ms of a " << SECONDS << " s loop";
      restarted = p.at;
      wait_allowed = LOOP_START_WAIT_MS;
    }
    if (restarted >= 0 && p.picture > 0) {
      EXPECT_LE(p.at - restarted, wait_allowed + 20) << "the picture waited for the sound at a start";
      if (wait_allowed == FIRST_START_WAIT_MS) {
        EXPECT_GE(p.at, first_heard_at - capture - 20) << "the picture left its start before the sound was heard";
      }
      restarted = -1;
    }
    if (started < 0 && p.heard >= 0) started = p.at;
    // The newest block heard stands for the picture of the latencies before.
    const bool settled = started >= 0 && p.at > started + 200 && p.picture > capture + 100 && p.heard >= 0 &&
                         p.heard < UNITS - 2;
    if (!settled) continue;
    const double apart = p.picture - capture - (p.heard * 10 + 5);
    ++measured;
    aparts.push_back(apart);
    worst = std::max(worst, std::abs(apart));
    late += std::abs(apart) > DRIFT_MS;
  }
  // Passes after the output starved (a loaded machine), until the sound is
  // put back, may be further apart; most are close.
  ASSERT_GT(measured, 1000) << "too few passes heard the film";
  std::nth_element(aparts.begin(), aparts.begin() + static_cast<long>(aparts.size() / 2), aparts.end());
  EXPECT_LE(std::abs(aparts[aparts.size() / 2]), DRIFT_MS / 2) << "the median distance of the picture and the sound";
  EXPECT_LE(late, measured / 10) << "of " << measured << " passes the picture and the sound heard were apart by more than "
                     << DRIFT_MS << " ms in " << late << " (at worst " << worst << " ms; the recorder's latency "
                     << capture << " ms)";
}

}  // namespace
