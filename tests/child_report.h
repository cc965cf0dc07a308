// A body run in a child process of its own that fills in a report of fixed
// size, read back through a pipe; when none comes within a minute, the child is
// killed, and what is told is how it ended. Unlike ChildProcess
// (services/child_process.h), the report is a struct and the wait is bounded.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <type_traits>

// Runs body(report) in the child and copies its report into out; answers ""
// when it came, else how the child ended. As in a program, an exception out of
// the body ends the child; the body may also _exit to say it could not report.
template <typename Report, typename Body>
std::string run_in_child(const Body& body, Report& out) {
  static_assert(std::is_trivially_copyable_v<Report>, "the report is copied through a pipe as bytes");
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "no fork";
  }
  if (child == 0) {
    close(fds[0]);
    [&]() noexcept {
      Report report;
      body(report);
      if (write(fds[1], &report, sizeof report) != sizeof report) _exit(3);
    }();
    _exit(0);
  }
  close(fds[1]);
  pollfd wait{fds[0], POLLIN, 0};
  const bool reported = poll(&wait, 1, 60000) == 1 && read(fds[0], &out, sizeof out) == sizeof out;
  close(fds[0]);
  if (!reported) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (reported) return "";
  if (WIFSIGNALED(status)) return "the child was ended by signal " + std::to_string(WTERMSIG(status));
  return "the child exited with " + std::to_string(WEXITSTATUS(status)) + " without reporting";
}
