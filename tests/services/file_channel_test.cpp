// FileChannel record tests: the same reads on disk files and registered blocks,
// line reads that never lose a last line, exclusive opens of regular files only
// (anything else refused unopened, a lease waited out), the removal rule,
// case-insensitive names, "mem://" names that were never registered, and the
// writes that keep a repeated stop signal from ending the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blocked_on_fifo.h"
#include "held_lease.h"
#include "platform/process_guard.h"
#include "scratch_folder.h"
#include "services/file_channel.h"
#include "services/mem_blocks.h"

namespace {

std::string register_block(const std::string& bytes) {
  auto* data = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
  std::memcpy(data, bytes.data(), bytes.size());
  char name[MEM_NAME_ROOM];
  pak_block_register(data, static_cast<uint32_t>(bytes.size()), name);
  return name;
}

// Takes the data address out of the name's text, because pak_block_drop wants the address while
// register_block hands back only the name.
const uint8_t* address_of(const std::string& name) {
  uint32_t size;
  uintptr_t address;
  EXPECT_TRUE(pak_mem_name_parse(name.c_str(), size, address));
  return reinterpret_cast<const uint8_t*>(address);
}

// Reads until the first failed line read, which at the end of the data is the normal stop. The
// buffer has one byte more than max for the closing zero. A line longer than max yields several
// entries, and since each entry is taken as a C string, a zero byte inside a line would cut it
// short.
std::vector<std::string> all_lines(FileChannel& ch, uint32_t max = 1024) {
  std::vector<std::string> lines;
  std::vector<char> buffer(max + 1);
  while (chan_reader_read_line(ch, buffer.data(), max)) lines.push_back(buffer.data());
  return lines;
}

using FileChannelTest = ScratchFolder;

TEST(MemBlockNames, FormatAndParseBackThroughTheRegistry) {
  std::string name = register_block(std::string(1234, 'z'));
  // The size is written in hexadecimal, right-aligned to eight places: 1234 is 4d2, so five spaces
  // stand before it. Prefix, size field and dot make 15 characters; the address after them changes
  // from run to run and is left out of the comparison.
  EXPECT_EQ(name.substr(0, 15), "mem://     4d2.");
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(pak_block_acquire(name.c_str(), data, size));
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(data, address_of(name));
  // The release pairs with the acquire above and the drop ends the registration. With no holder
  // left, the name must fail from here on.
  pak_block_release(data);
  pak_block_drop(data);
  EXPECT_FALSE(pak_block_acquire(name.c_str(), data, size)) << "a dropped block must no longer resolve";
}

TEST(MemBlockNames, OnlyRegisteredBlocksResolve) {
  static const char bytes[] = "not a block";
  char forged[MEM_NAME_ROOM];
  // The forged name has the right layout, the right length (11 bytes, written as b) and the
  // address of readable memory. What it lacks is a registration, so a refusal can only come from
  // the registry lookup.
  std::snprintf(forged, sizeof forged, "mem://%8x.%8lx", 11u, reinterpret_cast<unsigned long>(bytes));
  FileChannel ch{};
  EXPECT_FALSE(chan_reader_open(ch, forged));
  std::string real = register_block("abc");
  std::string wrong_size = real;
  // Index 13 is the last digit of the size field: six characters of prefix, then eight places at 6
  // to 13. The name now claims 4 bytes for a block of 3 at a correct address, which shows that the
  // size has to match as well as the address.
  wrong_size[13] = '4';
  EXPECT_FALSE(chan_reader_open(ch, wrong_size.c_str()));
  EXPECT_TRUE(chan_reader_open(ch, real.c_str()));
  EXPECT_EQ(ch.size, 3);
  chan_reader_close(ch);
  pak_block_drop(address_of(real));
}

TEST(MemBlockNames, ABlockOutlivesItsOwnerWhileAReaderHoldsIt) {
  std::string name = register_block("kept alive");
  FileChannel ch{};
  ASSERT_TRUE(chan_reader_open(ch, name.c_str()));
  // The owner drops the block while the channel is open. The open reader counts as a holder, so
  // its bytes stay readable until the close, although the name no longer opens afterwards.
  pak_block_drop(address_of(name));
  char buffer[32] = {};
  ASSERT_TRUE(chan_reader_read(ch, buffer, 10));
  EXPECT_STREQ(buffer, "kept alive");
  chan_reader_close(ch);
  FileChannel again{};
  EXPECT_FALSE(chan_reader_open(again, name.c_str()));
}

TEST_F(FileChannelTest, UpperCaseMemPrefixIsADiskName) {
  // An ordinary file called "MEM:" stands where the disk path would need a folder. The name
  // therefore fails as a disk path too, and a handle of 0 shows that no file was left open.
  write_file("MEM:", "");
  FileChannel ch{};
  EXPECT_FALSE(chan_reader_open(ch, "MEM://     4d2.  a41020"));
  EXPECT_EQ(ch.handle, 0);
}

TEST_F(FileChannelTest, ShortReadsSucceedOnBlocksAndFailOnDisk) {
  write_file("ab.bin", "xy");
  std::string block = register_block("xy");
  FileChannel disk{}, mem{};
  ASSERT_TRUE(chan_reader_open(disk, "ab.bin"));
  ASSERT_TRUE(chan_reader_open(mem, block.c_str()));
  char out[4] = {'.', '.', '.', '.'};
  // Four bytes are asked of a file that has two. On disk that is a failure, and the position moves
  // by the four requested; the block read below copies what is there and moves by two, leaving the
  // other two bytes of the output as they were.
  EXPECT_FALSE(chan_reader_read_u32(disk, out));
  EXPECT_EQ(disk.position, 4) << "a failed disk read still advances the position";
  EXPECT_TRUE(chan_reader_read_u32(mem, out));
  EXPECT_EQ(std::string(out, 4), "xy..");
  EXPECT_EQ(mem.position, 2);
  EXPECT_TRUE(chan_reader_read_u32(mem, out)) << "a read at the end copies nothing and succeeds";
  // The block holds two bytes, so position 2 is its end and still a valid place to read from,
  // while 3 is already outside. The seek itself accepts both 3 and -1; it is the following read
  // that fails.
  chan_reader_seek(mem, 3);
  EXPECT_FALSE(chan_reader_read_u32(mem, out)) << "a read beyond the end fails";
  chan_reader_seek(mem, -1);
  EXPECT_FALSE(chan_reader_read_u32(mem, out)) << "a read before the start fails";
  EXPECT_FALSE(chan_reader_read_line(mem, out, 3));
  chan_reader_close(disk);
  chan_reader_close(mem);
  pak_block_drop(address_of(block));
}

TEST_F(FileChannelTest, LinesReadAlikeFromDiskAndBlocks) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t max;
    std::vector<std::string> lines;
  };
  std::string hundred(100, 'h');
  // The lengths sit on and just beside the limits, where a line end is easily lost or doubled. In
  // "CR LF across max", 99 characters and the CR fill the 100 allowed and the LF comes as the
  // 101st byte; the result must still be one line of 99 with no empty line after it. With 65
  // characters and a max of 64, the rest "m" is a piece of its own.
  std::vector<Case> cases = {
      {"CRLF, no final newline", "ab\r\ncd", 1024, {"ab", "cd"}},
      {"empty lines", "\n\nx\n", 1024, {"", "", "x"}},
      {"long line in pieces", hundred + "\n", 64, {hundred.substr(0, 64), hundred.substr(64)}},
      {"last line of exactly one piece", std::string(64, 'q'), 1024, {std::string(64, 'q')}},
      {"last line of two pieces", std::string(128, 'r'), 1024, {std::string(128, 'r')}},
      {"last line filling max", std::string(64, 's'), 64, {std::string(64, 's')}},
      {"line filling max, LF", std::string(100, 'm') + "\nnext\n", 100, {std::string(100, 'm'), "next"}},
      {"line filling max, CR LF", std::string(64, 'm') + "\r\nnext", 64, {std::string(64, 'm'), "next"}},
      {"CR LF across max", std::string(99, 'm') + "\r\nnext", 100, {std::string(99, 'm'), "next"}},
      {"line filling max, CR at the end", std::string(64, 'm') + "\r", 64, {std::string(64, 'm')}},
      {"one past max in pieces", std::string(65, 'm') + "\n", 64, {std::string(64, 'm'), "m"}},
      {"lone CR kept inside", "a\rb\n", 1024, {"a\rb"}},
      {"empty file", "", 1024, {}},
  };
  // Each case runs once from disk and once from a block against the same expected lines, so a
  // difference between the two readers shows up under the name of the case. The disk channel is
  // closed in every round because the next one opens the same name, and a file that is held open
  // refuses a second open.
  for (const auto& c : cases) {
    write_file("lines.txt", c.bytes);
    FileChannel disk{};
    ASSERT_TRUE(chan_reader_open(disk, "lines.txt")) << c.what;
    EXPECT_EQ(all_lines(disk, c.max), c.lines) << c.what << " (disk)";
    chan_reader_close(disk);
    std::string block = register_block(c.bytes);
    FileChannel mem{};
    ASSERT_TRUE(chan_reader_open(mem, block.c_str())) << c.what;
    EXPECT_EQ(all_lines(mem, c.max), c.lines) << c.what << " (block)";
    chan_reader_close(mem);
    pak_block_drop(address_of(block));
  }
}

