// The sound commands on an offline device whose mix the tests run and
// measure: slots, loading (files from Python's wave module and damaged ones),
// the voice turns, levels, stop, loss and shutdown; and opening the real
// output through SDL's disk driver, or failing to and saying so in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/rt_error.h"
#include "platform/audio_measure.h"
#include "services/archive_builder.h"
#include "services/pack_archive.h"
#include "services/scratch_tmpdir.h"
#include "shell/sound.h"
#include "wave_files.h"

using namespace wave_test;

namespace {

// A voice id is slot * 256 + voice, so the ids of this slot start at 77 * 256 = 19712.
constexpr int32_t SLOT = 77;

// Builds the device by hand around the offline interface, so no sound hardware or thread takes
// part and playback moves on when a test calls mix(). Tests drive the snd_ commands and then look
// at the result from three sides: the samples mixed, the error code, and the slot table itself.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_last_error = 0;
    g_sound_device = new SoundDevice;
    // Cleared before the interface is set, and the interface is in place before the slots are
    // initialised.
    snd_device_clear(*g_sound_device);
    g_sound_device->interface = plat_audio_open_offline();
    snd_init_slots();
    // 100 frames of 16-bit mono at the output rate, constant 16000.
    short_sound = write_file("short.wav", simple_wave(1, 22050, 16, audio_test::constant16({16000}, 100)));
  }
  void TearDown() override {
    // Slots go before the device, since their voices were made on its interface. Tests that have
    // already released either one still come through here, so both calls must bear being repeated.
    snd_release_slots();
    snd_release_device();
  }

  static void load(const std::string& path, int32_t slot, int32_t voices) {
    RtString name;
    str_from_cstr(name, path.c_str());
    snd_load(name, slot, voices);
    str_release(name);
  }
  // Returns interleaved stereo, left sample first, and moves the playing voices on by as many
  // frames. Calls in one test therefore add up: two of 50 frames finish the 100-frame short sound.
  static std::vector<int16_t> mix(uint32_t frames) { return audio_test::mix(g_sound_device->interface, frames); }
  // Reads the table with no range check: the slots must be initialised, and the slot and voice
  // must lie inside it. A voice that was not made is null.
  static PlatAudioBuffer* voice(int32_t slot, int32_t v) { return g_sound_slots[slot].voices[v]; }
  // The play position is in bytes of the voice's own data, not in frames: 20 frames of 16-bit mono
  // read as 40.
  static uint32_t position(int32_t slot, int32_t v) {
    uint32_t play = 0, write = 0;
    plat_audio_buffer_get_position(voice(slot, v), &play, &write);
    return play;
  }

  std::string short_sound;
};

TEST_F(SoundTest, FreeSlotScansFromTheTop) {
  // A leftover error, to show that a successful search clears it.
  g_last_error = 9;
  EXPECT_EQ(snd_free_slot(), 4095);
  EXPECT_EQ(g_last_error, 0);
  load(short_sound, 4095, 1);
  EXPECT_EQ(snd_free_slot(), 4094);
  load(short_sound, 4094, 1);
  load(short_sound, 17, 1);
  EXPECT_EQ(snd_free_slot(), 4093);

  // Fills the slots still empty, passing over the three loaded above, until the search has nothing
  // left to find.
  for (int32_t slot = 0; slot < SND_SLOT_COUNT; ++slot) {
    if (g_sound_slots[slot].voice_count == 0) load(short_sound, slot, 1);
  }
  EXPECT_EQ(snd_free_slot(), -1);
  EXPECT_EQ(g_last_error, ERR_OUT_OF_MEMORY);
}

