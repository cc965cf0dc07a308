// File system commands over the platform file layer and the FileChannel
// record. Paths handed back use '/'. "mem://" names count only for live
// registered blocks. Linux differences: a folder that cannot be listed is not
// followed as a junction (there are none; links are followed by the system),
// and copies take the source's whole 64-bit size.
#include "services/file_system.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/array_commands.h"
#include "core/rt_error.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "services/file_channel.h"
#include "services/mem_blocks.h"
#include "services/pack_archive.h"

namespace {

// Checks a name, passes it to the platform layer or a short-lived FileChannel, and turns the
// outcome into an answer or error 3. Commands that set the error clear it first, so a program can
// test it afterwards. Listing gathers the current folder's entries, filters files with the
// wildcard matcher and sorts with the same case folding the matcher uses. Copying streams the
// source into a replacement that takes the target's place only when complete.
constexpr uint32_t COPY_STEP = 4096;

// Touches ASCII letters only, whatever the locale; bytes above 127 pass unchanged.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool live_block(const char* name) {
  uint32_t size;
  return pak_block_exists(name, size);
}

bool exists_for_rename(const RtString& name) { return fs_is_dir(name) || fs_file_exists(name); }

bool copy_contents(FileChannel& in, FileReplacement& out) {
  char buffer[COPY_STEP];
  // Counts down from the size known at opening: 10000 bytes go in steps of 4096, 4096 and 1808,
  // and an empty file succeeds without a write.
  for (int64_t left = in.size; left > 0;) {
    uint32_t step = left < COPY_STEP ? static_cast<uint32_t>(left) : COPY_STEP;
    int64_t before = in.position;
    // A read from a block can succeed short, so the distance moved is checked too; otherwise
    // leftover buffer bytes would be copied as data.
    if (!chan_reader_read(in, buffer, step) || in.position - before != step) return false;
    if (!chan_replacement_write(out, buffer, step)) return false;
    left -= step;
  }
  return true;
}

RtString text_of(const std::string& s) {
  RtString r;
  str_from_cstr(r, s.c_str());
  return r;
}

void sort_and_store(std::vector<RtString>& names, RtArray& out, int32_t at) {
  // The sort takes a pointer to the last element, which an empty vector does not have.
  if (!names.empty()) arr_quicksort_strings(names.data(), names.data() + names.size() - 1, fs_compare_nocase);
  for (RtString& name : names) {
    RtString& slot = arr_at1<RtString>(out, at++);
    str_release(slot);
    // Copies the record, not its characters, so the array now owns the buffer and the names must
    // not be released afterwards.
    slot = name;
  }
}

}  // namespace

int32_t fs_stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Unsigned, so bytes above 127 sort after ASCII rather than before it.
    int x = static_cast<unsigned char>(fold(*a));
    int y = static_cast<unsigned char>(fold(*b));
    // Ends at the first difference or the shared terminator: "ab" against "abc" gives 0 - 99 =
    // -99.
    if (x != y || x == 0) return x - y;
  }
}

int32_t fs_file_exists(const RtString& name) {
  if (pak_is_mem_name(name.buf)) return live_block(name.buf) ? 1 : 0;
  return name.length && plat_path_kind(name.buf) == PlatKind::FILE ? 1 : 0;
}

int32_t fs_is_dir(const RtString& name) {
  return name.length && !pak_is_mem_name(name.buf) && plat_path_kind(name.buf) == PlatKind::DIR ? 1 : 0;
}

int32_t fs_make_dir(const RtString& name) {
  return name.length && !pak_is_mem_name(name.buf) && plat_dir_make(name.buf) ? 1 : 0;
}

int32_t fs_delete(const RtString& name) {
  if (!name.length || pak_is_mem_name(name.buf)) return -1;
  return chan_remove_path(name.buf);
}

RtString fs_current_dir() {
  std::string folder = plat_current_dir();
  // The empty test comes first because back() on an empty string is undefined. A root of "/" gains
  // no second slash.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return text_of(folder);
}

double fs_change_dir(RtString& name) {
  rt_clear_last_error();
  for (uint32_t i = 0; i < name.length; ++i) {
    // Rewrites the caller's text before the attempt, so it stays changed even when the folder
    // cannot be entered.
    if (name.buf[i] == '/') name.buf[i] = '\\';
  }
  if (name.length && plat_change_dir(name.buf)) return 1;
  rt_raise_error(ERR_NO_SUCH_FILE);
  return 0;
}

void fs_rename(const RtString& source, const RtString& target) {
  rt_clear_last_error();
  // An existing target, file or folder, is refused rather than replaced, and the move runs only
  // after every test has passed.
  if (!exists_for_rename(source) || exists_for_rename(target) || !target.length ||
      !plat_move(source.buf, target.buf)) {
    rt_raise_error(ERR_NO_SUCH_FILE);
  }
}

