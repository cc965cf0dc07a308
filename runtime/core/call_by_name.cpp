// Call by name and the named state loop. Relies on RtString, the debug output and the program end handler.
// The table is read only; its weak default (just the terminator) gives way to the generated
// program's own table. The loop state is plain globals of the main thread.
#include "core/call_by_name.h"

#include "core/rt_error.h"

__attribute__((weak)) NamedFunction g_named_functions[1] = {{nullptr, nullptr}};

RtString g_loop_current = {g_shared_empty_buffer, 0, 0};
RtString g_loop_pending = {g_shared_empty_buffer, 0, 0};

namespace {

// Callbacks that a program may leave out without a report.
const char* const OPTIONAL_CALLBACKS[] = {"TVN_ON_QUIT", "TVN_ON_HIDE", "TVN_WIN32_MSG"};

struct LoopStateRelease {
  ~LoopStateRelease() {
    str_release(g_loop_current);
    str_release(g_loop_pending);
  }
} g_loop_state_release;

bool is_optional_callback(const RtString& name) {
  for (const char* optional : OPTIONAL_CALLBACKS) {
    if (str_equals_cstr(name, optional)) return true;
  }
  return false;
}

}  // namespace

NamedFunctionPtr rt_find_named_function(const RtString& name) {
  for (const NamedFunction* entry = g_named_functions; entry->function; ++entry) {
    if (entry->name && str_equals_cstr(name, entry->name)) return entry->function;
  }
  return nullptr;
}

int rt_call_by_name(const RtString& name) {
  if (NamedFunctionPtr function = rt_find_named_function(name)) {
    function();
    return 1;
  }
  if (is_optional_callback(name)) return 0;
  RtString report = str_concat_cstr_str("CALLBYNAME \"", name);
  str_append_cstr(report, "\" *** failed ***\n");
  rt_debug_output(report);
  str_release(report);
  return 0;
}

void rt_run_named_loop(const RtString& name) {
  if (g_loop_current.length != 0) {
    str_assign(g_loop_pending, name);
    str_release(g_loop_current);
    return;
  }
  // Copied before the pending name is emptied, in case `name` is that very string.
  str_assign(g_loop_current, name);
  str_release(g_loop_pending);
  if (g_loop_current.length == 0) return;
  NamedFunctionPtr function = rt_find_named_function(g_loop_current);
  while (function) {
    do {
      function();
    } while (g_loop_current.length != 0);
    str_assign(g_loop_current, g_loop_pending);
    if (g_loop_current.length == 0) return;
    function = rt_find_named_function(g_loop_current);
  }
}

void rt_end_named_loop() {
  RtString empty;
  str_init(empty);
  rt_run_named_loop(empty);
  rt_raise_error(ERR_NONE);
  rt_end_program();
}