// The count asked for is held to 1 to 4: 0 and -5 make one voice, 9 makes four. Each load replaces
// the sound the previous case left in the same slot, and the entries past the count made must be
// null.
TEST_F(SoundTest, LoadClampsTheVoiceCount) {
  struct Case { int32_t asked, made; };
  for (Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{9, 4}}) {
    load(short_sound, SLOT, c.asked);
    EXPECT_EQ(g_last_error, 0) << c.asked << " voices";
    EXPECT_EQ(g_sound_slots[SLOT].voice_count, c.made) << c.asked << " voices";
    for (int32_t v = 0; v < SND_MAX_VOICES; ++v) {
      EXPECT_EQ(voice(SLOT, v) != nullptr, v < c.made) << c.asked << " voices, voice " << v;
    }
  }
}

TEST_F(SoundTest, FailedLoadsRaiseTheirCode) {
  Bytes data = audio_test::constant16({1000}, 50);
  Bytes whole = simple_wave(1, 22050, 16, data);
  // A name that names no file (nor archive entry) fails before the slot is
  // touched; a "mem://" name or a file that does not load leaves it empty.
  enum Slot { KEPT, EMPTIED };
  struct Case { const char* name; std::string path; int32_t slot; int32_t error; Slot after; };
  const Case cases[] = {
      {"missing file", temp_folder() + "/absent.wav", SLOT, ERR_NO_SUCH_FILE, KEPT},
      {"empty name", "", SLOT, ERR_NO_SUCH_FILE, KEPT},
      {"unregistered block name", "mem://      40.    1000", SLOT, ERR_NO_SUCH_FILE, EMPTIED},
      {"a folder", temp_folder(), SLOT, ERR_NO_SUCH_FILE, KEPT},
      {"not a WAVE file", write_file("text.wav", Bytes{'h', 'e', 'l', 'l', 'o'}), SLOT, ERR_NO_SUCH_FILE, EMPTIED},
      {"truncated data", write_file("cut.wav", Bytes(whole.begin(), whole.end() - 2)), SLOT, ERR_NO_SUCH_FILE, EMPTIED},
      {"zero channels", write_file("zero.wav", riff({chunk("fmt ", fmt_body(0, 22050, 16, 1, 2)), chunk("data", data)})),
       SLOT, ERR_NO_SUCH_FILE, EMPTIED},
      {"slot 4096", short_sound, 4096, ERR_OUT_OF_MEMORY, KEPT},
      {"slot -1", short_sound, -1, ERR_OUT_OF_MEMORY, KEPT},
  };
  // Each case starts from a slot holding two voices, so kept and emptied can be told apart. The
  // checks look at SLOT even where the failing load named 4096 or -1: a slot number out of range
  // must leave the others alone.
  for (const Case& c : cases) {
    load(short_sound, SLOT, 2);
    ASSERT_EQ(g_sound_slots[SLOT].voice_count, 2);
    load(c.path, c.slot, 2);
    EXPECT_EQ(g_last_error, c.error) << c.name;
    if (c.after == EMPTIED) {
      EXPECT_EQ(g_sound_slots[SLOT].voice_count, 0) << c.name << ": a failed load empties the slot";
      EXPECT_EQ(voice(SLOT, 0), nullptr) << c.name;
      EXPECT_EQ(snd_play(SLOT, 0, 1), -1) << c.name;
    } else {
      EXPECT_EQ(g_sound_slots[SLOT].voice_count, 2) << c.name << ": the slot keeps its sound";
    }
  }
}

TEST_F(SoundTest, FormatsTheDeviceRefusesFailAndDropTheDevice) {
  // 24-bit and 3-channel files are whole and consistent, but no voice can play them.
  const Bytes files[] = {
      riff({chunk("fmt ", fmt_body(1, 22050, 24)), chunk("data", Bytes(30))}),
      riff({chunk("fmt ", fmt_body(3, 22050, 16)), chunk("data", Bytes(60))}),
      riff({chunk("fmt ", fmt_body(1, 22050, 16, 1)), chunk("data", Bytes(2))}),
  };
  // These files get as far as making a voice, unlike damaged ones. After the refusal the slot must
  // hold neither voices nor a pointer to the device.
  for (const Bytes& file : files) {
    load(write_file("refused.wav", file), SLOT, 1);
    EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE);
    EXPECT_EQ(g_sound_slots[SLOT].voice_count, 0);
    EXPECT_EQ(g_sound_slots[SLOT].device, nullptr);
  }
}

