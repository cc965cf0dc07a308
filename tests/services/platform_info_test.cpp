// Platform information tests: the key table in any case, time formats against
// the C library, the language table and locale mapping, the folders under a
// test HOME, the device id file's life (its replacement watched through
// inotify), and OpenGL entry points looked up in the real libGL. This file
// also serves as the test executable's project unit.
#include <sys/inotify.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "services/log.h"
#include "services/platform_info.h"
#include "platform/system_info.h"

// Asks sys_platform_info for answers by key and compares them with values the tests set up
// themselves. The three project_ functions supply the texts behind COMPILED, HOSTID and VERSION,
// so changing one means changing KeysInAnyCase. The queries go through info, and the fixture first
// points HOME, XDG_DATA_HOME and TMPDIR into the scratch folder, so that folder and device id
// queries create their files there.
RtString project_compiled_text() {
  RtString s;
  str_from_cstr(s, "test build");
  return s;
}
RtString project_host_id_text() {
  RtString s;
  str_from_cstr(s, "test host");
  return s;
}
RtString project_version_text() {
  RtString s;
  str_from_cstr(s, "0.0 test");
  return s;
}

namespace {

// Copies the answer by its length before releasing it, so a zero byte inside an answer would reach
// the comparison instead of cutting the text short.
std::string info(const std::string& key) {
  RtString k;
  str_from_cstr(k, key.c_str());
  RtString a = sys_platform_info(k);
  std::string s(a.buf, a.length);
  str_release(a);
  str_release(k);
  return s;
}

class PlatformInfoTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    // Only the data folder is made; the Torvane folder in it is left for the queries to create.
    std::filesystem::create_directory(root + "/data");
  }
};

TEST_F(PlatformInfoTest, KeysInAnyCase) {
  struct Case {
    const char* key;
    const char* answer;
  };
  // The empty key is a valid one, and a key is compared whole: a trailing blank makes DEVICE
  // unknown.
  for (Case c : {Case{"", "LINUX"}, Case{"DEVICE", "DESKTOP"}, Case{"device", "DESKTOP"}, Case{"DeViCe", "DESKTOP"},
                 Case{"COMPILED", "test build"}, Case{"hostid", "test host"}, Case{"Version", "0.0 test"},
                 Case{"nothing", "NO_DATA"}, Case{"DEVICE ", "NO_DATA"}}) {
    EXPECT_EQ(info(c.key), c.answer) << "key \"" << c.key << "\"";
  }
  int battery = std::stoi(info("battery"));
  EXPECT_GE(battery, 0);
  EXPECT_LE(battery, 100);
  EXPECT_GE(std::stoi(info("DPI")), 96);
}

