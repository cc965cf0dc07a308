// POSIX backend of the platform file layer (files.h).
// Implements: '\' and '/' in names; case-insensitive resolution of names that
// do not exist as written (ASCII letters, component by component; among several
// matches the one first in byte order wins, so the choice is stable), with the
// folder listings kept for a span of lookups on request; exclusive
// opens through flock, which also excludes a second open inside this process;
// read-only as "no owner write permission", enforced even for root; a file
// written beside its target (under one of a few names of its own, so that
// what killed saves left is found without a folder listing) flushed to disk,
// closed and the close checked before it takes the target's place by a rename,
// with the target's permission bits (not its owner, nor set-id bits), or its
// name only while nothing is there, the folder flushed after (a save that
// must be placed unflushed exchanges names with the target instead); reads of
// a file whose save the saver thread still holds get that save's bytes,
// folder listings its name, and other operations on it wait for it.
// Cannot: exclude programs that ignore flock; read-only does not stop a rename;
// on a file system without a no-replace rename, a target made between the
// check for it and the rename is replaced (for a new name without hard links
// too, one put over the empty file that claimed the name); likewise a file
// opened between the check and a replacing rename (plat_file_replace) is
// replaced.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_saver.h"
#include "platform/regular_file.h"

namespace {

PlatFile handle_of(int fd) { return fd < 0 ? 0 : static_cast<PlatFile>(fd) + 1; }
int fd_of(PlatFile f) { return static_cast<int>(f - 1); }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_nocase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return a[i] == 0 && i == b.size();
}

// What the resolution of a path last saw of its final entry: lstat's mode, or
// a fresh folder listing's type without permission bits, or nothing there.
struct PathLook {
  bool made = false;  // false: not looked at, or a listing that does not tell or was kept
  bool present = false;
  bool has_bits = false;
  mode_t mode = 0;
};

bool exists(const std::string& path, PathLook* look = nullptr) {
  struct stat st;
  bool present = lstat(path.c_str(), &st) == 0;
  if (look) *look = PathLook{true, present, true, present ? st.st_mode : 0};
  return present;
}

struct ListedName {
  std::string name;
  unsigned char type;  // DT_REG, DT_LNK ..., DT_UNKNOWN where the file system does not tell
};
using Listing = std::vector<ListedName>;
// The listings kept while a PlatListingCache lives on this thread.
thread_local std::unordered_map<std::string, Listing>* t_listings = nullptr;

// Out of memory throws std::bad_alloc, with the folder closed.
Listing read_listing(const std::string& folder) {
  Listing names;
  const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!d) return names;
  while (dirent* e = readdir(d.get())) names.push_back({e->d_name, e->d_type});
  return names;
}

// The entry of folder that matches component without regard to case, or "";
// the listing's word on its type goes into look. A kept listing's type may be
// older than the entry (a file replaced by a FIFO meanwhile): it tells none.
// No match tells that nothing is there, as the look at the name as written,
// made just before, found.
std::string match_in(const std::string& folder, const std::string& component, PathLook* look) {
  Listing uncached;
  const Listing* names = &uncached;
  const bool kept = t_listings != nullptr;
  if (kept) {
    auto listed = t_listings->find(folder);
    if (listed == t_listings->end()) listed = t_listings->emplace(folder, read_listing(folder)).first;
    names = &listed->second;
  } else {
    uncached = read_listing(folder);
  }
  const ListedName* best = nullptr;
  for (const ListedName& entry : *names) {
    if (equal_nocase(entry.name.c_str(), component) && (!best || best->name > entry.name)) best = &entry;
  }
  if (look) {
    const bool told = !best || (!kept && best->type != DT_UNKNOWN);
    *look = PathLook{told, best != nullptr, false, best ? static_cast<mode_t>(DTTOIF(best->type)) : 0};
  }
  return best ? best->name : std::string();
}

// plat_path_resolve, telling what it last saw at the path it returns.
std::string resolve(const char* name, PathLook* look) {
  std::string path = name ? name : "";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || exists(path, look)) return path;
  std::string resolved;
  size_t at = 0;
  if (path[0] == '/') {
    resolved = "/";
    at = 1;
  }
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    bool last = slash == std::string::npos;
    std::string component = path.substr(at, last ? std::string::npos : slash - at);
    std::string candidate = resolved + component;
    if (look) look->made = false;
    if (!component.empty() && component != "." && component != ".." && !exists(candidate, look)) {
      std::string found = match_in(resolved, component, look);
      if (found.empty()) return resolved + path.substr(at);
      candidate = resolved + found;
    }
    if (last) return candidate;
    resolved = candidate + "/";
    at = slash + 1;
  }
  return resolved;
}

