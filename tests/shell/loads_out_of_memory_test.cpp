// Loads of outside files that the memory left cannot hold: each loader runs in
// a child process whose address space may grow by only 32 MB, on a file whose
// size makes it ask for more. The load must fail as for a damaged file,
// through its command's answer, free what it had taken, and leave the process
// able to load a small file of the same kind. Entries of the packed archive
// are loaded so too, and the archive must serve the small entry after them.
// Sanitizer builds reserve terabytes of shadow memory, which an address-space
// limit cannot tell apart from the program's own: there the test is skipped.
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "child_report.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/image_files.h"
#include "load_file_heads.h"
#include "open_descriptors.h"
#include "owned_text.h"
#include "sanitized.h"
#include "services/archive_builder.h"
#include "services/clock.h"
#include "services/pack_archive.h"
#include "services/scratch_folder.h"
#include "shell/sound.h"
#include "shell/video.h"
#include "video_films.h"

namespace {

constexpr rlim_t HEADROOM = rlim_t{32} << 20;

// A file of `size` bytes that starts with `head` and holds zeros after it,
// without writing them (a hole).
void write_sized(const std::string& path, const std::string& head, uint64_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A version 2.0 mox file of one frame of `nodes` nodes, all zero bytes (at the
// origin, normal entry 0, white): 14 bytes in the file, a 92-byte record each
// in memory.
void write_mox(const std::string& path, uint32_t nodes) {
  const std::string head = file_heads::mox_head(nodes);
  write_sized(path, head, head.size() + uint64_t{nodes} * 14);
}

// A text mox file of one face of `corners` corners in `frames` frames, every
// frame's vertex list empty: 4 bytes a corner, (corners + 1) x frames records.
void write_text_mox(const std::string& path, int corners, int frames) {
  std::string text = "MOXA 1.0\n0\n1\n255 255 255 " + std::to_string(corners) + "\n";
  for (int i = 0; i < corners; ++i) text += "0 0 ";
  text += "\n" + std::to_string(frames) + "\n";
  for (int f = 0; f < frames; ++f) text += "0 ";
  std::ofstream(path, std::ios::binary) << text;
}

void write_wave(const std::string& path, uint32_t data_bytes) {
  const std::string head = file_heads::wave_head(data_bytes);
  write_sized(path, head, head.size() + data_bytes);
}

// A black RGB PNG, written row by row by libpng.
void write_png(const std::string& path, uint32_t side) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(side * 3, 0);
  for (uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A film of small pictures, `fps` a second, whose stereo 8 kHz sound takes
// 88 KB a second once decoded for the mixer.
void write_film_frames(const std::string& path, int frames, int fps) {
  const FilmSound hum{[](int64_t i) { return static_cast<int16_t>(i % 40 < 20 ? 3000 : -3000); }, 8000};
  ASSERT_TRUE(write_film(path, std::vector<FilmColour>(frames, FilmColour{0, 0, 255}), fps, 16, 16, &hum));
}

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An archive of a small WAVE and two of 48 MB: one that packs small and
// unpacks large, one of noise that does not pack (its stored bytes are read
// whole before they are unpacked). Made in a child, so that this process's
// heap does not keep the room the loads are to lack.
void write_archive(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    write_wave("entry.wav", 4000);
    const std::string small = bytes_of("entry.wav");
    write_wave("entry.wav", 48u << 20);
    const std::string large = bytes_of("entry.wav");
    std::remove("entry.wav");
    std::string noise = large;
    std::mt19937 draw(7);
    for (size_t i = 44; i + 4 <= noise.size(); i += 4) {
      const uint32_t word = draw();
      std::memcpy(&noise[i], &word, 4);
    }
    using archive_test::pack_with_codec;
    std::ofstream(path, std::ios::binary) << archive_test::build({{"packed_small.wav", pack_with_codec(small)},
                                                                  {"packed_large.wav", pack_with_codec(large)},
                                                                  {"packed_noise.wav", pack_with_codec(noise)}});
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// What the child saw: the small file loaded first, the large one not, the heap
// and the descriptors as before it, and the small file loaded again under the limit.
struct Outcome {
  int small_before = -1, large = -1, small_after = -1;
  long long heap_kept = -1;
  int descriptors_kept = -1;
};

// Runs the loads in a child under the address-space limit; the text says how
// the child ended when it did not report.
std::string run_limited(const std::function<bool(const std::string&)>& load, const std::string& small,
                        const std::string& large, Outcome& out) {
  return run_in_child(
      [&](Outcome& o) {
        o.small_before = load(small);
        const size_t before = heap_in_use();
        const int descriptors = open_descriptors();
        rlimit limit{address_space_in_use() + HEADROOM, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        o.large = load(large);
        o.heap_kept = static_cast<long long>(heap_in_use()) - static_cast<long long>(before);
        o.descriptors_kept = open_descriptors() - descriptors;
        o.small_after = load(small);
      },
      out);
}

class LoadsOutOfMemoryTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    clock_init();
    g_prisms3d = new Prisms3D(nullptr);
    g_sound_device = new SoundDevice;
    snd_device_clear(*g_sound_device);
    g_sound_device->interface = plat_audio_open_offline();
    snd_init_slots();
  }
  void TearDown() override {
    pak_release_lookups();
    snd_release_slots();
    snd_release_device();
    delete g_prisms3d;
    g_prisms3d = nullptr;
    ScratchFolder::TearDown();
  }
};

TEST_F(LoadsOutOfMemoryTest, ALoadTheMemoryCannotHoldFailsAsADamagedFileAndTheProcessGoesOn) {
#ifdef TORVANE_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be set beside a sanitizer's shadow memory";
#endif
  auto object_load = [](const std::string& name) { return e3d_cmd_object_load(Text(name).s, 2) == 1; };
  auto image_load = [](const std::string& name) {
    PixelBuffer image;
    const bool loaded = img_load_any(image, name.c_str(), -1);
    img_buffer_reset(image);
    return loaded;
  };
  auto sound_load = [](const std::string& name) {
    snd_load(Text(name).s, 3, 2);
    return g_last_error == 0;
  };
  auto film_load = [](const std::string& name) { return video_play_once(Text(name).s) == 0; };

  write_mox("small.mox", 100);
  write_mox("medium.mox", 50'000);
  write_mox("large.mox", 1'000'000);
  write_text_mox("small.txt", 10, 2);
  write_text_mox("large.txt", 1'000'000, 10);
  std::ofstream("small.mow") << ";MOW\r\n[objects]\r\ncount=1\r\n1=small.mox\r\n";
  std::ofstream("large.mow") << ";MOW\r\n[objects]\r\ncount=2\r\n1=medium.mox\r\n2=large.mox\r\n";
  write_png("small.png", 16);
  write_png("large.png", 4096);
  write_wave("small.wav", 4000);
  write_wave("large.wav", 48u << 20);
  write_film_frames("small.avi", 2, 10);
  write_film_frames("large.avi", 600, 1);
  write_archive("game.bin");
  Text archive("game.bin");
  pak_set_lookup_paths(archive.s, archive.s);

  struct Row {
    const char* what;
    std::function<bool(const std::string&)> load;
    const char *small, *large;
  } rows[] = {
      {"binary object of 14 MB", object_load, "small.mox", "large.mox"},
      {"text object of 4 MB", object_load, "small.txt", "large.txt"},
      {"model file of a part that loads and one of 14 MB", object_load, "small.mow", "large.mow"},
      {"picture of 4096 x 4096", image_load, "small.png", "large.png"},
      {"WAVE of 48 MB", sound_load, "small.wav", "large.wav"},
      {"film of ten minutes' sound", film_load, "small.avi", "large.avi"},
      {"archive entry of 48 MB that packs small", sound_load, "packed_small.wav", "packed_large.wav"},
      {"archive entry of 48 MB that does not pack", sound_load, "packed_small.wav", "packed_noise.wav"},
  };
  for (const Row& row : rows) {
    Outcome o;
    const std::string ended = run_limited(row.load, row.small, row.large, o);
    if (!ended.empty()) {
      ADD_FAILURE() << row.what << ": " << ended;
      continue;
    }
    EXPECT_EQ(o.small_before, 1) << row.what << ": the small file loads";
    EXPECT_EQ(o.large, 0) << row.what << ": the load answers that nothing was loaded";
    // The allocator's caches of small blocks come and go by some kilobytes; what
    // a failed load could keep (the file's bytes, a part, decoded sound) is
    // megabytes.
    EXPECT_LT(o.heap_kept, 1 << 20) << row.what << ": bytes the failed load kept";
    EXPECT_EQ(o.descriptors_kept, 0) << row.what << ": descriptors the failed load kept";
    EXPECT_EQ(o.small_after, 1) << row.what << ": a small load after it";
  }
}

}  // namespace