TEST_F(SoundTest, NoOutputMeansEveryLoadFails) {
  // Releases what the device holds but leaves g_sound_device itself in place. This differs from a
  // device that is waiting for an output, where loads succeed and only the play is refused.
  snd_device_release(*g_sound_device);
  load(short_sound, SLOT, 1);
  EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE);
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);
}

TEST_F(SoundTest, LoadsFilesOfEveryFormatAndGivesThemTheirVoiceFormat) {
  struct Case { int channels, width, rate; };
  // The voice must take the file's own format, not that of the mix: the last case expects 2 * 2 =
  // 4 bytes a frame and 44100 * 4 = 176400 bytes a second, though the output runs at 22050.
  for (Case c : {Case{1, 1, 8000}, Case{2, 1, 11025}, Case{1, 2, 22050}, Case{2, 2, 44100}}) {
    std::string name = "fmt_" + std::to_string(c.channels) + "_" + std::to_string(c.width) + ".wav";
    // 64 frames in each case: 64 bytes for 8-bit mono, 256 for 16-bit stereo.
    std::string path = python_wave(name, c.channels, c.width, c.rate, Bytes(static_cast<size_t>(64 * c.channels * c.width), 0x80));
    ASSERT_FALSE(path.empty());
    load(path, SLOT, 3);
    ASSERT_EQ(g_last_error, 0) << name;
    for (int32_t v = 0; v < 3; ++v) {
      PlatAudioFormat f{};
      ASSERT_TRUE(plat_audio_buffer_get_format(voice(SLOT, v), &f));
      EXPECT_EQ(f.format_tag, PLAT_AUDIO_FORMAT_PCM) << name;
      EXPECT_EQ(f.channels, c.channels) << name;
      EXPECT_EQ(f.bits_per_sample, c.width * 8) << name;
      EXPECT_EQ(f.block_align, c.channels * c.width) << name;
      EXPECT_EQ(f.samples_per_sec, static_cast<uint32_t>(c.rate)) << name;
      EXPECT_EQ(f.avg_bytes_per_sec, static_cast<uint32_t>(c.rate * c.channels * c.width)) << name;
    }
  }
}

TEST_F(SoundTest, APlayedSoundHasItsRateVolumeAndPanInTheMix) {
  // 0.1 s of a 441 Hz cosine at 11025 Hz, written by Python's wave module.
  std::string path = python_wave("tone.wav", 1, 2, 11025, audio_test::cosine16(11025, 441.0, 1102, 20000));
  ASSERT_FALSE(path.empty());
  load(path, SLOT, 1);
  ASSERT_EQ(g_last_error, 0);
  EXPECT_EQ(snd_play(SLOT, 0.25, 0.5), SLOT * 256);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 1);
  // Longer than the sound, so that its end falls inside the mix: 1102 frames at 11025 Hz become
  // 2204 at the output's 22050.
  auto out = mix(3000);
  auto left = audio_test::channel(out, 0);
  auto right = audio_test::channel(out, 1);
  // -6.02 dB on both sides, and 25 dB more on the left for pan 0.25.
  EXPECT_NEAR(audio_test::peak(right), 10000, 60);
  // A positive pan lowers the left side: 0.25 is 2500 hundredths of a decibel, and 10000 *
  // 10^(-25/20) is about 562.
  EXPECT_NEAR(audio_test::peak(left), 562, 10);
  EXPECT_NEAR(static_cast<double>(audio_test::sounding_length(right)), 2204.0, 3.0);
  // 441 Hz for 0.1 s is 44 cycles. A count of 44 shows that the change of rate kept the pitch.
  EXPECT_EQ(audio_test::rising_crossings(right), 44);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 0);
}

