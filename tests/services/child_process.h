// A test's body run in a child process of its own (another writer, or what
// would harm this process, such as using up its descriptors or leaving its
// namespaces), which tells what failed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// The body runs from the construction on.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<std::string()>& body) {
    if (pipe(told_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(told_[0]);
      const std::string failed = body();
      const bool said = write(told_[1], failed.data(), failed.size()) == static_cast<ssize_t>(failed.size());
      _exit(said ? 0 : 1);
    }
    close(told_[1]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { result(); }

  // Waits for the child's end: what the body answered ("" when nothing failed),
  // and how the child ended when that was not as it should.
  std::string result() {
    if (child_ <= 0) return child_ == 0 ? said_ : "no child";
    char buffer[256];
    for (ssize_t n; (n = read(told_[0], buffer, sizeof buffer)) > 0;) said_.append(buffer, static_cast<size_t>(n));
    close(told_[0]);
    int status = -1;
    waitpid(child_, &status, 0);
    child_ = 0;
    ended_well_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended_well_) said_ += " (the child ended with status " + std::to_string(status) + ")";
    return said_;
  }
  // After result(): whether the child ran its body to the end and told it all.
  bool ended_well() const { return ended_well_; }

 private:
  pid_t child_ = -1;
  int told_[2] = {-1, -1};
  std::string said_;
  bool ended_well_ = false;
};
