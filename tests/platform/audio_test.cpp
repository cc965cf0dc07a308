// The mixer measured exactly on an offline device (levels, pan, rates,
// looping, positions, duplicates, refusals), and once through SDL's disk
// driver, whose written output is read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/audio.h"
#include "platform/audio_measure.h"

using namespace audio_test;

namespace {

// Renders voices through the public audio calls and compares the mixed samples with values worked
// out by hand. A buffer is created, filled through lock and unlock, started and then mixed; on the
// offline device time advances only by the frames a test asks for, so positions and lengths can be
// checked to the frame. The fixture gives each test its own device and releases the buffers
// registered with it before closing that device. The last test instead lets SDL pull the mix in
// real time and measures the file it wrote.
constexpr uint32_t ALL_CONTROLS = PLAT_AUDIO_STATIC | PLAT_AUDIO_CTRL_VOLUME | PLAT_AUDIO_CTRL_PAN |
                                  PLAT_AUDIO_CTRL_FREQUENCY;

PlatAudioFormat pcm(uint16_t channels, uint16_t bits, uint32_t rate) {
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, and at 22050 Hz the byte rate
  // becomes 88200. Refusal cases that need an inconsistent format change a field afterwards.
  uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return PlatAudioFormat{PLAT_AUDIO_FORMAT_PCM, channels, rate, rate * align, align, bits};
}

// Creates a buffer exactly as large as the data and copies the data in. Returns null when creation
// is refused; otherwise the caller must release the buffer or hand it to the fixture's list.
PlatAudioBuffer* make_buffer(PlatAudioDevice* device, const PlatAudioFormat& format, const std::vector<uint8_t>& data,
                             uint32_t flags = ALL_CONTROLS) {
  PlatAudioBuffer* b = plat_audio_buffer_create(device, flags, format, static_cast<uint32_t>(data.size()));
  if (!b) return nullptr;
  void *r1, *r2;
  uint32_t n1, n2;
  // Locking from offset 0 for the whole size cannot run past the end, so the first region takes
  // all the data and the second is not filled. EXPECT is used because ASSERT cannot return from a
  // function that yields a value.
  EXPECT_TRUE(plat_audio_buffer_lock(b, 0, static_cast<uint32_t>(data.size()), &r1, &n1, &r2, &n2));
  std::memcpy(r1, data.data(), n1);
  EXPECT_TRUE(plat_audio_buffer_unlock(b, r1, n1, r2, n2));
  return b;
}

// Tests the playing bit alone, so a looping voice counts too. Status starts at 0, so a query that
// writes nothing reads as not playing.
bool playing(PlatAudioBuffer* b) {
  uint32_t status = 0;
  plat_audio_buffer_get_status(b, &status);
  return status & PLAT_AUDIO_STATUS_PLAYING;
}

// Owns the device and the buffers listed in it. TearDown also runs after a failed ASSERT, so tests
// can leave early without releasing anything themselves.
class AudioMixerTest : public ::testing::Test {
 protected:
  void SetUp() override { device = plat_audio_open_offline(); }
  void TearDown() override {
    for (PlatAudioBuffer* b : buffers) plat_audio_buffer_release(b);
    plat_audio_close(device);
  }
  // Creates a buffer and registers it for release in TearDown. A refused buffer is returned as
  // null and not registered. A test that releases a registered buffer itself must first take it
  // off the list.
  PlatAudioBuffer* add(const PlatAudioFormat& format, const std::vector<uint8_t>& data, uint32_t flags = ALL_CONTROLS) {
    PlatAudioBuffer* b = make_buffer(device, format, data, flags);
    if (b) buffers.push_back(b);
    return b;
  }
  PlatAudioDevice* device = nullptr;
  std::vector<PlatAudioBuffer*> buffers;
};

TEST_F(AudioMixerTest, SilentWhenNothingPlays) {
  add(pcm(1, 16, 22050), constant16({1000}, 100));
  auto out = mix(device, 300);
  EXPECT_EQ(peak(out), 0);
}

// Worked values for a sample of 16000: volume -602 gives 10^-0.301, about 0.5, so 8000; pan 2500
// gives 10^-1.25, about 0.056, so 900 on the left. Volume and pan multiply: -602 with pan 2000
// leaves 16000 * 0.5 * 0.1 = 800. At -10000 the result is 0.16, which rounds to silence.
TEST_F(AudioMixerTest, VolumeAndPanFollowTheDecibelRule) {
  // amplitude = 10^(level / 2000); pan attenuates only the side away from it.
  struct Case { int32_t volume, pan; int left, right; };
  const Case cases[] = {
      {0, 0, 16000, 16000},        {-602, 0, 8000, 8000},      {-2000, 0, 1600, 1600},
      {-4000, 0, 160, 160},        {-10000, 0, 0, 0},          {0, 2500, 900, 16000},
      {0, -2500, 16000, 900},      {0, 10000, 0, 16000},       {0, -10000, 16000, 0},
      {-602, 2000, 800, 8000},
  };
  PlatAudioBuffer* b = add(pcm(1, 16, 22050), constant16({16000}, 64));
  for (const Case& c : cases) {
    ASSERT_TRUE(plat_audio_buffer_set_volume(b, c.volume));
    ASSERT_TRUE(plat_audio_buffer_set_pan(b, c.pan));
    ASSERT_TRUE(plat_audio_buffer_play(b, 0));
    auto out = mix(device, 4);
    EXPECT_NEAR(out[0], c.left, 1) << "volume " << c.volume << " pan " << c.pan << " left";
    EXPECT_NEAR(out[1], c.right, 1) << "volume " << c.volume << " pan " << c.pan << " right";
    // Only 4 of the 64 frames were mixed, so the voice is still running. Stopping keeps its
    // position, hence the explicit rewind before the next case.
    plat_audio_buffer_stop(b);
    plat_audio_buffer_set_position(b, 0);
  }
}

// 8-bit samples are unsigned around 128 and scaled by 256: 0xC0 is 192, so (192 - 128) * 256 =
// 16384, and 0x00 becomes -32768. 16-bit samples are little-endian and pass unchanged. A mono
// sample goes to both sides, while stereo keeps left first.
TEST_F(AudioMixerTest, SampleFormatsReachTheirChannels) {
  struct Case { PlatAudioFormat format; std::vector<uint8_t> frame; int left, right; };
  const Case cases[] = {
      {pcm(1, 8, 22050), {0xC0}, 64 * 256, 64 * 256},
      {pcm(2, 8, 22050), {0xFF, 0x00}, 127 * 256, -32768},
      {pcm(1, 16, 22050), {0x34, 0x12}, 0x1234, 0x1234},
      {pcm(2, 16, 22050), {0x00, 0x80, 0xFF, 0x7F}, -32768, 32767},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 8; ++i) data.insert(data.end(), c.frame.begin(), c.frame.end());
    PlatAudioBuffer* b = add(c.format, data);
    ASSERT_NE(b, nullptr);
    plat_audio_buffer_play(b, 0);
    // Twice as many frames as the buffer holds, so the end of the sound falls inside the mix and
    // the voice is finished before the next case adds its own.
    auto out = mix(device, 16);
    EXPECT_EQ(out[0], c.left) << c.format.channels << " channels, " << c.format.bits_per_sample << " bits";
    EXPECT_EQ(out[1], c.right) << c.format.channels << " channels, " << c.format.bits_per_sample << " bits";
    // Eight frames at the output rate, then the one-shot has ended.
    EXPECT_EQ(sounding_length(channel(out, 0)), 8u);
    EXPECT_FALSE(playing(b));
  }
}

