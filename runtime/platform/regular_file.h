// POSIX backend helper of the file and temporary-folder opens: they open regular files only, as
// a blocking open would (a lease on the file is waited out), and never open anything else: a
// FIFO opened even without blocking releases a writer waiting on it, whose data is then lost.
// The caller looks at the name first and refuses what is not a regular file; the open that
// follows does not block, so a FIFO swapped in after the look cannot hold it up, and the type
// is checked again on what it opened. Relies on /proc to reopen a file under a lease.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// A file under a lease refused the open that does not block: it is looked at through an O_PATH
// descriptor, which breaks no lease and opens no FIFO, and that very inode is opened again
// through /proc, blocking until the lease's holder lets it go.
inline int plat_open_leased(int dir, const char* name, int flags) {
  int look = openat(dir, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (look < 0) return -1;
  int fd = -1;
  struct stat st;
  if (fstat(look, &st) == 0 && S_ISREG(st.st_mode)) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", look);
    fd = open(path, (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
  } else {
    errno = EISDIR;
  }
  int saved = errno;
  close(look);
  errno = saved;
  return fd;
}

// openat(2) of name in the folder dir (AT_FDCWD: the working folder) with these flags and mode,
// once the caller has seen a regular file or nothing under the name. -1 with errno set when the
// open failed or opened anything but a regular file (EISDIR); the descriptor blocks as usual.
inline int plat_open_regular(int dir, const char* name, int flags, mode_t mode) {
  int fd = openat(dir, name, flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return errno == EWOULDBLOCK ? plat_open_leased(dir, name, flags) : -1;
  // F_SETFL takes only the status flags of these (O_APPEND here); the rest it ignores.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}
