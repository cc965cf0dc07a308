// INI tests: the parse rules from a table of files, lookups and changes of the
// process-wide document, byte-exact CRLF write-back and re-reading, documents
// from the archive that are never written, and damaged files.
#include <sys/stat.h>

#include <random>
#include <string>

#include "archive_builder.h"
#include "decimal_comma_locale.h"
#include "owned_text.h"
#include "scratch_folder.h"
#include "services/ini.h"
#include "services/line_data.h"
#include "services/pack_archive.h"

namespace {

// Checks the INI document code against files in a scratch folder and an archive, comparing
// documents and written files as text. Parse rules are tried on separate documents that are
// created and destroyed inside the test, while lookups, changes and saves go through the one
// process-wide document that ini_open selects. Changes stay in memory until another document is
// opened or the exit save runs, so the tests do one of the two before they look at the disk. A
// string returned by a lookup belongs to the caller, which copies and then releases it.
std::string take(RtString s) {
  std::string t(s.buf, s.length);
  str_release(s);
  return t;
}

// "name{key=value,...}" for each section in order.
std::string dump(const IniFile& document) {
  std::string out;
  for (int32_t i = 0; i < document.sections.size; ++i) {
    const IniSection& section = *document.sections.data[i];
    out += std::string(section.name.buf, section.name.length) + "{";
    for (int32_t e = 0; e < section.entries.size; ++e) {
      const KeyValuePair& kv = section.entries.data[e];
      out += (e ? "," : "") + std::string(kv.key.buf, kv.key.length) + "=" + std::string(kv.value.buf, kv.value.length);
    }
    out += "}";
  }
  return out;
}

class IniTest : public ScratchFolder {
 protected:
  // The process-wide document and the archive lookups outlive a single test, so both are dealt
  // with before the base class teardown. Some tests have already run the exit save themselves, so
  // it has to bear a second call.
  void TearDown() override {
    ini_global_save_at_exit();
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
  // Works on a document apart from the process-wide one, so no save is involved. The dump is a
  // copy of the text, which is why the document can be destroyed before the result is returned.
  static std::string parsed(const std::string& bytes) {
    write_file("parse.ini", bytes);
    IniFile* document = ini_create();
    ini_parse(*document, Text("parse.ini").s);
    std::string result = dump(*document);
    ini_destroy(document);
    return result;
  }
};

TEST_F(IniTest, ParsesByTheLineRules) {
  struct Case {
    const char* what;
    std::string file;
    std::string sections;
  };
  // A header name ends at a blank or '=', and a ']' is dropped only at the end of that name:
  // [Sound=x] gives Sound, [My Sound] gives My, but [Sound]x gives Sound]x. A line is stored only
  // when it has an '=', a value and no blank inside its key. Repeated headers are not merged, so
  // the same name can stand several times in the dump.
  for (const Case& c : std::vector<Case>{
           {"entries before the first header", "a=1\n[S]\nb=2\n", "{a=1}S{b=2}"},
           {"a header without entries leaves no section", "[S]\n[T]\nx=1\n", "T{x=1}"},
           {"trailing spaces stay, tabs go", "k = v  \nj=v\t\r\n", "{k=v  ,j=v}"},
           {"lines that store nothing", "k\nk v\nk =\nmy key=1\n", ""},
           {"an empty key", "=v\n", "{=v}"},
           {"header forms", "[Sound]\na=1\n[ Sound ]\nb=2\n[Sound] ; all\nc=3\n[Sound=x]\nd=4\n", "Sound{a=1}Sound{b=2}Sound{c=3}Sound{d=4}"},
           {"header names end at blanks", "[Sound]x\na=1\n[My Sound]\nb=2\n", "Sound]x{a=1}My{b=2}"},
           {"an empty header keeps the name", "[S]\na=1\n[]\nb=2\n", "S{a=1}S{b=2}"},
           {"comments and blanks", "; note\n   ;x=1\n\n \t\n  k=v;not a comment\n", "{k=v;not a comment}"},
           {"CRLF lines and no final newline", "[A]\r\nk=1\r\nl=2", "A{k=1,l=2}"},
           {"duplicates are kept", "[S]\nk=1\nk=2\n[s]\nk=3\n", "S{k=1,k=2}s{k=3}"},
       }) {
    EXPECT_EQ(parsed(c.file), c.sections) << c.what;
  }
}

TEST_F(IniTest, LookupsTakeTheFirstMatchIgnoringCase) {
  // [S] and [s] are two sections with the same name once case is ignored. A lookup settles on the
  // first and stays there, so "only", which is in the second, yields the default.
  write_file("look.ini", "a=1\n[S]\nk=first\n[s]\nk=second\nonly=here\n");
  ini_open(Text("look.ini").s);
  Text none("none");
  EXPECT_EQ(take(ini_global_read(Text("").s, Text("A").s, none.s)), "1");
  EXPECT_EQ(take(ini_global_read(Text("s").s, Text("K").s, none.s)), "first");
  EXPECT_EQ(take(ini_global_read(Text("S").s, Text("only").s, none.s)), "none") << "later sections are not searched";
  EXPECT_EQ(take(ini_global_read(Text("X").s, Text("k").s, none.s)), "none");
}

TEST_F(IniTest, ChangesFollowTheSetRules) {
  ini_open(Text(path("set.ini")).s);
  ini_set(Text("S").s, Text("a").s, Text("1").s);
  ini_set(Text("S").s, Text("b").s, Text("2").s);
  ini_set(Text("S").s, Text("c").s, Text("3").s);
  // Removes entry a although section and key are spelled in another case. The gap is filled from
  // the end instead of shifting the rest: a,b,c becomes c,b, so code that changes entries must not
  // count on their order.
  ini_set(Text("s").s, Text("A").s, Text("").s);
  EXPECT_EQ(dump(ini_global()), "S{c=3,b=2}") << "the last entry moves into the removed one's place";
  ini_set(Text("s").s, Text("B").s, Text("two").s);
  EXPECT_EQ(dump(ini_global()), "S{c=3,b=two}") << "the stored key keeps its case";

  ini_open(Text("").s);
  ini_set(Text("Missing").s, Text("").s, Text("").s);
  EXPECT_EQ(ini_global().changed, 0) << "removing a missing section changes nothing";
  // Removing an entry from a section that does not exist still creates the section, yet the
  // document does not count as changed, so this alone would cause no write.
  ini_set(Text("Empty").s, Text("k").s, Text("").s);
  EXPECT_EQ(dump(ini_global()), "Empty{}");
  EXPECT_EQ(ini_global().changed, 0);
  ini_set(Text("T").s, Text("x").s, Text("1").s);
  ini_set(Text("U").s, Text("y").s, Text("2").s);
  // Removes the whole section. Of Empty,T,U the last one takes index 0, which leaves U,T.
  ini_set(Text("EMPTY").s, Text("").s, Text("").s);
  EXPECT_EQ(dump(ini_global()), "U{y=2}T{x=1}") << "the last section moves into the removed one's place";
}

TEST_F(IniTest, WritesBackWithCrlfAndReadsTheSameDocument) {
  write_file("game.ini", "; settings\n[Video]\nwidth = 1280\nfull=0\n\n[Sound]\nvolume=80  \n");
  ini_open(Text("game.ini").s);
  ini_set(Text("Sound").s, Text("music").s, Text("on").s);
  // The value holds both '=' and ';'. It survives the round trip because a line is split at its
  // first '=' and a ';' starts a comment only at the start of a line.
  ini_set(Text("Player").s, Text("name").s, Text("a=b ; c").s);
  ini_set(Text("Empty").s, Text("gone").s, Text("").s);
  std::string before = dump(ini_global());
  // Naming another file is what writes game.ini. The comment, the blank line and the blanks around
  // '=' are lost, since only sections and entries are kept, while the two spaces after 80 belong
  // to the value and stay.
  ini_open(Text("other.ini").s);
  EXPECT_EQ(read_file("game.ini"),
            "[Video]\r\nwidth=1280\r\nfull=0\r\n[Sound]\r\nvolume=80  \r\nmusic=on\r\n"
            "[Player]\r\nname=a=b ; c\r\n[Empty]\r\n");
  ini_open(Text("game.ini").s);
  EXPECT_EQ(dump(ini_global()), before.substr(0, before.find("Empty{}"))) << "a section without entries is read as none";
  EXPECT_FALSE(exists("other.ini")) << "an unchanged document is not written";
}

// A program reads INI values as numbers with the runtime's conversions, which
// a decimal-comma locale set by anything in the process must not change.
TEST_F(IniTest, NumbersReadAndWrittenIgnoreADecimalCommaLocale) {
  // Holds for the rest of the test, so both the conversions and the file round trip run under the
  // comma locale. With C library parsing, "1.5" would stop at the point and read as 1.
  DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << DecimalCommaLocale::missing;
  write_file("numbers.ini", "[S]\nratio=1.5\n");
  ini_open(Text("numbers.ini").s);
  Text none("0");
  EXPECT_DOUBLE_EQ(str_text_to_double(take(ini_global_read(Text("S").s, Text("ratio").s, none.s)).c_str()), 1.5);
  RtString written;
  str_from_double(written, 2.5);
  ini_set(Text("S").s, Text("scale").s, written);
  str_release(written);
  // Going to another file and back forces the value through the disk; without this the last lookup
  // would only see the document in memory.
  ini_open(Text("other.ini").s);
  ini_open(Text("numbers.ini").s);
  EXPECT_DOUBLE_EQ(str_text_to_double(take(ini_global_read(Text("S").s, Text("scale").s, none.s)).c_str()), 2.5);
}

TEST_F(IniTest, ANewFileIsWrittenAtExit) {
  ini_open(Text("new.ini").s);
  ini_set(Text("S").s, Text("k").s, Text("v").s);
  // Setting a value touches memory only, so a new file must not appear before the save.
  EXPECT_FALSE(exists("new.ini"));
  ini_global_save_at_exit();
  EXPECT_EQ(read_file("new.ini"), "[S]\r\nk=v\r\n");
}

// Program end calls exit: the thread's string block cache is gone before the
// exit handlers save the document and the line file.
TEST_F(IniTest, ChangesSavedAtExitAreWrittenWhole) {
  write_file("lines.txt", "first\nsecond\n");
  // The statement runs in a child process that really exits, so its exit handlers do the saving.
  // The parent's own document and line file are not involved; it can only judge the files left
  // behind.
  EXPECT_EXIT(
      {
        ini_open(Text("settings.ini").s);
        for (int i = 0; i < 40; ++i)
          ini_set(Text("Keys").s, Text("key" + std::to_string(i)).s, Text("value " + std::to_string(i)).s);
        fs_linefile_write_str(Text("lines.txt").s, 1, Text("changed").s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string expected = "[Keys]\r\n";
  for (int i = 0; i < 40; ++i) expected += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  EXPECT_EQ(read_file("settings.ini"), expected);
  EXPECT_EQ(read_file("lines.txt"), "first\r\nchanged\r\n");
}

TEST_F(IniTest, SavesReplaceEmptyFoldersAndSpareReadOnlyFiles) {
  // An empty folder stands where the file should go. The save, set off by opening locked.ini, has
  // to replace it with a file.
  std::filesystem::create_directory("folder.ini");
  ini_open(Text("folder.ini").s);
  ini_set(Text("S").s, Text("k").s, Text("v").s);
  ini_open(Text("locked.ini").s);
  EXPECT_EQ(read_file("folder.ini"), "[S]\r\nk=v\r\n");
  write_file("locked.ini", "[L]\nk=1\n");
  chmod("locked.ini", 0444);
  ini_open(Text("locked.ini").s);
  ini_set(Text("L").s, Text("k").s, Text("2").s);
  // Sets off the save of locked.ini. The old value and the bare LF line ends both show that the
  // file was not rewritten.
  ini_open(Text("").s);
  EXPECT_EQ(read_file("locked.ini"), "[L]\nk=1\n");
}

TEST_F(IniTest, ArchivedDocumentsAreNeverWritten) {
  std::string archive = archive_test::as_block(
      archive_test::build({{"packed.ini", archive_test::pack_with_codec("[P]\r\nk=packed\r\n")}}));
  Text a(archive);
  pak_set_lookup_paths(a.s, a.s);
  ini_open(Text("config/packed.ini").s);
  EXPECT_EQ(std::string(ini_global().file_name.buf, 6), "mem://");
  EXPECT_EQ(take(ini_global_read(Text("p").s, Text("k").s, Text("").s)), "packed");
  ini_set(Text("P").s, Text("k").s, Text("changed").s);
  ini_global_save_at_exit();
  // A save could have landed under the entry's name or under the requested path, so both are
  // checked.
  EXPECT_FALSE(exists("packed.ini"));
  EXPECT_FALSE(exists("config/packed.ini"));
}

TEST_F(IniTest, DamagedFilesGiveSaneDocuments) {
  EXPECT_EQ(parsed(""), "");
  // The length of 19 is given because the literal contains zero bytes, at which a plain C string
  // would end. A zero byte ends its line's text: "hidden" is lost, and l is left without a value
  // and not stored.
  EXPECT_EQ(parsed(std::string("[S]\nk=v\0hidden\nl=\0\n", 19)), "S{k=v}");
  std::string long_value = "k=" + std::string(3000, 'x') + "\n";
  std::string sections = parsed(long_value);
  EXPECT_EQ(sections.substr(0, 5), "{k=xx");
  // The first 1024 characters are "k=" and 1022 x. The other 1978 hold no '=', so they store
  // nothing.
  EXPECT_EQ(sections.size(), std::string("{k=}").size() + 1022) << "a value is cut at the reader's 1024 characters";
  std::string header = "[" + std::string(2000, 'h');
  // The first piece is '[' and 1023 h, which opens the section. The remaining 977 h form a line
  // without '=' and are ignored, so k=1 still lands in that section.
  EXPECT_EQ(parsed(header + "\nk=1\n"), std::string(1023, 'h') + "{k=1}") << "a long header is read in pieces";
  // The fixed seed makes the same noise on each run. Nothing is compared: the rounds fail only if
  // parsing crashes or hangs. The index runs from 0 to 11, the twelve characters of the literal
  // without its terminator.
  std::mt19937 gen(5);
  for (int round = 0; round < 50; ++round) {
    std::string noise(2000 + gen() % 3000, '\0');
    for (char& c : noise) c = "[]=; \t\r\nab\x01\xff"[gen() % 12];
    parsed(noise);
  }
  IniFile* document = ini_create();
  ini_parse(*document, Text("missing.ini").s);
  EXPECT_EQ(dump(*document), "");
  EXPECT_EQ(std::string(document->file_name.buf), "missing.ini");
  ini_destroy(document);
}

TEST_F(IniTest, SectionCopyTakesNameEntriesAndGrowth) {
  write_file("copy.ini", "[Src]\na=1\nb=2\n");
  IniFile* document = ini_create();
  ini_parse(*document, Text("copy.ini").s);
  IniSection target;
  str_from_cstr(target.name, "old");
  ini_section_copy(target, *document->sections.data[0]);
  // The source goes before the copy is looked at, so a copy that shared its strings would show up
  // here.
  ini_destroy(document);
  EXPECT_EQ(std::string(target.name.buf), "Src");
  ASSERT_EQ(target.entries.size, 2);
  EXPECT_EQ(std::string(target.entries.data[1].value.buf), "2");
  EXPECT_EQ(target.entries.step, 32);
  EXPECT_EQ(target.entries.minimum, 32);
  // This section belongs to no document, so ini_destroy will not free its strings and the test
  // must release them itself.
  for (int32_t i = 0; i < target.entries.size; ++i) {
    str_release(target.entries.data[i].key);
    str_release(target.entries.data[i].value);
  }
  str_release(target.name);
}

}  // namespace
