// Platform layer, POSIX backend of temp_folder.h: the private per-user temporary folder.
// Implements: the folder under $TMPDIR, or /tmp when it is unset or the folder cannot be made
// under it, made 0700, checked for being a real directory owned by the user and closed to
// others; opening regular files in it through the folder's own
// descriptor without following links, waiting only for a lease on the file to be let go (as a
// blocking open would), held exclusively with flock; creating files only where nothing exists
// under the name.
// Cannot: exclusivity binds only opens that take the same lock (every open of this layer);
// a process that opens the file plainly is not kept out, as Windows' no-sharing open would.
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/regular_file.h"

namespace {

constexpr const char* DEFAULT_BASE = "/tmp";

std::string private_folder_in(std::string base) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  return base + "torvane-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// Descriptor of the folder at path, made first when nothing is there, or -1.
int open_or_make(const std::string& path) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = open(path.c_str(), flags);
  if (dir < 0 && errno == ENOENT) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    dir = open(path.c_str(), flags);
  }
  return dir;
}

// Descriptor of the private folder after making it when missing and checking it, or -1. Where
// the folder neither is under $TMPDIR nor can be made there (TMPDIR names a missing or read-only
// folder, or a file), the one under /tmp serves, as for other programs.
int open_private_folder(std::string& path) {
  const std::string base = plat_env_get("TMPDIR");
  path = private_folder_in(base.empty() ? DEFAULT_BASE : base);
  int dir = open_or_make(path);
  struct stat there;
  if (dir < 0 && lstat(path.c_str(), &there) != 0 && path != private_folder_in(DEFAULT_BASE)) {
    path = private_folder_in(DEFAULT_BASE);
    dir = open_or_make(path);
  }
  if (dir < 0) return -1;
  struct stat st;
  if (fstat(dir, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(dir);
    errno = EACCES;
    return -1;
  }
  return dir;
}

bool is_plain_name(const char* name) {
  return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// open(2) flags for an fopen mode, or -1 for a mode this layer does not take.
int flags_for_mode(const char* mode) {
  if (!mode) return -1;
  int flags;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: return -1;
  }
  bool update = false;
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == '+') update = true;
    else if (*m != 'b') return -1;
  }
  if (update) return flags | O_RDWR;
  return flags | (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
}

// Opens name inside the folder with these open(2) flags, never following a link, and takes the
// exclusive lock; the stream gets the fopen mode.
std::FILE* open_in_folder(const char* name, int flags, const char* mode) {
  if (!is_plain_name(name)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string path;
  int dir = open_private_folder(path);
  if (dir < 0) return nullptr;
  // What is there and is not a regular file is refused without being opened (an exclusive
  // create opens nothing that exists). Truncation waits until the lock is held, so a refused
  // open leaves the file as it was.
  struct stat st;
  int fd = -1;
  if (!(flags & O_EXCL) && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    errno = S_ISLNK(st.st_mode) ? ELOOP : EISDIR;
  else
    fd = plat_open_regular(dir, name, (flags & ~O_TRUNC) | O_NOFOLLOW, 0600);
  int saved = errno;
  close(dir);
  if (fd < 0) {
    errno = saved;
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ((flags & O_TRUNC) && ftruncate(fd, 0) != 0)) {
    saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, mode);
  if (!file) {
    saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

}  // namespace

std::string plat_temp_folder() {
  std::string path;
  int dir = open_private_folder(path);
  if (dir < 0) return "";
  close(dir);
  return path + '/';
}

std::FILE* plat_temp_fopen(const char* name, const char* mode) {
  int flags = flags_for_mode(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  return open_in_folder(name, flags, mode);
}

std::FILE* plat_temp_create_new(const char* name) {
  return open_in_folder(name, O_RDWR | O_CREAT | O_EXCL, "w+b");
}

bool plat_temp_remove(const char* name) {
  if (!is_plain_name(name)) {
    errno = EINVAL;
    return false;
  }
  std::string path;
  int dir = open_private_folder(path);
  if (dir < 0) return false;
  bool removed = unlinkat(dir, name, 0) == 0 || (errno == EISDIR && unlinkat(dir, name, AT_REMOVEDIR) == 0);
  int saved = errno;
  close(dir);
  errno = saved;
  return removed;
}
