// Numbered-line data file tests: reads and their neutral answers, write-back
// with CRLF when another file is named and at exit, a file that is loaded once
// while it stays selected, archived files, and damaged or oversized files.
#include <random>
#include <string>

#include "archive_builder.h"
#include "owned_text.h"
#include "core/rt_error.h"
#include "scratch_folder.h"
#include "services/line_data.h"
#include "services/pack_archive.h"

namespace {

// Checks the store that holds one text file at a time as numbered lines, counted from 0, with 256
// slots of up to 1023 characters. Reading or writing under a name selects that file; while it
// stays selected, calls work on the lines in memory. Changed lines reach the disk when another
// name is used or fs_linefile_destroy_at_exit runs, so tests do one of these before comparing
// files. The selected file and g_last_error are shared by the whole process, and teardown
// therefore lets go of the file.
class LineDataTest : public ScratchFolder {
 protected:
  void TearDown() override {
    fs_linefile_destroy_at_exit();
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
  // The result starts out as before, so a read that leaves it alone can be told from one that
  // answers NO_DATA.
  static std::string line(const std::string& file, double n, const std::string& before = "unchanged") {
    Text result(before);
    fs_linefile_read_str(Text(file).s, n, result.s);
    return result.str();
  }
};

TEST_F(LineDataTest, ReadsLinesWithTheirNeutralAnswers) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "line " + std::to_string(i) + "\n";
  write_file("many.txt", many);
  EXPECT_EQ(line("many.txt", 0), "line 0");
  // The number is truncated, not rounded: 255.9 is the last slot, while rounding would give 256
  // and be refused.
  EXPECT_EQ(line("many.txt", 255.9), "line 255");
  EXPECT_EQ(line("many.txt", 256), "NO_DATA");
  EXPECT_EQ(g_last_error, 7);
  EXPECT_EQ(line("many.txt", -1), "NO_DATA");
  EXPECT_EQ(g_last_error, 7);
  EXPECT_EQ(line("many.txt", 1e300), "NO_DATA");

