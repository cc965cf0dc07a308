// POSIX backend helper of the file and temporary-folder opens: they open regular files only, as
// a blocking open would (a lease on the file is waited out), and never open anything else: a
// FIFO opened even without blocking releases a writer waiting on it, whose data is then lost.
// The caller looks at the name first and refuses what is not a regular file; the open that
// follows does not block, so a FIFO swapped in after the look cannot hold it up, and the type
// is checked again on what it opened. A file under a lease is reopened through /proc; where
// /proc is missing, its name is opened again without blocking until the lease is let go, as
// long as it still names the file first looked at.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

// Whether two looks saw the same file.
inline bool plat_same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the open that did not block got: a regular file (and, when given, the very file first
// looked at), made blocking with the caller's status flags (F_SETFL takes only those, O_APPEND
// here; the rest it ignores), or -1 and EISDIR (ESTALE for a file other than the first).
inline int plat_blocking_if_regular(int fd, int flags, const struct stat* first = nullptr) {
  struct stat st;
  const bool looked = fstat(fd, &st) == 0;
  const bool changed = looked && first && !plat_same_file(st, *first);
  if (!looked || !S_ISREG(st.st_mode) || changed || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = changed ? ESTALE : EISDIR;
    return -1;
  }
  return fd;
}

// Seconds the system gives a lease's holder before it breaks the lease itself.
inline int plat_lease_break_seconds() {
  int seconds = 45;
  if (std::FILE* f = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
    if (std::fscanf(f, "%d", &seconds) != 1 || seconds < 0) seconds = 45;
    std::fclose(f);
  }
  return seconds;
}

// The wait for a lease without /proc: the name is opened again without blocking, until the
// lease is let go or the system would have broken it (the next try after that finds it gone).
// Only the file first looked at (a regular file) is opened: a fresh look before each open and
// one on what it opened refuse anything else under the name (another file, a link to one, a
// FIFO, nothing) with ESTALE, and nothing is created. EWOULDBLOCK when the lease is still held.
inline int plat_open_leased_by_name(int dir, const char* name, int flags, const struct stat& first) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(plat_lease_break_seconds() + 1);
  const int look_flags = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(32));
    struct stat st;
    if (fstatat(dir, name, &st, look_flags) != 0 || !plat_same_file(st, first)) {
      errno = ESTALE;
      return -1;
    }
    int fd = openat(dir, name, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return plat_blocking_if_regular(fd, flags, &first);
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) return -1;
  }
}

// A file under a lease refused the open that does not block: it is looked at through an O_PATH
// descriptor, which breaks no lease and opens no FIFO, and that very inode is opened again
// through /proc, blocking until the lease's holder lets it go; without /proc, by name as above,
// while the descriptor keeps the inode from going to another file.
inline int plat_open_leased(int dir, const char* name, int flags) {
  int look = openat(dir, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (look < 0) return -1;
  int fd = -1;
  struct stat first;
  if (fstat(look, &first) == 0 && S_ISREG(first.st_mode)) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", look);
    fd = open(path, (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
    // The descriptor is open, so only a missing /proc leaves its entry missing.
    if (fd < 0 && errno == ENOENT) fd = plat_open_leased_by_name(dir, name, flags, first);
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
  return plat_blocking_if_regular(fd, flags);
}