TEST_F(PlatformInfoTest, TimesHaveTwoDigitFields) {
  std::regex form("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  // Read before the query. Only the first 16 characters, up to the minutes, are compared below, so
  // a second passing in between does not matter.
  std::time_t now = std::time(nullptr);
  std::string utc = info("utctime");
  std::string local = info("TIME");
  EXPECT_TRUE(std::regex_match(utc, form)) << utc;
  EXPECT_TRUE(std::regex_match(local, form)) << local;
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", std::gmtime(&now));
  EXPECT_EQ(utc.substr(0, 16), expected) << "(a minute may have turned)";
}

TEST_F(PlatformInfoTest, LanguageTableAndLocaleMapping) {
  struct Case {
    uint16_t id;
    const char* code;
  };
  // The codes are the table's own, not always ISO ones: Greek is gr and Japanese jp. Id 0 and the
  // unknown 0x1234 both give us.
  for (Case c : {Case{0x0407, "de"}, Case{0x0408, "gr"}, Case{0x0809, "us"}, Case{0x0409, "uk"}, Case{0x0000, "us"},
                 Case{0x0422, "uk"}, Case{0x0411, "jp"}, Case{0x0804, "ch"}, Case{0x0C04, "zh"}, Case{0x500A, "es"},
                 Case{0x044E, "ma"}, Case{0x1234, "us"}}) {
    EXPECT_STREQ(sys_locale_code(c.id), c.code) << std::hex << c.id;
  }
  struct Locale {
    const char* name;
    uint16_t id;
  };
  // The territory counts, so de_DE and de_CH differ, while an encoding or an @ modifier is
  // ignored. C, POSIX, unknown and empty names give 0.
  for (Locale l : {Locale{"de_DE.UTF-8", 0x0407}, Locale{"de_CH.UTF-8", 0x0807}, Locale{"en_GB", 0x0809},
                   Locale{"en_US.UTF-8", 0x0409}, Locale{"fr_CA@euro", 0x0C0C}, Locale{"C", 0}, Locale{"POSIX", 0},
                   Locale{"xx_YY", 0}, Locale{"", 0}}) {
    EXPECT_EQ(plat_language_id_of(l.name), l.id) << l.name;
  }
  // Both take precedence over LANG, so they must be gone before LANG can decide. Setting
  // LC_MESSAGES afterwards then overrides it.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "el_GR.UTF-8", 1);
  EXPECT_EQ(info("locale"), "gr");
  setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
  EXPECT_EQ(info("LOCALE"), "de");
}

TEST_F(PlatformInfoTest, FoldersUseForwardSlashes) {
  EXPECT_EQ(info("DOCUMENTS"), root);
  std::filesystem::create_directory(root + "/Documents");
  EXPECT_EQ(info("documents"), root + "/Documents");
  EXPECT_EQ(info("APPDATA"), root + "/data/Torvane");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/data/Torvane")) << "made when missing";
  std::string temp = info("TEMP");
  EXPECT_EQ(temp, root + "/torvane-" + std::to_string(geteuid()) + "/");
}

TEST_F(PlatformInfoTest, DeviceIdLivesInItsFile) {
  std::string file = root + "/data/Torvane/torvane.deviceid";
  std::string first = info("ID");
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{32}"))) << first;
  EXPECT_EQ(read_file(file), first) << "written without a line end";
  EXPECT_EQ(info("id"), first);
  write_file(file, "  my-device\r\n\t");
  EXPECT_EQ(info("ID"), "my-device");
  // Nothing is left after trimming, so the file counts as having no id and a new one is stored.
  write_file(file, " \r\n ");
  std::string fresh = info("ID");
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(read_file(file), fresh);
  std::filesystem::remove(file);
  // A folder under the file's name can be neither read as an id nor replaced by a file.
  std::filesystem::create_directories(file + "/blocked");
  EXPECT_EQ(info("ID"), "FA17ED") << "a file that cannot be written";
  std::filesystem::remove_all(file);
  EXPECT_EQ(info("ID").size(), 32u) << "the next query tries again";
  unsetenv("XDG_DATA_HOME");
  const std::string made = info("ID");
  EXPECT_EQ(made.size(), 32u) << "an account without ~/.local/share yet";
  EXPECT_EQ(read_file(root + "/.local/share/Torvane/torvane.deviceid"), made);
}

TEST_F(PlatformInfoTest, DeviceIdTextEndsAtItsFirstZeroByte) {
  std::string file = root + "/data/Torvane/torvane.deviceid";
  // Asked for its side effect: it creates the folder that write_file needs.
  info("APPDATA");
  struct Case {
    std::string bytes, answer;
  };
  // Explicit lengths keep the zero bytes in the strings. In the last case the text is cut at the
  // zero first and trimmed afterwards; in the other order the blank before the zero would survive.
  for (const Case& c : {Case{std::string(32, '\0'), ""}, Case{std::string("\0\0\0\0 \n", 6), ""},
                        Case{std::string("AB\0CD", 5), "AB"}, Case{std::string(" my-id \0\n", 9), "my-id"}}) {
    write_file(file, c.bytes);
    std::string id = info("ID");
    if (c.answer.empty()) {
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << "a file of zeros gets a new id, not " << id;
      EXPECT_EQ(read_file(file), id) << "and stores it";
    } else {
      EXPECT_EQ(id, c.answer) << testing::PrintToString(c.bytes);
    }
  }
}

TEST_F(PlatformInfoTest, TheDeviceIdFileTakesItsPlaceWhole) {
  std::string folder = root + "/data/Torvane";
  info("APPDATA");
  write_file(folder + "/torvane.deviceid", " ");
  // Non-blocking, so without any event the read below returns at once and the comparison fails,
  // instead of the test hanging.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_TO), 0);
  std::string id = info("ID");
  EXPECT_EQ(id.size(), 32u);
  alignas(inotify_event) char events[16384];
  ssize_t n = read(watch, events, sizeof events);
  close(watch);
  std::vector<uint32_t> seen;
  for (ssize_t at = 0; at < n;) {
    auto* e = reinterpret_cast<inotify_event*>(events + at);
    // Events for other names are left out, since a file written beside this one before the rename
    // is allowed.
    if (e->len && std::string(e->name) == "torvane.deviceid") seen.push_back(e->mask & ~IN_ISDIR);
    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  EXPECT_EQ(seen, std::vector<uint32_t>{IN_MOVED_TO})
      << "the file is only ever replaced by a rename: never deleted, created or written in place";
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"torvane.deviceid"}) << "nothing left beside it";
  EXPECT_EQ(read_file(folder + "/torvane.deviceid"), id);
}

TEST_F(PlatformInfoTest, GlEntryPointsFromTheLibrary) {
  EXPECT_EQ(info("GLEXT:glClear"), "1");
  EXPECT_EQ(info("glext:glBindTexture"), "1") << "the key's case does not matter";
  // Starts the log afresh, so that it holds just the two failures that follow.
  std::filesystem::remove(log_error_path());
  EXPECT_EQ(info("GLEXT:GLCLEAR"), "0") << "the entry point keeps its case";
  EXPECT_EQ(info("GLEXT:"), "0");
  // The name is padded to 35 columns, 7 letters and 28 blanks for GLCLEAR, and entries follow each
  // other without a line end.
  EXPECT_EQ(read_file(log_error_path()),
            "ext: " + std::string("GLCLEAR") + std::string(28, ' ') + "   [FAILED]" + "ext: " + std::string(35, ' ') +
                "   [FAILED]");
}

}  // namespace
