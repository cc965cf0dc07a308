// POSIX and SDL backend of system_info.h.
// Implements: the kernel version through uname; entry points through dlsym on the system's OpenGL library
// (libGL.so.1, opened once whether or not the program has drawn yet); battery through SDL_GetPowerInfo; DPI through SDL_GetDisplayDPI
// once the window layer has started video; the language from the locale
// variables; documents as $HOME/Documents (else $HOME), local application data
// as $XDG_DATA_HOME or $HOME/.local/share.
// Cannot: report a volume serial (there is none to ask for); tell the DPI before
// a window exists; know sublanguages beyond the common country variants.
#include "platform/system_info.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Language {
  const char* code;
  uint16_t primary;
};

// POSIX language codes and the Windows primary language ids they stand for.
constexpr Language LANGUAGES[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A},
    {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21},
    {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29},
    {"vi", 0x2A}, {"hy", 0x2B}, {"az", 0x2C}, {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37},
    {"fo", 0x38}, {"hi", 0x39}, {"ms", 0x3E}, {"kk", 0x3F}, {"ky", 0x40}, {"sw", 0x41}, {"uz", 0x43},
    {"tt", 0x44}, {"pa", 0x46}, {"gu", 0x47}, {"or", 0x48}, {"ta", 0x49}, {"te", 0x4A}, {"kn", 0x4B},
    {"ml", 0x4C}, {"as", 0x4D}, {"mr", 0x4E}, {"sa", 0x4F}, {"mn", 0x50}, {"gl", 0x56}, {"dv", 0x65},
};

struct Variant {
  const char* locale;  // language_COUNTRY
  uint16_t id;
};

// Country variants with their own ids; any other country takes sublanguage 1.
constexpr Variant VARIANTS[] = {
    {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809},
    {"en_ZA", 0x1C09}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"es_MX", 0x080A},
    {"es_ES", 0x0C0A}, {"es_AR", 0x2C0A}, {"pt_PT", 0x0816}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"nl_BE", 0x0813}, {"it_CH", 0x0810},
    {"sv_FI", 0x081D}, {"nn_NO", 0x0814}, {"sr_RS", 0x0C1A}, {"sr_ME", 0x0C1A}, {"ar_IQ", 0x0801},
    {"ar_EG", 0x0C01}, {"ms_BN", 0x083E}, {"ur_IN", 0x0820}, {"lt_LT", 0x0427}, {"az_AZ", 0x042C},
};

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void plat_os_version(int& major, int& minor) {
  major = minor = 0;
  struct utsname name;
  if (uname(&name) == 0 && std::sscanf(name.release, "%d.%d", &major, &minor) != 2) major = minor = 0;
}

bool plat_gl_library_exports(const char* name) {
  static void* const library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  return library && name && *name && dlsym(library, name) != nullptr;
}

int plat_battery_percent() {
  int percent = -1;
  SDL_GetPowerInfo(nullptr, &percent);
  return percent;
}

int plat_screen_dpi() {
  float horizontal = 0;
  if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayDPI(0, nullptr, &horizontal, nullptr) != 0) return 0;
  return static_cast<int>(horizontal);
}

uint16_t plat_language_id_of(const char* locale) {
  if (!locale) return 0;
  std::string name(locale, std::strcspn(locale, ".@"));
  for (const Variant& v : VARIANTS) {
    if (name == v.locale) return v.id;
  }
  std::string language = name.substr(0, name.find('_'));
  for (const Language& l : LANGUAGES) {
    if (language == l.code) return static_cast<uint16_t>(0x0400 | l.primary);
  }
  return 0;
}

uint16_t plat_ui_language_id() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return plat_language_id_of(value);
  }
  return 0;
}

std::string plat_documents_folder() {
  std::string home = home_folder();
  if (home.empty()) return "";
  return is_folder(home + "/Documents") ? home + "/Documents" : home;
}

std::string plat_local_appdata_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return data;
  std::string home = home_folder();
  return home.empty() ? "" : home + "/.local/share";
}
