// POSIX backend of environment.h: getenv, environ, setenv and unsetenv behind one mutex.
// Cannot: keep out code that calls those functions itself (libraries' own reads).
#include "platform/environment.h"

#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex g_environment;

}  // namespace

std::string plat_env_get(const char* name) {
  const std::lock_guard<std::mutex> hold(g_environment);
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string plat_env_lines() {
  const std::lock_guard<std::mutex> hold(g_environment);
  std::string lines;
  for (char** entry = environ; entry && *entry; ++entry) {
    lines += *entry;
    lines += '\n';
  }
  return lines;
}

void plat_env_set(const char* name, const char* value) {
  const std::lock_guard<std::mutex> hold(g_environment);
  if (value && *value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}