TEST_F(AudioMixerTest, VoicesAtOtherRatesKeepTheirPitchAndDuration) {
  // 0.1 s of 441 Hz at each rate: 2205 output frames and 44 cycles whatever the source rate.
  for (uint32_t rate : {11025u, 22050u, 44100u, 8000u}) {
    // At 8000 Hz this is 800 source frames, and 800 * 22050 / 8000 = 2205 output frames. At 11025
    // Hz the division drops half a frame, giving 1102 and so 2204, which the tolerance of 3
    // covers.
    uint32_t frames = rate / 10;
    PlatAudioBuffer* b = add(pcm(1, 16, rate), cosine16(rate, 441.0, frames, 12000));
    plat_audio_buffer_play(b, 0);
    auto left = channel(mix(device, 4000), 0);
    EXPECT_NEAR(static_cast<double>(sounding_length(left)), 2205.0, 3.0) << rate << " Hz";
    // The cosine starts at its peak and rises through zero three quarters into each cycle. The
    // 44.1 cycles therefore hold 44 rising crossings, and the cut at the end, where the wave is
    // positive, adds none.
    EXPECT_EQ(rising_crossings(left), 44) << rate << " Hz";
    EXPECT_NEAR(peak(left), 12000, 60) << rate << " Hz";
  }
}

