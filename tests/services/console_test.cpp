// Console streams: line input from a file on standard input, standard error output, and
// binding the streams to a pseudo-terminal in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "services/console.h"

namespace {

// Checks line reading by putting a temporary file under descriptor 0, and terminal binding by
// forking children whose output returns through a pipe or pseudo-terminal. Each string read passes
// through take, which copies it by length and releases it, so a result must not be used
// afterwards. The children leave through _exit, so they never run on into the parent's checks or
// the remaining tests.
std::string take(RtString s) {
  std::string t(s.buf, s.length);
  str_release(s);
  return t;
}

// Standard input reads from `input` for the test's duration.
class ConsoleInput : public ::testing::Test {
 protected:
  int saved_stdin = -1;
  // Swaps the descriptor beneath stdin and keeps a duplicate of the old one for TearDown. Call it
  // once per test: a second call would overwrite saved_stdin and lose the original.
  void feed(const std::string& input) {
    std::FILE* file = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), file);
    std::fflush(file);
    saved_stdin = dup(STDIN_FILENO);
    dup2(fileno(file), STDIN_FILENO);
    // The duplicate shares its offset with the file just written, which stands at the end; without
    // the rewind the first read would find no input.
    lseek(STDIN_FILENO, 0, SEEK_SET);
    std::fclose(file);
    // An end-of-file mark left on stdin by earlier reading would otherwise outlive the swap.
    std::clearerr(stdin);
  }
  void TearDown() override {
    if (saved_stdin >= 0) {
      dup2(saved_stdin, STDIN_FILENO);
      close(saved_stdin);
    }
    std::clearerr(stdin);
  }
};

TEST_F(ConsoleInput, LinesComeBackWithoutTheirLineEnds) {
  feed("abc\r\nmid\rdle\n\nlast");
  EXPECT_EQ(take(con_read_line()), "abc");
  EXPECT_EQ(take(con_read_line()), "mid\rdle");
  EXPECT_EQ(take(con_read_line()), "");
  EXPECT_EQ(take(con_read_line()), "last");
  EXPECT_EQ(take(con_read_line()), "") << "end of input";
  EXPECT_EQ(take(con_read_line()), "");
}

TEST_F(ConsoleInput, LongLinesComeInPieces) {
  feed(std::string(5000, 'x') + "\n");
  // A piece holds at most 4094 characters, so 5000 leaves 906 for the second read.
  EXPECT_EQ(take(con_read_line()).size(), 4094u);
  EXPECT_EQ(take(con_read_line()), std::string(906, 'x'));
}

TEST_F(ConsoleInput, ALineThatFillsTheBufferTakesItsLineEnd) {
  const std::string full(4094, 'q');
  feed(full + "\n" + full + "\r\n" + full + "\n\n" + full + "\rmore\n" + std::string(4093, 'r') + "\r\nlast");
  EXPECT_EQ(take(con_read_line()), full);
  EXPECT_EQ(take(con_read_line()), full);
  EXPECT_EQ(take(con_read_line()), full);
  EXPECT_EQ(take(con_read_line()), "") << "an empty line after a full one stays";
  EXPECT_EQ(take(con_read_line()), full);
  EXPECT_EQ(take(con_read_line()), "\rmore") << "a carriage return not before a line feed starts the next piece";
  // 4093 letters and the carriage return fill the 4094 places; the line feed is still consumed, so
  // the next read gives "last".
  EXPECT_EQ(take(con_read_line()), std::string(4093, 'r') + "\r") << "a CR cut from its LF by the buffer's end stays";
  EXPECT_EQ(take(con_read_line()), "last");
}

TEST(Console, PrintToStandardErrorStopsAtAZeroByte) {
  RtString s;
  str_from_cstr(s, "warn");
  str_append_char(s, 0);
  str_append_cstr(s, "hidden");
  testing::internal::CaptureStderr();
  EXPECT_EQ(con_print_stderr(s), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warn");
  str_release(s);
}

// Reads what arrives on `fd` within a short time, stopping once `wanted` has shown up.
std::string read_until(int fd, const std::string& wanted) {
  std::string seen;
  char buf[256];
  while (seen.find(wanted) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The two seconds limit each wait, not the whole call; on timeout the text so far is returned
    // and the caller's comparison fails.
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST(Console, OpenBindsInputAndOutputToTheTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  // Held open here too, so the master never reads as hung up before the child opens its side.
  int keep_slave = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(keep_slave, 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session whose first terminal opened becomes its controlling terminal; the streams
    // themselves point elsewhere until con_open.
    setsid();
    close(keep_slave);
    // Opened without O_NOCTTY, unlike the parent's descriptors, so the new session can acquire it
    // as its controlling terminal. That tie outlasts close(tty) below.
    int tty = open(slave.c_str(), O_RDWR);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(tty);
    con_open();
    std::printf("bound\n");
    std::fflush(stdout);
    std::fprintf(stderr, "got:%s;", take(con_read_line()).c_str());
    std::fflush(stderr);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early gives end of input on the pipe.
  close(err[1]);
  EXPECT_NE(read_until(master, "bound").find("bound"), std::string::npos);
  ASSERT_EQ(write(master, "typed\n", 6), 6);
  EXPECT_EQ(read_until(err[0], ";"), "got:typed;") << "standard error keeps its destination";
  int status = 0;
  waitpid(child, &status, 0);
  close(err[0]);
  close(keep_slave);
  close(master);
}

TEST(Console, OpenWithoutATerminalKeepsTheStreams) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new session has no controlling terminal, and none is opened here, so con_open finds
    // nothing to bind.
    setsid();
    dup2(out[1], STDOUT_FILENO);
    con_open();
    std::printf("still here\n");
    std::fflush(stdout);
    _exit(0);
  }
  close(out[1]);
  int status = 0;
  waitpid(child, &status, 0);
  // Reading after the child's exit works because the pipe keeps the short line.
  EXPECT_EQ(read_until(out[0], "\n"), "still here\n");
  close(out[0]);
}

}  // namespace