void fs_copy_file(const RtString& source, const RtString& target) {
  rt_clear_last_error();
  RtString resolved;
  str_copy(resolved, source);
  if (!pak_resolve_media_path(resolved)) {
    str_release(resolved);
    return;
  }
  // A local record, so copying uses up none of the numbered channels.
  FileChannel in{};
  bool opened = chan_reader_open(in, resolved.buf);
  str_release(resolved);
  if (!opened) {
    rt_raise_error(ERR_NO_SUCH_FILE);
    return;
  }
  // The source is held exclusively, so a target naming the same file cannot
  // be replaced: a copy onto itself fails and loses nothing.
  FileReplacement out;
  bool copied = chan_replacement_begin(out, target.buf) && copy_contents(in, out);
  chan_reader_close(in);
  // Called on success and failure alike; the flag tells it whether to put the new file in place or
  // keep the old one.
  if (!chan_replacement_finish(out, target.buf, copied)) rt_raise_error(ERR_NO_SUCH_FILE);
}

RtString fs_file_time_text(const RtString& name) {
  rt_clear_last_error();
  int64_t seconds = 0;
  if (name.length && !pak_is_mem_name(name.buf)) {
    PlatFile f = plat_file_open_read(name.buf);
    if (f) {
      if (!plat_file_mtime(f, seconds)) seconds = 0;
      plat_file_close(f);
    }
  }
  RtString text;
  str_init(text);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (seconds != 0 && localtime_r(&t, &local)) {
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
    std::snprintf(buffer, sizeof buffer, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    str_assign_cstr(text, buffer);
  }
  if (text.length == 0) rt_raise_error(ERR_NO_SUCH_FILE);
  return text;
}

int64_t fs_file_size(const RtString& name) {
  rt_clear_last_error();
  FileChannel ch{};
  if (!chan_reader_open(ch, name.buf)) {
    rt_raise_error(ERR_NO_SUCH_FILE);
    return 0;
  }
  int64_t size = ch.size;
  chan_reader_close(ch);
  return size;
}

double fs_list_dir(const RtString& pattern, RtArray& out) {
  std::vector<RtString> folders, files;
  plat_dir_list(plat_current_dir().c_str(), [&](const char* entry, bool is_dir) {
    RtString name;
    str_from_cstr(name, entry);
    if (is_dir) {
      // Each entry's string goes to one vector or is released at once, so it has a single owner.
      folders.push_back(name);
    } else if (fs_wildcard_match(pattern, name)) {
      files.push_back(name);
    } else {
      str_release(name);
    }
  });
  arr_dim_string(out, static_cast<int32_t>(folders.size() + files.size()), 0, 0, 0);
  sort_and_store(folders, out, 0);
  sort_and_store(files, out, static_cast<int32_t>(folders.size()));
  // Three folders and five files give 196613. The two counts stay separable while there are fewer
  // than 65536 files.
  return static_cast<double>(files.size()) + 65536.0 * static_cast<double>(folders.size());
}

int32_t fs_wildcard_match(const RtString& pattern, const RtString& name) {
  // The general rule would demand a dot for "*.*"; this shortcut lets it match names without one.
  // A '?' has no special meaning below.
  if (std::strcmp(pattern.buf, "*") == 0 || std::strcmp(pattern.buf, "*.*") == 0) return 1;
  const char* p = pattern.buf;
  const char* n = name.buf;
  const char* m = nullptr;  // pattern just after the last '*'
  const char* s = nullptr;  // name where that '*' was met
  for (;;) {
    if (*n == 0) {
      while (*p == '*') ++p;
      if (*p == 0) return 1;
      // No star to return to, or no starting point left. Otherwise the tail is tried again from
      // the next start: "*aab" misses "aaab" on the first pass and matches from its second
      // character.
      if (!s || *s == 0) return 0;
      p = m;
      n = s++;
    }
    if (fold(*n) == fold(*p)) {
      ++n;
      ++p;
      continue;
    }
    if (*p == '*') {
      s = n;
      m = ++p;
      if (*p == 0) return 1;
      continue;
    }
    if (!m) return 0;
    // The character that broke the match may begin the tail anew: for "*.txt" and "a.tx.txt" the
    // second dot fails against 't' but matches the tail's first character, so p moves just past
    // it.
    if (p != m) p = fold(*m) == fold(*n) ? m + 1 : m;
    ++n;
  }
}

double fs_compare_nocase(const RtString& a, const RtString& b) { return fs_stricmp(a.buf, b.buf); }

int32_t fs_to_forward_slashes(RtString& text) {
  for (uint32_t i = 0; i < text.length; ++i) {
    if (text.buf[i] == '\\') text.buf[i] = '/';
  }
  return static_cast<int32_t>(text.length);
}

RtString sys_env_get(const RtString& name) {
  RtString value;
  str_init(value);
  // The temporary string lives only to the end of this statement, so its text must be copied
  // within it.
  str_assign_cstr(value, (name.length ? plat_env_get(name.buf) : plat_env_lines()).c_str());
  return value;
}

void sys_env_set(RtString& name, const RtString& value) {
  // Saved first, because the next lines turn name itself into "name=value", even when the setting
  // is then refused.
  std::string variable(name.buf, name.length);
  str_append_cstr(name, "=");
  str_append(name, value);
  if (variable.empty() || variable.find('=') != std::string::npos) return;
  plat_env_set(variable.c_str(), value.length ? value.buf : nullptr);
}
