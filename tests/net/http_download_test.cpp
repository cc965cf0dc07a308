// HTTP download against a real HTTP server (Python's http.server, started by the
// test in the private namespace) and a server that answers with the request it
// got: the exact request bytes, a 200 KB file stored byte for byte, header
// endings split across reads and bare LF, the string form's limits, refused
// names, hosts and paths, replaced files and folders and their permission bits,
// chunked bodies, bodies that end at their length, pauses longer than the
// connect time-out, servers that fail mid-way or inside the header (which leave
// the target as it was) and a file that cannot be written in full.
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "net/http_download.h"
#include "net_test_support.h"
#include "platform/files.h"
#include "python_process.h"
#include "scoped_umask.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with known contents also
// shows that the file exists.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes can be read by the
// next line. An existing file is truncated first.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Names directly in the folder, without their paths and not looking into subfolders. The set makes
// the comparison independent of the order in which the system lists them.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class HttpDownload : public NetTest {
 protected:
  static constexpr int HTTP_PORT = 8080;
  static constexpr int ECHO_PORT = 80;

  void SetUp() override {
    NetTest::SetUp();
    // A skip in the base class returns from its own SetUp only, so it has to be checked here
    // before a folder and a server are made.
    if (IsSkipped()) return;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/torvane-http-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
    // A fixed seed, so the file holds the same 204800 bytes on each run.
    std::mt19937 random(16);
    std::string big(200 * 1024, '\0');
    for (char& c : big) c = static_cast<char>(random());
    write_file(folder / "big.bin", big);
    server = std::make_unique<PythonProcess>(
        "http_server.py", std::vector<std::string>{folder.string(), std::to_string(HTTP_PORT), std::to_string(ECHO_PORT)});
    // Waits until the server reports itself ready, so that the first request does not come too
    // early.
    ASSERT_EQ(server->read_line(), "ready") << "the test server did not start";
  }

  void TearDown() override {
    // The server goes first because it works in the folder. The tmpfs that one test mounts must be
    // off before remove_all, which cannot delete a mount point; in the other tests the unmount
    // fails and its result is ignored. After a skip the folder is empty and nothing is removed.
    server.reset();
    if (!folder.empty()) {
      umount2((folder / "small").c_str(), MNT_DETACH);
      fs::remove_all(folder);
    }
    NetTest::TearDown();
  }

  // The server's own count of connections. Equal values before and after a call show that the call
  // was refused without connecting.
  int connections() { return std::stoi(server->call("connections")); }

  std::string get_string(const std::string& path, int32_t m, int32_t port = HTTP_PORT, int32_t ms = 3000) {
    Bytes host("127.0.0.1"), p(path);
    return taken(http_get_string(host.s, p.s, port, m, ms));
  }

  int32_t get_file(const std::string& host, const std::string& path, const std::string& file, int32_t ms = 3000,
                   int32_t port = HTTP_PORT) {
    Bytes h(host), p(path), f(file);
    return http_get_file(h.s, p.s, port, f.s, ms);
  }

  // The result of a download into a buffer, and the text that arrived.
  std::pair<int32_t, std::string> get_text(const std::string& path, int32_t ms) {
    // Zeroed, so a download that stores nothing gives an empty text. The text is returned after a
    // failure too, which lets a test see what arrived before the break.
    char text[256] = {};
    int32_t result = http_get("127.0.0.1", path, HTTP_PORT, nullptr, text, sizeof text, ms);
    return {result, text};
  }

  fs::path folder;
  std::unique_ptr<PythonProcess> server;
};

TEST_F(HttpDownload, TheRequestIsSentExactlyAndPortZeroMeansEighty) {
  auto request = [](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: Close\r\n" +
           "User-Agent: Torvane\r\n\r\n";
  };
  // Port 0 is passed here and the answer comes from the echo server on port 80.
  EXPECT_EQ(get_string("/some/path?q=1", 4096, 0), request("/some/path?q=1"));
  std::string long_path = "/" + std::string(20000, 'p');
  // 80 + 65536 reaches port 80 as well: the port counts by its low 16 bits. The limit of 30000
  // leaves room for the path of 20001 characters and the header lines.
  EXPECT_EQ(get_string(long_path, 30000, ECHO_PORT + 0x10000), request(long_path)) << "no fixed-size request buffer";
}

