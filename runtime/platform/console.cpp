// Platform layer, POSIX backend of console.h.
// Implements: rebinding descriptors 0 and 1 to /dev/tty, which keeps the C and C++ stream
// objects valid while changing where they read and write.
// Cannot: open a new console window; a process without a controlling terminal keeps its
// streams as they are.
#include "platform/console.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool bind_to_terminal(int fd, int access) {
  int tty = open("/dev/tty", access | O_CLOEXEC);
  if (tty < 0) return false;
  bool bound = dup2(tty, fd) >= 0;
  close(tty);
  return bound;
}

}  // namespace

void plat_console_open() {
  // An end of input seen on the old descriptor must not stop reads from the terminal.
  if (bind_to_terminal(STDIN_FILENO, O_RDONLY)) std::clearerr(stdin);
  std::fflush(stdout);
  bind_to_terminal(STDOUT_FILENO, O_WRONLY);
}
