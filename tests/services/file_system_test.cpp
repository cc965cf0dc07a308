// File system command tests on mixed-case names: existence, delete, rename,
// copy (from disk and archive, onto itself, in 4096-byte steps), file times and
// sizes, the directory listing and its wildcard matching, and the environment.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "archive_builder.h"
#include "held_by_another_process.h"
#include "owned_text.h"
#include "core/rt_error.h"
#include "scratch_folder.h"
#include "services/file_channel.h"
#include "services/file_system.h"
#include "services/ini.h"
#include "services/pack_archive.h"

namespace {

// Turns a returned RtString into a std::string and releases it, so the caller must not use the
// RtString again. The copy goes by length, which keeps zero bytes.
std::string take(RtString s) {
  std::string t(s.buf, s.length);
  str_release(s);
  return t;
}

class FileSystemTest : public ScratchFolder {
 protected:
  // Lookup paths set by a test would otherwise still be in force in the next one. They are
  // released before the base class ends the scratch folder.
  void TearDown() override {
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
};

TEST_F(FileSystemTest, ExistenceAndFolders) {
  std::filesystem::create_directory("Media");
  write_file("Media/Font.png", "png");
  Text folder("media"), file("MEDIA\\font.PNG"), missing("media/none.png"), block(archive_test::as_block("abc"));
  EXPECT_EQ(fs_file_exists(file.s), 1);
  EXPECT_EQ(fs_file_exists(folder.s), 0);
  EXPECT_EQ(fs_is_dir(folder.s), 1);
  EXPECT_EQ(fs_is_dir(file.s), 0);
  EXPECT_EQ(fs_file_exists(missing.s), 0);
  EXPECT_EQ(fs_file_exists(block.s), 1);
  EXPECT_EQ(fs_is_dir(block.s), 0);
  EXPECT_EQ(fs_file_exists(Text("mem://       3.       1").s), 0) << "only registered blocks exist";
  // Only the last part of the path may be new. "media" is matched to the existing "Media"; a
  // second call fails because the folder is there by then, and "a/b/c" fails because "a" is not.
  EXPECT_EQ(fs_make_dir(Text("media/Sub").s), 1);
  EXPECT_TRUE(std::filesystem::is_directory("Media/Sub")) << "made inside the existing folder";
  EXPECT_EQ(fs_make_dir(Text("media/Sub").s), 0);
  EXPECT_EQ(fs_make_dir(Text("a/b/c").s), 0) << "parents are not made";
}

TEST_F(FileSystemTest, CurrentFolderAndChangingIt) {
  EXPECT_EQ(take(fs_current_dir()), root + "/");
  std::filesystem::create_directories("Media/Objects");
  // Kept in a variable because the call changes its argument: the '/' comes back as '\\'. The
  // folder it enters has the spelling found on disk, as the next fs_current_dir shows.
  Text down("media/objects");
  EXPECT_EQ(fs_change_dir(down.s), 1);
  EXPECT_EQ(down.str(), "media\\objects") << "the argument keeps its '\\' form";
  EXPECT_EQ(take(fs_current_dir()), root + "/Media/Objects/");
  Text up(".."), up2("..");
  fs_change_dir(up.s);
  fs_change_dir(up2.s);
  EXPECT_EQ(take(fs_current_dir()), root + "/");
  Text missing("nowhere");
  EXPECT_EQ(fs_change_dir(missing.s), 0);
  EXPECT_EQ(g_last_error, 3);
  // The current folder is reported with a '/' at the end, but the root stays a single "/" and does
  // not get a second one.
  Text slash("/");
  fs_change_dir(slash.s);
  EXPECT_EQ(take(fs_current_dir()), "/");
}

TEST_F(FileSystemTest, DeleteResults) {
  write_file("File.txt", "x");
  write_file("Locked.txt", "x");
  chmod("Locked.txt", 0444);
  std::filesystem::create_directories("Full/inner");
  std::filesystem::create_directory("Empty");
  // The result and what is left on disk are checked separately because they can disagree: "FULL"
  // answers 1 although the folder stays, while the read-only file answers 0.
  struct Case {
    const char* name;
    int32_t result;
    bool remains;
    const char* disk;
  };
  for (Case c : {Case{"nothing", -1, false, "nothing"}, Case{"file.TXT", 1, false, "File.txt"},
                 Case{"locked.txt", 0, true, "Locked.txt"}, Case{"FULL", 1, true, "Full"},
                 Case{"empty", 1, false, "Empty"}}) {
    EXPECT_EQ(fs_delete(Text(c.name).s), c.result) << c.name;
    EXPECT_EQ(exists(c.disk), c.remains) << c.name;
  }
  std::filesystem::create_directory("Here");
  // The process stands in the folder it is about to delete, which is why the name is given as a
  // full path. The delete must leave the process in the parent folder.
  std::filesystem::current_path("Here");
  EXPECT_EQ(fs_delete(Text(path("here")).s), 1);
  EXPECT_FALSE(exists(path("Here")));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(root)) << "stepped out of the deleted folder";
}

TEST_F(FileSystemTest, RenameRefusesExistingTargets) {
  write_file("A.txt", "a");
  write_file("B.txt", "b");
  std::filesystem::create_directory("Dir");
  // A value the rename does not produce, so the 3 checked below has to come from the call itself.
  // A rename that works sets 0, as the later cases show.
  g_last_error = 9;
  fs_rename(Text("a.txt").s, Text("b.TXT").s);
  EXPECT_EQ(g_last_error, 3);
  EXPECT_EQ(read_file("B.txt"), "b");
  fs_rename(Text("a.txt").s, Text("dir").s);
  EXPECT_EQ(g_last_error, 3);
  fs_rename(Text("missing").s, Text("c.txt").s);
  EXPECT_EQ(g_last_error, 3);
  fs_rename(Text(archive_test::as_block("m")).s, Text("c.txt").s);
  EXPECT_EQ(g_last_error, 3) << "a block is no file to move";
  // The target's folder is matched without regard to case, while the new file name is taken as
  // written. The next rename moves a whole folder and its content goes with it.
  fs_rename(Text("a.txt").s, Text("DIR/moved.txt").s);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(read_file("Dir/moved.txt"), "a");
  fs_rename(Text("dir").s, Text("Renamed").s);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_TRUE(exists("Renamed/moved.txt"));
}

TEST_F(FileSystemTest, CopiesInStepsAndNeverOntoItself) {
  std::string data;
  // 10000 bytes are two full steps of 4096 and a last one of 1808, so the copy has to handle a
  // short final step. The pattern runs through all byte values, zeros and newlines included.
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<char>(i * 7));
  write_file("Source.bin", data);
  write_file("Target.bin", "old target");
  fs_copy_file(Text("source.bin").s, Text("target.BIN").s);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_FALSE(exists("Target.bin")) << "the old target is removed and the new one takes the given name";
  EXPECT_TRUE(read_file("target.BIN") == data) << "copy of " << data.size() << " bytes differs";

