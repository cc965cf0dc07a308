// INI parse, save, lookup and change, and the process-wide document. Relies on
// the archive lookup, the FileChannel record and GrowVector. Entries hold their
// strings by value (GrowVector moves them as bytes when it grows), so removing
// or destroying an entry releases its strings here. Reads never trust the file:
// every line is bounded by the reader, bytes after a zero byte are ignored. A
// parse that runs out of memory leaves the document empty, as of a file that
// could not be read, and says so in the log.
#include "services/ini.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/memory.h"
#include "services/file_channel_turns.h"
#include "services/file_system.h"
#include "services/log.h"
#include "services/pack_archive.h"

namespace {

// Holds INI text as a document that owns its sections, each owning its entries, and converts files
// to that form and back. Parsing gathers entries in a side list and makes a section of them at the
// next header or at the end of the file. Lookups search sections, then entries, and return copies.
// For the process-wide document, ini_open saves the old file before reading the new one, ini_set
// edits memory and marks the change, and the exit handler saves and frees.
constexpr uint32_t LINE_MAX_CHARS = 1024;

IniFile* g_ini_global = nullptr;

template <typename T>
void reserve_one(GrowVector<T>& v) {
  // Throws instead of returning a failure, so a parse can stop at any depth and be caught in one
  // place. Callers take the room before making what goes into it.
  if (v.size >= v.capacity && !vec_reserve(v, v.size + 1)) throw std::bad_alloc();
}

template <typename T>
void push(GrowVector<T>& v, const T& element) {
  reserve_one(v);
  // A plain copy of the element: any strings or section it refers to now belong to the vector, and
  // the caller must not release them.
  v.data[v.size++] = element;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void release_entry(KeyValuePair& e) {
  str_release(e.key);
  str_release(e.value);
}

void release_section(IniSection* section) {
  // Deleting the section does not release its strings, so they go first.
  for (int32_t i = 0; i < section->entries.size; ++i) release_entry(section->entries.data[i]);
  str_release(section->name);
  delete section;
}

IniSection* new_section(const RtString& name) {
  // The smart pointer frees the section if copying the name throws; after release() the caller
  // owns it.
  auto section = std::make_unique<IniSection>();
  str_copy(section->name, name);
  return section.release();
}

void clear_sections(IniFile& document) {
  for (int32_t i = 0; i < document.sections.size; ++i) release_section(document.sections.data[i]);
  // The storage is kept, so the next parse can fill it again.
  document.sections.size = 0;
}

bool names_equal(const RtString& a, const RtString& b) { return fs_stricmp(a.buf, b.buf) == 0; }

IniSection* find_section(const IniFile& document, const RtString& name, int32_t* index = nullptr) {
  for (int32_t i = 0; i < document.sections.size; ++i) {
    if (names_equal(document.sections.data[i]->name, name)) {
      if (index) *index = i;
      return document.sections.data[i];
    }
  }
  return nullptr;
}

// The result points into the vector's storage and is good only until an entry is added or removed.
// The index serves callers that remove by position.
KeyValuePair* find_entry(IniSection& section, const RtString& key, int32_t* index = nullptr) {
  for (int32_t i = 0; i < section.entries.size; ++i) {
    if (names_equal(section.entries.data[i].key, key)) {
      if (index) *index = i;
      return &section.entries.data[i];
    }
  }
  return nullptr;
}

void assign_bytes(RtString& s, const char* from, const char* to) {
  // Overwrites without releasing, so s must own nothing on entry; parse_header releases the old
  // name first for this reason.
  str_init(s);
  uint32_t n = static_cast<uint32_t>(to - from);
  if (!n) return;
  std::memcpy(str_buffer_for_write(s, n), from, n);
  s.buf[n] = 0;
  s.length = n;
}

// The entries read since the last header become a section of the current name.
void store_collected(IniFile& document, RtString& current, GrowVector<KeyValuePair>& collected) {
  // A header with no entries under it makes no section, so it is gone after the next save.
  if (collected.size == 0) return;
  // Room is taken before the section exists; were the growth to fail afterwards, nobody would own
  // the section.
  reserve_one(document.sections);
  IniSection* section = new_section(current);
  // Hands the whole list over without copying a string, and leaves collected empty for the next
  // header.
  std::swap(section->entries.data, collected.data);
  std::swap(section->entries.size, collected.size);
  std::swap(section->entries.capacity, collected.capacity);
  section->entries.step = collected.step;
  section->entries.minimum = collected.minimum;
  document.sections.data[document.sections.size++] = section;
}

void parse_header(const char* p, IniFile& document, RtString& current, GrowVector<KeyValuePair>& collected) {
  // Must run before current changes, because the gathered entries belong to the previous name.
  store_collected(document, current, collected);
  ++p;
  while (blank(*p)) ++p;
  const char* end = p;
  while (*end && !blank(*end) && *end != '=') ++end;
  // The name stops at a blank, '=' or the end of the line, then loses one closing bracket:
  // "[main]" gives "main", and "[Main Menu]" gives "Main".
  if (end > p && end[-1] == ']') --end;
  // A header without a name keeps the previous one, so the entries that follow form a second
  // section of that name.
  if (end == p) return;
  str_release(current);
  assign_bytes(current, p, end);
}

void parse_entry(const char* p, GrowVector<KeyValuePair>& collected) {
  const char* key_end = p;
  while (*key_end && !blank(*key_end) && *key_end != '=') ++key_end;
  const char* at = key_end;
  while (blank(*at)) ++at;
  // Only blanks may stand between key and '=', so "my key=1" is dropped, as is a line with no '='.
  if (*at != '=') return;
  ++at;
  while (blank(*at)) ++at;
  // Trailing control characters such as CR and tab are cut next, but spaces stay. The unsigned
  // cast there keeps bytes above 127 from counting as control characters.
  const char* value_end = at + std::strlen(at);
  while (value_end > at && static_cast<unsigned char>(value_end[-1]) <= 31) --value_end;
  // An entry with an empty value is not stored, so a lookup gives the fallback for it.
  if (value_end == at) return;
  // Made in place, so that the entries own whatever was taken when memory runs out.
  reserve_one(collected);
  KeyValuePair& entry = collected.data[collected.size];
  str_init(entry.value);
  assign_bytes(entry.key, p, key_end);
  // Counted once the key is in place and before the value is copied. If that copy throws, the
  // cleanup in ini_parse finds the entry and releases its key; the value, initialised above, is
  // still empty.
  ++collected.size;
  assign_bytes(entry.value, at, value_end);
}

void write_line(std::string& out, const RtString& a, const char* middle, const RtString& b, const char* tail) {
  out.append(a.buf, a.length).append(middle).append(b.buf, b.length).append(tail).append("\r\n");
}

RtString copy_of(const RtString& s) {
  RtString c;
  str_copy(c, s);
  return c;
}

}  // namespace

IniFile* ini_create() {
  auto* document = new IniFile();
  str_init(document->file_name);
  document->changed = 0;
  document->found = ChanFound::NOTHING;
  return document;
}

void ini_destroy(IniFile* document) {
  if (!document) return;
  clear_sections(*document);
  str_release(document->file_name);
  delete document;
}

bool ini_parse(IniFile& document, const RtString& file_name) {
  document.changed = 0;
  // Unsaved changes are lost here, so a caller that wants them saves first, as ini_open does.
  clear_sections(document);
  document.sections.step = 16;
  document.sections.minimum = 8;
  FileChannel in{};
  RtString current;
  str_init(current);
  GrowVector<KeyValuePair> collected;
  collected.step = 32;
  collected.minimum = 32;
  const bool parsed = plat_catch_out_of_memory(false, [&] {
    str_assign(document.file_name, file_name);
    // The document keeps the resolved name, and a later save writes to that path.
    pak_resolve_media_path_or_throw(document.file_name);
    document.found = chan_reader_open_in_turn(in, document.file_name.buf);
    // A missing or unreadable file still counts as parsed, with an empty document; found holds the
    // difference for the save.
    if (document.found != ChanFound::FILE) return true;
    char line[LINE_MAX_CHARS + 1];
    while (chan_reader_read_line(in, line, LINE_MAX_CHARS)) {
      const char* p = line;
      while (blank(*p)) ++p;
      // Comment lines are not kept, so a file loses them when it is saved.
      if (*p == 0 || *p == ';') continue;
      if (*p == '[') {
        parse_header(p, document, current, collected);
      } else {
        parse_entry(p, collected);
      }
    }
    store_collected(document, current, collected);
    return true;
  });
  chan_reader_close(in);
  str_release(current);
  // Holds something only when the parse was cut short; a finished one has moved its entries into
  // sections.
  for (int32_t i = 0; i < collected.size; ++i) release_entry(collected.data[i]);
  if (parsed) return true;
  // What could not be read whole is never written back over the file.
  clear_sections(document);
  document.found = ChanFound::UNREADABLE;
  log_out_of_memory("INI file", file_name.buf);
  return false;
}

bool ini_save(IniFile& document) {
  // Nothing to save counts as success, and so does a document without a file name, whose changes
  // live in memory only.
  if (!document.changed || document.file_name.length == 0) return true;
  return chan_write_back("INI file", document.file_name.buf, document.found, [&](std::string& out) {
    // Fills the first text slot of write_line, so that a header comes out as "[", name, "]".
    RtString none;
    str_init(none);
    for (int32_t s = 0; s < document.sections.size; ++s) {
      const IniSection& section = *document.sections.data[s];
      write_line(out, none, "[", section.name, "]");
      for (int32_t e = 0; e < section.entries.size; ++e) {
        write_line(out, section.entries.data[e].key, "=", section.entries.data[e].value, "");
      }
    }
  });
}

RtString ini_lookup(const IniFile& document, const RtString& section, const RtString& key, const RtString& fallback) {
  IniSection* found = find_section(document, section);
  KeyValuePair* entry = found ? find_entry(*found, key) : nullptr;
  // A copy stays valid when the document changes later. A missing section and a missing key both
  // give the fallback, and the caller releases the result.
  return copy_of(entry ? entry->value : fallback);
}

void ini_section_copy(IniSection& target, const IniSection& source) {
  // The target is emptied before the source is read, so the two must be different sections.
  for (int32_t i = 0; i < target.entries.size; ++i) release_entry(target.entries.data[i]);
  target.entries.size = 0;
  str_assign(target.name, source.name);
  target.entries.step = source.entries.step;
  target.entries.minimum = source.entries.minimum;
  for (int32_t i = 0; i < source.entries.size; ++i) {
    KeyValuePair entry;
    str_copy(entry.key, source.entries.data[i].key);
    str_copy(entry.value, source.entries.data[i].value);
    push(target.entries, entry);
  }
}

IniFile& ini_global() {
  if (!g_ini_global) {
    g_ini_global = ini_create();
    std::atexit(ini_global_save_at_exit);
  }
  return *g_ini_global;
}

void ini_open(const RtString& file_name) {
  // Making the document can itself run out of memory, in which case the request is logged and
  // dropped.
  IniFile* made = plat_catch_out_of_memory<IniFile*>(nullptr, [] { return &ini_global(); });
  if (!made) {
    log_out_of_memory("INI file", file_name.buf);
    return;
  }
  IniFile& document = *made;
  // Has to come before the parse or the clearing below, as both discard the sections.
  ini_save(document);
  if (file_name.length == 0) {
    clear_sections(document);
    str_assign_cstr(document.file_name, "");
    document.changed = 0;
    document.found = ChanFound::NOTHING;
    return;
  }
  ini_parse(document, file_name);
}

RtString ini_global_read(const RtString& section, const RtString& key, const RtString& fallback) {
  return ini_lookup(ini_global(), section, key, fallback);
}

void ini_set(const RtString& section, const RtString& key, const RtString& value) {
  IniFile& document = ini_global();
  int32_t index = 0;
  IniSection* found = find_section(document, section, &index);
  if (key.length == 0) {
    if (!found) return;
    release_section(found);
    // The last section fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
    document.sections.data[index] = document.sections.data[--document.sections.size];
    document.changed = 1;
    return;
  }
  if (!found) {
    found = new_section(section);
    push(document.sections, found);
  }
  KeyValuePair* entry = find_entry(*found, key, &index);
  if (entry) {
    document.changed = 1;
    if (value.length == 0) {
      // Its strings go before the last entry is copied over it. If it is itself the last, it is
      // copied onto itself and the smaller size removes it.
      release_entry(*entry);
      *entry = found->entries.data[--found->entries.size];
    } else {
      str_assign(entry->value, value);
    }
    return;
  }
  // Removing a key that is not there leaves the change mark as it was.
  if (value.length == 0) return;
  document.changed = 1;
  // Holds its own copies, which pass to the section with the push and are therefore not released
  // here.
  KeyValuePair added;
  str_copy(added.key, key);
  str_copy(added.value, value);
  push(found->entries, added);
}

void ini_global_save_at_exit() {
  if (!g_ini_global) return;
  ini_save(*g_ini_global);
  ini_destroy(g_ini_global);
  // Makes a second call return at once instead of freeing the document again.
  g_ini_global = nullptr;
  chan_saves_settle();
}
