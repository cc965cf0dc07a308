// A film's sound as it is heard: a child process plays a film whose sound
// level tells, in every sample, the film time it belongs to, through SDL's
// disk output (which writes the mixed output to a file). The child is stopped
// and continued in the middle (as Ctrl+Z and fg, or a debugger, would), and
// the recording then shows where the sound went on and whether the track's
// end was heard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "services/clock.h"
#include "services/scratch_folder.h"
#include "shell/sound.h"
#include "shell/video.h"
#include "video_films.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FILM_FPS = 10;
constexpr int FILM_SECONDS = 4;
constexpr int FILM_UNITS = FILM_SECONDS * 100;
constexpr int TWO_FRAMES_UNITS = 2 * (100 / FILM_FPS);

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int last_unit(const std::string& path) {
  const std::vector<int> units = level_units(read_all(path));
  return units.empty() ? -1 : units.back();
}

class FilmSoundTest : public ScratchFolder {
 protected:
  // Plays the film through the disk output into `recording`, keeps the output
  // open a moment longer (as a program goes on after its film), and ends.
  [[noreturn]] static void play_in_child(const std::string& film, const std::string& recording) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);
    clock_init();
    snd_open_device(0, 0);
    if (!g_sound_device->interface) _exit(2);
    RtString name;
    str_from_cstr(name, film.c_str());
    const int32_t result = video_play_once(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    snd_release_device();
    _exit(result == 0 ? 0 : 3);
  }

  // The child's exit status; it is killed when it runs past the time allowed.
  static int wait_for(pid_t child, std::chrono::seconds allowed) {
    const auto until = Clock::now() + allowed;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(FilmSoundTest, AfterAStopTheSoundIsWhereThePictureIsAndTheTracksEndIsHeard) {
  const FilmSound sound = level_sound();
  ASSERT_TRUE(write_film(path("film.avi"), std::vector<FilmColour>(FILM_SECONDS * FILM_FPS, FilmColour{40, 80, 120}),
                         FILM_FPS, 32, 32, &sound));
  const std::string recording = path("heard.raw");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) play_in_child(path("film.avi"), recording);

  // Stopped once the sound of 1.5 s has been heard, for 1.2 s.
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (last_unit(recording) < 150 && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(last_unit(recording), 150) << "the film's sound never reached 1.5 s";
  kill(child, SIGSTOP);
  const auto stopped = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const auto continued = Clock::now();
  kill(child, SIGCONT);
  const int stop_units = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(continued - stopped).count() / 10);
  ASSERT_EQ(wait_for(child, std::chrono::seconds(30)), 0) << "the child plays the film and ends";

  const std::vector<int> units = level_units(read_all(recording));
  // Nothing is recorded while the child stands still, so the stop is a seam:
  // the first block after 1.5 s whose film time is ahead of its neighbour by
  // more than a few blocks (the output's own steps are a few hundredths).
  size_t seam = 0;
  for (size_t i = 1; i < units.size() && seam == 0; ++i) {
    if (units[i - 1] >= 150 && units[i] - units[i - 1] > 30) seam = i;
  }
  // Measured from two blocks before the seam to eight after it, past the one
  // step of output that may be mixed before the film's loop runs again.
  ASSERT_GT(seam, 2u) << "the sound went on after the stop of " << stop_units * 10
                      << " ms from where it stopped, behind the picture";
  ASSERT_LT(seam + 8, units.size());
  const int jump = units[seam + 8] - units[seam - 2] - 10;
  EXPECT_NEAR(jump, stop_units, TWO_FRAMES_UNITS)
      << "after a stop of " << stop_units * 10 << " ms the sound moved on by " << jump * 10
      << " ms; the picture moved on by the stop";

  // The track's last second: its last 20 ms heard, and most of the second.
  int heard_max = -1, heard_last_second = 0;
  for (int u : units) {
    heard_max = std::max(heard_max, u);
    heard_last_second += u >= FILM_UNITS - 100;
  }
  EXPECT_GE(heard_max, FILM_UNITS - 2) << "the sound ended at " << heard_max * 10 << " ms of a " << FILM_SECONDS
                                       << " s track";
  EXPECT_GE(heard_last_second, 80) << "of the last second's 100 hundredths " << heard_last_second << " were heard";
}

}  // namespace