TEST_F(HttpDownload, AFileIsStoredByteForByteReplacingAFileOrAnEmptyFolder) {
  fs::path out = folder / "copy.bin";
  write_file(out, "old contents");
  EXPECT_EQ(get_file("localhost", "/big.bin", out.string()), 1);
  EXPECT_EQ(file_bytes(out), file_bytes(folder / "big.bin"));

  fs::remove(out);
  // An empty folder under the target's name gives way to the file; the folder with contents
  // further down does not.
  fs::create_directory(out);
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", out.string()), 1);
  EXPECT_TRUE(fs::is_regular_file(out));
  EXPECT_EQ(fs::file_size(out), 200u * 1024);

  fs::path full = folder / "full";
  fs::create_directories(full / "inside");
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", full.string()), 0) << "a folder with something in it stays";
  EXPECT_TRUE(fs::is_directory(full / "inside"));

  fs::path missing = folder / "missing.html";
  EXPECT_EQ(get_file("127.0.0.1", "/not-there", missing.string()), 1) << "an error page is a body like any other";
  EXPECT_NE(file_bytes(missing).find("404"), std::string::npos);
}

TEST_F(HttpDownload, HeaderEndingsSplitAcrossReadsOrWithBareLineFeeds) {
  EXPECT_EQ(get_string("/scripted/split-header", 100), "split body");
  EXPECT_EQ(get_string("/scripted/bare-lf", 100), "bare body");
  EXPECT_EQ(get_text("/scripted/no-blank-line", 3000), std::make_pair(0, std::string()))
      << "a header that never ends is no response";
  EXPECT_EQ(get_string("/scripted/cut-in-header", 100), "");
}

TEST_F(HttpDownload, TheStringFormsLimits) {
  // The limit counts body bytes: 10 of the 100 are returned. A limit above the body's size returns
  // the whole body, and zero or less gives an empty string.
  EXPECT_EQ(get_string("/scripted/hundred", 10), "0123456789");
  EXPECT_EQ(get_string("/scripted/hundred", 1000).size(), 100u);
  EXPECT_EQ(get_string("/scripted/hundred", 0), "");
  EXPECT_EQ(get_string("/scripted/hundred", -3), "");
  EXPECT_EQ(get_string("/scripted/zero-byte", 100), "abc") << "cut at the zero byte";
}

TEST_F(HttpDownload, RefusedTargetsHostsAndPathsOpenNoConnection) {
  int before = connections();
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", "mem://00000010.12345678"), 0);
  fs::path out = folder / "refused.bin";
  // A line break in the host would end the Host line and start a header of its own. The last entry
  // is built with an explicit length, since a plain literal would stop at the zero byte and pass
  // as an ordinary address.
  for (const std::string& host : {std::string("127.0.0.1\r\nX-Evil: 1"), std::string("127.0.0.1\n"),
                                   std::string("127.0.0.1\t"), std::string("127.0.0.1\0x", 11)}) {
    // Cleared before each call, so the code checked below must come from this refusal and not from
    // the one before.
    sock_set_last_error(0);
    EXPECT_EQ(get_file(host, "/big.bin", out.string()), 0);
    EXPECT_EQ(sock_last_error(), 10022) << "the refusal of host " << testing::PrintToString(host) << " says why";
  }
  for (const std::string& path : {std::string("/big.bin\r\nHost: other"), std::string("/a\nb"),
                                   std::string("/big.bin\0", 9)}) {
    sock_set_last_error(0);
    EXPECT_EQ(get_file("127.0.0.1", path, out.string()), 0);
    EXPECT_EQ(sock_last_error(), 10022) << "the refusal of path " << testing::PrintToString(path) << " says why";
  }
  EXPECT_NE(std::string(sock_last_error_text()), "");
  EXPECT_FALSE(fs::exists(out)) << "refused before the file was made";
  EXPECT_EQ(connections(), before);
}