TEST_F(SoundTest, StereoEightBitSoundKeepsItsSides) {
  Bytes frames;
  // 8-bit samples are unsigned around 0x80: 0xC0 is 64 above the middle and 0x40 is 64 below,
  // which at 16 bits become 64 * 256 and -64 * 256.
  for (int i = 0; i < 40; ++i) frames.insert(frames.end(), {0xC0, 0x40});
  std::string path = python_wave("sides.wav", 2, 1, 22050, frames);
  ASSERT_FALSE(path.empty());
  load(path, SLOT, 1);
  snd_play(SLOT, 0, 1);
  auto out = mix(50);
  EXPECT_EQ(out[0], 64 * 256);
  EXPECT_EQ(out[1], -64 * 256);
  EXPECT_EQ(audio_test::sounding_length(audio_test::channel(out, 0)), 40u);
}

// Levels are hundredths of a decibel. Volume gives 2000 * log10(volume), so 0.5 becomes -602 and
// 0.01 becomes -4000; anything under 0.01 drops straight to -10000, and 2 is held at 0. Pan is
// multiplied by 10000, held to -10000 to 10000 and cut toward zero: 0.33333 gives 3333 and
// -0.00009 gives 0.
TEST_F(SoundTest, VolumeAndPanBecomeDeviceLevels) {
  struct Case { double pan, volume; int32_t pan_level, volume_level; };
  const Case cases[] = {
      {0, 1, 0, 0},          {0, 0.5, 0, -602},       {0, 0.01, 0, -4000},     {0, 0, 0, -10000},
      {0, -1, 0, -10000},    {0, 2, 0, 0},            {0, 0.009, 0, -10000},   {0.25, 1, 2500, 0},
      {-3, 1, -10000, 0},    {1, 1, 10000, 0},        {-0.00009, 1, 0, 0},     {0.33333, 1, 3333, 0},
  };
  load(short_sound, SLOT, 1);
  for (const Case& c : cases) {
    ASSERT_EQ(snd_play(SLOT, c.pan, c.volume), SLOT * 256);
    // Neither start value is a level the cases expect, so a getter that writes nothing shows up.
    int32_t pan = 1, volume = 1;
    plat_audio_buffer_get_pan(voice(SLOT, 0), &pan);
    plat_audio_buffer_get_volume(voice(SLOT, 0), &volume);
    EXPECT_EQ(pan, c.pan_level) << "pan " << c.pan;
    EXPECT_EQ(volume, c.volume_level) << "volume " << c.volume;
    // Frees the slot's one voice; while it still played, the next case's play would answer -1.
    snd_stop(SLOT * 256);
  }
  // This function takes the volume in percent, where snd_play takes a fraction.
  EXPECT_EQ(snd_volume_to_level(50), -602);
  EXPECT_EQ(snd_volume_to_level(1), -4000);
  EXPECT_EQ(snd_volume_to_level(100), 0);
}

// A play uses the current voice if it is free, and moves to the next one if it still sounds. When
// that next voice is busy too, it is cut off and started again.
TEST_F(SoundTest, VoicesTakeTurnsAndTheNextOneIsRestarted) {
  load(short_sound, SLOT, 2);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256 + 0);
  mix(10);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256 + 1);
  mix(10);
  // Voice 0 has run through both mixes: 20 frames of 2 bytes.
  EXPECT_EQ(position(SLOT, 0), 40u);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256 + 0);
  EXPECT_EQ(position(SLOT, 0), 0u) << "voice 0 still played, so it starts again";
  EXPECT_EQ(snd_is_playing(SLOT * 256 + 0), 1);
  EXPECT_EQ(snd_is_playing(SLOT * 256 + 1), 1);
  // Two voices sound together: 90 frames more of voice 1, 100 of voice 0.
  auto left = audio_test::channel(mix(120), 0);
  EXPECT_EQ(left[0], 32000);
  EXPECT_EQ(left[89], 32000);
  EXPECT_EQ(left[90], 16000);
  EXPECT_EQ(audio_test::sounding_length(left), 100u);

  // With both done, the current voice is free and plays again.
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256 + 0);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256 + 1);
  EXPECT_EQ(g_last_error, 0);
}