TEST_F(FileChannelTest, LineReadLeavesTheFileAtTheNextLine) {
  write_file("two.txt", "first\nsecond\n");
  FileChannel ch{};
  ASSERT_TRUE(chan_reader_open(ch, "two.txt"));
  char line[1025];
  ASSERT_TRUE(chan_reader_read_line(ch, line, 1024));
  // "first" and its newline are 6 bytes. However far the line read looked ahead for the newline,
  // the position and the underlying file must both stand at 6. The plain read that follows proves
  // it for the file: a pointer left further on would miss "second".
  EXPECT_EQ(ch.position, 6);
  char rest[7] = {};
  ASSERT_TRUE(chan_reader_read(ch, rest, 6));
  EXPECT_STREQ(rest, "second");
  chan_reader_close(ch);
}

TEST_F(FileChannelTest, AppendWritesAfterTheExistingBytes) {
  write_file("ten.bin", "0123456789");
  FileChannel ch{};
  ASSERT_TRUE(chan_writer_append(ch, "ten.bin"));
  // An append channel counts from 0 although the file already has ten bytes, so size and position
  // say nothing about the file's length. The written bytes still land behind the old ones.
  EXPECT_EQ(ch.size, 0);
  EXPECT_EQ(ch.position, 0);
  ASSERT_TRUE(chan_writer_write(ch, "ab", 2));
  chan_reader_close(ch);
  EXPECT_EQ(read_file("ten.bin"), "0123456789ab");
  // Append also makes a file that does not exist yet. Channels opened for writing are closed with
  // chan_reader_close, the same call the readers use.
  ASSERT_TRUE(chan_writer_append(ch, "new.bin"));
  chan_reader_close(ch);
  EXPECT_TRUE(exists("new.bin"));
}