  // The two spellings lead to the same file on disk. A copy removes its old target first, so
  // comparing the names as text would miss this and the source would be gone before it was read.
  fs_copy_file(Text("SOURCE.bin").s, Text("source.bin").s);
  EXPECT_EQ(g_last_error, 3);
  EXPECT_TRUE(read_file("Source.bin") == data) << "a copy onto itself must not lose the source";

  write_file("untouched.txt", "keep");
  fs_copy_file(Text("missing.bin").s, Text("untouched.txt").s);
  EXPECT_EQ(g_last_error, 0) << "a missing source raises nothing";
  EXPECT_EQ(read_file("untouched.txt"), "keep");

  fs_copy_file(Text("Source.bin").s, Text(archive_test::as_block("x")).s);
  EXPECT_EQ(g_last_error, 3) << "a block is never a target";

  std::string archive = archive_test::as_block(archive_test::build({{"packed.txt", archive_test::pack_with_codec(data)}}));
  // packed.txt exists only inside the archive, so the copy has to find it through the lookup paths
  // and unpack it. The result must equal the data from before packing.
  Text a(archive);
  pak_set_lookup_paths(a.s, a.s);
  fs_copy_file(Text("media/packed.txt").s, Text("unpacked.txt").s);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_TRUE(read_file("unpacked.txt") == data) << "the archived copy differs";
}