// With one voice there is no next one to move to, so a play while it sounds answers -1 and raises
// no error, and the sound runs to its end.
TEST_F(SoundTest, ASingleVoiceIsNotCutOff) {
  load(short_sound, SLOT, 1);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256);
  mix(50);
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);
  EXPECT_EQ(g_last_error, 0);
  mix(50);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 0);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256);
}

TEST_F(SoundTest, LoopingVoicePlaysOnUntilStopped) {
  load(short_sound, SLOT, 1);
  // Goes below snd_play, which takes no looping flag. Sample 999 of the mix is then the last of
  // the tenth pass over the 100 frames.
  ASSERT_EQ(snd_sample_play(g_sound_slots[SLOT], 0, 100, PLAT_AUDIO_PLAY_LOOPING), 0);
  auto left = audio_test::channel(mix(1000), 0);
  EXPECT_EQ(left[999], 16000);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 1);
  snd_stop(SLOT * 256);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 0);
  EXPECT_EQ(audio_test::peak(mix(10)), 0);
}

TEST_F(SoundTest, BadIdsAndSlots) {
  load(short_sound, SLOT, 1);
  struct Case { int32_t slot; int32_t result; int32_t error; };
  // A slot number out of range answers 0 with an error, an empty slot answers -1 without one. As 0
  // is also the id of slot 0, voice 0, a caller needs g_last_error to tell them apart.
  for (Case c : {Case{4096, 0, ERR_OUT_OF_MEMORY}, Case{-1, 0, ERR_OUT_OF_MEMORY}, Case{5, -1, 0}}) {
    g_last_error = 0;
    EXPECT_EQ(snd_play(c.slot, 0, 1), c.result) << "slot " << c.slot;
    EXPECT_EQ(g_last_error, c.error) << "slot " << c.slot;
  }
  // 4096 * 256 is the first id past the last slot. Asking about such an id raises an error, while
  // snd_stop below ignores it without one.
  for (int32_t id : {-1, 4096 * 256, INT32_MIN}) {
    g_last_error = 0;
    EXPECT_EQ(snd_is_playing(id), 0) << "id " << id;
    EXPECT_EQ(g_last_error, ERR_OUT_OF_MEMORY) << "id " << id;
  }
  g_last_error = 0;
  EXPECT_EQ(snd_is_playing(SLOT * 256 + 1), 0) << "a voice the slot does not have";
  EXPECT_EQ(snd_is_playing(4095 * 256 + 3), 0);
  EXPECT_EQ(g_last_error, 0);

  snd_play(SLOT, 0, 1);
  for (int32_t id : {-1, 4096 * 256, INT32_MAX, 5 * 256}) snd_stop(id);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 1) << "bad ids stop nothing";
  EXPECT_EQ(g_last_error, 0);
}

TEST_F(SoundTest, StopTakesOneVoiceOrAllOfASlot) {
  load(short_sound, SLOT, 3);
  load(short_sound, SLOT + 1, 1);
  for (int i = 0; i < 3; ++i) snd_play(SLOT, 0, 1);
  snd_play(SLOT + 1, 0, 1);
  mix(10);
  snd_stop(SLOT * 256 + 1);
  EXPECT_EQ(snd_is_playing(SLOT * 256 + 0), 1);
  EXPECT_EQ(snd_is_playing(SLOT * 256 + 1), 0);
  EXPECT_EQ(snd_is_playing(SLOT * 256 + 2), 1);
  EXPECT_EQ(position(SLOT, 1), 0u) << "a stop rewinds";

  // 255 in the voice part of an id stands for all voices of the slot; the neighbouring slot must
  // play on.
  snd_stop(SLOT * 256 + 255);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(snd_is_playing(SLOT * 256 + v), 0) << "voice " << v;
  EXPECT_EQ(snd_is_playing((SLOT + 1) * 256), 1);

  snd_play(SLOT, 0, 1);
  snd_stop_all();
  EXPECT_EQ(snd_is_playing(SLOT * 256), 0);
  EXPECT_EQ(snd_is_playing((SLOT + 1) * 256), 0);
  EXPECT_EQ(audio_test::peak(mix(10)), 0);
}

