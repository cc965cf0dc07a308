// Loads that meet an allocation failure: each load runs in a child process
// whose Nth allocation fails, for N = 1, 2, ... until the load needs none. The
// load must answer as a load that failed (or succeed when the failure was
// borne), write a line in the log when it failed, free every byte and
// descriptor it took, and leave the archive and the process able to load the
// same again. An INI whose open ran out of memory is never written back, even
// when the program ends after setting a key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "child_report.h"
#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "failing_allocator.h"
#include "load_file_heads.h"
#include "open_descriptors.h"
#include "owned_text.h"
#include "services/archive_builder.h"
#include "services/clock.h"
#include "services/ini.h"
#include "services/line_data.h"
#include "services/log.h"
#include "services/mem_blocks.h"
#include "services/pack_archive.h"
#include "services/scratch_folder.h"
#include "shell/sound.h"

namespace {

// Far more allocations than any of these loads makes.
constexpr uint64_t MOST_ALLOCATIONS = 20000;

// A mox file of one frame of `nodes` nodes at the origin.
std::string mox(uint32_t nodes) {
  return file_heads::mox_head(nodes) + std::string(size_t{nodes} * 14, '\0');
}

std::string wave(uint32_t data_bytes) {
  return file_heads::wave_head(data_bytes) + std::string(data_bytes, '\x11');
}

const char INI_TEXT[] = "[game]\r\nlevel=7\r\nname=Ada\r\n[sound]\r\nvolume=80\r\n";
const char LINES_TEXT[] = "first\r\nsecond\r\nthird\r\n";

// What one child saw under the Nth failure.
struct Report {
  bool failed = false;    // the Nth allocation happened and failed
  bool loaded = false;    // the load answered success
  bool logged = false;    // the log grew
  bool whole = false;     // what was loaded, when it was, is all there
  int64_t heap_kept = 0;
  int descriptors_kept = 0;
  bool loads_again = false;
};

class LoadsOutOfMemoryTest : public ScratchFolder {
 protected:
  Text archive{"game.bin"}, empty{""};
  Text ini_name{"settings.ini"}, packed_ini{"packed.ini"};
  Text lines_name{"lines.txt"}, packed_lines{"packed.txt"};
  Text model{"model.mow"}, sound{"click.wav"};
  Text game{"game"}, level{"level"}, none{"none"};
  Text line, other_lines{"other.txt"};
  char extracted[PAK_PATH_ROOM] = {};

  void SetUp() override {
    if (!ALLOCATION_FAILURES) GTEST_SKIP() << "a sanitizer's allocator stands in for the failing one";
    ScratchFolder::SetUp();
    setenv("TMPDIR", root.c_str(), 1);
    clock_init();
    write_file("settings.ini", INI_TEXT);
    write_file("lines.txt", LINES_TEXT);
    write_file("other.txt", "other\r\n");
    using archive_test::pack_with_codec;
    write_file("game.bin", archive_test::build({
                               {"packed.ini", pack_with_codec(INI_TEXT)},
                               {"packed.txt", pack_with_codec(LINES_TEXT)},
                               {"data.bin", pack_with_codec(std::string(5000, 'd'))},
                               {"model.mow", pack_with_codec(";MOW\r\n[objects]\r\ncount=1\r\n1=part.mox\r\n")},
                               {"part.mox", pack_with_codec(mox(40))},
                               {"click.wav", pack_with_codec(wave(4000))},
                           }));
    pak_set_lookup_paths(archive.s, archive.s);
    g_prisms3d = new Prisms3D(nullptr);
    g_sound_device = new SoundDevice;
    snd_device_clear(*g_sound_device);
    g_sound_device->interface = plat_audio_open_offline();
    snd_init_slots();
  }
  void TearDown() override {
    if (!ALLOCATION_FAILURES) return;
    snd_release_slots();
    snd_release_device();
    delete g_prisms3d;
    g_prisms3d = nullptr;
    pak_release_lookups();
    ini_open(empty.s);
    ScratchFolder::TearDown();
  }

  // Lets go of what a load keeps: the lookups' last results, the documents, the slots.
  void forget_loads() {
    pak_set_lookup_paths(archive.s, archive.s);
    ini_open(empty.s);
    fs_linefile_read_str(other_lines.s, 0, line.s);
    g_prisms3d->load_object("", 2);
    snd_sample_init(g_sound_slots[3]);
  }