TEST_F(FileSystemTest, FileTimeAndSize) {
  write_file("Dated.txt", "12345");
  struct tm when{};
  when.tm_year = 2020 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_hour = 5;
  when.tm_min = 6;
  when.tm_sec = 7;
  // -1 lets mktime work out whether daylight saving time applied on that day. The expected text is
  // in local time, so a fixed value could be an hour off in some time zones. Months count from 0,
  // so 2 is March.
  when.tm_isdst = -1;
  std::filesystem::last_write_time(
      "Dated.txt", std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(mktime(&when))));
  EXPECT_EQ(take(fs_file_time_text(Text("dated.TXT").s)), "2020-03-04 05:06:07");
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(fs_file_size(Text("DATED.txt").s), 5);
  // A block has a size but no file time: asking for the time gives an empty text and error 3, and
  // the size that follows sets the error back to 0.
  Text block(archive_test::as_block("four"));
  EXPECT_EQ(take(fs_file_time_text(block.s)), "");
  EXPECT_EQ(g_last_error, 3);
  EXPECT_EQ(fs_file_size(block.s), 4);
  EXPECT_EQ(g_last_error, 0);
  for (const char* bad : {"missing", ""}) {
    EXPECT_EQ(take(fs_file_time_text(Text(bad).s)), "") << bad;
    EXPECT_EQ(g_last_error, 3);
    EXPECT_EQ(fs_file_size(Text(bad).s), 0) << bad;
    EXPECT_EQ(g_last_error, 3);
  }
  // Measuring the size needs to open the file, and opens are exclusive. The 0 is therefore an
  // answer about the open; only the error code tells it from an empty file.
  FileChannel held{};
  ASSERT_TRUE(chan_reader_open(held, "Dated.txt"));
  EXPECT_EQ(fs_file_size(Text("Dated.txt").s), 0) << "a file held open cannot be measured";
  EXPECT_EQ(g_last_error, 3);
  chan_reader_close(held);
}

TEST_F(FileSystemTest, ListsFoldersThenMatchingFilesSorted) {
  std::filesystem::create_directory("B");
  std::filesystem::create_directory("a");
  for (const char* f : {"x.TXT", "b.txt", "c.dat"}) write_file(f, "");
  RtArray listing{};
  double answer = fs_list_dir(Text("*.txt").s, listing);
  // The answer packs two counts in one number: matching files plus 65536 times the folders. Here
  // that is 2 files and 4 folders (".", "..", "a" and "B"), so 262146. The pattern applies to
  // files only, which is why "none*" still gives four folders.
  EXPECT_EQ(answer, 2 + 65536.0 * 4);
  std::vector<std::string> names;
  for (int32_t i = 0; i < listing.dim0; ++i) names.push_back(arr_at1<RtString>(listing, i).buf);
  // Folders come first and each group is sorted without regard to case. In plain byte order "B"
  // would stand before "a".
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "B", "b.txt", "x.TXT"}));
  EXPECT_EQ(fs_list_dir(Text("*").s, listing), 3 + 65536.0 * 4);
  EXPECT_EQ(fs_list_dir(Text("none*").s, listing), 65536.0 * 4);
  EXPECT_EQ(listing.dim0, 4);
  arr_release_string(listing);
}

// A save that waits its turn on a file another program holds keeps the saves
// after it pending: a listing meanwhile waits for none of them, and shows the
// file a pending save makes as reads see it.
TEST_F(FileSystemTest, AListingWaitsForNoPendingSaveAndShowsTheNewFilesOfSaves) {
  write_file("held.ini", "[a]\r\nv=old\r\n");
  ini_open(Text("held.ini").s);
  HeldByAnotherProcess holder("held.ini", 1500);
  ASSERT_TRUE(holder.holding());
  ini_set(Text("a").s, Text("v").s, Text("new").s);
  // This save queues behind the one for held.ini, so fresh.ini is not on disk yet when the listing
  // runs. It has to appear in the listing all the same.
  ini_open(Text("fresh.ini").s);
  ini_set(Text("a").s, Text("v").s, Text("new").s);
  ini_open(Text("").s);
  RtArray listing{};
  // A steady clock, because a change of the system time during the test could distort the measured
  // wait.
  const auto start = std::chrono::steady_clock::now();
  fs_list_dir(Text("*.ini").s, listing);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<std::string> names;
  for (int32_t i = 0; i < listing.dim0; ++i) names.push_back(arr_at1<RtString>(listing, i).buf);
  arr_release_string(listing);
  EXPECT_LT(seconds, 0.2) << "the listing waited for the saves";
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "fresh.ini", "held.ini"}));
  holder.let_go();
  EXPECT_EQ(read_file("fresh.ini"), "[a]\r\nv=new\r\n");
}

