// Functions of dynamic libraries bound by name: code declares an import
// before program entry (static initialisers) and start-up binds them all at
// once; a missing library or entry is logged and leaves the pointer null (an
// entry the platform layer withholds on purpose leaves it null unreported).
// Relies on platform/dynlib.h, GrowVector, the log and the debug output.
// Main thread only.
#pragma once

#include "core/grow_vector.h"
#include "core/rt_string.h"
#include "platform/dynlib.h"

struct PendingImport {
  const char* library;   // the declaring code's literal, not copied
  const char* function;
  void** target;
};

struct DllImportRegistry {
  GrowVector<DynLib> modules;
  GrowVector<RtString> module_names;  // lower case, at the same index as the module
  GrowVector<PendingImport> pending;
};

DllImportRegistry& sys_import_registry();
// Sets *target to null and appends the declaration.
void sys_declare_import(const char* library, const char* function, void** target);
void sys_resolve_import(const char* library, const char* function, void** target);
void sys_resolve_imports();
void sys_import_registry_free();