TEST_F(FileChannelTest, AChannelOpenForWritingOrAReplacementUnderWayHoldsOffARepeatedStopSignal) {
  write_file("old.txt", "old content");
  // A folder with content cannot be replaced, so the last create in the child has to fail. That
  // failed open must not count as a write under way, or the final signal would be held off too.
  std::filesystem::create_directories("full/inner");
  // A child started afresh: a fork of this process, whose saver thread an
  // earlier test started, does not take the last signal under the thread
  // sanitizer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child: a SIGTERM asked to stop more than a second ago, so that a
  // repeat ends it unless a write is under way; each stage says it lived.
  EXPECT_EXIT(
      {
        signal(SIGTERM, SIG_DFL);
        plat_install_stop_signals();
        raise(SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        FileChannel ch{};
        for (auto open : {chan_writer_create, chan_writer_append}) {
          // Each exit code marks one stage: 1 a failed open, 2 and 3 the replacement's begin and
          // finish, 4 a create that should have failed, 5 a last signal that did not kill. The
          // texts on stderr show how many of the held-off signals were survived before the end.
          if (!open(ch, "old.txt")) _exit(1);
          raise(SIGTERM);
          chan_reader_close(ch);
          std::fputs("open held off\n", stderr);
        }
        FileReplacement file;
        if (!chan_replacement_begin(file, "old.txt")) _exit(2);
        raise(SIGTERM);
        if (!chan_replacement_finish(file, "old.txt")) _exit(3);
        std::fputs("replacement held off\n", stderr);
        if (chan_writer_create(ch, "full")) _exit(4);
        raise(SIGTERM);
        _exit(5);
      },
      ::testing::KilledBySignal(SIGTERM), "open held off\nopen held off\nreplacement held off\n")
      << "5: the repeat with every write closed or placed, and a failed open, did not end the process";
}

TEST_F(FileChannelTest, CreateReplacesFilesAndEmptyFoldersOnly) {
  write_file("old.txt", "old content");
  FileChannel ch{};
  ASSERT_TRUE(chan_writer_create(ch, "old.txt"));
  // The new text is shorter than the old one, so any old bytes left in the file would show in the
  // comparison.
  ASSERT_TRUE(chan_writer_write(ch, "new", 3));
  chan_reader_close(ch);
  EXPECT_EQ(read_file("old.txt"), "new");

  // An empty folder gives way to the new file, but a folder with something in it makes the create
  // fail and keeps its content.
  std::filesystem::create_directory("empty");
  EXPECT_TRUE(chan_writer_create(ch, "empty"));
  chan_reader_close(ch);
  EXPECT_TRUE(std::filesystem::is_regular_file("empty"));

  std::filesystem::create_directories("full/inner");
  EXPECT_FALSE(chan_writer_create(ch, "full"));
  EXPECT_TRUE(std::filesystem::is_directory("full/inner"));

  write_file("locked.txt", "keep");
  chmod("locked.txt", 0444);
  EXPECT_FALSE(chan_writer_create(ch, "locked.txt")) << "a read-only file stays";
  EXPECT_EQ(read_file("locked.txt"), "keep");
  EXPECT_FALSE(chan_writer_create(ch, register_block("x").c_str()));
}

TEST_F(FileChannelTest, CreateOfTheCurrentFolderStepsOutOfIt) {
  std::filesystem::create_directory("here");
  std::filesystem::current_path("here");
  FileChannel ch{};
  // The folder to be replaced is empty but is the process's current folder. The create moves the
  // process up to the parent, removes the folder and puts the file in its place, so later relative
  // names resolve from the parent.
  EXPECT_TRUE(chan_writer_create(ch, path("here").c_str()));
  chan_reader_close(ch);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(root));
  EXPECT_TRUE(std::filesystem::is_regular_file(path("here")));
}

