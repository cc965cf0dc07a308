// A small tmpfs mounted on a fresh folder for a test of writes that meet a full
// disk, made the current folder while it lives, then unmounted and removed. It
// needs the mount namespace the main enters.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

// Set by the main: whether it runs in a mount namespace of its own.
inline bool& small_file_systems_possible() {
  static bool possible = false;
  return possible;
}

class SmallFileSystem {
 public:
  explicit SmallFileSystem(uint64_t bytes) {
    if (!small_file_systems_possible()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-full-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=700";
    mounted_ = mount("torvane-full", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (mounted_) std::filesystem::current_path(folder_);
  }
  ~SmallFileSystem() {
    std::filesystem::current_path(previous_);
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

  // Fills the file system with a file named "filler" until only room bytes are
  // free (a multiple of its block size); false when that cannot be done.
  static bool fill_leaving(uint64_t room) {
    const uint64_t free = free_bytes();
    if (free < room) return false;
    const std::string zeros(free - room, '\0');
    const int fd = open("filler", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
    if (fd >= 0) close(fd);
    return written && free_bytes() == room;
  }
  static uint64_t free_bytes() {
    struct statvfs st {};
    return statvfs(".", &st) == 0 ? uint64_t{st.f_bavail} * st.f_frsize : 0;
  }
  // The names in the current folder.
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path previous_ = std::filesystem::current_path();
  std::string folder_;
  bool mounted_ = false;
};

#define REQUIRE_SMALL_FILE_SYSTEM(fs)                                                                     \
  if (!(fs).mounted()) {                                                                                  \
    GTEST_SKIP() << "needs a small tmpfs in a mount namespace of the test's own (unshare -rm), which " \
                    "cannot be made here";                                                                \
  }
