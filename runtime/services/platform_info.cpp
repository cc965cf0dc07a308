// sys_platform_info and its table of keys. Relies on the platform's system
// facts, the temporary folder, the window layer's extension test, the log,
// FileChannel, the ISAAC generator, the clock and the program's project texts.
#include "services/platform_info.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "core/program.h"
#include "core/random.h"
#include "core/string_library.h"
#include "platform/files.h"
#include "platform/system_info.h"
#include "platform/temp_folder.h"
#include "platform/window.h"
#include "services/clock.h"
#include "services/file_channel.h"
#include "services/file_system.h"
#include "services/log.h"

namespace {

constexpr char NO_DATA[] = "NO_DATA";
constexpr char DEVICE_ID_FAILED[] = "FA17ED";

// Ids are matched whole, because the low byte does not settle the code: 0x0804 gives "ch" but
// 0x0C04 gives "zh".
struct LocaleEntry {
  uint16_t id;
  const char* code;
};

// The runtime's interface-language table, kept as it always answered
// (0x0409 gives "uk"); ids that are missing give "us".
constexpr LocaleEntry LOCALES[] = {
    {0x0401, "ar"}, {0x0801, "ar"}, {0x0C01, "ar"}, {0x1001, "ar"}, {0x1401, "ar"}, {0x1801, "ar"}, {0x1C01, "ar"},
    {0x2001, "ar"}, {0x2401, "ar"}, {0x2801, "ar"}, {0x2C01, "ar"}, {0x3001, "ar"}, {0x3401, "ar"}, {0x3801, "ar"},
    {0x3C01, "ar"}, {0x4001, "ar"}, {0x0402, "bg"}, {0x0403, "ca"}, {0x0405, "cs"}, {0x0406, "da"}, {0x040B, "fi"},
    {0x040D, "he"}, {0x040E, "hu"}, {0x040F, "is"}, {0x0411, "jp"}, {0x0412, "ko"}, {0x0415, "pl"}, {0x0418, "ro"},
    {0x0419, "ru"}, {0x041A, "hr"}, {0x041B, "sk"}, {0x041C, "sq"}, {0x041E, "th"}, {0x041F, "tr"}, {0x0421, "in"},
    {0x0424, "sl"}, {0x0425, "et"}, {0x0426, "lv"}, {0x0429, "fa"}, {0x042A, "vi"}, {0x042B, "hy"}, {0x042D, "eu"},
    {0x042F, "mk"}, {0x0436, "af"}, {0x0438, "fo"}, {0x0439, "hi"}, {0x043F, "kk"}, {0x0440, "ky"}, {0x0441, "sw"},
    {0x0444, "tt"}, {0x0446, "pa"}, {0x0447, "gu"}, {0x0448, "or"}, {0x0449, "ta"}, {0x044A, "te"}, {0x044D, "as"},
    {0x044F, "sa"}, {0x0450, "mo"}, {0x0456, "gl"}, {0x0457, "kn"}, {0x045A, "sy"}, {0x0465, "di"}, {0x0404, "ch"},
    {0x0804, "ch"}, {0x0C04, "zh"}, {0x1004, "zh"}, {0x1404, "zh"}, {0x0407, "de"}, {0x0807, "de"}, {0x0C07, "de"},
    {0x1007, "de"}, {0x1407, "de"}, {0x0408, "gr"}, {0x0409, "uk"}, {0x0422, "uk"}, {0x0809, "us"}, {0x0C09, "us"},
    {0x1009, "us"}, {0x1409, "us"}, {0x1809, "us"}, {0x1C09, "us"}, {0x2009, "us"}, {0x2409, "us"}, {0x2809, "us"},
    {0x2C09, "us"}, {0x3009, "us"}, {0x3409, "us"}, {0x040A, "es"}, {0x080A, "es"}, {0x0C0A, "es"}, {0x100A, "es"},
    {0x140A, "es"}, {0x180A, "es"}, {0x1C0A, "es"}, {0x200A, "es"}, {0x240A, "es"}, {0x280A, "es"}, {0x2C0A, "es"},
    {0x300A, "es"}, {0x340A, "es"}, {0x380A, "es"}, {0x3C0A, "es"}, {0x400A, "es"}, {0x440A, "es"}, {0x480A, "es"},
    {0x4C0A, "es"}, {0x500A, "es"}, {0x040C, "fr"}, {0x080C, "fr"}, {0x0C0C, "fr"}, {0x100C, "fr"}, {0x140C, "fr"},
    {0x180C, "fr"}, {0x0410, "it"}, {0x0810, "it"}, {0x0413, "nl"}, {0x0813, "nl"}, {0x0414, "no"}, {0x0814, "no"},
    {0x0416, "pt"}, {0x0816, "pt"}, {0x041D, "sv"}, {0x081D, "sv"}, {0x0420, "ur"}, {0x0820, "ur"}, {0x0427, "lt"},
    {0x0827, "lt"}, {0x042C, "az"}, {0x082C, "az"}, {0x043E, "ms"}, {0x083E, "ms"}, {0x0443, "uz"}, {0x0843, "uz"},
    {0x081A, "sr"}, {0x0C1A, "sr"}, {0x0423, "be"}, {0x0445, "be"}, {0x0437, "ka"}, {0x044B, "ka"}, {0x044C, "ma"},
    {0x044E, "ma"},
};

// The text is passed as a C string, so it ends at the first zero byte. Whoever receives the result
// releases it, as `read_device_id` does.
RtString text(const std::string& s) {
  RtString r;
  str_from_cstr(r, s.c_str());
  return r;
}

// Pads to two places: 7 gives "07", 12 stays "12".
std::string two_digits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Formats the current time as "2024-01-05 09:03:00". The `_r` calls fill the local `t` rather than
// a shared buffer; if the conversion fails the answer is empty.
std::string date_time(bool utc) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  if (!(utc ? gmtime_r(&now, &t) : localtime_r(&now, &t))) return "";
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 124 and 0 come out as 2024 and 01.
  return std::to_string(t.tm_year + 1900) + "-" + two_digits(t.tm_mon + 1) + "-" + two_digits(t.tm_mday) + " " +
         two_digits(t.tm_hour) + ":" + two_digits(t.tm_min) + ":" + two_digits(t.tm_sec);
}