TEST_F(AudioMixerTest, FrequencyChangesPitch) {
  PlatAudioBuffer* b = add(pcm(1, 16, 22050), cosine16(22050, 441.0, 2205, 12000));
  uint32_t hz = 0;
  ASSERT_TRUE(plat_audio_buffer_get_frequency(b, &hz));
  EXPECT_EQ(hz, 22050u);
  // Playing 22050 Hz data at 44100 uses two source frames per output frame, so 2205 frames last
  // about 1102.
  ASSERT_TRUE(plat_audio_buffer_set_frequency(b, 44100));
  plat_audio_buffer_play(b, 0);
  auto left = channel(mix(device, 4000), 0);
  EXPECT_NEAR(static_cast<double>(sounding_length(left)), 1102.0, 2.0);
  EXPECT_EQ(rising_crossings(left), 44);  // the same cycles in half the time: an octave up

  ASSERT_TRUE(plat_audio_buffer_set_frequency(b, PLAT_AUDIO_FREQUENCY_ORIGINAL));
  ASSERT_TRUE(plat_audio_buffer_get_frequency(b, &hz));
  EXPECT_EQ(hz, 22050u);
}

TEST_F(AudioMixerTest, LoopingRepeatsUntilStopped) {
  // One cycle is 22050 / 441 = 50 frames, so the 100 frames join end to start without a jump. Over
  // 1000 output frames that makes 20 cycles and 20 rising crossings.
  PlatAudioBuffer* b = add(pcm(1, 16, 22050), cosine16(22050, 441.0, 100, 10000));  // two cycles
  ASSERT_TRUE(plat_audio_buffer_play(b, PLAT_AUDIO_PLAY_LOOPING));
  auto left = channel(mix(device, 1000), 0);
  uint32_t status = 0;
  plat_audio_buffer_get_status(b, &status);
  // Compared for equality, so a stray extra status bit fails too.
  EXPECT_EQ(status, PLAT_AUDIO_STATUS_PLAYING | PLAT_AUDIO_STATUS_LOOPING);
  EXPECT_EQ(rising_crossings(left), 20);
  for (size_t i = 100; i < left.size(); ++i) ASSERT_EQ(left[i], left[i - 100]) << "frame " << i;

  uint32_t play = 0, write = 0;
  ASSERT_TRUE(plat_audio_buffer_get_position(b, &play, &write));
  EXPECT_EQ(play, 0u);  // 1000 frames are ten whole passes
  mix(device, 30);
  ASSERT_TRUE(plat_audio_buffer_stop(b));
  ASSERT_TRUE(plat_audio_buffer_get_position(b, &play, &write));
  EXPECT_EQ(play, 60u);  // a stop keeps the position: 30 frames of 2 bytes
  EXPECT_EQ(peak(mix(device, 200)), 0);
}