TEST_F(FileChannelTest, OpensAreExclusive) {
  write_file("held.txt", "x");
  FileChannel first{}, second{};
  ASSERT_TRUE(chan_reader_open(first, "held.txt"));
  EXPECT_FALSE(chan_reader_open(second, "held.txt"));
  EXPECT_FALSE(chan_writer_append(second, "held.txt"));
  EXPECT_FALSE(chan_writer_create(second, "held.txt")) << "a held file is neither removed nor replaced";
  // 0 means that something is there but could not be removed, as opposed to -1 for a name that
  // does not exist. The open after the close confirms that none of the refused calls harmed the
  // file.
  EXPECT_EQ(chan_remove_path("held.txt"), 0);
  chan_reader_close(first);
  EXPECT_TRUE(chan_reader_open(second, "held.txt"));
  chan_reader_close(second);
}

TEST_F(FileChannelTest, NamesResolveWithoutRegardToCaseAndSeparators) {
  std::filesystem::create_directories("Media/Objects");
  write_file("Media/Objects/Box.mox", "box");
  // Names that differ only in case: a name matching both takes the first in byte order.
  write_file("Media/Objects/Hero.mox", "Hero");
  // Each file holds its own name as text, so the bytes read tell which one was opened. "HERO.MOX"
  // matches both spellings and gets "Hero", since 'H' comes before 'h' in byte order, whereas an
  // exact spelling such as "hero.mox" gets exactly that file.
  write_file("Media/Objects/hero.mox", "hero");
  FileChannel ch{};
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"media/objects/box.mox", "box"},   {"MEDIA\\Objects\\BOX.MOX", "box"},
               {"Media/Objects/Box.mox", "box"},   {"media\\objects\\HERO.MOX", "Hero"},
               {"Media/Objects/hero.mox", "hero"}, {"Media/Objects/Hero.mox", "Hero"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(chan_reader_open(ch, c.name)) << c.name;
    std::string bytes(static_cast<size_t>(ch.size), '\0');
    EXPECT_TRUE(chan_reader_read(ch, bytes.data(), static_cast<uint32_t>(bytes.size()))) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    chan_reader_close(ch);
  }
  // The file does not exist yet, so only its folder part can be matched against the disk. The new
  // file has to land in "Media/Objects" with its own name spelled as given.
  ASSERT_TRUE(chan_writer_create(ch, "media\\objects\\New.txt"));
  chan_reader_close(ch);
  EXPECT_TRUE(exists("Media/Objects/New.txt")) << "a new file lands in the existing folder";
}