  // Runs load in a child with the Nth allocation failing; "" when the child
  // reported, else how it ended (an exception out of the load ends it).
  std::string run(const std::function<bool()>& load, const std::function<bool()>& loaded_whole, uint64_t n,
                  Report& out) {
    return run_in_child(
        [&](Report& r) {
          if (!load() || !loaded_whole()) _exit(2);
          forget_loads();
          // The first failure may set up bytes that later ones reuse (24 were
          // seen, on the first failure only): a leak is what a second one keeps.
          for (int time = 0; time < 2; ++time) {
            const size_t logged = read_file(log_error_path()).size();
            const int64_t heap = bytes_allocated();
            const int descriptors = open_descriptors();
            fail_allocation(n);
            r.loaded = load();
            r.failed = allocation_failed();
            fail_allocation(0);
            r.whole = !r.loaded || loaded_whole();
            forget_loads();
            r.heap_kept = bytes_allocated() - heap;
            r.descriptors_kept = open_descriptors() - descriptors;
            r.logged = read_file(log_error_path()).size() > logged;
          }
          r.loads_again = load() && loaded_whole();
        },
        out);
  }
};

TEST_F(LoadsOutOfMemoryTest, EachAllocationOfALoadMayFailAndTheLoadFailsCleanly) {
  auto ini_reads = [&] {
    RtString value = ini_global_read(game.s, level.s, none.s);
    const bool read = std::string(value.buf, value.length) == "7";
    str_release(value);
    return read;
  };
  auto line_reads = [&](const Text& name) {
    fs_linefile_read_str(name.s, 1, line.s);
    return g_last_error == 0;
  };
  auto extracts = [&](int32_t to_memory) {
    PackArchive* lookup = to_memory ? g_pak_memory_lookup : g_pak_file_lookup;
    return pak_extract(lookup, "data.bin", extracted, to_memory) == 1;
  };
  auto extracted_whole = [&](int32_t to_memory) {
    if (!to_memory) return read_file(extracted) == std::string(5000, 'd');
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!pak_block_acquire(extracted, data, size)) return false;
    const bool whole = size == 5000 && data[4999] == 'd';
    pak_block_release(data);
    return whole;
  };
  struct Row {
    const char* what;
    std::function<bool()> load, loaded_whole;
  } rows[] = {
      {"INI open of a file",
       [&] {
         ini_open(ini_name.s);
         return ini_global().found == ChanFound::FILE;
       },
       ini_reads},
      {"INI open of an archive entry",
       [&] {
         ini_open(packed_ini.s);
         return ini_global().found == ChanFound::FILE;
       },
       ini_reads},
      {"line file open of a file", [&] { return line_reads(lines_name); }, [&] { return line.str() == "second"; }},
      {"line file open of an archive entry", [&] { return line_reads(packed_lines); },
       [&] { return line.str() == "second"; }},
      {"archive entry to memory", [&] { return extracts(1); }, [&] { return extracted_whole(1); }},
      {"archive entry to a file", [&] { return extracts(0); }, [&] { return extracted_whole(0); }},
      {"model file and its part from the archive", [&] { return e3d_cmd_object_load(model.s, 2) == 1; },
       [&] { return g_prisms3d->object(2)->meshes.size == 1; }},
      {"sound from the archive",
       [&] {
         snd_load(sound.s, 3, 2);
         return g_last_error == 0;
       },
       [&] { return g_sound_slots[3].voice_count == 2; }},
  };
  for (const Row& row : rows) {
    uint64_t n = 1;
    for (; n <= MOST_ALLOCATIONS; ++n) {
      Report r;
      const std::string ended = run(row.load, row.loaded_whole, n, r);
      if (!ended.empty()) {
        ADD_FAILURE() << row.what << ", allocation " << n << " failing: " << ended;
        break;
      }
      if (!r.failed) break;
      const bool clean = r.heap_kept == 0 && r.descriptors_kept == 0 && r.loads_again && r.whole &&
                         (r.loaded || r.logged);
      EXPECT_TRUE(r.whole) << row.what << ", allocation " << n << " failing: answered loaded, but not whole";
      EXPECT_EQ(r.heap_kept, 0) << row.what << ", allocation " << n << " failing: bytes kept";
      EXPECT_EQ(r.descriptors_kept, 0) << row.what << ", allocation " << n << " failing: descriptors kept";
      EXPECT_TRUE(r.loads_again) << row.what << ", allocation " << n << " failing: the load after it";
      EXPECT_TRUE(r.loaded || r.logged) << row.what << ", allocation " << n << " failing: no line in the log";
      // The first fault of a load is shown; later ones mostly repeat it.
      if (!clean) break;
    }
    EXPECT_GT(n, 1u) << row.what << ": the load allocates nothing";
    EXPECT_LE(n, MOST_ALLOCATIONS) << row.what;
  }
}

TEST_F(LoadsOutOfMemoryTest, AnIniWhoseOpenRanOutOfMemoryIsNotWrittenBackAtProgramEnd) {
  Text changed{"99"};
  // What the first open sets up once for the process (the document, the C
  // library's thread records) is not the open's to fail.
  ini_open(ini_name.s);
  ini_open(empty.s);
  uint64_t n = 1;
  for (; n <= MOST_ALLOCATIONS; ++n) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      [&]() noexcept {
        fail_allocation(n);
        ini_open(ini_name.s);
        const bool failed = allocation_failed();
        fail_allocation(0);
        RtString value = ini_global_read(game.s, level.s, none.s);
        const bool read = std::string(value.buf, value.length) == "7";
        str_release(value);
        ini_set(game.s, level.s, changed.s);
        const bool seen[2] = {failed, read};
        if (write(fds[1], seen, sizeof seen) != sizeof seen) _exit(3);
      }();
      // The program's end saves the document.
      std::exit(0);
    }
    close(fds[1]);
    bool seen[2] = {};
    const bool reported = read(fds[0], seen, sizeof seen) == sizeof seen;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "allocation " << n << " failing";
    if (!seen[0]) break;
    if (seen[1]) {
      EXPECT_NE(read_file("settings.ini").find("level=99"), std::string::npos) << "allocation " << n << " failing";
      write_file("settings.ini", INI_TEXT);
    } else {
      ASSERT_EQ(read_file("settings.ini"), INI_TEXT) << "allocation " << n << " failing: the file was written";
    }
  }
  EXPECT_GT(n, 1u);
  EXPECT_LE(n, MOST_ALLOCATIONS);
}

}  // namespace
