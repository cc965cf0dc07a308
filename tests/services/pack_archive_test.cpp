// Archive tests. One test appends an archive to a copy of this very test
// executable and runs the copy, which finds the entries through its own path
// as start-up points the lookups at it; the rest work on archives held in
// files and "mem://" blocks: names, the temporary-file rule, lifetimes of the
// handed-out results, and damaged archives, which fail like missing names.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "file_size_limit.h"
#include "scratch_folder.h"
#include "services/file_channel.h"
#include "services/mem_blocks.h"
#include "services/pack_archive.h"

namespace {

using archive_test::Entry;
using archive_test::Layout;

// Builds small archives with known contents and checks what the lookups hand back for them.
// content_of derives bytes from a name alone, so a test, or a copy of the program in another
// process, can work out the expected contents again. Most tests point both lookups at an archive
// through point_lookups_at, then call extract, which picks the memory or the file lookup, and read
// the result with read_channel. The lookups are global, so a changed path or a release affects
// later calls.
std::string content_of(const std::string& name, size_t n) {
  std::string s;
  uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(name));
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    // The upper half of x picks the symbol because the low bits of such a generator repeat after
    // few steps. CR and LF are among the symbols, so any newline translation would show.
    s.push_back(static_cast<char>("abcdefgh\r\n"[(x >> 16) % 10]));
  }
  return s;
}

// A failed open gives a marker text, so a comparison can tell it from an entry that opens and is
// empty.
std::string read_channel(const char* name) {
  FileChannel ch{};
  if (!chan_reader_open(ch, name)) return "<cannot open>";
  std::string bytes(static_cast<size_t>(ch.size), '\0');
  if (!bytes.empty()) chan_reader_read(ch, bytes.data(), static_cast<uint32_t>(bytes.size()));
  chan_reader_close(ch);
  return bytes;
}

// Owns an RtString for one scope. pak_resolve_media_path rewrites s in place when it finds a name,
// and the destructor releases whatever s holds by then.
struct Text {
  RtString s;
  explicit Text(const std::string& t) { str_from_cstr(s, t.c_str()); }
  ~Text() { str_release(s); }
};

// Gives the same archive to both lookups, so one source can serve memory results and temporary
// files. Setting the paths also enables a lookup that an earlier failure disabled.
void point_lookups_at(const std::string& archive) {
  Text path(archive);
  pak_set_lookup_paths(path.s, path.s);
}