// The two flags say that the voices are lost and whether they can be restored. If they can, the
// play restores them and sounds as usual from the first sample; if not, it answers -1 with no
// error.
TEST_F(SoundTest, LostVoicesAreRestoredBeforeTheyPlay) {
  load(short_sound, SLOT, 1);
  plat_audio_set_lost(g_sound_device->interface, true, true);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256);
  EXPECT_EQ(mix(1)[0], 16000);
  plat_audio_set_lost(g_sound_device->interface, true, false);
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);
  EXPECT_EQ(g_last_error, 0);
}

TEST_F(SoundTest, NamesFollowTheFileRules) {
  // Either slash and any letter case name the same file.
  std::string name = short_sound;
  for (char& c : name) c = c == '/' ? '\\' : c;
  // The last 9 characters are "short.wav", the name SetUp gave the file.
  name.replace(name.size() - 9, 9, "SHORT.Wav");
  load(name, SLOT, 1);
  EXPECT_EQ(g_last_error, 0) << name;
  EXPECT_EQ(g_sound_slots[SLOT].voice_count, 1);
}

TEST_F(SoundTest, NamesMissingOnDiskComeFromThePackedArchive) {
  Bytes wave = simple_wave(1, 22050, 16, audio_test::constant16({4321}, 20));
  std::string archive = archive_test::build(
      {{"click.wav", archive_test::pack_with_codec(std::string(wave.begin(), wave.end()))}});
  RtString path;
  str_from_cstr(path, write_file("game.bin", Bytes(archive.begin(), archive.end())).c_str());
  pak_set_lookup_paths(path, path);
  str_release(path);
  // The relative name is looked up from a working folder that holds no such file.
  const std::filesystem::path working_folder = std::filesystem::current_path();
  std::filesystem::current_path(temp_folder());
  // The entry is found by the last part of the name, in any letter case: the archive holds just
  // "click.wav".
  load("System/Sounds/Click.wav", SLOT, 2);
  // The working folder belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the function on failure. The lookups are released at the same point, and the
  // play afterwards shows that the voices no longer need the archive.
  std::filesystem::current_path(working_folder);
  pak_release_lookups();
  ASSERT_EQ(g_last_error, 0);
  EXPECT_EQ(g_sound_slots[SLOT].voice_count, 2);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256);
  EXPECT_EQ(mix(1)[0], 4321);
}

TEST_F(SoundTest, LoadsFromMemoryBlocks) {
  // The LIST chunk ahead of the format has to be skipped. The sound is mono, so the right sample
  // checked below carries the same value as the left.
  MemBlock block(riff({chunk("LIST", Bytes(12, 7)), chunk("fmt ", fmt_body(1, 22050, 16)),
                       chunk("data", audio_test::constant16({-1234}, 30))}));
  load(block.name, SLOT, 2);
  ASSERT_EQ(g_last_error, 0);
  EXPECT_EQ(snd_play(SLOT, 0, 1), SLOT * 256);
  EXPECT_EQ(mix(1)[1], -1234);

  // A data length past the block's end fails, though a block read alone would
  // deliver what there is.
  MemBlock cut(riff({chunk("fmt ", fmt_body(1, 22050, 16)), chunk("data", Bytes(30), 32)}));
  load(cut.name, SLOT, 1);
  EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE);
  EXPECT_EQ(g_sound_slots[SLOT].voice_count, 0);
  EXPECT_EQ(voice(SLOT, 0), nullptr);
}