// Every frame has its own value, 100 to 1000, so the output tells which frame was read. Positions
// are in bytes: 14 is frame 7, whose value is 800, and three frames remain before silence.
TEST_F(AudioMixerTest, PlayStartsFromThePosition) {
  std::vector<uint8_t> ramp;
  for (int i = 0; i < 10; ++i) {
    auto v = constant16({static_cast<int16_t>(100 * (i + 1))}, 1);
    ramp.insert(ramp.end(), v.begin(), v.end());
  }
  PlatAudioBuffer* b = add(pcm(1, 16, 22050), ramp);
  ASSERT_TRUE(plat_audio_buffer_set_position(b, 14));
  plat_audio_buffer_play(b, 0);
  auto left = channel(mix(device, 10), 0);
  EXPECT_EQ(std::vector<int16_t>(left.begin(), left.begin() + 4), (std::vector<int16_t>{800, 900, 1000, 0}));
  uint32_t play = 99, write = 99;
  plat_audio_buffer_get_position(b, &play, &write);
  EXPECT_EQ(play, 0u) << "an ended one-shot rewinds";
  // The buffer holds 10 frames of 2 bytes, so 20 is one past the last byte and is refused.
  EXPECT_FALSE(plat_audio_buffer_set_position(b, 20));
}

// A duplicate starts with the original's volume, but afterwards volume, position and playing state
// belong to each buffer alone. Only the sample data is common to both.
TEST_F(AudioMixerTest, DuplicatesShareDataAndPlayOnTheirOwn) {
  PlatAudioBuffer* a = add(pcm(1, 16, 22050), constant16({1000}, 50));
  plat_audio_buffer_set_volume(a, -602);
  PlatAudioBuffer* d = plat_audio_buffer_duplicate(a);
  ASSERT_NE(d, nullptr);
  buffers.push_back(d);
  int32_t volume = 0;
  plat_audio_buffer_get_volume(d, &volume);
  EXPECT_EQ(volume, -602);
  plat_audio_buffer_set_volume(d, 0);

  // Writing through the original shows in the duplicate.
  void *r1, *r2;
  uint32_t n1, n2;
  // Locks just the first mono frame. The two bytes written make 0x04D0, which is 1232, and the
  // second frame stays 1000 as a control.
  ASSERT_TRUE(plat_audio_buffer_lock(a, 0, 2, &r1, &n1, &r2, &n2));
  static_cast<uint8_t*>(r1)[0] = 0xD0;  // 1000 -> 976 + 0xD0 = 1232
  static_cast<uint8_t*>(r1)[1] = 0x04;
  plat_audio_buffer_unlock(a, r1, n1, r2, n2);

  plat_audio_buffer_play(d, 0);
  auto out = channel(mix(device, 10), 0);
  EXPECT_EQ(out[0], 1232);
  EXPECT_EQ(out[1], 1000);
  EXPECT_FALSE(playing(a));

  plat_audio_buffer_play(a, 0);  // the duplicate is 10 frames on: both sound, summed
  out = channel(mix(device, 50), 0);
  // The original starts at frame 0 at half volume, 1232 / 2 = 616, while the duplicate adds 1000
  // from its frame 10. The duplicate has 40 of its 50 frames left, so index 39 is the last sum and
  // index 40 is the original alone.
  EXPECT_EQ(out[0], 616 + 1000);
  EXPECT_EQ(out[39], 500 + 1000);
  EXPECT_EQ(out[40], 500);

  // Releasing the original leaves the duplicate's data alive.
  buffers.erase(buffers.begin());
  plat_audio_buffer_release(a);
  plat_audio_buffer_play(d, 0);
  EXPECT_EQ(channel(mix(device, 2), 0)[1], 1000);
}