class PackArchiveTest : public ScratchFolder {
 protected:
  void SetUp() override {
    // The base makes the folder and fills in root, so it runs before TMPDIR can point there.
    ScratchFolder::SetUp();
    setenv("TMPDIR", root.c_str(), 1);
  }
  void TearDown() override {
    // Releasing deletes the last temporary file, so it comes while the folder still exists.
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
  // Runs one extraction, checks its return value and returns the name it handed out. The buffer
  // starts uninitialised, so pak_extract has to leave a terminated text in it on failure too, and
  // the tests compare that text.
  std::string extract(const char* wanted, int32_t to_memory, int32_t expected) {
    char result[PAK_PATH_ROOM];
    PackArchive* context = to_memory ? g_pak_memory_lookup : g_pak_file_lookup;
    EXPECT_EQ(pak_extract(context, wanted, result, to_memory), expected) << "wanted " << (wanted ? wanted : "null");
    return result;
  }
};

// The two sound entries come from different packers, so the decoder has to read both. The other
// two must fail to unpack although the directory lists them.
std::vector<Entry> probe_entries() {
  Entry lzss{"lzss.dat", archive_test::pack_with_codec(content_of("lzss.dat", 500), 0)};
  // LZO streams carry no checksum: damage that the decoder sees is structural.
  std::string broken = archive_test::pack_with_codec(content_of("broken.dat", 3000));
  // The last three bytes are the end code, so the decoder runs out of input first.
  broken.resize(broken.size() - 3);
  return {
      {"smalfont.png", archive_test::pack_with_codec(content_of("smalfont.png", 4000))},
      {"intro.avi", archive_test::pack_with_liblzo2(content_of("intro.avi", 9000))},
      {"broken.dat", broken},
      lzss,
  };
}

TEST(PackArchiveProbe, FindsEntriesInItsOwnExecutable) {
  // In an ordinary run the variable is unset and the test skips itself, as that program has no
  // archive appended.
  if (!std::getenv("TORVANE_ARCHIVE_PROBE")) GTEST_SKIP() << "runs inside a copy made by PackArchiveExecutable";
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  pak_create_lookups();
  point_lookups_at(exe);

  Text font("Media/SmalFont.PNG");
  ASSERT_EQ(pak_resolve_media_path(font.s), 1);
  ASSERT_TRUE(pak_is_mem_name(font.s.buf)) << font.s.buf;
  EXPECT_EQ(read_channel(font.s.buf), content_of("smalfont.png", 4000));

  char result[PAK_PATH_ROOM];
  ASSERT_EQ(pak_extract(g_pak_file_lookup, "video\\Intro.AVI", result, 0), 1);
  std::string temp = result;
  std::string folder = std::string(std::getenv("TMPDIR")) + "/torvane-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(temp.substr(0, folder.size()), folder);
  // The two capitals are derived from the entry's offset and stored size, so only their shape is
  // checked here; TemporaryFilesFollowTheNamingRule pins them for fixed numbers.
  EXPECT_TRUE(std::regex_match(temp.substr(folder.size()), std::regex("sbx[A-Z][A-Z]intro\\.avi"))) << temp;
  EXPECT_EQ(read_channel(temp.c_str()), content_of("intro.avi", 9000));

  for (const char* damaged : {"broken.dat", "lzss.dat", "missing.txt"}) {
    Text name(damaged);
    EXPECT_EQ(pak_resolve_media_path(name.s), 0) << damaged;
    EXPECT_STREQ(name.s.buf, damaged);
  }
  pak_release_lookups();
  EXPECT_FALSE(std::filesystem::exists(temp)) << "shutdown's release must delete " << temp;
}

using PackArchiveExecutable = PackArchiveTest;

TEST_F(PackArchiveExecutable, AnArchiveAppendedToACopyIsFoundByIt) {
  std::string probe = path("probe");
  std::filesystem::copy_file("/proc/self/exe", probe);
  int64_t exe_size = static_cast<int64_t>(std::filesystem::file_size(probe));
  {
    // The inner block closes the stream before the copy is started: the bytes are flushed by then,
    // and Linux refuses to execute a file that is open for writing.
    std::ofstream out(probe, std::ios::binary | std::ios::app);
    Layout layout;
    layout.prefix_length = exe_size;
    out << archive_test::build(probe_entries(), layout);
  }
  std::string command = "TORVANE_ARCHIVE_PROBE=1 TMPDIR='" + root + "' '" + probe +
                        "' --gtest_filter=PackArchiveProbe.FindsEntriesInItsOwnExecutable > '" + path("probe.log") +
                        "' 2>&1";
  int status = std::system(command.c_str());
  std::string log = read_file(path("probe.log"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  // The exit status alone is not enough, because a run that skipped its test also ends with 0.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

// Only the part after the last slash or backslash is compared, so a/b\c.txt finds c.txt. The entry
// stored as media/x.png is out of reach, since asking for it looks for x.png.
TEST_F(PackArchiveTest, NamesMatchByLastComponentIgnoringCase) {
  std::string block = archive_test::as_block(archive_test::build({
      {"smalfont.png", archive_test::pack_with_codec("font")},
      {"c.txt", archive_test::pack_with_codec("cee")},
      {"media/x.png", archive_test::pack_with_codec("never")},
  }));
  point_lookups_at(block);
  struct Case {
    const char* wanted;
    const char* content;
  };
  for (Case c : {Case{"Media/SmalFont.PNG", "font"}, Case{"Media\\smalfont.png", "font"}, Case{"a/b\\c.txt", "cee"},
                 Case{"media/x.png", nullptr}, Case{"x.png", nullptr}, Case{"folder/", nullptr}}) {
    std::string result = extract(c.wanted, 1, c.content ? 1 : 0);
    if (c.content) {
      EXPECT_EQ(read_channel(result.c_str()), c.content) << c.wanted;
    } else {
      EXPECT_EQ(result, "") << c.wanted;
    }
  }
}

// A name that opens without the archive comes back unchanged with 1, although the archive holds
// c.txt as well. Null and empty names fail with an empty result.
TEST_F(PackArchiveTest, FilesOnDiskAndMemNamesWin) {
  write_file("c.txt", "on disk");
  std::string block = archive_test::as_block(archive_test::build({{"c.txt", archive_test::pack_with_codec("packed")}}));
  point_lookups_at(block);
  EXPECT_EQ(extract("c.txt", 1, 1), "c.txt");
  EXPECT_EQ(extract("C.TXT", 1, 1), "C.TXT") << "the platform finds the disk file whatever its case";
  EXPECT_EQ(extract(block.c_str(), 1, 1), block);
  EXPECT_EQ(extract("", 1, 0), "");
  EXPECT_EQ(extract(nullptr, 1, 0), "");
}

TEST_F(PackArchiveTest, TemporaryFilesFollowTheNamingRule) {
  // The entry intro.avi with data offset -1000 and stored size 300 becomes sbxYSintro.avi.
  std::string stored;
  // Searches for an input length whose packed form is exactly 300 bytes. Noise hardly compresses,
  // so the packed size follows n closely; the assertion after the loop stops the test if no length
  // hits.
  for (size_t n = 250; n < 320 && stored.size() != 300; ++n) {
    std::string noise;
    uint32_t x = 7;
    for (size_t i = 0; i < n; ++i) noise.push_back(static_cast<char>((x = x * 1664525u + 1013904223u) >> 24));
    stored = archive_test::pack_with_codec(noise);
  }
  ASSERT_EQ(stored.size(), 300u);
  const size_t directory = 1 + 9 + 8 + 1;
  Layout layout;
  // The entry's data must start 1000 bytes before the end of the file: 300 stored bytes, 674 of
  // filler, 19 of directory and 7 of trailer make 1000.
  layout.filler = 1000 - 300 - directory - 7;
  std::string file = path("data.pak");
  write_file(file, archive_test::build({{"intro.avi", stored}}, layout));
  point_lookups_at(file);
  std::string temp = extract("intro.avi", 0, 1);
  EXPECT_EQ(temp, root + "/torvane-" + std::to_string(geteuid()) + "/sbxYSintro.avi");
  EXPECT_TRUE(exists(temp));
  extract("intro.avi", 0, 1);
  EXPECT_TRUE(exists(temp)) << "the same entry again is written again";
  extract("", 0, 0);
  EXPECT_FALSE(exists(temp)) << "every call deletes the previous temporary file";
}

// The memory lookup keeps one block at a time and the next extraction drops it. A reader that
// opened the block earlier can finish, while a new open by name fails.
TEST_F(PackArchiveTest, EachLookupReleasesThePreviousBlock) {
  std::string file = path("data.pak");
  Layout absolute;
  absolute.from_end = false;
  write_file(file, archive_test::build({{"a.txt", archive_test::pack_with_codec("first")},
                                        {"b.txt", archive_test::pack_with_codec("second")}},
                                       absolute));
  point_lookups_at(file);
  std::string a = extract("a.txt", 1, 1);
  FileChannel held{};
  ASSERT_TRUE(chan_reader_open(held, a.c_str()));
  std::string b = extract("b.txt", 1, 1);
  FileChannel again{};
  EXPECT_FALSE(chan_reader_open(again, a.c_str())) << "the first block is gone for new readers";
  char bytes[6] = {};
  ASSERT_TRUE(chan_reader_read(held, bytes, 5));
  EXPECT_STREQ(bytes, "first") << "a reader that holds the block still reads it";
  chan_reader_close(held);
  EXPECT_EQ(read_channel(b.c_str()), "second");
  EXPECT_EQ(extract(b.c_str(), 1, 1), b) << "the block's own name resolved again keeps it, for the loader it was handed to";
  EXPECT_EQ(read_channel(b.c_str()), "second");
  extract("", 1, 0);
  EXPECT_FALSE(chan_reader_open(again, b.c_str())) << "an empty name still releases the block";
}

// A missing trailer is remembered in enabled, and setting the paths anew clears that. The result
// is then the wanted name unchanged, unlike the empty text that an absent entry gives in the tests
// above and below.
TEST_F(PackArchiveTest, AnArchiveWithoutTrailerDisablesItsLookupUntilReset) {
  std::string file = path("plain.bin");
  write_file(file, "no archive here at all");
  point_lookups_at(file);
  EXPECT_EQ(extract("a.txt", 1, 0), "a.txt");
  EXPECT_EQ(g_pak_memory_lookup->enabled, 0);
  write_file(file, archive_test::build({{"a.txt", archive_test::pack_with_codec("now")}}));
  EXPECT_EQ(extract("a.txt", 1, 0), "a.txt") << "a disabled lookup does not look again";
  point_lookups_at(file);
  EXPECT_EQ(read_channel(extract("a.txt", 1, 1).c_str()), "now");
  point_lookups_at("");
  EXPECT_EQ(extract("a.txt", 1, 0), "a.txt");
  EXPECT_EQ(g_pak_memory_lookup->enabled, 0);
}

TEST_F(PackArchiveTest, DamagedArchivesFailAsMissingNames) {
  std::string good = archive_test::pack_with_codec(content_of("x", 2000));
  std::string wrong_length = good;
  wrong_length[0] = static_cast<char>(wrong_length[0] + 1);
  Entry tiny{"x.dat", "abc"};
  Entry outside{"x.dat", good};
  outside.set_offset = true;
  // The archive is only a few thousand bytes long, so 100000 before its end lies outside it, as
  // does the end of a stored size of 100000 below.
  outside.offset = -100000;
  Entry past_end{"x.dat", good};
  past_end.set_stored_size = true;
  past_end.stored_size = 100000;
  Entry negative_size{"x.dat", good};
  negative_size.set_stored_size = true;
  negative_size.stored_size = -5;
  std::string no_end_code = good.substr(0, good.size() - 3);
  Layout open_ended;
  open_ended.terminator = false;
  struct Case {
    const char* what;
    std::string archive;
  };
  // The hand-made trailers state the length of their last four bytes, because a zero among them
  // would end a plain string early. A position of 16 is past the end, as the whole block is 7
  // bytes long.
  std::vector<Case> cases = {
      {"stored size under 4", archive_test::build({tiny})},
      {"data before the archive's start", archive_test::build({outside})},
      {"data past the end", archive_test::build({past_end})},
      {"negative stored size", archive_test::build({negative_size})},
      {"length header differs from the stream", archive_test::build({{"x.dat", wrong_length}})},
      {"stream without its end code", archive_test::build({{"x.dat", no_end_code}})},
      {"LZSS stream", archive_test::build({{"x.dat", archive_test::pack_with_codec("lzss data lzss data", 0)}})},
      {"no entry, zero terminator", archive_test::build({{"y.dat", good}})},
      {"no entry, directory runs to the end", archive_test::build({{"y.dat", good}}, open_ended)},
      {"trailer only", std::string("sbX") + std::string("\xF9\xFF\xFF\xFF", 4)},
      {"directory position before the start", std::string("sbX") + std::string("\x00\x00\x00\x80", 4)},
      {"directory position past the end", std::string("sbX") + std::string("\x10\x00\x00\x00", 4)},
      {"shorter than a trailer", "sbX"},
  };
  for (const auto& c : cases) {
    std::string block = archive_test::as_block(c.archive);
    point_lookups_at(block);
    EXPECT_EQ(extract("x.dat", 1, 0), "") << c.what << " (memory)";
    EXPECT_EQ(extract("x.dat", 0, 0), "") << c.what << " (temporary file)";
    // Both lookups let go of the archive before its block is dropped below, so neither is left
    // referring to memory that is gone.
    pak_reset(*g_pak_memory_lookup);
    pak_reset(*g_pak_file_lookup);
    uint32_t size;
    uintptr_t address;
    ASSERT_TRUE(pak_mem_name_parse(block.c_str(), size, address));
    pak_block_drop(reinterpret_cast<uint8_t*>(address));
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/torvane-" + std::to_string(geteuid()) + "/sbxAAx.dat"));
}

TEST_F(PackArchiveTest, EmptyEntriesAndResolveWithoutLookups) {
  pak_release_lookups();
  write_file("here.txt", "x");
  Text here("here.txt"), gone("gone.txt"), empty("");
  EXPECT_EQ(pak_resolve_media_path(here.s), 1);
  EXPECT_EQ(pak_resolve_media_path(gone.s), 0);
  EXPECT_EQ(pak_resolve_media_path(empty.s), 0);
  point_lookups_at(archive_test::as_block(archive_test::build({{"empty.txt", archive_test::pack_with_codec("")}})));
  std::string block = extract("empty.txt", 1, 1);
  EXPECT_TRUE(pak_is_mem_name(block.c_str()));
  EXPECT_EQ(read_channel(block.c_str()), "");
  std::string temp = extract("empty.txt", 0, 1);
  EXPECT_TRUE(exists(temp));
  EXPECT_EQ(read_file(temp), "");
}

// A copy written over one an earlier run left is whole; one that cannot be
// written (a file-size limit cuts the write short) fails the lookup and leaves
// nothing in the temporary folder.
TEST_F(PackArchiveTest, CopiesAreWrittenWholeOrNotAtAll) {
  const std::string content = content_of("intro.avi", 9000);
  write_file("data.pak", archive_test::build({{"intro.avi", archive_test::pack_with_codec(content)}}));
  point_lookups_at(path("data.pak"));
  // This first extraction gives the temporary name and gets the folder made. The empty name then
  // deletes the file, so that an older one can be planted in its place.
  const std::string temp = extract("intro.avi", 0, 1);
  extract("", 0, 0);
  write_file(temp, "left by an earlier run");
  EXPECT_EQ(extract("intro.avi", 0, 1), temp);
  EXPECT_EQ(read_file(temp), content);
  extract("", 0, 0);

  {
    // 4000 is less than the 9000 bytes the entry unpacks to, so the write starts and then fails
    // part way.
    FileSizeLimit limit(4000);
    ASSERT_TRUE(limit.set());
    extract("intro.avi", 0, 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp.substr(0, temp.rfind('/')))) << "a failed copy left a file";
}

}  // namespace