TEST_F(SoundTest, ShutdownReleasesPlayingSlotsOnceAndCommandsThenFailQuietly) {
  load(short_sound, SLOT, 4);
  for (int i = 0; i < 4; ++i) snd_play(SLOT, 0, 1);
  snd_release_slots();
  EXPECT_EQ(g_sound_slots, nullptr);
  snd_release_slots();
  // Mixed while the device still exists: releasing the slots must have silenced the four voices by
  // itself.
  EXPECT_EQ(audio_test::peak(mix(10)), 0);
  snd_release_device();
  EXPECT_EQ(g_sound_device, nullptr);
  snd_release_device();

  // From here both globals are null, and each command has to notice that by itself. The search for
  // a free slot answers as it does when the table is full.
  load(short_sound, SLOT, 1);
  EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE);
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 0);
  snd_stop(SLOT * 256);
  snd_stop_all();
  EXPECT_EQ(snd_free_slot(), -1);
  EXPECT_EQ(g_last_error, ERR_OUT_OF_MEMORY);
}

TEST(SoundDeviceTest, OpensTheOutputThroughSdl) {
  std::string path = temp_folder() + "/disk_output.raw";
  // SDL reads both variables when the output opens, so they are set before snd_open_device.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  snd_open_device(0, 0);
  snd_init_slots();
  ASSERT_NE(g_sound_device, nullptr);
  EXPECT_NE(g_sound_device->interface, nullptr);
  EXPECT_EQ(g_sound_device->caps.size, sizeof(PlatAudioCaps));
  EXPECT_EQ(g_sound_device->caps.output_rate, 22050u);
  EXPECT_EQ(g_sound_device->caps.output_channels, 2u);
  EXPECT_EQ(snd_device_get_caps(*g_sound_device), 1);
  snd_release_slots();
  snd_release_device();

  // Without any output there is still a device, waiting for an output.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  snd_open_device(0, 0);
  snd_init_slots();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(g_sound_device, nullptr);
  // The interface is there even with no output behind it, so callers cannot use it to tell whether
  // sound will be heard.
  EXPECT_NE(g_sound_device->interface, nullptr);
  EXPECT_EQ(snd_device_get_caps(*g_sound_device), 1);
  snd_release_slots();
  snd_release_device();
}

class SoundWithoutOutputTest : public ScratchTmpdir {};

// SDL_AUDIODRIVER names a driver SDL does not have, as a machine without a sound card has none.
// Sounds load, to play once an output opens (a sound server that starts
// later); until then a play answers -1, as on a lost output.
TEST_F(SoundWithoutOutputTest, OneLogLineSaysWhySoundsLoadAndPlaysAnswerNone) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  snd_open_device(0, 0);
  snd_init_slots();
  std::ifstream in(folder + "ErrorLog.txt", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind from position 0 matches only at the very start, so this tests that the log begins with
  // the sentence. The reason SDL gave follows the colon.
  EXPECT_EQ(log.rfind("sound: no sound device opens, the program runs without sound until one does: ", 0), 0u)
      << log;
  EXPECT_NE(log.find("no-such-driver"), std::string::npos) << "the line gives SDL's reason: " << log;
  // One line break in the whole file: neither a second line for the same failure nor any other
  // message.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  RtString name;
  str_from_cstr(name, write_file("silent.wav", simple_wave(1, 22050, 16, Bytes(8))).c_str());
  snd_load(name, SLOT, 1);
  str_release(name);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(g_sound_slots[SLOT].voice_count, 1);
  // The load above succeeded, so -1 here comes from the missing output and not from an empty slot.
  EXPECT_EQ(snd_play(SLOT, 0, 1), -1);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(snd_is_playing(SLOT * 256), 0);
  snd_release_slots();
  snd_release_device();
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