// Three voices sum to 90000 and -90000. Wrapping to 16 bits would give 24464 and -24464 instead of
// the limits.
TEST_F(AudioMixerTest, SumsClampToSixteenBits) {
  for (int i = 0; i < 3; ++i) plat_audio_buffer_play(add(pcm(2, 16, 22050), constant16({30000, -30000}, 8)), 0);
  auto out = mix(device, 2);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

// The three-channel case carries a matching alignment of 6 and byte rate of 132300, so the channel
// count is what gets it refused. Buffers are created directly here because a refusal leaves
// nothing to fill or release.
TEST_F(AudioMixerTest, RefusesWhatItCannotPlay) {
  struct Case { const char* what; PlatAudioFormat format; uint32_t bytes; };
  PlatAudioFormat not_pcm = pcm(1, 16, 22050);
  not_pcm.format_tag = 3;
  PlatAudioFormat odd_align = pcm(2, 16, 22050);
  odd_align.block_align = 3;
  const Case cases[] = {
      {"not PCM", not_pcm, 100},
      {"no channels", PlatAudioFormat{1, 0, 22050, 0, 0, 16}, 100},
      {"three channels", PlatAudioFormat{1, 3, 22050, 132300, 6, 16}, 120},
      {"24 bits", pcm(1, 24, 22050), 120},
      {"block align", odd_align, 120},
      {"rate too low", pcm(1, 16, 99), 100},
      {"rate too high", pcm(1, 16, 200001), 100},
      {"too small", pcm(1, 16, 22050), 3},
      {"too large", pcm(1, 16, 22050), PLAT_AUDIO_BUFFER_MAX + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat_audio_buffer_create(device, ALL_CONTROLS, c.format, c.bytes), nullptr) << c.what;
  }
  EXPECT_EQ(plat_audio_buffer_create(nullptr, ALL_CONTROLS, pcm(1, 16, 22050), 100), nullptr);

  PlatAudioBuffer* b = add(pcm(1, 16, 22050), constant16({1}, 8));
  // Volume can only attenuate, so 0 is the top. The values here lie one step outside limits that
  // the decibel test sets successfully: -10000 for volume and 10000 either way for pan.
  EXPECT_FALSE(plat_audio_buffer_set_volume(b, 1));
  EXPECT_FALSE(plat_audio_buffer_set_volume(b, -10001));
  EXPECT_FALSE(plat_audio_buffer_set_pan(b, 10001));
  EXPECT_FALSE(plat_audio_buffer_set_pan(b, -10001));
  EXPECT_FALSE(plat_audio_buffer_set_frequency(b, 99));
  EXPECT_FALSE(plat_audio_buffer_set_frequency(b, 200001));
  // Starts at a value that is never set, so a getter that wrote nothing would show.
  int32_t volume = 7;
  plat_audio_buffer_get_volume(b, &volume);
  EXPECT_EQ(volume, 0) << "a refused level leaves the old one";

  // Without the control flags the levels cannot be set at all.
  PlatAudioBuffer* plain = add(pcm(1, 16, 22050), constant16({1}, 8), PLAT_AUDIO_STATIC);
  EXPECT_FALSE(plat_audio_buffer_set_volume(plain, -100));
  EXPECT_FALSE(plat_audio_buffer_set_pan(plain, 100));
  EXPECT_FALSE(plat_audio_buffer_set_frequency(plain, 11025));
}

TEST_F(AudioMixerTest, LockHandsOutTwoRegionsAcrossTheEnd) {
  PlatAudioBuffer* b = add(pcm(1, 16, 22050), constant16({0}, 50));
  void *r1, *r2;
  uint32_t n1, n2;
  // The buffer is 100 bytes, so 40 bytes from offset 80 split into 20 up to the end and 20 from
  // the start. The pointer difference of 80 shows that the second region begins at byte 0.
  ASSERT_TRUE(plat_audio_buffer_lock(b, 80, 40, &r1, &n1, &r2, &n2));
  EXPECT_EQ(n1, 20u);
  EXPECT_EQ(n2, 20u);
  EXPECT_EQ(static_cast<uint8_t*>(r1) - static_cast<uint8_t*>(r2), 80);
  EXPECT_TRUE(plat_audio_buffer_unlock(b, r1, n1, r2, n2));
  // An offset equal to the size is refused even for one byte, and so is a length greater than the
  // whole buffer.
  EXPECT_FALSE(plat_audio_buffer_lock(b, 100, 1, &r1, &n1, &r2, &n2));
  EXPECT_FALSE(plat_audio_buffer_lock(b, 0, 101, &r1, &n1, &r2, &n2));
}

TEST_F(AudioMixerTest, LostBuffersStopAndComeBackOnRestore) {
  PlatAudioBuffer* b = add(pcm(1, 16, 22050), constant16({500}, 100));
  plat_audio_buffer_play(b, PLAT_AUDIO_PLAY_LOOPING);
  // The last argument decides whether restore can succeed: with true it does below, with false it
  // fails. Losing the device clears the playing and looping bits, so the voice has to be started
  // again after the restore.
  plat_audio_set_lost(device, true, true);
  uint32_t status = 0;
  plat_audio_buffer_get_status(b, &status);
  EXPECT_EQ(status, PLAT_AUDIO_STATUS_LOST);
  EXPECT_FALSE(plat_audio_buffer_play(b, 0));
  EXPECT_EQ(peak(mix(device, 10)), 0);
  ASSERT_TRUE(plat_audio_buffer_restore(b));
  ASSERT_TRUE(plat_audio_buffer_play(b, 0));
  EXPECT_EQ(mix(device, 1)[0], 500) << "the data survives a loss";

  plat_audio_set_lost(device, true, false);
  EXPECT_FALSE(plat_audio_buffer_restore(b));
}

TEST_F(AudioMixerTest, BuffersOutliveAClosedDevice) {
  // Bypasses the fixture's list because this test releases the buffer itself, after the device has
  // gone.
  PlatAudioBuffer* b = make_buffer(device, pcm(1, 16, 22050), constant16({500}, 100));
  plat_audio_close(device);
  // Keeps TearDown from closing the same device twice.
  device = nullptr;
  EXPECT_TRUE(plat_audio_buffer_play(b, 0));
  EXPECT_TRUE(playing(b));
  plat_audio_buffer_release(b);
}

TEST(AudioDiskOutputTest, TheOutputWritesTheMixAtTheOutputFormat) {
  // The process id keeps runs going on at the same time from writing to one file.
  std::string path = ::testing::TempDir() + "torvane_audio_disk_" + std::to_string(getpid()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  PlatAudioDevice* device = plat_audio_open();
  // SDL has read the variables by the time the device is open. They are removed before the ASSERT
  // so that even a failed open does not leave later tests on the disk driver.
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(device, nullptr) << "SDL's disk audio driver did not open";

  // 0.1 s of 441 Hz at 11025 Hz, -6 dB, panned fully right.
  PlatAudioBuffer* b = make_buffer(device, pcm(1, 16, 11025), cosine16(11025, 441.0, 1102, 20000));
  plat_audio_buffer_set_volume(b, -602);
  plat_audio_buffer_set_pan(b, 10000);
  ASSERT_TRUE(plat_audio_buffer_play(b, 0));
  // Playback advances on SDL's side, so the test polls. Five seconds is far beyond the 0.1 s of
  // sound and only bounds a device that never pulls.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (playing(b) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(playing(b)) << "the output never consumed the voice";
  // The device is closed before the file is read, so that nothing more is written to it.
  plat_audio_close(device);
  plat_audio_buffer_release(b);

  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  auto left = channel(out, 0);
  auto right = channel(out, 1);
  // The output runs before the voice starts, so an unknown stretch of silence comes first. The
  // cosine begins at its peak, so the first sample that is not zero is the voice's first frame and
  // the length can be counted from there.
  size_t start = 0;
  while (start < right.size() && right[start] == 0) ++start;
  ASSERT_LT(start, right.size()) << "no sound in " << out.size() / 2 << " frames written";
  right.erase(right.begin(), right.begin() + static_cast<long>(start));
  EXPECT_EQ(peak(left), 0);
  EXPECT_NEAR(peak(right), 10000, 60);
  // 1102 source frames at 11025 Hz double to 2204 at the output rate, and silence after the voice
  // is not counted.
  EXPECT_NEAR(static_cast<double>(sounding_length(right)), 2204.0, 3.0);
  EXPECT_EQ(rising_crossings(right), 44);
}

}  // namespace
