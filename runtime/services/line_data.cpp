// The process-wide LineDataFile and its commands. Relies on the FileChannel
// record, the archive lookup and the runtime error word. Line numbers arrive as
// doubles and are truncated; values outside the 32-bit range count as invalid.
// An open that runs out of memory counts as a file that could not be read.
#include "services/line_data.h"

#include <cstdlib>
#include <cstring>

#include "core/rt_error.h"
#include "platform/memory.h"
#include "services/file_channel_turns.h"
#include "services/log.h"
#include "services/pack_archive.h"

namespace {

// A line number outside 0..255 raises code 7, the code the runtime uses for it.
constexpr int32_t ERR_BAD_LINE = ERR_OUT_OF_MEMORY;

LineDataFile* g_line_file = nullptr;

LineDataFile& instance() {
  if (!g_line_file) {
    g_line_file = new LineDataFile();
    std::atexit(fs_linefile_destroy_at_exit);
  }
  return *g_line_file;
}

// The language's truncation of a line number; -1 for what no int can hold.
int32_t line_number(double line) {
  if (!(line > -2147483649.0 && line < 2147483648.0)) return -1;
  return static_cast<int32_t>(line);
}

void write_back(LineDataFile& file) {
  if (!file.name[0] || !file.changed) return;
  chan_write_back("line file", file.name, file.found, [&](std::string& out) {
    for (int32_t i = 0; i <= file.highest; ++i) out.append(file.lines[i]).append("\r\n");
  });
}

}  // namespace

int32_t fs_linefile_switch(LineDataFile& file, const char* name) {
  rt_clear_last_error();
  if (name && std::strcmp(name, file.name) == 0) return 0;
  write_back(file);
  std::memset(&file, 0, sizeof file);
  if (!name) return 0;
  FileChannel in{};
  if (std::strlen(name) >= sizeof file.name) {
    rt_raise_error(ERR_NO_SUCH_FILE);
    return ERR_NO_SUCH_FILE;
  }
  std::strcpy(file.name, name);
  const bool opened = plat_catch_out_of_memory(false, [&] {
    file.found = chan_reader_open_in_turn(in, name);
    return true;
  });
  if (!opened) {
    // Counted as a file that could not be read: never written back.
    file.found = ChanFound::UNREADABLE;
    log_out_of_memory("line file", name);
  }
  if (file.found != ChanFound::FILE) {
    chan_reader_close(in);
    rt_raise_error(ERR_NO_SUCH_FILE);
    return ERR_NO_SUCH_FILE;
  }
  for (int32_t i = 0; i < LINEFILE_LINES && chan_reader_read_line(in, file.lines[i], LINEFILE_LINE_ROOM - 1); ++i) {
    file.highest = i;
  }
  chan_reader_close(in);
  return 0;
}

int32_t fs_linefile_read_line(const char* name, uint32_t line, RtString& result) {
  rt_clear_last_error();
  if (line >= static_cast<uint32_t>(LINEFILE_LINES)) {
    str_assign_cstr(result, "NO_DATA");
    rt_raise_error(ERR_BAD_LINE);
    return ERR_BAD_LINE;
  }
  LineDataFile& file = instance();
  int32_t answer = fs_linefile_switch(file, name);
  if (answer) {
    str_assign_cstr(result, "NO_FILE");
    return answer;
  }
  str_assign_cstr(result, file.lines[line]);
  str_strip_trailing_controls(result);
  if (result.length == 0) str_assign_cstr(result, "NO_DATA");
  return 0;
}

void fs_linefile_read_str(const RtString& name, double line, RtString& result) {
  RtString resolved;
  str_init(resolved);
  const bool read = plat_catch_out_of_memory(false, [&] {
    str_assign(resolved, name);
    if (pak_resolve_media_path_or_throw(resolved)) {
      fs_linefile_read_line(resolved.buf, static_cast<uint32_t>(line_number(line)), result);
    }
    return true;
  });
  str_release(resolved);
  if (read) return;
  plat_catch_out_of_memory(false, [&] {
    str_assign_cstr(result, "NO_FILE");
    return true;
  });
  rt_raise_error(ERR_NO_SUCH_FILE);
  log_out_of_memory("line file", name.buf);
}

void fs_linefile_read_int(const RtString& name, double line, int32_t& result) {
  RtString text;
  str_init(text);
  fs_linefile_read_str(name, line, text);
  result = str_text_to_int(text.buf);
  str_release(text);
}

void fs_linefile_read_float(const RtString& name, double line, double& result) {
  RtString text;
  str_init(text);
  fs_linefile_read_str(name, line, text);
  result = str_text_to_double(text.buf);
  str_release(text);
}

int32_t fs_linefile_write_line(const char* name, int32_t line, const RtString& text) {
  rt_clear_last_error();
  if (line < 0 || line >= LINEFILE_LINES) {
    rt_raise_error(ERR_BAD_LINE);
    return ERR_BAD_LINE;
  }
  LineDataFile& file = instance();
  fs_linefile_switch(file, name);
  std::strncpy(file.lines[line], text.buf, LINEFILE_LINE_ROOM - 1);
  if (line > file.highest) file.highest = line;
  file.changed = 1;
  return 0;
}

void fs_linefile_write_str(const RtString& name, double line, const RtString& text) {
  fs_linefile_write_line(name.buf, line_number(line), text);
}

void fs_linefile_write_number(const RtString& name, double line, double value) {
  RtString text;
  str_from_double(text, value);
  fs_linefile_write_str(name, line, text);
  str_release(text);
}

void fs_linefile_destroy_at_exit() {
  if (!g_line_file) return;
  fs_linefile_switch(*g_line_file, nullptr);
  delete g_line_file;
  g_line_file = nullptr;
  chan_saves_settle();
}
