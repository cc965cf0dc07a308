// The private temporary folder: where it is made, which folders it refuses, and how files in
// it are opened (no links followed, no second open while one holds the file, a lease waited out).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include "blocked_on_fifo.h"
#include "held_lease.h"
#include "platform/temp_folder.h"
#include "scratch_tmpdir.h"

namespace {

using TempFolderTest = ScratchTmpdir;

// Exercises the private temporary folder through the plat_temp_ functions, while contents reads
// files back by plain path, without them. The fixture sets TMPDIR but does not make the private
// folder; calling plat_temp_folder does, which is why many tests assert on it before they place
// files, links or FIFOs inside. The lease tests run twice, with /proc as it is and as an empty
// folder, and skip themselves where the system does not allow the setup.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(TempFolderTest, IsMadePrivateUnderTmpdir) {
  EXPECT_EQ(plat_temp_folder(), folder);
  struct stat st;
  // lstat describes a link itself, so even a link to a proper folder would fail the checks that
  // follow.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(TempFolderTest, TrailingSeparatorsInTmpdirDoNotDouble) {
  setenv("TMPDIR", (base + "//").c_str(), 1);
  EXPECT_EQ(plat_temp_folder(), folder);
}

TEST_F(TempFolderTest, ATmpdirThatCannotServeMeansTmp) {
  { std::ofstream(base + "/file") << "x"; }
  struct Case { const char* what; bool set; std::string tmpdir; };
  // Each value is unusable for its own reason and leads to /tmp. /proc stands for a folder that
  // denies even root, whom permission bits would not stop.
  for (const Case& c : {Case{"unset", false, ""}, Case{"empty", true, ""}, Case{"a missing folder", true, base + "/gone"},
                        Case{"a file", true, base + "/file"},
                        Case{"a folder no one may write in, root included", true, "/proc"}}) {
    if (c.set) setenv("TMPDIR", c.tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_EQ(plat_temp_folder(), "/tmp/torvane-" + std::to_string(geteuid()) + "/") << c.what;
  }
}

TEST_F(TempFolderTest, AFolderSomeoneElseControlsIsRefused) {
  // The trailing slash is dropped because the link must be made and removed under the folder's
  // bare name.
  std::string path = folder.substr(0, folder.size() - 1);
  std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);

  // The target is a private folder of this same user, so the link itself is the one ground for
  // refusal.
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  EXPECT_EQ(plat_temp_folder(), "") << "a link in the folder's place";
  EXPECT_EQ(plat_temp_fopen("f", "w"), nullptr);
  ASSERT_EQ(unlink(path.c_str()), 0);

  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // Set by chmod because the umask could take bits away from the mode given to mkdir.
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  EXPECT_EQ(plat_temp_folder(), "") << "a folder open to others";

  ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  // Only root may give a folder to another user, so other accounts leave this part out.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(plat_temp_folder(), "") << "a folder of another user";
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
  // Accepted again once it is put right, so a refusal must not be remembered.
  EXPECT_EQ(plat_temp_folder(), folder);
}

TEST_F(TempFolderTest, OpensFilesWithoutFollowingLinks) {
  std::string outside = base + "/outside.txt";
  { std::ofstream(outside) << "kept"; }
  ASSERT_EQ(plat_temp_folder(), folder);
  // The target exists and could be opened, so a null result comes from refusing the link. Its
  // text, checked at the end, also shows that mode w did not truncate it.
  ASSERT_EQ(symlink(outside.c_str(), (folder + "link.txt").c_str()), 0);
  for (const char* mode : {"a", "w", "r", "r+"}) {
    EXPECT_EQ(plat_temp_fopen("link.txt", mode), nullptr) << mode;
  }
  EXPECT_EQ(contents(outside), "kept");
}

TEST_F(TempFolderTest, RefusesNamesThatLeaveTheFolderAndUnknownModes) {
  // A name must be a single component, since a separator or .. could lead out of the folder.
  for (const char* name : {"", ".", "..", "../x", "a/b", "/etc/passwd"}) {
    EXPECT_EQ(plat_temp_fopen(name, "w"), nullptr) << name;
  }
  EXPECT_EQ(plat_temp_fopen(nullptr, "w"), nullptr);
  for (const char* mode : {"", "x", "wx", "rw"}) {
    EXPECT_EQ(plat_temp_fopen("f", mode), nullptr) << mode;
  }
}