TEST_F(HttpDownload, ServerFailuresFailAndLeaveTheTargetAsItWas) {
  struct Case {
    const char* path;
    int32_t port;
    const char* what;
  };
  const Case cases[] = {
      {"/scripted/no-header", HTTP_PORT, "closed before any header"},
      {"/scripted/cut-in-header", HTTP_PORT, "closed inside the header"},
      {"/scripted/no-blank-line", HTTP_PORT, "closed before the header's empty line"},
      {"/scripted/short-body", HTTP_PORT, "closed 60 bytes short of the Content-Length"},
      {"/scripted/reset", HTTP_PORT, "reset in the body"},
      {"/scripted/chunked-cut", HTTP_PORT, "closed before the last chunk"},
      {"/big.bin", 9, "nothing listens"},
  };
  // A folder with nothing but the target in it, so a leftover download file under any name shows
  // up in the listing.
  fs::path kept = folder / "kept";
  fs::create_directory(kept);
  fs::path out = kept / "target.bin";
  write_file(out, "old contents");
  for (const Case& c : cases) {
    // The same target serves all the cases. Its old contents must survive each failure, including
    // those that come after part of the body has arrived.
    EXPECT_EQ(get_file("127.0.0.1", c.path, out.string(), 3000, c.port), 0) << c.what;
    EXPECT_EQ(file_bytes(out), "old contents") << c.what;
    EXPECT_EQ(entries(kept), std::set<std::string>{"target.bin"}) << c.what << ": no download file left";
  }
  // The bytes received before the reset stay in the buffer although the result is 0, so a caller
  // must go by the result and not by the text.
  EXPECT_EQ(get_text("/scripted/reset", 3000), std::make_pair(0, std::string("cut by a reset")));
  EXPECT_EQ(sock_last_error(), SOCK_ERR_CONN_RESET) << "a reset is not a close";
  EXPECT_EQ(sock_start_count(), 1) << "the download's own reference was released";
}

TEST_F(HttpDownload, ABodyEndsAtItsLengthWithoutWaitingForTheClose) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_text("/scripted/keep-open", 1000), std::make_pair(1, std::string("kept open")));
  EXPECT_EQ(get_text("/scripted/keep-open-empty", 1000), std::make_pair(1, std::string()));
  // The bound covers both calls together and lies below the 1000 ms time-out, so a download that
  // ended by timing out would fail here too.
  EXPECT_LT(seconds_since(start), 0.9) << "both servers keep the connection open for 5 s";
  EXPECT_EQ(get_text("/scripted/past-length", 1000), std::make_pair(1, std::string("01234")))
      << "bytes past the length are not the body";
}

TEST_F(HttpDownload, ThePauseBetweenPiecesMayExceedTheConnectTimeOut) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_text("/scripted/pause", 1000), std::make_pair(1, std::string("first second")));
  // Shows that the pause really took place, with 0.1 s allowed for timing; otherwise the result
  // above would prove nothing about the 1000 ms limit.
  EXPECT_GE(seconds_since(start), 1.4) << "the server pauses 1.5 s";
}