TEST_F(FileChannelTest, RefusesEmptyAndOverlongNames) {
  FileChannel ch{};
  EXPECT_FALSE(chan_reader_open(ch, ""));
  EXPECT_FALSE(chan_reader_open(ch, nullptr));
  std::string overlong(1024, 'n');
  EXPECT_FALSE(chan_writer_create(ch, overlong.c_str()));
  EXPECT_FALSE(chan_reader_open(ch, "missing.txt"));
  std::filesystem::create_directory("dir");
  EXPECT_FALSE(chan_reader_open(ch, "dir")) << "a folder is not read as a file";
  // After the failed opens the channel is still closed, and a closed channel refuses even a read
  // of zero bytes.
  EXPECT_FALSE(chan_reader_read(ch, nullptr, 0));
  EXPECT_FALSE(chan_writer_write(ch, "x", 1));
}

// The opens that take what exists under the name.
struct Open {
  const char* what;
  bool (*open)(FileChannel&, const char*);
};
// chan_writer_create is left out because it replaces what stands under the name, a FIFO included,
// rather than opening it.
const Open EXISTING_OPENS[] = {{"read", chan_reader_open}, {"append", chan_writer_append}};

TEST_F(FileChannelTest, OpensRefuseWhatIsNotARegularFileAtOnce) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  for (Open o : EXISTING_OPENS) {
    FileChannel ch{};
    // Starts as true so that an open which never returns, and so never stores a result, also fails
    // the second check. The upper-case "PIPE" makes the open find the FIFO through the name
    // lookup.
    bool opened = true;
    EXPECT_FALSE(blocked_on_fifo(path("pipe"), [&] { opened = o.open(ch, "PIPE"); })) << o.what << " of a FIFO blocked";
    EXPECT_FALSE(opened) << o.what << " of a FIFO";
    // Opening a device like this one would not block, so the refusal here must come from the kind
    // of file and not from a wait that was given up.
    EXPECT_FALSE(o.open(ch, "/dev/null")) << o.what << " of a device";
    chan_reader_close(ch);
  }
  FileChannel ch{};
  ASSERT_TRUE(chan_writer_create(ch, "pipe")) << "create replaces a FIFO as it replaces a file";
  chan_reader_close(ch);
  EXPECT_TRUE(std::filesystem::is_regular_file("pipe"));
}

TEST_F(FileChannelTest, ARefusedFifoIsNotOpenedSoAWaitingWriterKeepsItsData) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  FifoWriter writer(path("pipe"), "every byte of the writer");
  // Opening a FIFO for writing blocks until someone opens it for reading. The writer has to be in
  // that wait before the channel opens are tried, otherwise its still waiting afterwards would
  // prove nothing.
  ASSERT_TRUE(writer.reaches_its_open());
  // As written, and found in the folder's listing.
  for (const char* name : {"pipe", "PIPE"}) {
    for (Open o : EXISTING_OPENS) {
      FileChannel ch{};
      EXPECT_FALSE(o.open(ch, name)) << o.what << " of a FIFO as " << name;
      EXPECT_TRUE(writer.waiting()) << o.what << " of the FIFO as " << name << " opened it and released the writer";
      chan_reader_close(ch);
    }
  }
  std::string ended;
  EXPECT_EQ(writer.read_all(ended), "every byte of the writer") << "the writer ended with " << ended;
}

// A read lease held by another process: an open for writing breaks it and, as
// a blocking open, waits until the holder lets the file go. Also where /proc,
// through which a file under a lease is reopened, is an empty folder.
class FileChannelLeaseTest : public FileChannelTest, public ::testing::WithParamInterface<bool> {};

// The work done under the lease, returned as text: empty for success, otherwise what failed. errno
// is read right after the failed open, before another call can change it. The channel is closed
// even when the write failed.
std::string append_more_to_leased() {
  FileChannel ch{};
  if (!chan_writer_append(ch, "leased.txt")) return std::string("append of a file under a lease: ") + std::strerror(errno);
  bool wrote = chan_writer_write(ch, "+more", 5);
  chan_reader_close(ch);
  return std::string(wrote ? "" : "the write after the append open");
}