TEST_F(TempFolderTest, ModesReadWriteAndAppend) {
  std::FILE* f = plat_temp_fopen("f.bin", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("one", f);
  std::fclose(f);
  f = plat_temp_fopen("f.bin", "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("two", f);
  std::fclose(f);
  EXPECT_EQ(contents(folder + "f.bin"), "onetwo");
  struct stat st;
  ASSERT_EQ(stat((folder + "f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  f = plat_temp_fopen("f.bin", "r");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  // Eight bytes are asked for and six come back, the length of onetwo.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
  std::fclose(f);
  EXPECT_EQ(plat_temp_fopen("missing", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(TempFolderTest, AHeldFileCannotBeOpenedAgainAndIsNotTruncated) {
  std::FILE* holder = plat_temp_fopen("held", "w");
  ASSERT_NE(holder, nullptr);
  std::fputs("data", holder);
  // Puts the text in the file now, as it would otherwise still sit in the stream's buffer when
  // contents looks.
  std::fflush(holder);
  // Truncation has to wait until the file is known to be free: truncating as part of the open
  // would empty it before the refusal. The hold also applies within one process.
  EXPECT_EQ(plat_temp_fopen("held", "w"), nullptr);
  EXPECT_EQ(plat_temp_fopen("held", "r"), nullptr);
  EXPECT_EQ(contents(folder + "held"), "data");
  std::fclose(holder);
  std::FILE* again = plat_temp_fopen("held", "r");
  EXPECT_NE(again, nullptr);
  if (again) std::fclose(again);
}

TEST_F(TempFolderTest, OnlyRegularFilesAreOpenedAndNeverWait) {
  ASSERT_EQ(plat_temp_folder(), folder);
  ASSERT_EQ(mkdir((folder + "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((folder + "pipe").c_str(), 0600), 0);
  // A plain open for reading succeeds on a folder and waits on a FIFO without a writer, so neither
  // can be left to fail by itself.
  for (const char* mode : {"r", "a", "w", "r+"}) {
    EXPECT_EQ(plat_temp_fopen("sub", mode), nullptr) << mode;
    std::FILE* f = nullptr;
    EXPECT_FALSE(blocked_on_fifo(folder + "pipe", [&] { f = plat_temp_fopen("pipe", mode); })) << mode << " blocked";
    EXPECT_EQ(f, nullptr) << mode;
    if (f) std::fclose(f);
  }
}

TEST_F(TempFolderTest, ARefusedFifoIsNotOpenedSoAWaitingWriterKeepsItsData) {
  ASSERT_EQ(plat_temp_folder(), folder);
  ASSERT_EQ(mkfifo((folder + "pipe").c_str(), 0600), 0);
  FifoWriter writer(folder + "pipe", "every byte of the writer");
  // The writer must already be waiting in its open; otherwise an open that released it could go
  // unseen.
  ASSERT_TRUE(writer.reaches_its_open());
  for (const char* mode : {"r", "a", "w", "r+"}) {
    std::FILE* f = plat_temp_fopen("pipe", mode);
    EXPECT_EQ(f, nullptr) << mode;
    if (f) std::fclose(f);
    // Checked after each mode, so the message names the one that opened the FIFO.
    EXPECT_TRUE(writer.waiting()) << mode << " of the FIFO opened it and released the writer";
  }
  std::string ended;
  EXPECT_EQ(writer.read_all(ended), "every byte of the writer") << "the writer ended with " << ended;
}

// A read lease held by another process: the append open breaks it and waits until the holder
// lets the file go, as a blocking open would. Also where /proc, through which a file under a
// lease is reopened, is an empty folder.
class TempFolderLeaseTest : public TempFolderTest, public ::testing::WithParamInterface<bool> {};

// Returns an empty text on success and the reason otherwise, which the tests get back as
// run.failed.
std::string append_more_to_leased(const char* mode) {
  std::FILE* f = plat_temp_fopen("leased.txt", mode);
  if (!f) return std::string("append of a file under a lease: ") + std::strerror(errno);
  bool wrote = std::fputs("+more", f) >= 0;
  // fclose comes first in the condition, so the file is closed even after a failed write, and an
  // error found while flushing counts too.
  return std::string(std::fclose(f) == 0 && wrote ? "" : "the write after the append open");
}

TEST_P(TempFolderLeaseTest, AnAppendWaitsOutAReadLeaseHeldElsewhere) {
  ASSERT_EQ(plat_temp_folder(), folder);
  { std::ofstream(folder + "leased.txt") << "held"; }
  // Taken after the writing stream has closed, because a read lease is not granted while the file
  // is open for writing.
  LeaseHeldElsewhere lease(folder + "leased.txt");
  if (!lease.taken()) GTEST_SKIP() << "no read lease can be taken in " << folder;
  // Where the mount namespace cannot be made, the test skips itself rather than fails.
  OpenRun run = run_open(GetParam(), [] { return append_more_to_leased("a"); });
  if (!run.ran) GTEST_SKIP() << "no mount namespace whose /proc is an empty folder can be made: " << run.failed;
  EXPECT_EQ(run.failed, "");
  int status;
  EXPECT_TRUE(lease.broken_then_let_go(status)) << "the holder saw no lease break, status " << status;
  EXPECT_EQ(contents(folder + "leased.txt"), "held+more");
}

// A FIFO put under the name while an append for reading too waits: an open of it would release
// its waiting writer, whose bytes would then be lost. The append goes to the file it first
// found, or without /proc is refused.
TEST_P(TempFolderLeaseTest, AFifoPutUnderTheNameDuringTheWaitIsNotOpened) {
  ASSERT_EQ(plat_temp_folder(), folder);
  { std::ofstream(folder + "leased.txt") << "held"; }
  // A second name for the same file, so its text can still be read once leased.txt names something
  // else.
  ASSERT_EQ(link((folder + "leased.txt").c_str(), (folder + "first.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "pipe").c_str(), 0600), 0);
  // The FIFO gets a second name too: the rename uses that one up, and pipe stays for the writer
  // and the final read.
  ASSERT_EQ(link((folder + "pipe").c_str(), (folder + "swapped").c_str()), 0);
  FifoWriter writer(folder + "pipe", "every byte of the writer");
  ASSERT_TRUE(writer.reaches_its_open());
  LeaseHeldElsewhere lease(folder + "leased.txt");
  if (!lease.taken()) GTEST_SKIP() << "no read lease can be taken in " << folder;
  lease.change_during_the_wait([&] { rename((folder + "swapped").c_str(), (folder + "leased.txt").c_str()); });
  OpenRun run = run_open(GetParam(), [] { return append_more_to_leased("a+"); });
  if (!run.ran) GTEST_SKIP() << "no mount namespace whose /proc is an empty folder can be made: " << run.failed;
  int status;
  EXPECT_TRUE(lease.broken_then_let_go(status)) << "no lease break, or no change during the wait, status " << status;
  EXPECT_TRUE(writer.waiting()) << "the FIFO was opened and released the writer";
  std::string ended;
  EXPECT_EQ(writer.read_all(ended), "every byte of the writer") << "the writer ended with " << ended;
  if (GetParam()) {
    EXPECT_NE(run.failed, "") << "the changed name was opened";
    EXPECT_EQ(contents(folder + "first.txt"), "held");
  } else {
    EXPECT_EQ(run.failed, "");
    EXPECT_EQ(contents(folder + "first.txt"), "held+more");
  }
}

INSTANTIATE_TEST_SUITE_P(Proc, TempFolderLeaseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AnEmptyFolder" : "AsItIs");
                         });

TEST_F(TempFolderTest, CreateNewMakesOnlyFilesThatDoNotExist) {
  ASSERT_EQ(plat_temp_folder(), folder);
  std::FILE* f = plat_temp_create_new("new.bin");
  ASSERT_NE(f, nullptr);
  std::fputs("made", f);
  std::fclose(f);
  EXPECT_EQ(contents(folder + "new.bin"), "made");
  struct stat st;
  ASSERT_EQ(lstat((folder + "new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string outside = base + "/outside.txt";
  { std::ofstream(outside) << "kept"; }
  ASSERT_EQ(symlink(outside.c_str(), (folder + "link").c_str()), 0);
  // A create that followed this link would make nowhere outside the private folder.
  ASSERT_EQ(symlink((base + "/nowhere").c_str(), (folder + "dangling").c_str()), 0);
  ASSERT_EQ(mkdir((folder + "sub").c_str(), 0700), 0);
  for (const char* name : {"new.bin", "link", "dangling", "sub"}) {
    EXPECT_EQ(plat_temp_create_new(name), nullptr) << name;
    // Links count as existing names, dangling or not, so they give the same error as a plain file
    // or a folder.
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_EQ(contents(folder + "new.bin"), "made");
  EXPECT_EQ(contents(outside), "kept");
  EXPECT_FALSE(std::ifstream(base + "/nowhere").good()) << "nothing made through the dangling link";
  for (const char* name : {"", "..", "a/b"}) EXPECT_EQ(plat_temp_create_new(name), nullptr) << name;
}

TEST_F(TempFolderTest, RemoveTakesFilesLinksAndEmptyFoldersButNeverALinksTarget) {
  ASSERT_EQ(plat_temp_folder(), folder);
  std::string outside = base + "/outside.txt";
  { std::ofstream(outside) << "kept"; }
  { std::ofstream(folder + "file") << "x"; }
  ASSERT_EQ(symlink(outside.c_str(), (folder + "link").c_str()), 0);
  ASSERT_EQ(symlink((base + "/nowhere").c_str(), (folder + "dangling").c_str()), 0);
  ASSERT_EQ(mkdir((folder + "empty").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "full").c_str(), 0700), 0);
  { std::ofstream(folder + "full/inside") << "x"; }
  struct stat st;
  for (const char* name : {"file", "link", "dangling", "empty"}) {
    EXPECT_TRUE(plat_temp_remove(name)) << name;
    // lstat is used because stat would also fail on a dangling link that is still there.
    EXPECT_NE(lstat((folder + name).c_str(), &st), 0) << name << " is still there";
  }
  EXPECT_EQ(contents(outside), "kept");
  EXPECT_FALSE(plat_temp_remove("full")) << "a folder that holds a file";
  EXPECT_EQ(contents(folder + "full/inside"), "x");
  EXPECT_FALSE(plat_temp_remove("missing"));
  // full/inside exists, so its refusal comes from the separator in the name.
  for (const char* name : {"", ".", "..", "full/inside"}) EXPECT_FALSE(plat_temp_remove(name)) << name;
  EXPECT_EQ(contents(folder + "full/inside"), "x");
}

}  // namespace
