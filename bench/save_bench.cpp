// Saves that replace a file, while another process writes to the same disk:
// - 1000 INI saves: two settings files of five lines opened in turn, one key
//   set in each, so that every open saves the document open before it;
// - 2000 numbered-line writes alternating between two files of 64 lines, so
//   that every write switches files and writes the other one back;
// each beside a plain loop that writes the same bytes to a fresh file (the old
// one removed first, one write, a close), in turns in one run; the best of the
// turns of each, and the ratio of the runtime's time to the plain loop's. That
// is the time the program's own thread spends; the time until the last save of
// each row is in its place is given too.
// Before the other process starts: 100 replacing saves of a file alone in its
// folder and beside 100,000 other files.
// A plain timed program: it works in a fresh folder made in the folder given
// as its argument (the current folder when none), removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "best_in_turns.h"
#include "core/rt_string.h"
#include "services/ini.h"
#include "platform/file_saver.h"
#include "platform/files.h"
#include "services/line_data.h"

namespace {

constexpr int TURNS = 5;
constexpr int INI_SAVES = 1000;
constexpr int LINE_WRITES = 2000;
constexpr int LINES = 64;
constexpr const char* INI_NAMES[2] = {"a.ini", "b.ini"};
constexpr const char* LINE_NAMES[2] = {"a.dat", "b.dat"};
constexpr int FOLDER_SAVES = 100;
constexpr int OTHER_FILES = 100000;

// A game's settings: a player's name, level, gold and score.
std::string settings(const char* player) {
  return std::string("[Player]\r\nname=") + player + "\r\nlevel=12\r\ngold=3400\r\nscore=00000000\r\n";
}

std::string lines_file() {
  std::string text;
  char line[32];
  for (int i = 0; i < LINES; ++i) {
    std::snprintf(line, sizeof line, "%020d\r\n", i);
    text += line;
  }
  return text;
}

void write_file(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

std::string read_file(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Another process that keeps the disk busy: it writes a file of its own over
// and over, waiting for the disk after each megabyte.
pid_t start_disk_writer() {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int fd = open("busy", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> block(1 << 20, 'x');
  for (int n = 0;; n = (n + 1) % 32) {
    if (n == 0) lseek(fd, 0, SEEK_SET);
    if (write(fd, block.data(), block.size()) < 0) _exit(1);
    fdatasync(fd);
  }
}

void set_key(const char* section, const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", value);
  RtString s, k, v;
  str_from_cstr(s, section);
  str_from_cstr(k, key);
  str_from_cstr(v, text);
  ini_set(s, k, v);
  str_release(s);
  str_release(k);
  str_release(v);
}

void open_ini(const char* name) {
  RtString n;
  str_from_cstr(n, name);
  ini_open(n);
  str_release(n);
}

void ini_saves() {
  for (int i = 0; i < INI_SAVES; ++i) {
    open_ini(INI_NAMES[(i + 1) % 2]);
    set_key("Player", "score", i);
  }
}

void line_writes() {
  char text[32];
  for (int i = 0; i < LINE_WRITES; ++i) {
    std::snprintf(text, sizeof text, "%020d", i);
    RtString name, line;
    str_from_cstr(name, LINE_NAMES[i % 2]);
    str_from_cstr(line, text);
    fs_linefile_write_str(name, (i / 2) % LINES, line);
    str_release(name);
    str_release(line);
  }
}

// What 2cda0e8 did for each save: the old file removed, a fresh one written.
void plain_saves(int saves, const std::string (&bytes)[2]) {
  const char* names[2] = {"plain-a", "plain-b"};
  for (int i = 0; i < saves; ++i) {
    unlink(names[i % 2]);
    int fd = open(names[i % 2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, bytes[i % 2].data(), bytes[i % 2].size()) != static_cast<ssize_t>(bytes[i % 2].size())) {
      std::fprintf(stderr, "save_bench: the plain loop cannot write\n");
      std::exit(1);
    }
    close(fd);
  }
}

// Seconds from the end of one more run of a row's work until its saves are in place.
double seconds_to_place(const std::function<void()>& work) {
  work();
  const auto start = std::chrono::steady_clock::now();
  plat_saver_settle_all(std::chrono::steady_clock::time_point::max());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best seconds of FOLDER_SAVES replacing saves of a settings file in a folder.
double folder_saves(const std::string& folder) {
  const std::string target = folder + "/game.ini", bytes = settings("Ayla");
  write_file(target.c_str(), bytes);
  return best_seconds_in_turns(TURNS, {[&] {
           for (int i = 0; i < FOLDER_SAVES; ++i) plat_file_save_whole(target.c_str(), bytes, true);
         }})[0];
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::path(argc > 1 ? argv[1] : ".") / "save_bench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("save_bench: cannot make its folder");
    return 1;
  }
  const fs::path folder = fs::absolute(pattern);
  fs::current_path(folder);
  write_file(INI_NAMES[0], settings("Ayla"));
  write_file(INI_NAMES[1], settings("Bren"));
  write_file(LINE_NAMES[0], lines_file());
  write_file(LINE_NAMES[1], lines_file());
  open_ini(INI_NAMES[0]);
  set_key("Player", "score", 0);

  fs::create_directory("alone");
  fs::create_directory("crowded");
  for (int i = 0; i < OTHER_FILES; ++i) close(open(("crowded/level" + std::to_string(i) + ".dat").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const double alone = folder_saves("alone"), crowded = folder_saves("crowded");

  const pid_t writer = start_disk_writer();
  // The plain loops write what the runtime's saves write: the bytes of the
  // files after one row of each.
  ini_saves();
  line_writes();
  const std::string ini_bytes[2] = {read_file(INI_NAMES[0]), read_file(INI_NAMES[1])};
  const std::string line_bytes[2] = {read_file(LINE_NAMES[0]), read_file(LINE_NAMES[1])};
  const std::vector<double> best = best_seconds_in_turns(TURNS, {
                                                                     ini_saves,
                                                                     [&] { plain_saves(INI_SAVES, ini_bytes); },
                                                                     line_writes,
                                                                     [&] { plain_saves(LINE_WRITES, line_bytes); },
                                                                 });
  const double ini_placed = seconds_to_place(ini_saves), lines_placed = seconds_to_place(line_writes);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);

  std::printf("best of %d turns, beside another process writing to the disk\n", TURNS);
  std::printf("%-28s %12s %10s %8s\n", "work", "runtime ms", "plain ms", "ratio");
  std::printf("%-28s %12.1f %10.2f %8.1f\n", "1000 INI saves", best[0] * 1e3, best[1] * 1e3, best[0] / best[1]);
  std::printf("%-28s %12.1f %10.2f %8.1f\n", "2000 numbered-line writes", best[2] * 1e3, best[3] * 1e3,
              best[2] / best[3]);
  std::printf("last save in place after the row's end: INI %.1f ms, lines %.1f ms\n", ini_placed * 1e3,
              lines_placed * 1e3);
  std::printf("%d replacing saves, the disk otherwise idle: alone in the folder %.1f ms, beside %d files %.1f ms "
              "(%.2fx)\n",
              FOLDER_SAVES, alone * 1e3, OTHER_FILES, crowded * 1e3, crowded / alone);

  open_ini("");
  fs_linefile_destroy_at_exit();
  fs::current_path(folder.parent_path());
  fs::remove_all(folder);
  return 0;
}
