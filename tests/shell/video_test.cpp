// Video without a window: films made by FFmpeg's encoder decoded by the media
// layer (pictures at seek positions, lengths and positions in milliseconds),
// the fitted rectangle, the background media's looping, pausing, speed and
// sound through the mixer, and missing or unreadable files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "platform/audio_measure.h"
#include "platform/media.h"
#include "services/archive_builder.h"
#include "services/clock.h"
#include "services/pack_archive.h"
#include "services/scratch_folder.h"
#include "shell/show_screen.h"
#include "shell/sound.h"
#include "shell/video.h"
#include "video_films.h"

namespace {

const FilmColour RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255}, BLACK{0, 0, 0};

RtString text(const std::string& s) {
  RtString r;
  str_from_cstr(r, s.c_str());
  return r;
}

}  // namespace

class VideoTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    clock_init();
    g_last_error = 0;
  }
  void TearDown() override {
    if (film) send(film, WM_CLOSE);
    if (film_output) plat_audio_close(film_output);
    video_bg_stop();
    ScratchFolder::TearDown();
  }
  static intptr_t send(MediaHandle m, uint32_t message, intptr_t lparam = 0) {
    return plat_media_send(m, message, 0, lparam);
  }
  // A loop time just passed; the clock starts at 0 in SetUp, and 0 or less
  // would mean no looping.
  static void make_loop_due() {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    g_bg_video_loop_time = clock_elapsed_ms() - 1;
  }
  void play_bg(const std::string& name, int loop) {
    RtString s = text(name);
    video_bg_play(s, loop);
    str_release(s);
  }
  // Opens a blue film of `frames` frames, ten a second, whose sound is
  // level_sound(), on an output of its own that only the test mixes (one that
  // reads as a real output, which a film's start waits for, when `output`).
  void open_level_film(int frames, bool output = false) {
    const FilmSound sound = level_sound();
    ASSERT_TRUE(write_film("film.avi", std::vector<FilmColour>(frames, BLUE), 10, 32, 32, &sound));
    film_output = output ? plat_audio_open_offline_output() : plat_audio_open_offline();
    film = plat_media_open(path("film.avi").c_str(), film_output, true);
    ASSERT_NE(film, 0u);
  }
  PlatAudioDevice* film_output = nullptr;
  MediaHandle film = 0;
};