bool read_only(mode_t mode) { return S_ISREG(mode) && !(mode & S_IWUSR); }

// Set when an open, or the look at a file before it is replaced or deleted,
// found the file held (plat_file_take_hold_refusal).
thread_local bool t_hold_refused = false;
// The errno of the last create beside, write or flush that failed
// (plat_file_take_failure_cause), 0 when none did.
thread_local int t_failure_cause = 0;

// A descriptor that reads the bytes of a save not yet in place, as a read of
// the file will once it is.
int open_bytes(const std::string& bytes) {
  int fd = memfd_create("saved", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (size_t at = 0; at < bytes.size();) {
    ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      close(fd);
      return -1;
    }
    at += static_cast<size_t>(put);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Opens a regular file and takes the exclusive lock. Folders, FIFOs, sockets
// and devices are refused without being opened, as read-only files are for
// writing; the look is the one the name's resolution made where it made one.
// An exclusive create needs none: it opens nothing that exists.
int open_exclusive(const char* name, int flags) {
  PathLook look;
  std::string path = resolve(name, &look);
  if ((flags & O_ACCMODE) == O_RDONLY) {
    if (std::shared_ptr<const std::string> saved = plat_saver_pending(path)) return open_bytes(*saved);
  } else {
    plat_saver_settle(path);
  }
  if (!(flags & O_EXCL)) {
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // A link's target, and what the look did not tell, take a stat.
    if (!look.made || (look.present && (S_ISLNK(look.mode) || (writing && !look.has_bits)))) {
      struct stat st;
      look.present = stat(path.c_str(), &st) == 0;
      look.mode = look.present ? st.st_mode : 0;
    }
    if (look.present && (!S_ISREG(look.mode) || (writing && read_only(look.mode)))) return -1;
  }
  int fd = plat_open_regular(AT_FDCWD, path.c_str(), flags, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    t_hold_refused = t_hold_refused || errno == EWOULDBLOCK;
    close(fd);
    return -1;
  }
  return fd;
}

bool held_elsewhere(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  t_hold_refused = t_hold_refused || held;
  return held;
}

// Whether the entry at a host path may be removed or replaced: nothing there,
// or anything but a folder, a read-only file and a file held open elsewhere.
bool replaceable(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode) || read_only(st.st_mode)) return false;
  return !S_ISREG(st.st_mode) || !held_elsewhere(path);
}

bool copy_then_delete(const char* source, const char* target) {
  PlatFile in = plat_file_open_read(source);
  if (!in) return false;
  PlatFile out = plat_file_create_new(target);
  bool ok = out != 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    int64_t n = plat_file_read(in, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = plat_file_write(out, buffer.data(), static_cast<uint32_t>(n)) == n;
  }
  plat_file_close(in);
  if (out) plat_file_close(out);
  if (!ok) {
    if (out) unlink(plat_path_resolve(target).c_str());
    return false;
  }
  return unlink(plat_path_resolve(source).c_str()) == 0;
}

}  // namespace

std::string plat_path_resolve(const char* name) { return resolve(name, nullptr); }

PlatListingCache::PlatListingCache() : outermost_(t_listings == nullptr) {
  if (outermost_) t_listings = new std::unordered_map<std::string, Listing>;
}

PlatListingCache::~PlatListingCache() {
  if (!outermost_) return;
  delete t_listings;
  t_listings = nullptr;
}

PlatKind plat_path_kind(const char* name) {
  const std::string path = plat_path_resolve(name);
  // A file whose save is pending is one, whatever the disk holds meanwhile.
  if (plat_saver_pending(path)) return PlatKind::FILE;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return PlatKind::NONE;
  return S_ISDIR(st.st_mode) ? PlatKind::DIR : PlatKind::FILE;
}

PlatFile plat_file_open_read(const char* name) { return handle_of(open_exclusive(name, O_RDONLY)); }

bool plat_file_take_hold_refusal() { return std::exchange(t_hold_refused, false); }

std::string plat_file_take_failure_cause() {
  const int cause = std::exchange(t_failure_cause, 0);
  if (cause == 0) return "";
  char text[128];
  return strerror_r(cause, text, sizeof text);
}

