// Shutdown of the runtime's singletons (program end runs it; shell open and
// the run-and-end command run it first themselves), the switch that lets
// Escape end the program, and the break operation for a debugger.
#pragma once

#include <cstdint>

// Safe to call more than once: every release clears its pointer.
void app_shutdown();
int32_t app_set_escape_ends(int32_t flag);
void app_debug_break(int32_t value);