  write_file("gaps.txt", "a\r\n\r\nb\r\n   \r\ntab\t\r\n\x01\x02\r\n");
  struct Case {
    double n;
    const char* answer;
  };
  // An empty line, one of control characters only and a line past the end all answer NO_DATA with
  // error 0, which also shows that the earlier 7 is cleared. Spaces count as data, while a
  // trailing tab is dropped.
  for (Case c : {Case{0, "a"}, Case{1, "NO_DATA"}, Case{2, "b"}, Case{3, "   "}, Case{4, "tab"}, Case{5, "NO_DATA"},
                 Case{6, "NO_DATA"}}) {
    EXPECT_EQ(line("gaps.txt", c.n), c.answer) << "line " << c.n;
    EXPECT_EQ(g_last_error, 0) << "line " << c.n;
  }
  EXPECT_EQ(line("nowhere.txt", 0), "unchanged") << "a name that exists nowhere leaves the result alone";
  EXPECT_EQ(line("gaps.txt", 2), "b") << "and does not touch the held file";
}

TEST_F(LineDataTest, NumbersReadAndWrite) {
  Text name("numbers.txt");
  fs_linefile_write_number(name.s, 0, 2.50);
  fs_linefile_write_number(name.s, 1, 3.0);
  fs_linefile_write_str(name.s, 2, Text("12abc").s);
  fs_linefile_destroy_at_exit();
  EXPECT_EQ(read_file("numbers.txt"), "2.5\r\n3\r\n12abc\r\n");
  int32_t i = 0;
  double d = 0;
  fs_linefile_read_int(name.s, 2, i);
  fs_linefile_read_float(name.s, 0, d);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(d, 2.5);
  // i still holds 12 from the read above, so the 0 shows that the result is overwritten.
  fs_linefile_read_int(name.s, 7, i);
  EXPECT_EQ(i, 0) << "NO_DATA reads as 0";
}

TEST_F(LineDataTest, WritesBackWhenAnotherFileIsNamed) {
  write_file("other.txt", "x\n");
  Text fresh("fresh.txt");
  EXPECT_EQ(fs_linefile_write_line(fresh.s.buf, 5, Text("five").s), 0);
  EXPECT_EQ(g_last_error, 3) << "the switch to a missing file leaves its error";
  EXPECT_FALSE(exists("fresh.txt"));
  EXPECT_EQ(line("other.txt", 0), "x");
  EXPECT_EQ(read_file("fresh.txt"), "\r\n\r\n\r\n\r\n\r\nfive\r\n");
  EXPECT_EQ(fs_linefile_write_line("other.txt", 256, Text("no").s), 7);
  EXPECT_EQ(fs_linefile_write_line("other.txt", -1, Text("no").s), 7);
}

TEST_F(LineDataTest, AFileIsLoadedOnceWhileSelected) {
  write_file("cached.txt", "old\n");
  EXPECT_EQ(line("cached.txt", 0), "old");
  // Changes the disk behind the held copy. The reads that follow must still answer from memory.
  write_file("cached.txt", "new\n");
  EXPECT_EQ(line("cached.txt", 0), "old");
  fs_linefile_write_line("cached.txt", 1, Text("added").s);
  EXPECT_EQ(line("cached.txt", 0), "old") << "a write in between does not read again";
  // The switch first writes old and added over the "new" on disk and only then loads, so the
  // answer is again "old". Loading before writing back would give "new".
  EXPECT_EQ(line("Cached.txt", 0), "old") << "another spelling selects another file, found on disk by the platform";
  EXPECT_EQ(read_file("cached.txt"), "old\r\nadded\r\n");
}

TEST_F(LineDataTest, ReadsAndWritesBackTheSameDocument) {
  std::string document = "first\r\n\r\n  spaced  \r\nlast\r\n";
  write_file("doc.txt", document);
  line("doc.txt", 0);
  // Puts back the text that is already there, which asks for a write without altering the content.
  fs_linefile_write_line("doc.txt", 0, Text("first").s);
  fs_linefile_destroy_at_exit();
  EXPECT_EQ(read_file("doc.txt"), document);
}

TEST_F(LineDataTest, ArchivedFilesAreNeverWrittenBack) {
  std::string archive = archive_test::as_block(
      archive_test::build({{"table.txt", archive_test::pack_with_codec("alpha\r\nbeta\r\n")}}));
  Text a(archive);
  pak_set_lookup_paths(a.s, a.s);
  EXPECT_EQ(line("data/table.txt", 1), "beta");
  EXPECT_EQ(line("data/table.txt", 0), "alpha") << "each read unpacks the entry again";
  // The plain name starts without the archive's lines: 0 to 2 come out empty, with no alpha or
  // beta.
  fs_linefile_write_line("table.txt", 3, Text("mine").s);
  fs_linefile_destroy_at_exit();
  EXPECT_EQ(read_file("table.txt"), "\r\n\r\n\r\nmine\r\n") << "the plain name holds only what was written";
}

TEST_F(LineDataTest, ALineThatFillsASlotIsOneLine) {
  struct Case {
    size_t length;
    const char* end;
  };
  for (Case c : {Case{1023, "\n"}, Case{1023, "\r\n"}, Case{1022, "\r\n"}}) {
    std::string what = std::to_string(c.length) + (c.end[0] == '\r' ? " with CR LF" : " with LF");
    std::string full(c.length, 'q');
    write_file("full.txt", full + c.end + "next" + c.end + "last" + c.end);
    EXPECT_EQ(line("full.txt", 0), full) << what;
    EXPECT_EQ(line("full.txt", 1), "next") << what;
    fs_linefile_write_line("full.txt", 1, Text("new").s);
    fs_linefile_destroy_at_exit();
    EXPECT_EQ(read_file("full.txt"), full + "\r\nnew\r\nlast\r\n") << what << ": written back with no line lost";
  }
}

TEST_F(LineDataTest, DamagedAndOversizedFiles) {
  write_file("long.txt", std::string(2500, 'L') + "\nafter\n");
  EXPECT_EQ(line("long.txt", 0), std::string(1023, 'L'));
  EXPECT_EQ(line("long.txt", 2), std::string(2500 - 2046, 'L'));
  EXPECT_EQ(line("long.txt", 3), "after");
  fs_linefile_write_line("cut.txt", 0, Text(std::string(1500, 'c')).s);
  fs_linefile_destroy_at_exit();
  EXPECT_EQ(read_file("cut.txt"), std::string(1023, 'c') + "\r\n");
  std::mt19937 gen(3);
  for (int round = 0; round < 20; ++round) {
    std::string noise(1 + gen() % 40000, '\0');
    for (char& c : noise) c = static_cast<char>(gen() % 3 ? gen() : '\n');
    write_file("noise.bin", noise);
    for (double n : {0.0, 100.0, 255.0}) line("noise.bin", n);
    // Lets go of noise.bin; otherwise the next round would read the held lines of the same name
    // and not the new noise.
    fs_linefile_destroy_at_exit();
  }
  std::string overlong(1100, 'n');
  EXPECT_EQ(line(overlong, 0), "unchanged");
}

}  // namespace
