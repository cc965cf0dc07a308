// Opens of names that a kept folder listing resolves without regard to case: the
// listing tells the name, and what is under it now is looked at afresh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "services/blocked_on_fifo.h"

namespace {

TEST(KeptListing, AFileReplacedByAFifoIsRefusedAndAWriterWaitingOnItKeepsItsBytes) {
  std::string folder = (std::filesystem::temp_directory_path() / "torvane-listing-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string file = folder + "/Model.obj";
  { std::ofstream(file) << "v 0 0 0\n"; }
  // Not as written on disk: the name is found in the folder's listing.
  const std::string name = folder + "/MODEL.OBJ";
  const PlatListingCache listings;
  PlatFile first = plat_file_open_read(name.c_str());
  ASSERT_NE(first, 0) << "the listed file";
  plat_file_close(first);
  // Replaced while the listing is kept.
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  FifoWriter writer(file, "every byte of the writer");
  ASSERT_TRUE(writer.reaches_its_open());
  const struct {
    const char* what;
    PlatFile (*open)(const char*);
  } opens[] = {{"read", plat_file_open_read}, {"append", plat_file_open_append}};
  for (const auto& o : opens) {
    PlatFile f = 0;
    EXPECT_FALSE(blocked_on_fifo(file, [&] { f = o.open(name.c_str()); })) << o.what << " blocked";
    EXPECT_EQ(f, 0) << o.what << " of the FIFO";
    if (f) plat_file_close(f);
    EXPECT_TRUE(writer.waiting()) << o.what << " of the FIFO opened it and released the writer";
  }
  std::string ended;
  EXPECT_EQ(writer.read_all(ended), "every byte of the writer") << "the writer ended with " << ended;
  std::filesystem::remove_all(folder);
}

}  // namespace
