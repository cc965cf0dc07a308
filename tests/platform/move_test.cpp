// Renames on a file system that refuses the no-replace flag (some network
// and FUSE file systems answer EINVAL), and hard links too (EPERM): this
// executable's own renameat2 and link stand in for the C library's and refuse
// any flag while `refuse_flags` is set, any link while `refuse_links` is.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "services/scratch_folder.h"

namespace {

bool refuse_flags = false;
bool refuse_links = false;
int refused = 0;
int links_refused = 0;

}  // namespace

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (refuse_flags && flags != 0) {
    ++refused;
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

extern "C" int link(const char* from, const char* to) {
  if (refuse_links) {
    ++links_refused;
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(syscall(SYS_link, from, to));
}

namespace {

class MoveWithoutNoReplace : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    refuse_flags = true;
    refused = 0;
  }
  void TearDown() override {
    refuse_flags = false;
    refuse_links = false;
    ScratchFolder::TearDown();
  }
};

TEST_F(MoveWithoutNoReplace, RenamesToAnAbsentName) {
  write_file("from.txt", "moved");
  EXPECT_TRUE(plat_move("from.txt", "to.txt"));
  EXPECT_GT(refused, 0) << "the no-replace rename was never tried";
  EXPECT_FALSE(exists("from.txt"));
  EXPECT_EQ(read_file("to.txt"), "moved");

  std::filesystem::create_directory("folder");
  write_file("folder/inside", "kept");
  EXPECT_TRUE(plat_move("folder", "renamed"));
  EXPECT_EQ(read_file("renamed/inside"), "kept");
}

TEST_F(MoveWithoutNoReplace, NeverReplacesATarget) {
  write_file("from.txt", "source");
  write_file("to.txt", "target");
  EXPECT_FALSE(plat_move("from.txt", "to.txt"));
  EXPECT_EQ(read_file("from.txt"), "source");
  EXPECT_EQ(read_file("to.txt"), "target");

  // A plain rename would put a folder in the place of an empty one.
  std::filesystem::create_directory("empty");
  std::filesystem::create_directory("full");
  write_file("full/inside", "kept");
  EXPECT_FALSE(plat_move("full", "empty"));
  EXPECT_TRUE(std::filesystem::is_empty("empty"));
  EXPECT_EQ(read_file("full/inside"), "kept");
}

// Two savers each write a file beside one free name and put it there: the
// first keeps the name and its bytes, the second learns the name is taken and
// leaves nothing behind, with the no-replace rename, with the link that serves
// where the file system refuses its flag, and with neither.
TEST_F(MoveWithoutNoReplace, ANewNameTakenMeanwhileIsNeverReplaced) {
  std::filesystem::create_directory("out");
  struct Refusing {
    bool flags, links;
    const char* what;
  };
  for (Refusing refusing : {Refusing{false, false, "nothing refused"}, Refusing{true, false, "the flag refused"},
                            Refusing{true, true, "the flag and links refused"}}) {
    refuse_flags = refusing.flags;
    refuse_links = refusing.links;
    std::filesystem::remove("out/shot");
    std::string first_part, second_part;
    PlatFile first = plat_file_create_beside("out/shot", first_part);
    PlatFile second = plat_file_create_beside("out/shot", second_part);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(plat_file_write(first, "first", 5), 5);
    EXPECT_EQ(plat_file_write(second, "second", 6), 6);
    EXPECT_EQ(plat_file_place_new(first, first_part, "out/shot"), PlatPlaced::PLACED) << refusing.what;
    EXPECT_EQ(plat_file_place_new(second, second_part, "out/shot"), PlatPlaced::NAME_TAKEN) << refusing.what;
    EXPECT_EQ(read_file("out/shot"), "first") << refusing.what;
    auto files = std::distance(std::filesystem::directory_iterator("out"), std::filesystem::directory_iterator());
    EXPECT_EQ(files, 1) << "nothing left beside, " << refusing.what;
  }
  EXPECT_GT(refused, 0) << "the no-replace rename was never tried";
  EXPECT_GT(links_refused, 0) << "the link was never tried";
}

}  // namespace