TEST_F(FileSystemTest, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    int32_t match;
  };
  // Only '*' is special: '?' and '[' stand for themselves. "*.*" is an exception that also takes
  // names without a dot, while "*.txt" does need its dot and refuses "txt". In "*.t" with "a.b.t"
  // the first dot leads nowhere, so the star has to grow to "a.b" before the rest fits.
  for (Case c : {Case{"*.TXT", "readme.txt", 1}, Case{"a*c", "abbbc", 1}, Case{"*", "noext", 1},
                 Case{"*.*", "noext", 1}, Case{"a*c", "abd", 0}, Case{"*.txt", "txt", 0}, Case{"", "", 1},
                 Case{"abc", "ABC", 1}, Case{"abc", "abcd", 0}, Case{"a**b", "axxb", 1}, Case{"*a*b*", "xxaybz", 1},
                 Case{"?", "?", 1}, Case{"?", "x", 0}, Case{"*.t", "a.b.t", 1}, Case{"a*", "", 0},
                 Case{"[x]", "[X]", 1}}) {
    EXPECT_EQ(fs_wildcard_match(Text(c.pattern).s, Text(c.name).s), c.match) << c.pattern << " with " << c.name;
  }
}

TEST_F(FileSystemTest, CompareSlashesAndEnvironment) {
  EXPECT_EQ(fs_compare_nocase(Text("ABC").s, Text("abc").s), 0);
  EXPECT_LT(fs_compare_nocase(Text("a").s, Text("B").s), 0);
  // '_' lies between the upper-case and the lower-case letters in ASCII (0x41 for 'A', 0x5F, 0x61
  // for 'a'). The direction of the folding therefore decides this order: folding to upper case
  // would put 'A' before it.
  EXPECT_LT(fs_compare_nocase(Text("_").s, Text("A").s), 0) << "letters fold to lower case before comparing";
  EXPECT_GT(fs_compare_nocase(Text("Z").s, Text("_").s), 0);
  Text mixed("C:\\Games\\x/y");
  // 12 is the length of the text. The slashes are replaced in place, one character for one, so the
  // length does not change.
  EXPECT_EQ(fs_to_forward_slashes(mixed.s), 12);
  EXPECT_EQ(mixed.str(), "C:/Games/x/y");

  Text name("TORVANE_TEST_VARIABLE");
  // The call rewrites its first argument to "NAME=value". A text used once can't serve as the name
  // again, so the later calls build new ones.
  sys_env_set(name.s, Text("some value").s);
  EXPECT_EQ(name.str(), "TORVANE_TEST_VARIABLE=some value");
  EXPECT_EQ(take(sys_env_get(Text("TORVANE_TEST_VARIABLE").s)), "some value");
  // An empty name asks for the whole environment, with each variable on a line of its own.
  std::string all = take(sys_env_get(Text("").s));
  EXPECT_NE(all.find("TORVANE_TEST_VARIABLE=some value\n"), std::string::npos);
  Text again("TORVANE_TEST_VARIABLE");
  // Setting an empty value removes the variable: getenv finds nothing at all, while sys_env_get
  // answers with an empty text.
  sys_env_set(again.s, Text("").s);
  EXPECT_EQ(std::getenv("TORVANE_TEST_VARIABLE"), nullptr);
  EXPECT_EQ(take(sys_env_get(Text("TORVANE_TEST_VARIABLE").s)), "");
}

}  // namespace