TEST(VideoFit, ScalesToTheClientAreaAndCentres) {
  struct Case {
    int sw, sh, cw, ch;
    WinRect want;
  } cases[] = {
      {320, 240, 1280, 768, {128, 0, 1152, 768}},
      {160, 120, 400, 200, {67, 0, 333, 200}},
      {640, 480, 320, 480, {0, 120, 320, 360}},
      {100, 100, 100, 100, {0, 0, 100, 100}},
      {0, 100, 100, 100, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    WinRect r = video_fit_rect(c.sw, c.sh, c.cw, c.ch);
    EXPECT_EQ((std::array<int, 4>{r.left, r.top, r.right, r.bottom}),
              (std::array<int, 4>{c.want.left, c.want.top, c.want.right, c.want.bottom}))
        << c.sw << "x" << c.sh << " in " << c.cw << "x" << c.ch;
  }
}

TEST_F(VideoTest, MediaShowsTheFrameOfEachPositionAndReportsMilliseconds) {
  ASSERT_TRUE(write_film("colours.avi", {RED, GREEN, BLUE, WHITE, BLACK}, 10, 64, 48, false));
  MediaHandle m = plat_media_open(path("colours.avi").c_str(), nullptr, true);
  ASSERT_NE(m, 0u);
  EXPECT_EQ(send(m, MCIWNDM_SETTIMEFORMATA, reinterpret_cast<intptr_t>("ms")), 0);
  EXPECT_EQ(send(m, MCIWNDM_GETLENGTH), 500);
  EXPECT_EQ(send(m, MCIWNDM_GETSTART), 0);
  EXPECT_EQ(send(m, MCIWNDM_GETEND), 500);
  WinRect source{};
  send(m, MCIWNDM_GET_SOURCE, reinterpret_cast<intptr_t>(&source));
  EXPECT_EQ(source.right - source.left, 64);
  EXPECT_EQ(source.bottom - source.top, 48);

  // Forward, then back to the start (the decoder rewinds).
  struct Step {
    intptr_t at;
    FilmColour want;
  } steps[] = {{0, RED}, {150, GREEN}, {250, BLUE}, {399, WHITE}, {450, BLACK}, {50, RED}, {MCIWND_START, RED}};
  for (const Step& s : steps) {
    send(m, MCI_SEEK, s.at);
    EXPECT_EQ(send(m, MCIWNDM_GETPOSITION), s.at == MCIWND_START ? 0 : s.at);
    MediaFrame f;
    ASSERT_TRUE(plat_media_frame(m, f));
    ASSERT_EQ(f.width, 64);
    const uint8_t* centre = f.pixels + (24 * 64 + 32) * 4;
    EXPECT_TRUE(colour_near(centre, s.want)) << "at " << s.at << " ms: got " << int(centre[0]) << ","
                                             << int(centre[1]) << "," << int(centre[2]);
  }

  send(m, MCI_PLAY);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  intptr_t playing = send(m, MCIWNDM_GETPOSITION);
  EXPECT_GE(playing, 100);
  EXPECT_LT(playing, 500);
  send(m, MCI_PAUSE);
  intptr_t paused = send(m, MCIWNDM_GETPOSITION);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(send(m, MCIWNDM_GETPOSITION), paused) << "a paused media keeps its position";
  EXPECT_EQ(send(m, WM_CLOSE), 0);
  EXPECT_EQ(send(m, MCIWNDM_GETLENGTH), MCI_ERROR_NO_WINDOW);
}

TEST_F(VideoTest, MissingAndUnreadableFilesGiveNoSuchFile) {
  write_file("notes.avi", "this is no film");
  EXPECT_EQ(plat_media_open(path("nothing.avi").c_str(), nullptr, true), 0u);
  EXPECT_EQ(plat_media_open(path("notes.avi").c_str(), nullptr, true), 0u);
  for (const char* name : {"nothing.avi", "notes.avi", ""}) {
    RtString s = text(name);
    EXPECT_EQ(video_play_file(s, 0), ERR_NO_SUCH_FILE) << name;
    EXPECT_EQ(video_play_once(s), ERR_NO_SUCH_FILE) << name;
    str_release(s);
  }
  EXPECT_EQ(g_last_error, 0) << "film playback raises no runtime error";

  play_bg("nothing.avi", 1);
  EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE);
  EXPECT_EQ(g_bg_video_window, 0u);
  EXPECT_EQ(g_bg_video_loop_time, 0.0);
  EXPECT_FALSE(video_bg_is_playing());

  // An existing file that is no media: no window, nothing plays.
  g_last_error = 0;
  play_bg("notes.avi", 0);
  EXPECT_EQ(g_bg_video_window, 0u);
  EXPECT_FALSE(video_bg_is_playing());
}

TEST_F(VideoTest, ShortLoopingBackgroundRestartsEvery500Ms) {
  ASSERT_TRUE(write_film("short.avi", {RED, GREEN, BLUE}, 10, 32, 32, false));
  double before = clock_elapsed_ms();
  play_bg("short.avi", 1);
  ASSERT_NE(g_bg_video_window, 0u);
  EXPECT_GE(g_bg_video_loop_time, before + 500);
  EXPECT_LE(g_bg_video_loop_time, clock_elapsed_ms() + 500);
  EXPECT_EQ(g_bg_video_speed, 1.0);
  EXPECT_TRUE(video_bg_is_playing());

  // Not due yet: nothing changes.
  double due = g_bg_video_loop_time;
  video_bg_serve_loop();
  EXPECT_EQ(g_bg_video_loop_time, due);

  // Past its end the looping media still counts as playing; when due it restarts.
  send(g_bg_video_window, MCI_SEEK, 300);
  EXPECT_TRUE(video_bg_is_playing());
  make_loop_due();
  video_bg_serve_loop();
  double now = clock_elapsed_ms();
  EXPECT_GE(g_bg_video_loop_time, now - 5 + 500);
  EXPECT_LE(g_bg_video_loop_time, now + 500);
  EXPECT_LT(send(g_bg_video_window, MCIWNDM_GETPOSITION), 100) << "restarted from the start";

  video_bg_stop();
  EXPECT_FALSE(video_bg_is_playing());
  EXPECT_EQ(g_bg_video_window, 0u);
  EXPECT_EQ(g_bg_video_speed, -1.0);
}

TEST_F(VideoTest, PausingMovesTheNextRestartByThePausedTime) {
  ASSERT_TRUE(write_film("film.avi", {RED, GREEN, BLUE, WHITE, BLACK, RED, GREEN, BLUE}, 10, 32, 32, false));
  play_bg("film.avi", 1);
  double due = g_bg_video_loop_time;
  video_bg_pause(1);
  EXPECT_EQ(g_bg_video_loop_time, -due);
  g_bg_video_pause_start -= 10000;  // as if paused ten seconds ago
  video_bg_pause(0);
  EXPECT_GE(g_bg_video_loop_time, due + 10000);
  EXPECT_LT(g_bg_video_loop_time, due + 10100);
}

