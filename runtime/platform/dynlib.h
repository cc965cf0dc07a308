// Dynamic libraries by name: open, look an entry point up, close. A name is
// tried as given ("Name.dll"), then as "libname.so" beside it; the layer answers
// for the system library whose functions it provides itself ("user32.dll":
// GetPointerTouchInfo) and names what of it this platform deliberately lacks.
// Implemented by dynlib_posix.cpp over dlopen/dlsym.
#pragma once

#include <cstdint>

#include "platform/window.h"

using DynLib = void*;

// The layer's own touch-information entry point, as "GetPointerTouchInfo" gives it.
using GetPointerTouchInfoFn = bool (*)(uint32_t pointer_id, PointerTouchInfo* out);

DynLib plat_dl_open(const char* name);
void* plat_dl_symbol(DynLib library, const char* name);
void plat_dl_close(DynLib library);
// True for an entry of the layer's own system library that this platform has no
// use for: its lookup answers null, and that is no fault to report.
bool plat_dl_withheld(DynLib library, const char* name);