bool plat_file_held_here(const char* name) {
  struct stat file;
  if (stat(plat_path_resolve(name).c_str(), &file) != 0) return false;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  bool found = false;
  struct stat st;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.' && fstatat(dirfd(d), e->d_name, &st, 0) == 0 && plat_same_file(st, file)) found = true;
  }
  closedir(d);
  return found;
}

PlatFile plat_file_create_new(const char* name) {
  return handle_of(open_exclusive(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW));
}

PlatFile plat_file_open_append(const char* name) {
  int fd = open_exclusive(name, O_WRONLY | O_CREAT);
  if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0) {
    close(fd);
    fd = -1;
  }
  return handle_of(fd);
}

void plat_file_close(PlatFile f) {
  if (f) close(fd_of(f));
}

int64_t plat_file_read(PlatFile f, void* destination, uint32_t n) {
  char* p = static_cast<char*>(destination);
  int64_t total = 0;
  while (total < n) {
    ssize_t got = read(fd_of(f), p + total, n - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

int64_t plat_file_write(PlatFile f, const void* source, uint32_t n) {
  const char* p = static_cast<const char*>(source);
  int64_t total = 0;
  while (total < n) {
    ssize_t put = write(fd_of(f), p + total, n - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put < 0) t_failure_cause = errno;
      return total ? total : -1;
    }
    total += put;
  }
  return total;
}

bool plat_file_seek(PlatFile f, int64_t position) { return lseek(fd_of(f), position, SEEK_SET) == position; }

int64_t plat_file_size(PlatFile f) {
  struct stat st;
  return fstat(fd_of(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool plat_file_mtime(PlatFile f, int64_t& seconds) {
  struct stat st;
  if (fstat(fd_of(f), &st) != 0) return false;
  seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

namespace {

// The permission bits of the file a name leads to, through a link too: what a
// file put in its place keeps. False when it leads to no file.
bool file_bits(const char* name, mode_t& bits) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  bits = st.st_mode & 0777;
  return true;
}

// The host path a create of name makes when nothing is there: its folder
// resolved, its last component as written.
std::string as_created(const char* name) {
  std::string path = resolve(name, nullptr);
  std::string written = name;
  size_t slash = written.find_last_of("/\\");
  std::string last = slash == std::string::npos ? written : written.substr(slash + 1);
  size_t end = path.rfind('/');
  return (end == std::string::npos ? std::string() : path.substr(0, end + 1)) + last;
}

// A file made beside a target is named for the target: the stem, its key (of
// the target's last component, letter case folded, as names are matched),
// then one of a few slots and the suffix. So a save finds what an interrupted
// save of its target left by looking up those names, whatever else the folder
// holds; saves of one target under way at once take a slot each.
constexpr char BESIDE_PREFIX[] = ".torvane-";
constexpr char BESIDE_SUFFIX[] = ".part";
constexpr int BESIDE_SLOTS = 8;

constexpr size_t STEM_LENGTH = sizeof BESIDE_PREFIX - 1 + 16 + 1;

// Writes the stem (STEM_LENGTH characters) of the target whose last component
// is given; by hand, as a crash's handler names files beside too.
void write_stem(const char* last_component, char* stem) {
  uint64_t key = 14695981039346656037ull;  // FNV-1a
  for (const char* c = last_component; *c; ++c) key = (key ^ static_cast<unsigned char>(fold(*c))) * 1099511628211ull;
  std::memcpy(stem, BESIDE_PREFIX, sizeof BESIDE_PREFIX - 1);
  char* digit = stem + STEM_LENGTH - 1;
  *digit = '-';
  for (int i = 0; i < 16; ++i, key >>= 4) *--digit = "0123456789abcdef"[key & 15];
}

std::string beside_stem(const std::string& last_component) {
  char stem[STEM_LENGTH];
  write_stem(last_component.c_str(), stem);
  return std::string(stem, STEM_LENGTH);
}

std::string beside_name(const std::string& folder, const std::string& stem, int slot) {
  return folder + stem + static_cast<char>('0' + slot) + BESIDE_SUFFIX;
}

// Whether a name in a folder is one a file made beside takes.
bool made_beside(const char* name) {
  return std::strlen(name) == STEM_LENGTH + 1 + sizeof BESIDE_SUFFIX - 1 &&
         std::strncmp(name, BESIDE_PREFIX, sizeof BESIDE_PREFIX - 1) == 0 &&
         std::strcmp(name + STEM_LENGTH + 1, BESIDE_SUFFIX) == 0;
}

// Removes the files of a stem's slots that no process holds: what saves killed
// part-way left (a file made beside is held from its creation until it takes
// its place or is removed). Only this user's regular files are touched.
void remove_leftovers(const std::string& folder, const std::string& stem) {
  for (int slot = 0; slot < BESIDE_SLOTS; ++slot) {
    const std::string leftover = beside_name(folder, stem, slot);
    struct stat seen, opened;
    if (lstat(leftover.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != geteuid()) continue;
    int fd = open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (fstat(fd, &opened) == 0 && plat_same_file(seen, opened) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(leftover.c_str());
    }
    close(fd);
  }
}

// Lets go of the hold that closed_whole kept.
void let_go(int& hold) {
  if (hold >= 0) close(hold);
  hold = -1;
}

// Closes a file made beside a target before it is moved under a name: a close
// can still report a write that failed. The file stays held through a copy of
// its descriptor (the hold is the open file's, not one descriptor's), so that
// a save of the same target never takes it for a leftover before it has
// moved; `hold` is that copy, -1 where none could be made. False, with the
// file removed, when the close fails.
bool closed_whole(int fd, const std::string& path, int& hold) {
  hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (close(fd) == 0) return true;
  unlink(path.c_str());
  let_go(hold);
  return false;
}

// Makes a change of names in a folder reach the disk. Without allocating, as
// a crash's handler flushes folders too.
void flush_folder(const char* path) {
  const char* slash = std::strrchr(path, '/');
  char folder[PATH_MAX] = ".";
  if (slash) {
    const size_t length = std::max<size_t>(1, static_cast<size_t>(slash - path));
    if (length >= sizeof folder) return;
    std::memcpy(folder, path, length);
    folder[length] = 0;
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

PlatPlaced move_to_new_name(const char* from, const char* to);

// Puts an unflushed file over the one at `to` by exchanging their names and
// removing the old one: ext4 writes out a file renamed over another within the
// rename, which on a slow disk waits for the disk, and an unflushed placing is
// the one that must not. A plain rename where there is nothing to exchange
// with or the file system cannot exchange.
bool exchanged_into_place(const char* path, const char* to) {
  if (renameat2(AT_FDCWD, path, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    unlink(path);
    return true;
  }
  return rename(path, to) == 0;
}

// The one step that puts a file made beside its target under the target's
// name: its data is flushed to disk before the name changes, so that a power
// cut at any moment leaves the old file or the whole new one, on any file
// system; then the folder is flushed, so that the new name lasts too (either
// left to the caller as `flush` says). Over what is there (a plain rename), or
// only while nothing is. The file is closed, and removed unless it is placed.
PlatPlaced flushed_into_place(int fd, const std::string& path, const std::string& to, bool over, PlatFlush flush) {
  if (flush == PlatFlush::NOW && fdatasync(fd) != 0) {
    t_failure_cause = errno;
    unlink(path.c_str());
    close(fd);
    return PlatPlaced::FAILED;
  }
  int hold;
  if (!closed_whole(fd, path, hold)) return PlatPlaced::FAILED;
  PlatPlaced outcome = PlatPlaced::PLACED;
  plat_saver_placing_begin();
  if (over && flush == PlatFlush::NONE) {
    if (!exchanged_into_place(path.c_str(), to.c_str())) outcome = PlatPlaced::FAILED;
  } else if (over) {
    if (rename(path.c_str(), to.c_str()) != 0) outcome = PlatPlaced::FAILED;
  } else {
    outcome = move_to_new_name(path.c_str(), to.c_str());
  }
  plat_saver_placing_end();
  if (outcome != PlatPlaced::PLACED) unlink(path.c_str());
  let_go(hold);
  if (outcome == PlatPlaced::PLACED && flush == PlatFlush::NOW) flush_folder(to.c_str());
  return outcome;
}

// Where neither the no-replace rename nor a link is to be had, an exclusive
// create takes the name, and a rename puts the file over that empty file once
// the name is seen to hold it still. NAME_TAKEN when another file is there.
PlatPlaced move_over_a_claimed_name(const char* from, const char* to) {
  int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? PlatPlaced::NAME_TAKEN : PlatPlaced::FAILED;
  struct stat claimed, seen;
  const bool looked = fstat(fd, &claimed) == 0;
  close(fd);
  if (!looked || lstat(to, &seen) != 0 || !plat_same_file(claimed, seen) || seen.st_size != 0) {
    return PlatPlaced::NAME_TAKEN;
  }
  if (rename(from, to) == 0) return PlatPlaced::PLACED;
  unlink(to);
  return PlatPlaced::FAILED;
}

// Moves a file to a name where nothing is, in one step. File systems without
// the no-replace flag refuse it: there a link, which never replaces either,
// puts the file under the name, and its old name goes.
PlatPlaced move_to_new_name(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return PlatPlaced::PLACED;
  if (errno == EINVAL) {
    if (link(from, to) == 0) {
      unlink(from);
      return PlatPlaced::PLACED;
    }
    if (errno != EEXIST) return move_over_a_claimed_name(from, to);
  }
  return errno == EEXIST ? PlatPlaced::NAME_TAKEN : PlatPlaced::FAILED;
}

}  // namespace

PlatFile plat_file_create_beside(const char* target, std::string& path) {
  path.clear();
  std::string resolved = plat_path_resolve(target);
  plat_saver_settle(resolved);
  struct stat st;
  bool present = lstat(resolved.c_str(), &st) == 0;
  // Refused before anything is written, so a caller learns it before its work.
  if (present && !S_ISDIR(st.st_mode) && !replaceable(resolved.c_str())) return 0;
  // A file that replaces another gets that one's bits when it takes its place;
  // until then nobody else may open it.
  mode_t bits;
  mode_t mode = file_bits(resolved.c_str(), bits) ? 0600 : 0666;
  size_t slash = resolved.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
  const std::string stem = beside_stem(resolved.substr(folder.size()));
  remove_leftovers(folder, stem);
  for (int slot = 0; slot < BESIDE_SLOTS; ++slot) {
    std::string candidate = beside_name(folder, stem, slot);
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    // A folder that cannot be written, a read-only or full file system: no
    // turn ends that.
    if (fd < 0) {
      t_failure_cause = errno;
      return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Another save that removed leftovers before the lock was taken may
      // have removed this one: then another slot serves.
      if (fstat(fd, &st) == 0 && st.st_nlink > 0) {
        path = candidate;
        return handle_of(fd);
      }
      close(fd);
      continue;
    }
    // Held for a moment by such a save, which removes it.
    const bool held = errno == EWOULDBLOCK;
    if (!held) t_failure_cause = errno;
    unlink(candidate.c_str());
    close(fd);
    if (!held) return 0;
  }
  // Every slot taken by a save of the target under way: a turn to wait for.
  t_hold_refused = true;
  return 0;
}

bool plat_file_replace(PlatFile file, const std::string& path, const char* target, PlatFlush flush) {
  std::string to = plat_path_resolve(target);
  std::string named = as_created(target);
  mode_t bits;
  bool ok = replaceable(to.c_str());
  if (ok && file_bits(to.c_str(), bits)) ok = fchmod(fd_of(file), bits) == 0;
  if (!ok) {
    plat_file_discard(file, path);
    return false;
  }
  if (flushed_into_place(fd_of(file), path, named, true, flush) != PlatPlaced::PLACED) return false;
  if (named != to) unlink(to.c_str());
  return true;
}

PlatPlaced plat_file_place_new(PlatFile file, const std::string& path, const char* target, PlatFlush flush) {
  return flushed_into_place(fd_of(file), path, plat_path_resolve(target), false, flush);
}

PlatFile plat_file_write_beside(const char* target, const std::string& bytes, std::string& path) {
  PlatFile file = plat_file_create_beside(target, path);
  if (!file) return 0;
  for (size_t at = 0; at < bytes.size();) {
    const auto piece = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, 1u << 30));
    if (plat_file_write(file, bytes.data() + at, piece) != piece) {
      plat_file_discard(file, path);
      return 0;
    }
    at += piece;
  }
  return file;
}

bool plat_file_flush_data(PlatFile f) {
  if (fdatasync(fd_of(f)) == 0) return true;
  t_failure_cause = errno;
  return false;
}

PlatFile plat_file_duplicate(PlatFile f) { return handle_of(fcntl(fd_of(f), F_DUPFD_CLOEXEC, 0)); }

void plat_folder_flush(const std::string& file_path) { flush_folder(file_path.c_str()); }

PlatPlaced plat_file_save_whole(const char* target, const std::string& bytes, bool over) {
  std::string path;
  PlatFile file = plat_file_write_beside(target, bytes, path);
  if (!file) return PlatPlaced::FAILED;
  if (!over) return plat_file_place_new(file, path, target);
  return plat_file_replace(file, path, target) ? PlatPlaced::PLACED : PlatPlaced::FAILED;
}

void plat_file_discard(PlatFile file, const std::string& path) {
  if (!file) return;
  unlink(path.c_str());
  close(fd_of(file));
}

void plat_file_save_at_crash(const char* target, const char* bytes, size_t size, bool over) {
  struct stat st;
  const bool present = lstat(target, &st) == 0;
  if ((present && !over) || !replaceable(target)) return;
  const bool replaces_a_file = present && S_ISREG(st.st_mode);
  const char* slash = std::strrchr(target, '/');
  const size_t folder_length = slash ? static_cast<size_t>(slash - target) + 1 : 0;
  char beside[PATH_MAX];
  const size_t slot_at = folder_length + STEM_LENGTH;
  if (slot_at + 1 + sizeof BESIDE_SUFFIX > sizeof beside) return;
  std::memcpy(beside, target, folder_length);
  write_stem(target + folder_length, beside + folder_length);
  std::memcpy(beside + slot_at + 1, BESIDE_SUFFIX, sizeof BESIDE_SUFFIX);
  int fd = -1;
  for (int slot = 0; slot < BESIDE_SLOTS && fd < 0; ++slot) {
    beside[slot_at] = static_cast<char>('0' + slot);
    fd = open(beside, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces_a_file ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  // Held as every file beside is, so that no save of another process takes it
  // for a leftover.
  flock(fd, LOCK_EX | LOCK_NB);
  bool whole = !replaces_a_file || fchmod(fd, st.st_mode & 0777) == 0;
  for (size_t at = 0; whole && at < size;) {
    const ssize_t put = write(fd, bytes + at, size - at);
    if (put < 0 && errno == EINTR) continue;
    whole = put > 0;
    if (whole) at += static_cast<size_t>(put);
  }
  const int hold = dup(fd);
  whole = close(fd) == 0 && whole;
  if (whole) {
    whole = over ? exchanged_into_place(beside, target) : move_to_new_name(beside, target) == PlatPlaced::PLACED;
  }
  if (!whole) unlink(beside);
  if (hold >= 0) close(hold);
}

void plat_file_flush_at_crash(const char* target) {
  const int fd = open(target, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  fdatasync(fd);
  close(fd);
  flush_folder(target);
}

bool plat_file_delete(const char* name) {
  std::string path = plat_path_resolve(name);
  plat_saver_settle(path);
  // A missing file passes the check and fails the unlink.
  return replaceable(path.c_str()) && unlink(path.c_str()) == 0;
}

bool plat_dir_remove(const char* name) {
  plat_saver_settle_all(std::chrono::steady_clock::time_point::max());
  return rmdir(plat_path_resolve(name).c_str()) == 0;
}

bool plat_dir_openable(const char* name) {
  int fd = open(plat_path_resolve(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool plat_dir_make(const char* name) { return mkdir(plat_path_resolve(name).c_str(), 0777) == 0; }

bool plat_move(const char* source, const char* target) {
  std::string from = plat_path_resolve(source);
  std::string to = plat_path_resolve(target);
  plat_saver_settle(from);
  plat_saver_settle(to);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // File systems without the no-replace flag refuse it: there the target is
  // looked for first and the rename is a plain one.
  if (errno == EINVAL && !exists(to) && rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV || plat_path_kind(source) != PlatKind::FILE) return false;
  return copy_then_delete(source, target);
}

std::string plat_current_dir() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (!getcwd(buffer.data(), buffer.size())) return {};
  return buffer.data();
}

bool plat_change_dir(const char* name) { return chdir(plat_path_resolve(name).c_str()) == 0; }

bool plat_dir_list(const char* folder, const std::function<void(const char*, bool)>& visit) {
  std::string path = plat_path_resolve(folder);
  DIR* d = opendir(path.empty() ? "." : path.c_str());
  if (!d) return false;
  std::vector<std::string> pending;
  for (const std::string& saved : plat_saver_pending_in(path)) pending.push_back(saved.substr(saved.rfind('/') + 1));
  while (dirent* e = readdir(d)) {
    if (made_beside(e->d_name)) continue;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const std::string& name) { return equal_nocase(e->d_name, name); }),
                  pending.end());
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      std::string full = (path.empty() ? std::string() : path + "/") + e->d_name;
      is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    visit(e->d_name, is_dir);
  }
  closedir(d);
  for (const std::string& name : pending) visit(name.c_str(), false);
  return true;
}
