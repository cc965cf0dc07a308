// A film in a window through a real sound server, as a user meets it: each
// picture shows its number in stripes, read from the window every 4 ms over
// an X connection of the test's own, beside a recording of the server's null
// sink (a level track, whose every 10 ms tells its film time). The recording
// keeps the sink's time: its frames come at the sink's rate, so the earliest
// any of them reached the file, less what the recorder holds back, tells when
// each was heard, however late the recorder wrote the others.
// Through SDL's pulseaudio driver and its ALSA driver (over PulseAudio's ALSA
// plugin), on an output opened just before the film (the null sink holds a
// new stream's first block back while it renders its first seconds) and on
// one opened before: the picture holds its first frame until the sound is
// heard, never goes back, and keeps with the sound. Skipped where no daemon
// can start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime_state.h"
#include "film_sound_server.h"
#include "gfx2d/device.h"
#include "shell/video.h"
#include "video_films.h"

// Last: Xlib's macros (None, Bool, ...) would rename what the headers above
// declare; SDL's window information brings them in too.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int FILM_FPS = 25, FRAME_MS = 1000 / FILM_FPS, FILM_SECONDS = 4;
constexpr int FRAMES = FILM_SECONDS * FILM_FPS, UNITS = FILM_SECONDS * 100;
// The picture: 64 x 64, eight stripes of 8 pixels, the frame's number in
// binary (white for 1), the highest bit on the left.
constexpr int FILM_SIZE = 64, STRIPES = 8;
// In a 400 x 200 window the picture is fitted at 200 x 200 from x 100.
constexpr int WINDOW_W = 400, WINDOW_H = 200, SHOWN_X = 100, SHOWN_SIZE = 200;
constexpr double MEDIAN_MS = 40, MOST_MS = 80;

FilmColour numbered(int frame, int x, int) {
  const bool set = (frame >> (STRIPES - 1 - x / (FILM_SIZE / STRIPES))) & 1;
  return set ? FilmColour{255, 255, 255} : FilmColour{0, 0, 0};
}

constexpr double RATE_PER_MS = 22.05;

// The X window of the one SDL window of the process; 0 when there is none.
::Window x_window_of_the_film() {
  for (Uint32 id = 1; id < 256; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (w != nullptr && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) return info.info.x11.window;
  }
  return 0;
}

// What the window shows at a moment, and how much was recorded by then.
struct Sample {
  double at;
  int frame;
  double recorded;
};

struct Row {
  const char* driver;
  bool opened_before;
};

class FilmInWindowSoundServerTest : public FilmSoundServerFixture, public ::testing::WithParamInterface<Row> {
 protected:
  const char* audio_driver() const override { return GetParam().driver; }

  void SetUp() override {
    FilmSoundServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // ALSA's default device is the server, through its plugin.
    std::ofstream(path("asound.conf")) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + path("asound.conf")).c_str(), 1);
    device = new OpenGLPrisms;
    g_device = device;
    ASSERT_TRUE(device->create(nullptr, WINDOW_W, WINDOW_H, 0, 60, 0));
    g_main_window = device->window;
    device->set_windowed();
    window = x_window_of_the_film();
    ASSERT_NE(window, 0u) << "the film's window is not an X window";
    const FilmSound sound = level_sound();
    ASSERT_TRUE(write_film(path("film.avi"), FRAMES, numbered, FILM_FPS, FILM_SIZE, FILM_SIZE, &sound));
  }
  void TearDown() override {
    FilmSoundServerFixture::TearDown();
    delete device;
    g_device = nullptr;
    g_main_window = 0;
    unsetenv("ALSA_CONFIG_PATH");
  }

  // Plays the film while another thread reads the window and the recording.
  std::vector<Sample> play_and_watch() {
    std::vector<Sample> samples;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread watcher([&] {
      Display* x = XOpenDisplay(nullptr);
      if (x == nullptr) return;
      while (!done) {
        const double at = ms_since(start);
        XImage* row = XGetImage(x, window, SHOWN_X, WINDOW_H / 2, SHOWN_SIZE, 1, AllPlanes, ZPixmap);
        if (row != nullptr) {
          int frame = 0;
          for (int stripe = 0; stripe < STRIPES; ++stripe) {
            const int centre = (2 * stripe + 1) * SHOWN_SIZE / (2 * STRIPES);
            frame = 2 * frame + (((XGetPixel(row, centre, 0) >> 8) & 0xFF) > 128);
          }
          XDestroyImage(row);
          samples.push_back({at, frame, static_cast<double>(recorded_frames(recording))});
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>((at + 4) * 1000)));
      }
      XCloseDisplay(x);
    });
    RtString name;
    str_from_cstr(name, path("film.avi").c_str());
    EXPECT_EQ(video_play_once(name), 0);
    str_release(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    watcher.join();
    return samples;
  }

  OpenGLPrisms* device = nullptr;
  ::Window window = 0;
};

