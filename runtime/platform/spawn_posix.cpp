// POSIX backend of platform/spawn.h: posix_spawnp with an argument vector and
// waitpid; shell open through xdg-open.
// Implements: PATH lookup, the environment and current folder inherited, exit
// codes (a child ended by a signal gives 128 + the signal), children that are
// not waited for are reaped at the next start so none stays a zombie, every
// signal at its default action and none blocked in the child, whatever the
// runtime set up for itself (process_guard.h).
// Cannot: a hidden or normal start window (there is no console window to show).
#include "platform/spawn.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file_saver.h"
#include "platform/process_guard.h"

extern char** environ;

namespace {

std::vector<pid_t> g_unwaited;

void reap_finished() {
  std::erase_if(g_unwaited, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

std::vector<std::string> plat_split_command_line(const char* command_line) {
  std::vector<std::string> args;
  if (command_line == nullptr) return args;
  const char* p = command_line;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    std::string arg;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') { ++n; ++p; }
        if (*p == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) { arg.push_back('"'); ++p; }
        } else {
          arg.append(n, '\\');
        }
      } else if (*p == '"') {
        quoted = !quoted;
        ++p;
      } else {
        arg.push_back(*p++);
      }
    }
    args.push_back(arg);
  }
  return args;
}

bool plat_spawn(const std::vector<std::string>& argv, bool wait, uint32_t* exit_code) {
  reap_finished();
  if (argv.empty() || argv[0].empty()) return false;
  // The program may read any file: every save handed over is in place first.
  plat_saver_settle_all(std::chrono::steady_clock::time_point::max());
  std::string program = argv[0];
  std::replace(program.begin(), program.end(), '\\', '/');
  std::vector<char*> args;
  args.push_back(program.data());
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  for (std::string& a : rest) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (!plat_child_spawn_attributes(attributes)) return false;
  pid_t pid;
  int started = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return false;
  if (!wait) {
    g_unwaited.push_back(pid);
    return true;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return true;
  }
  if (exit_code != nullptr)
    *exit_code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                   : 128u + static_cast<uint32_t>(WTERMSIG(status));
  return true;
}

bool plat_shell_open(const char* target) {
  return plat_spawn({"xdg-open", target ? target : ""}, false, nullptr);
}