TEST_F(VideoTest, SpeedIsSentOnlyWhenItChanges) {
  ASSERT_TRUE(write_film("film.avi", {RED, GREEN, BLUE, WHITE, BLACK}, 10, 32, 32, false));
  play_bg("film.avi", 0);
  video_bg_set_speed(1.0);
  EXPECT_EQ(g_bg_video_speed, 1.0);
  video_bg_set_speed(0.5);
  EXPECT_EQ(g_bg_video_speed, 0.5);
  // Half speed: 200 ms of clock give about 100 ms of media.
  video_bg_replay();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  intptr_t position = send(g_bg_video_window, MCIWNDM_GETPOSITION);
  EXPECT_GE(position, 90);
  EXPECT_LT(position, 180);
  video_bg_set_speed(std::nan(""));
  EXPECT_TRUE(std::isnan(g_bg_video_speed));
}

TEST_F(VideoTest, NonLoopingBackgroundEndsAtItsEnd) {
  ASSERT_TRUE(write_film("film.avi", {RED, GREEN, BLUE}, 10, 32, 32, false));
  play_bg("film.avi", 0);
  EXPECT_EQ(g_bg_video_loop_time, 0.0);
  EXPECT_TRUE(video_bg_is_playing());
  send(g_bg_video_window, MCI_SEEK, 300);
  EXPECT_FALSE(video_bg_is_playing());
  video_bg_serve_loop();
  EXPECT_FALSE(video_bg_is_playing()) << "nothing restarts a media that does not loop";
}

TEST_F(VideoTest, BackgroundSoundPlaysThroughTheMixerUntilStopped) {
  ASSERT_TRUE(write_film("sound.avi", {RED, GREEN, BLUE, WHITE, BLACK}, 10, 32, 32, true));
  g_sound_device = new SoundDevice;
  snd_device_clear(*g_sound_device);
  g_sound_device->interface = plat_audio_open_offline();
  play_bg("sound.avi", 0);
  ASSERT_NE(g_bg_video_window, 0u);
  std::vector<int16_t> left = audio_test::channel(audio_test::mix(g_sound_device->interface, 2205), 0);
  EXPECT_GT(audio_test::peak(left), 8000) << "the film's square wave in the mix";
  EXPECT_GT(audio_test::rising_crossings(left), 30);
  video_bg_stop();
  left = audio_test::channel(audio_test::mix(g_sound_device->interface, 2205), 0);
  EXPECT_EQ(audio_test::peak(left), 0) << "silent after the stop";
  snd_release_device();
}

// An output that runs ahead of the clock (one whose own clock is fast) takes
// the sound away from the picture as much as one that falls behind.
TEST_F(VideoTest, SoundAheadOfThePictureIsPutBackWhereThePictureIs) {
  ASSERT_NO_FATAL_FAILURE(open_level_film(30));
  send(film, MCI_PLAY);
  // A second of sound mixed while the clock has hardly moved.
  audio_test::mix(film_output, 22050);
  const intptr_t picture_ms = send(film, MCIWNDM_GETPOSITION);
  const std::vector<int16_t> heard = audio_test::mix(film_output, LEVEL_UNIT_SAMPLES);
  const int sound_ms = level_unit(heard.data(), LEVEL_UNIT_SAMPLES) * 10;
  EXPECT_NEAR(sound_ms, picture_ms, 80) << "the sound at " << sound_ms << " ms, the picture at " << picture_ms;
}

// The film time, in ms, of the output's next take of a level film's sound.
int next_take_ms(PlatAudioDevice* output) {
  const std::vector<int16_t> take = audio_test::mix(output, PLAT_AUDIO_OUTPUT_STEP_FRAMES);
  return level_unit(take.data(), LEVEL_UNIT_SAMPLES) * 10;
}

// The position read as a film's loop reads it, for `ms`; the largest step back.
double read_for(MediaHandle film, int ms, intptr_t* first, intptr_t* last) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  double back = 0;
  *first = *last = plat_media_send(film, MCIWNDM_GETPOSITION, 0, 0);
  while (std::chrono::steady_clock::now() < until) {
    const intptr_t now = plat_media_send(film, MCIWNDM_GETPOSITION, 0, 0);
    back = std::max(back, static_cast<double>(*last - now));
    *last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return back;
}

