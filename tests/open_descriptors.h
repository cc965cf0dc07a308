// How many descriptors the process holds, for tests that a failed operation
// closes what it opened.
#pragma once

#include <dirent.h>

inline int open_descriptors() {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  // The count leaves out "." and "..", not the descriptor of d itself, which
  // is the same in every count.
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}
