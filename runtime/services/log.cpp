// The log file. Relies on the platform's private temporary folder, whose files are opened
// without following links and without sharing: a writer that finds the file held elsewhere
// retries at once, four more times, then drops its text, as it does when no memory is left to
// open it with. The threads of this process take turns, so only another process can hold the
// file. Meant for rare events, not per frame.
#include "services/log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/memory.h"
#include "platform/temp_folder.h"

namespace {

const char* const LOG_FILE_NAME = "ErrorLog.txt";
constexpr int LOG_OPEN_ATTEMPTS = 5;

std::mutex g_appends;

}  // namespace

void log_error_append(const char* text) {
  if (!text) text = "NULL";
  const std::lock_guard<std::mutex> turn(g_appends);
  // A line often tells of a load that ran out of memory.
  plat_catch_out_of_memory(false, [&] {
    for (int attempt = 0; attempt < LOG_OPEN_ATTEMPTS; ++attempt) {
      std::FILE* file = plat_temp_fopen(LOG_FILE_NAME, "ab");
      if (!file) continue;
      size_t length = std::strlen(text);
      if (length > 0) std::fwrite(text, 1, length, file);
      std::fclose(file);
      return true;
    }
    return false;
  });
}

void log_out_of_memory(const char* what, const char* name) {
  char line[1024 + 128];
  std::snprintf(line, sizeof line, "%.64s \"%.1024s\" not loaded: out of memory\n", what, name ? name : "");
  log_error_append(line);
}

std::string log_error_path() {
  std::string path = plat_temp_folder();
  if (path.empty()) return "";
  if (path.back() != '/') path += '/';
  return path + LOG_FILE_NAME;
}
