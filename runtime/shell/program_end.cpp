// Program end. Shutdown of the runtime's singletons joins this file with the
// shell; until then program end only prints "exit" and ends the process.
#include "shell/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "core/rt_error.h"

void app_end() {
  static bool ended = false;
  if (ended) return;
  ended = true;
  std::printf("exit\n");
  std::fflush(stdout);
  std::exit(g_fatal_error ? 1 : 0);
}
