// The open behind the file and temporary-folder opens, met by what was swapped
// in under a name after the caller looked at it: a FIFO there is refused at
// once, whichever way it is opened, and never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/regular_file.h"
#include "services/blocked_on_fifo.h"

namespace {

TEST(RegularFileOpen, AFifoSwappedInAfterTheLookIsRefusedWithoutWaiting) {
  std::string folder = (std::filesystem::temp_directory_path() / "torvane-regular-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string fifo = folder + "/swapped";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int flags : {O_RDONLY, O_WRONLY, O_WRONLY | O_CREAT, O_RDWR, O_RDONLY | O_NOFOLLOW}) {
    int fd = 0;
    EXPECT_FALSE(blocked_on_fifo(fifo, [&] { fd = plat_open_regular(AT_FDCWD, fifo.c_str(), flags, 0600); }))
        << "flags " << flags << " blocked";
    EXPECT_EQ(fd, -1) << "flags " << flags;
    if (fd >= 0) close(fd);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
