// POSIX backend helper of the file and temporary-folder opens, which open with
// O_NONBLOCK so that a FIFO under the name cannot hold them up.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

// Whether the descriptor such an open gave is a regular file; when it is, it
// blocks again as usual. Folders, FIFOs, sockets and devices are refused.
inline bool plat_fd_is_regular_file(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int status = fcntl(fd, F_GETFL);
  return status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}
