// Platform layer, Linux backend of process_info.h: executable path and command line.
// Implements: the path from /proc/self/exe, the argument vector from /proc/self/cmdline joined
// under the Windows quoting rules. Cannot: give the command line byte for byte as it was typed;
// only the arguments survive exec, so the text is rebuilt from them.
#include "platform/process_info.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <limits.h>
#include <unistd.h>

std::string plat_executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string plat_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return "";
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<const char*> args;
  // Each argument ends with a zero byte; c_str() supplies one should the last lack it.
  for (size_t at = 0; at < raw.size(); at += std::strlen(raw.c_str() + at) + 1) {
    args.push_back(raw.c_str() + at);
  }
  return plat_join_command_line(static_cast<int>(args.size()), args.data());
}

std::string plat_join_command_line(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    std::string arg = argv[i] ? argv[i] : "";
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes count as escapes only before a quote: double them there, and escape the quote.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}
