// The DLL import registry: declarations, binding at start-up and release at
// exit. Libraries stay loaded until the process ends.
#include "shell/dll_imports.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "core/rt_error.h"
#include "services/log.h"

namespace {

bool g_exit_handler_set = false;
DllImportRegistry* g_registry = nullptr;

template <typename T>
bool has_room(GrowVector<T>& v) {
  return v.size < v.capacity || vec_reserve(v, v.size + 1);
}

// To the debugger (when one is attached) and to the log.
void report(const std::string& text) {
  std::string line = text + "\n";
  rt_debug_output_cstr(line.c_str());
  log_error_append(line.c_str());
}

}  // namespace

DllImportRegistry& sys_import_registry() {
  if (!g_registry) {
    g_registry = new DllImportRegistry;
    if (!g_exit_handler_set) std::atexit(sys_import_registry_free);
    g_exit_handler_set = true;
  }
  return *g_registry;
}

void sys_declare_import(const char* library, const char* function, void** target) {
  *target = nullptr;
  DllImportRegistry& r = sys_import_registry();
  // No room to grow: the declaration is not added and its pointer stays null.
  if (has_room(r.pending)) r.pending.data[r.pending.size++] = {library, function, target};
}

void sys_resolve_import(const char* library, const char* function, void** target) {
  DllImportRegistry& r = sys_import_registry();
  std::string lower(library ? library : "");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  DynLib module = nullptr;
  for (int32_t i = 0; i < r.module_names.size; ++i) {
    const RtString& name = r.module_names.data[i];
    if (name.length == lower.size() && lower.compare(0, lower.size(), name.buf, name.length) == 0) {
      module = r.modules.data[i];
      break;
    }
  }
  if (module == nullptr) {
    module = plat_dl_open(library);
    if (module == nullptr) {
      report("DECLARE module not found: " + lower);
      return;
    }
    // Without room to remember it, the library is simply loaded again next time.
    if (has_room(r.modules) && has_room(r.module_names)) {
      str_from_cstr(r.module_names.data[r.module_names.size++], lower.c_str());
      r.modules.data[r.modules.size++] = module;
    }
  }
  *target = plat_dl_symbol(module, function);
  if (*target == nullptr && !plat_dl_withheld(module, function))
    report(std::string("DECLARE entry not found: ") + function);
}

void sys_resolve_imports() {
  DllImportRegistry& r = sys_import_registry();
  if (r.pending.size > 0) log_error_append("Delay load DLLs\n");
  for (int32_t i = 0; i < r.pending.size; ++i) {
    const PendingImport& p = r.pending.data[i];
    sys_resolve_import(p.library, p.function, p.target);
  }
}

void sys_import_registry_free() {
  if (!g_registry) return;
  DllImportRegistry& r = *g_registry;
  vec_free(r.pending);
  for (int32_t i = 0; i < r.modules.size; ++i) plat_dl_close(r.modules.data[i]);
  vec_free(r.modules);
  for (int32_t i = 0; i < r.module_names.size; ++i) str_release(r.module_names.data[i]);
  vec_free(r.module_names);
  delete g_registry;
  g_registry = nullptr;
}
