// POSIX backend of platform/dynlib.h: dlopen, dlsym and dlclose, with the
// ".dll" to "lib*.so" fallback and the layer's own "user32.dll".
// Implements: lazy binding, local symbols; '\' in a name becomes '/'.
// Cannot: the system DLLs of the other platform beyond the one entry point the
// layer provides itself (user32's GetPointerTouchInfo); EnableMouseInPointer is
// withheld, so the mouse keeps arriving as mouse input (with its wheel).
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The handle of the layer's own user32; never handed to dlclose.
char g_user32_module;

bool touch_info(uint32_t pointer_id, PointerTouchInfo* out) {
  return out != nullptr && plat_get_pointer_touch_info(pointer_id, *out);
}

bool ends_with_dll(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".dll") == 0;
}

}  // namespace

DynLib plat_dl_open(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (strcasecmp(path.c_str(), "user32.dll") == 0) return &g_user32_module;
  if (void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) return h;
  if (!ends_with_dll(path)) return nullptr;
  size_t slash = path.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Library names here are lower case by custom, whatever case the program declared.
  std::string stem = path.substr(base, path.size() - 4 - base);
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string alt = path.substr(0, base) + "lib" + stem + ".so";
  return dlopen(alt.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

void* plat_dl_symbol(DynLib library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  if (library == &g_user32_module) {
    if (strcmp(name, "GetPointerTouchInfo") == 0)
      return reinterpret_cast<void*>(&touch_info);
    return nullptr;
  }
  return dlsym(library, name);
}

void plat_dl_close(DynLib library) {
  if (library != nullptr && library != &g_user32_module) dlclose(library);
}

bool plat_dl_withheld(DynLib library, const char* name) {
  return library == &g_user32_module && name != nullptr && strcmp(name, "EnableMouseInPointer") == 0;
}