std::string hex_word(uint32_t value) {
  RtString hex = str_hex_of_bytes(&value, 4, true);
  std::string s(hex.buf, hex.length);
  str_release(hex);
  return s;
}

// Made when missing, with every missing folder above it (a new account has no
// ~/.local/share yet).
std::string appdata_folder() {
  std::string folder = plat_local_appdata_folder();
  if (folder.empty()) return NO_DATA;
  folder += "/Torvane";
  // The search starts at 1 to skip the root slash. For "/a/b/Torvane" the parts are "/a", "/a/b"
  // and then the whole path, when `find` gives npos and `substr` takes everything. Parents must
  // come first, since a folder can only be made inside an existing one.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (plat_path_kind(part.c_str()) != PlatKind::DIR) plat_dir_make(part.c_str());
    if (end == std::string::npos) return folder;
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The file's text ends at its first zero byte: a file cut short by a crash may
// hold zeros, and the bytes a short read did not deliver stay zero.
std::string read_device_id(const std::string& path) {
  // A missing, unopenable or blank file gives an empty string, which `device_id` takes as the sign
  // to make a new id.
  RtString name = text(path);
  bool present = fs_file_exists(name);
  str_release(name);
  if (!present) return "";
  FileChannel in{};
  if (!chan_reader_open(in, path.c_str())) return "";
  // At most 4096 bytes are read, however large the file is.
  std::string id(static_cast<size_t>(in.size < 4096 ? in.size : 4096), '\0');
  if (!id.empty()) chan_reader_read(in, id.data(), static_cast<uint32_t>(id.size()));
  chan_reader_close(in);
  // `c_str` is terminated past the last character, so `strlen` stays within the string even when
  // the file holds no zero byte.
  id.resize(std::strlen(id.c_str()));
  // The text kept is the half-open range from `first` to `last`: "  ab\n" ends with 2 and 4,
  // giving "ab". When all is blank the two meet and the result is empty.
  size_t first = 0, last = id.size();
  while (first < last && blank(id[first])) ++first;
  while (last > first && blank(id[last - 1])) --last;
  return id.substr(first, last - first);
}

// Written beside the file and put in its place, so that a crash leaves the old
// id or the whole new one.
bool write_device_id(const std::string& path, const std::string& id) {
  FileReplacement out;
  chan_replacement_begin(out, path.c_str());
  chan_replacement_write(out, id.data(), static_cast<uint32_t>(id.size()));
  return chan_replacement_finish(out, path.c_str());
}

// Nothing is cached: each request reads the file again, and an id is made only when the file
// yields none. The id then stays the same as long as the file does.
std::string device_id() {
  std::string path = appdata_folder() + "/torvane.deviceid";
  std::string id = read_device_id(path);
  if (!id.empty()) return id;
  // Only the low 16 bits of `rand` survive the shift, and the mask keeps 15 bits of the generator,
  // so bit 15 is zero in this word.
  uint32_t a = (static_cast<uint32_t>(std::rand()) << 16) | (rnd_isaac_next() & 0x7FFF);
  uint32_t b = static_cast<uint32_t>(std::time(nullptr));
  // The generator's 15 bits land in bits 16 to 30. `rand` may reach those bits too, and the OR
  // then merges the two.
  uint32_t c = ((rnd_isaac_next() & 0x7FFF) << 16) | static_cast<uint32_t>(std::rand());
  // The milliseconds go through a 64-bit integer first, so a large count wraps modulo 2^32 (after
  // about 49.7 days) instead of being an out-of-range conversion from floating point.
  uint32_t d = static_cast<uint32_t>(static_cast<int64_t>(clock_since_start_ms())) + ((rnd_isaac_next() & 0x7FFF) << 16);
  id = hex_word(a) + hex_word(b) + hex_word(c) + hex_word(d);
  // An id that could not be stored is not handed out, since the next request would make a
  // different one; the caller gets the fixed failure text instead.
  return write_device_id(path, id) ? id : DEVICE_ID_FAILED;
}

// Answers "1" when the library exports the name or, failing that, when it is a known extension. An
// empty name skips the extension test. Every failed test adds to the log, so asking each frame
// would be costly.
std::string gl_entry_point(const char* name) {
  if (plat_gl_library_exports(name) || (*name && plat_gl_has_extension(name))) return "1";
  char line[1100];
  std::snprintf(line, sizeof line, "ext: %-35s   [FAILED]", name);
  log_error_append(line);
  return "0";
}

// Keys are compared in upper case, but the name after "GLEXT:" comes from the original text
// because GL names are case-sensitive. Upper-casing keeps the length, so offset 6 fits both. A key
// shorter than six characters simply fails that comparison.
std::string answer(const std::string& upper, const char* original) {
  if (upper.empty()) return "LINUX";
  if (upper.compare(0, 6, "GLEXT:") == 0) return gl_entry_point(original + 6);
  if (upper == "DEVICE") return "DESKTOP";
  if (upper == "ID") return device_id();
  if (upper == "TIME") return date_time(false);
  if (upper == "UTCTIME") return date_time(true);
  if (upper == "BATTERY") {
    int percent = plat_battery_percent();
    // A reading outside 0 to 100 is answered as a full battery: -1 gives "100".
    return std::to_string(percent < 0 || percent > 100 ? 100 : percent);
  }
  if (upper == "LOCALE") return sys_locale_code(plat_ui_language_id());
  if (upper == "DOCUMENTS") {
    std::string folder = plat_documents_folder();
    return folder.empty() ? NO_DATA : folder;
  }
  if (upper == "APPDATA") return appdata_folder();
  if (upper == "TEMP") {
    std::string folder = plat_temp_folder();
    return folder.empty() ? NO_DATA : folder;
  }
  // 96 is the floor: 72 is answered as "96", 144 as "144".
  if (upper == "DPI") return std::to_string(plat_screen_dpi() < 96 ? 96 : plat_screen_dpi());
  return NO_DATA;
}

}  // namespace

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* sys_locale_code(uint16_t language_id) {
  for (const LocaleEntry& e : LOCALES) {
    if (e.id == language_id) return e.code;
  }
  return "us";
}

// The three project texts are answered here because they already come as `RtString`; the other
// keys go through `answer` and are converted once at the end.
RtString sys_platform_info(const RtString& key) {
  std::string upper(key.buf, key.length);
  // The cast to unsigned char is needed because `toupper` is undefined for negative values, which
  // bytes above 127 have where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "COMPILED") return project_compiled_text();
  if (upper == "HOSTID") return project_host_id_text();
  if (upper == "VERSION") return project_version_text();
  return text(answer(upper, key.buf));
}