// The parameter is true for the run in which /proc is an empty folder. The file's content alone
// would not prove a wait, so the holder must also report that its lease was broken and that it
// then let the file go. Where no lease or no mount namespace can be had, the test is skipped.
TEST_P(FileChannelLeaseTest, AnAppendWaitsOutAReadLeaseHeldElsewhere) {
  write_file("leased.txt", "held");
  LeaseHeldElsewhere lease("leased.txt");
  if (!lease.taken()) GTEST_SKIP() << "no read lease can be taken in " << root;
  OpenRun run = run_open(GetParam(), append_more_to_leased);
  if (!run.ran) GTEST_SKIP() << "no mount namespace whose /proc is an empty folder can be made: " << run.failed;
  EXPECT_EQ(run.failed, "");
  int status;
  EXPECT_TRUE(lease.broken_then_let_go(status)) << "the holder saw no lease break, status " << status;
  EXPECT_EQ(read_file("leased.txt"), "held+more");
}

// The name replaced by a link to another file while the append waits: the
// append goes to the file it first found, or without /proc is refused.
TEST_P(FileChannelLeaseTest, ALinkPutUnderTheNameDuringTheWaitIsNotFollowed) {
  write_file("leased.txt", "held");
  write_file("target.txt", "untouched");
  // A hard link keeps the original file reachable as first.txt once leased.txt names something
  // else. Without it the test could not see where the appended bytes went.
  ASSERT_EQ(link("leased.txt", "first.txt"), 0);
  ASSERT_EQ(symlink("target.txt", "link"), 0);
  LeaseHeldElsewhere lease("leased.txt");
  if (!lease.taken()) GTEST_SKIP() << "no read lease can be taken in " << root;
  // rename moves the symbolic link itself and replaces the old name in one step, so the waiting
  // append finds leased.txt pointing to target.txt when the lease ends.
  lease.change_during_the_wait([] { rename("link", "leased.txt"); });
  OpenRun run = run_open(GetParam(), append_more_to_leased);
  if (!run.ran) GTEST_SKIP() << "no mount namespace whose /proc is an empty folder can be made: " << run.failed;
  int status;
  EXPECT_TRUE(lease.broken_then_let_go(status)) << "no lease break, or no change during the wait, status " << status;
  EXPECT_EQ(read_file("target.txt"), "untouched") << "the link was followed";
  // With an empty /proc the file found first cannot be reopened, so the append is refused and that
  // file keeps "held". With /proc in place the same append succeeds and the bytes arrive in
  // first.txt.
  if (GetParam()) {
    EXPECT_NE(run.failed, "") << "the changed name was opened";
    EXPECT_EQ(read_file("first.txt"), "held");
  } else {
    EXPECT_EQ(run.failed, "");
    EXPECT_EQ(read_file("first.txt"), "held+more");
  }
}

INSTANTIATE_TEST_SUITE_P(Proc, FileChannelLeaseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The text becomes the end of the test's name, where only letters,
                           // digits and underscores belong.
                           return std::string(info.param ? "AnEmptyFolder" : "AsItIs");
                         });

TEST_F(FileChannelTest, SizesAndPositionsAreSixtyFourBit) {
  // The shift is done in 64 bits because 5 << 30 does not fit an int. The value is 5368709120; cut
  // to 32 bits it would be 1073741824, so a narrow size or position would be noticed. Writing only
  // the last three bytes leaves a hole before them, which on many file systems takes almost no
  // disk space.
  const int64_t five_gb = int64_t{5} << 30;
  {
    std::ofstream out("big.bin", std::ios::binary);
    out.seekp(five_gb - 3);
    out << "end";
  }
  FileChannel ch{};
  ASSERT_TRUE(chan_reader_open(ch, "big.bin"));
  EXPECT_EQ(ch.size, five_gb);
  chan_reader_seek(ch, five_gb - 3);
  char tail[4] = {};
  ASSERT_TRUE(chan_reader_read(ch, tail, 3));
  EXPECT_STREQ(tail, "end");
  EXPECT_EQ(ch.position, five_gb);
  chan_reader_close(ch);
}

TEST_F(FileChannelTest, RemovalRuleResults) {
  EXPECT_EQ(chan_remove_path("nothing"), -1);
  write_file("file", "x");
  EXPECT_EQ(chan_remove_path("file"), 1);
  EXPECT_FALSE(exists("file"));
  std::filesystem::create_directories("tree/leaf");
  // 1 does not promise that the name is gone: a folder with content gives 1 and stays. A caller
  // that must know has to check for existence.
  EXPECT_EQ(chan_remove_path("tree"), 1);
  EXPECT_TRUE(exists("tree")) << "a folder with content stays";
  EXPECT_EQ(chan_remove_path("TREE/LEAF"), 1);
  EXPECT_FALSE(exists("tree/leaf"));
}

}  // namespace
