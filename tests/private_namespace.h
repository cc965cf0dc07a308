// Runs a test program in namespaces of its own: it re-executes itself under
// "unshare" with the given options (a user namespace among them, so that no
// privilege is needed), marked by an environment variable so that it does so
// once. Where unshare cannot make them the program runs as it is.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Call first in main. Returns only in the process that runs the program: true
// inside the namespaces, false in the original one when they cannot be made
// (then says on stderr that what needs them is skipped).
inline bool private_namespace_enter(int argc, char** argv, const char* options, const char* marker,
                                    const char* skipped) {
  if (std::getenv(marker)) return true;
  if (std::system(("unshare " + std::string(options) + " true >/dev/null 2>&1").c_str()) == 0) {
    setenv(marker, "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>(options), const_cast<char*>("--")};
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
  }
  std::fprintf(stderr, "unshare %s is not possible here; %s\n", options, skipped);
  return false;
}