TEST_P(FilmInWindowSoundServerTest, ThePictureHoldsUntilTheSoundIsHeardNeverGoesBackAndKeepsWithIt) {
  ASSERT_NO_FATAL_FAILURE(open_output());
  // An output opened before has waited out the null sink's first seconds.
  if (GetParam().opened_before) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::vector<Sample> samples = play_and_watch();
  const std::string recorders = server.query({"pactl", "list", "source-outputs"});
  // What the recorder holds back of what is heard.
  const double capture = reported_latency_ms(recorders, {"Buffer Latency", "Source Latency"});
  ASSERT_GE(capture, 0) << "the server reports no latency of the recorder:\n" << recorders;
  ASSERT_GT(samples.size(), 500u) << "the window was read too seldom";

  const std::vector<int> units = level_units(pulse_test::read_all(recording));
  auto first_unit = std::find_if(units.begin(), units.end(), [](int u) { return u >= 0; });
  ASSERT_NE(first_unit, units.end()) << "nothing of the film was heard";
  // When the recording's first frame would have been heard at the sink's
  // rate, and the film time heard at a moment. The sink renders its first
  // seconds at once: the later half of the film keeps its time.
  double recording_starts = samples.back().at;
  for (const Sample& s : samples) {
    if (s.at > samples.back().at / 2) recording_starts = std::min(recording_starts, s.at - s.recorded / RATE_PER_MS);
  }
  recording_starts -= capture;
  auto heard_unit = [&](double at) {
    const double block = (at - recording_starts) * RATE_PER_MS / LEVEL_UNIT_SAMPLES;
    return block >= 0 && block < units.size() ? units[static_cast<size_t>(block)] : -1;
  };
  // When the film's start was heard, or would have been where its first
  // hundredths were not.
  const double heard_at = recording_starts +
                          static_cast<double>(first_unit - units.begin()) * LEVEL_UNIT_SAMPLES / RATE_PER_MS -
                          *first_unit * 10;
  auto moved_from = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.frame > 0; });
  ASSERT_NE(moved_from, samples.end()) << "the picture never left its first frame";
  EXPECT_GE(moved_from->at, heard_at) << "the picture left its first frame " << heard_at - moved_from->at
                                      << " ms before the sound was first heard";

  // At each new picture, how far it is from the sound heard then.
  int went_back = 0;
  std::vector<double> aparts;
  for (size_t i = 1; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const Sample& before = samples[i - 1];
    if (s.frame < before.frame) {
      ++went_back;
      ADD_FAILURE() << "the picture went back from frame " << before.frame << " to " << s.frame << " at " << s.at
                    << " ms";
    }
    if (s.frame == before.frame) continue;
    const double at = (s.at + before.at) / 2;
    const int heard = heard_unit(at);
    if (heard < 0 || heard >= UNITS - 2) continue;
    aparts.push_back(s.frame * FRAME_MS - (heard * 10 + 5));
  }
  EXPECT_EQ(went_back, 0);
  ASSERT_GT(aparts.size(), FRAMES / 2u) << "too few pictures were seen beside the sound";
  std::vector<double> sorted = aparts;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double most = std::max(std::abs(sorted.front()), std::abs(sorted.back()));
  std::printf("[ measured ] %s, output %s: picture - sound median %.1f ms, from %.1f to %.1f ms, %zu pictures; "
              "the picture left its first frame %.1f ms after the film's start was heard; first heard at %d ms "
              "of the film\n",
              GetParam().driver, GetParam().opened_before ? "opened before" : "just opened", median, sorted.front(),
              sorted.back(), sorted.size(), moved_from->at - heard_at, *first_unit * 10);
  EXPECT_LE(std::abs(median), MEDIAN_MS) << "the median distance of the picture and the sound heard";
  EXPECT_LE(most, MOST_MS) << "the picture and the sound heard, at worst (from " << sorted.front() << " to "
                           << sorted.back() << " ms)";
}

INSTANTIATE_TEST_SUITE_P(Drivers, FilmInWindowSoundServerTest,
                         ::testing::Values(Row{"pulseaudio", false}, Row{"pulseaudio", true}, Row{"alsa", false},
                                           Row{"alsa", true}),
                         [](const auto& info) {
                           return std::string(info.param.driver) +
                                  (info.param.opened_before ? "_OpenedBefore" : "_JustOpened");
                         });

}  // namespace