TEST_F(HttpDownload, ATargetThatCannotBeReplacedStaysAsItWas) {
  int before = connections();
  fs::path kept = folder / "kept";
  fs::create_directory(kept);
  fs::path read_only = kept / "read-only.bin";
  write_file(read_only, "read only");
  // Without a write bit the target counts as not replaceable, although a rename over it would need
  // write access to the folder alone.
  fs::permissions(read_only, fs::perms::owner_read);
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", read_only.string()), 0);
  EXPECT_EQ(file_bytes(read_only), "read only");

  fs::path held = kept / "held.bin";
  write_file(held, "held open");
  // The file has to stay open during the download, because the open handle is what causes the
  // refusal.
  PlatFile holder = plat_file_open_read(held.c_str());
  ASSERT_NE(holder, 0);
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", held.string()), 0);
  plat_file_close(holder);
  EXPECT_EQ(file_bytes(held), "held open");
  EXPECT_EQ(entries(kept), (std::set<std::string>{"held.bin", "read-only.bin"})) << "no download file left";
  // Compared before the symbolic link part, whose download does connect.
  EXPECT_EQ(connections(), before) << "refused before connecting";

  fs::path other = kept / "other.bin";
  write_file(other, "pointed at");
  fs::path link = kept / "link.bin";
  fs::create_symlink(other, link);
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", link.string()), 1);
  EXPECT_FALSE(fs::is_symlink(link)) << "the link itself is replaced";
  EXPECT_EQ(file_bytes(link), file_bytes(folder / "big.bin"));
  EXPECT_EQ(file_bytes(other), "pointed at");
}

TEST_F(HttpDownload, TheReplacementKeepsThePermissionBitsOfTheTarget) {
  // Under this mask a new file gets 0666 & ~022 = 0644. A replacement that took the default mode
  // would therefore open the 0600 file to the group and others, and the check below would see it.
  ScopedUmask usual(022);
  fs::path secret = folder / "secret.bin";
  write_file(secret, "old secret");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", secret.string()), 1);
  EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write) << "not readable by all";
  EXPECT_EQ(file_bytes(secret), file_bytes(folder / "big.bin"));
  fs::path fresh = folder / "fresh.bin";
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", fresh.string()), 1);
  EXPECT_EQ(fs::status(fresh).permissions(), static_cast<fs::perms>(0644)) << "a new file's usual mode";
}

TEST_F(HttpDownload, UnderAUmaskWithoutOwnerWriteAFailureLeavesNoDownloadFile) {
  fs::path kept = folder / "kept";
  fs::create_directory(kept);
  // Set after the folder is made; under this mask the folder itself would become 0500 and take no
  // new files. A file gets 0666 & ~0277 = 0400, so the download file cannot be opened for writing
  // a second time, yet it must still be removed on failure and renamed on success.
  ScopedUmask read_only(0277);
  for (const char* path : {"/scripted/short-body", "/scripted/reset"}) {
    EXPECT_EQ(get_file("127.0.0.1", path, (kept / "new.bin").string()), 0) << path;
    EXPECT_TRUE(fs::is_empty(kept)) << path << ": the read-only download file was removed";
  }
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", (kept / "new.bin").string()), 1);
  EXPECT_EQ(fs::status(kept / "new.bin").permissions(), fs::perms::owner_read);
}

TEST_F(HttpDownload, AChunkedBodyIsDecoded) {
  fs::path out = folder / "chunked.bin";
  EXPECT_EQ(get_file("127.0.0.1", "/scripted/chunked", out.string()), 1);
  EXPECT_EQ(file_bytes(out), file_bytes(folder / "chunked.expected"));
  // The limit applies to the decoded body: the five bytes are its first five, with no chunk size
  // line among them.
  EXPECT_EQ(get_string("/scripted/chunked", 5), file_bytes(folder / "chunked.expected").substr(0, 5));
  EXPECT_EQ(get_file("127.0.0.1", "/scripted/chunked-cut", out.string()), 0) << "closed before the last chunk";
  EXPECT_EQ(get_file("127.0.0.1", "/scripted/chunked-bad", out.string()), 0) << "a size that is not hexadecimal";
}

TEST_F(HttpDownload, AFileThatCannotBeWrittenInFullFailsTheDownload) {
  fs::path small = folder / "small";
  fs::create_directory(small);
  // 64 KB is less than the 200 KB file, so the write runs out of space part way. Mounting needs
  // rights the environment may not give, hence the skip. TearDown takes the mount off.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs in this namespace";
  EXPECT_EQ(get_file("127.0.0.1", "/big.bin", (small / "big.bin").string()), 0);
  EXPECT_TRUE(fs::is_empty(small)) << "neither the target nor the download file is left";
}

}  // namespace