// An output that takes a new voice once as it opens and then holds it back
// (a sound server's first block): the picture holds at its start and the
// voice where it was taken until the output takes it again, and then they
// run together from there.
TEST_F(VideoTest, TheClockHoldsUntilTheOutputTakesTheSoundASecondTime) {
  ASSERT_NO_FATAL_FAILURE(open_level_film(30, true));
  send(film, MCI_PLAY);
  EXPECT_EQ(next_take_ms(film_output), 0) << "the first take starts at the film's start";
  intptr_t first = 0, last = 0;
  read_for(film, 1500, &first, &last);
  EXPECT_EQ(last, 0) << "the clock ran while the output held its first take back";
  EXPECT_LE(next_take_ms(film_output), 40) << "the second take goes on from the first";
  read_for(film, 100, &first, &last);
  EXPECT_GT(last, 50) << "the clock runs once the output plays the sound";
  EXPECT_LT(last, 200) << "the clock ran from where the sound is";
}

// An output that holds the sound back past the hold: the picture runs on
// from its start, never back, and the sound the output takes then is where
// the picture is.
TEST_F(VideoTest, PastTheHoldThePictureRunsOnAndTheSoundIsBroughtToIt) {
  ASSERT_NO_FATAL_FAILURE(open_level_film(60, true));
  send(film, MCI_PLAY);
  next_take_ms(film_output);
  intptr_t first = 0, last = 0;
  EXPECT_EQ(read_for(film, 3400, &first, &last), 0) << "the picture went back";
  EXPECT_GT(last, 250) << "the picture still held at " << last << " ms after 3.4 s";
  EXPECT_LT(last, 600);
  const int sound_ms = next_take_ms(film_output);
  const intptr_t picture_ms = send(film, MCIWNDM_GETPOSITION);
  EXPECT_NEAR(sound_ms, picture_ms, 80) << "the sound at " << sound_ms << " ms, the picture at " << picture_ms;
  EXPECT_EQ(read_for(film, 100, &first, &last), 0) << "the picture went back when the output took the sound";
}

// The clock reaches the end with the sound behind it (an output slower than
// the clock, a starved one): the film ends once its sound has played out, and
// a sound that does not move holds it only a while.
TEST_F(VideoTest, AFilmEndsOnceItsSoundHasPlayedOut) {
  ASSERT_NO_FATAL_FAILURE(open_level_film(5));
  ASSERT_EQ(send(film, MCIWNDM_GETLENGTH), 500);
  // Past the end on the clock, unread, so that nothing moves the sound.
  send(film, MCI_PLAY);
  std::this_thread::sleep_for(std::chrono::milliseconds(530));
  audio_test::mix(film_output, 11025 - 441);
  EXPECT_LT(send(film, MCIWNDM_GETPOSITION), 500) << "the film ended with its last 20 ms of sound to play";
  audio_test::mix(film_output, 441 + 100);
  EXPECT_EQ(send(film, MCIWNDM_GETPOSITION), 500) << "the sound has played out";

  send(film, MCI_SEEK, MCIWND_START);
  send(film, MCI_PLAY);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(send(film, MCIWNDM_GETPOSITION), 500) << "a sound that never moved held the film past 250 ms";
}

TEST_F(VideoTest, TheWaitingLoopRestartsADueBackground) {
  ASSERT_TRUE(write_film("short.avi", {RED, GREEN, BLUE}, 10, 32, 32, false));
  play_bg("short.avi", 1);
  make_loop_due();
  g_idle_frames = 0;
  app_process_messages();
  EXPECT_GT(g_bg_video_loop_time, clock_elapsed_ms() + 400);
}

TEST_F(VideoTest, ArchiveEntriesPlayFromTheirTemporaryFile) {
  ASSERT_TRUE(write_film("film.avi", {RED, GREEN, BLUE, WHITE, BLACK}, 10, 32, 32, false));
  std::ifstream in("film.avi", std::ios::binary);
  std::string film((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write_file("game.bin", archive_test::build({{"Intro.avi", archive_test::pack_with_codec(film)}}));
  RtString archive = text(path("game.bin"));
  pak_set_lookup_paths(archive, archive);
  str_release(archive);
  play_bg("Media/intro.avi", 0);
  EXPECT_EQ(g_last_error, 0);
  ASSERT_NE(g_bg_video_window, 0u);
  EXPECT_EQ(send(g_bg_video_window, MCIWNDM_GETLENGTH), 500);
  video_bg_stop();
  pak_release_lookups();
}
