// Platform backend for debugger detection and debug output (Linux).
// Implements: tracer detection through /proc/self/status, output to stderr
// while traced, a replaceable sink for tests. Cannot: reach a debugger's own
// output window; a tracer sees the text on the traced process's stderr.
#include "platform/debugger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<PlatDebugSink> g_debug_sink{nullptr};

bool traced() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool result = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      result = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(f);
  return result;
}
}  // namespace

bool plat_debugger_present() { return g_debug_sink.load() != nullptr || traced(); }

void plat_debug_output(const char* text) {
  if (PlatDebugSink sink = g_debug_sink.load()) {
    sink(text);
    return;
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void plat_set_debug_sink(PlatDebugSink sink) { g_debug_sink.store(sink); }
