// POSIX backend of platform/file_dialog.h: zenity, else kdialog, started with
// posix_spawnp and an argument vector (never a shell), its answer read from a
// pipe while the caller's pump runs; the exit code tells a choice (0) from a
// cancel. The dialog starts with every signal at its default (process_guard.h).
// Implements: open and save dialogs, the initial folder, the type list with
// the first type selected ("*.*" becomes "*", which is what it means on the
// other platform: every file).
// Cannot: own the dialog by the caller's window (the programs take no window
// of ours), or tell a cancel from a failed dialog (both answer "no choice").
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/process_guard.h"

extern char** environ;

namespace {

enum class DialogRun { chosen, no_choice, not_started };

constexpr int PUMP_INTERVAL_MS = 10;

// The patterns of one type, blank-separated, "*.*" as "*".
std::string patterns_of(const std::string& list) {
  std::string out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string pattern = list.substr(start, end - start);
    while (!pattern.empty() && pattern.front() == ' ') pattern.erase(0, 1);
    while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
    if (pattern == "*.*") pattern = "*";
    if (!pattern.empty()) out += (out.empty() ? "" : " ") + pattern;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> zenity_args(bool open, const std::vector<PlatFileFilter>& filters,
                                     const std::string& folder) {
  std::vector<std::string> args = {"zenity", "--file-selection"};
  if (!open) args.push_back("--save");
  args.push_back("--filename=" + folder + "/");
  for (const PlatFileFilter& f : filters)
    args.push_back("--file-filter=" + f.description + " | " + patterns_of(f.patterns));
  return args;
}

std::vector<std::string> kdialog_args(bool open, const std::vector<PlatFileFilter>& filters,
                                      const std::string& folder) {
  std::vector<std::string> args = {"kdialog", open ? "--getopenfilename" : "--getsavefilename",
                                   folder + "/"};
  std::string list;
  for (const PlatFileFilter& f : filters)
    list += (list.empty() ? "" : "\n") + patterns_of(f.patterns) + "|" + f.description;
  if (!list.empty()) args.push_back(list);
  return args;
}

DialogRun run_dialog(std::vector<std::string> args, PlatDialogPump pump, std::string& chosen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return DialogRun::not_started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int started = -1;
  posix_spawnattr_t attributes;
  if (plat_child_spawn_attributes(attributes)) {
    started = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (started != 0) {
    close(fds[0]);
    return DialogRun::not_started;
  }
  std::string answer;
  for (;;) {
    pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, PUMP_INTERVAL_MS);
    if (pump) pump();
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char block[512];
    ssize_t n = read(fds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(block, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return DialogRun::no_choice;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return DialogRun::no_choice;
  // The path is followed by one line end; anything else belongs to the name.
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  chosen = answer;
  return DialogRun::chosen;
}

}  // namespace

bool plat_file_dialog(bool open, const std::vector<PlatFileFilter>& filters,
                      const std::string& folder, PlatDialogPump pump, std::string& chosen) {
  DialogRun run = run_dialog(zenity_args(open, filters, folder), pump, chosen);
  if (run == DialogRun::not_started) run = run_dialog(kdialog_args(open, filters, folder), pump, chosen);
  if (run == DialogRun::not_started)
    std::fputs("file dialog: neither zenity nor kdialog could be started\n", stderr);
  return run == DialogRun::chosen;
}
