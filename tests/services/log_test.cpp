// The log file under a scratch TMPDIR: path rule, appends, appends from several threads,
// retries against a file another process holds, and what stands in the log's place.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_tmpdir.h"
#include "services/log.h"

namespace {

// Checks the error log by appending texts and reading the file back byte for byte. Its place
// follows from TMPDIR and the effective user id, and the tests steer it by changing that variable,
// which is state of the whole process. Path and file are found anew for an append, so a deleted
// log or a moved folder takes effect at the next call. An append that cannot get the file, or
// finds something unfit in its place, drops its text without reporting it.
class LogTest : public ScratchTmpdir {
 protected:
  std::string log_path() const { return folder + "ErrorLog.txt"; }
  bool exists() const { return std::filesystem::exists(log_path()); }
  // A missing file also reads as empty, so a test for an empty log has to ask exists() as well.
  std::string contents() const {
    std::ifstream in(log_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(LogTest, PathIsTheTemporaryFolderWithOneSeparator) {
  for (std::string tmpdir : {base, base + "/"}) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    EXPECT_EQ(log_error_path(), log_path()) << "TMPDIR " << tmpdir;
  }
}

TEST_F(LogTest, LongPathsStillWork) {
  // Grows in steps of 201 characters, so each folder name stays within the usual limit of 255
  // while the whole path passes 1100. A base of 20 characters ends at 1226.
  std::string deep = base;
  while (deep.size() < 1100) deep += "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  setenv("TMPDIR", deep.c_str(), 1);
  std::string expected = deep + "/torvane-" + std::to_string(geteuid()) + "/ErrorLog.txt";
  EXPECT_EQ(log_error_path(), expected);
  log_error_append("deep");
  EXPECT_TRUE(std::filesystem::exists(expected));
}

TEST_F(LogTest, AppendsTextsBackToBackAndCreatesTheFile) {
  log_error_append("Start new log...\n");
  log_error_append("timer\n");
  log_error_append("no line end");
  log_error_append("");
  EXPECT_EQ(contents(), "Start new log...\ntimer\nno line end");
}

TEST_F(LogTest, NullAppendsNull) {
  log_error_append(nullptr);
  EXPECT_EQ(contents(), "NULL");
}

TEST_F(LogTest, EmptyTextCreatesAnEmptyFile) {
  log_error_append("");
  EXPECT_TRUE(exists());
  EXPECT_EQ(contents(), "");
}

TEST_F(LogTest, FileDeletedWhileRunningIsMadeAgain) {
  log_error_append("old\n");
  // A descriptor kept open from the first append would send "new" to the unlinked file, and the
  // log would be missing here.
  ASSERT_EQ(unlink(log_path().c_str()), 0);
  log_error_append("new\n");
  EXPECT_EQ(contents(), "new\n");
}

TEST_F(LogTest, FollowsAChangeOfTheTemporaryFolder) {
  log_error_append("first\n");
  std::string second = base + "/second";
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  setenv("TMPDIR", second.c_str(), 1);
  log_error_append("second\n");
  EXPECT_EQ(contents(), "first\n");
  std::ifstream in(second + "/torvane-" + std::to_string(geteuid()) + "/ErrorLog.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "second");
}

TEST_F(LogTest, AppendsFromSeveralThreadsAreAllKeptWhole) {
  constexpr int THREADS = 5, LINES = 400;
  std::vector<std::string> expected;
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < LINES; ++i) expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&expected, t] {
      for (int i = 0; i < LINES; ++i) log_error_append((expected[t * LINES + i] + "\n").c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> found;
  std::istringstream log(contents());
  for (std::string line; std::getline(log, line);) found.push_back(line);
  // The order between threads is not fixed, so both lists are sorted. A lost, doubled or torn line
  // still makes them differ.
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found.size(), expected.size()) << "lines in the log";
  EXPECT_TRUE(found == expected) << "every line once and whole";
}

TEST_F(LogTest, FileHeldByAnotherProcessDropsTheTextAtOnce) {
  log_error_append("before\n");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // The lock has to be held by another process. One pipe reports that the child has it, so the
  // append cannot come too early; the other keeps the child alive until the append is over.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(log_path().c_str(), O_RDWR);
    char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    // Ends the child without running the exit handlers and test code it inherited from the parent.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto start = std::chrono::steady_clock::now();
  log_error_append("while held\n");
  auto took = std::chrono::steady_clock::now() - start;
  (void)!write(done[1], "x", 1);
  int status = 0;
  // The lock goes with the child's descriptor, so the parent waits for its end before it appends
  // again.
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  EXPECT_LT(took, std::chrono::milliseconds(200)) << "no waiting between the attempts";
  EXPECT_EQ(contents(), "before\n");
  // Shows that the lock was the only obstacle and that the dropped text is not kept for a later
  // append.
  log_error_append("after\n");
  EXPECT_EQ(contents(), "before\nafter\n");
}

TEST_F(LogTest, DirectoryOrLinkInTheLogsPlaceIsNeitherWrittenNorFollowed) {
  // Makes a folder named ErrorLog.txt, along with the folder the log belongs in.
  ASSERT_EQ(std::filesystem::create_directories(log_path()), true);
  log_error_append("dropped\n");
  EXPECT_TRUE(std::filesystem::is_directory(log_path()));
  ASSERT_TRUE(std::filesystem::remove(log_path()));

  std::string target = base + "/target.txt";
  { std::ofstream(target) << "untouched"; }
  // The link points to a file that could be written, so following it would change the "untouched"
  // text.
  ASSERT_EQ(symlink(target.c_str(), log_path().c_str()), 0);
  log_error_append("dropped\n");
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "untouched");
}

TEST_F(LogTest, UnusableFolderDropsTheText) {
  // The fixture's folder ends in a separator, which is cut off here.
  std::string path = folder.substr(0, folder.size() - 1);
  ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod is needed to make the folder writable for
  // everyone. Such a folder is refused: the path comes back empty and no log is made in it.
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  log_error_append("dropped\n");
  EXPECT_FALSE(exists());
  EXPECT_EQ(log_error_path(), "");
}

}  // namespace
