// The viewer's global record and the static construction that readies its
// strings and arrays before viewer_main runs and releases them, in the
// reverse order, when the process exits.
#include "viewer/viewer_globals.h"

#include <iterator>

namespace __TORVANE__ {

ViewerGlobals g_viewer;

void tVESKA_Object_Data::empty_virtual() {}

namespace {

RtString* const g_strings[] = {
    &g_viewer.object_data.version,     &g_viewer.object_data.object_name, &g_viewer.object_data.texture_name,
    &g_viewer.object_data.bumpmap_name, &g_viewer.previous_object_name,   &g_viewer.previous_texture_name,
    &g_viewer.previous_bumpmap_name,   &g_viewer.object_path,             &g_viewer.texture_path,
    &g_viewer.bumpmap_path,            &g_viewer.dialog_answer,           &g_viewer.object_kb_text,
    &g_viewer.texture_kb_text,         &g_viewer.bumpmap_kb_text,         &g_viewer.info_line,
    &g_viewer.status_prompt,           &g_viewer.status_message,
};

RtArray* const g_number_arrays[] = {&g_viewer.mouse, &g_viewer.keys};

}  // namespace

void project_globals_init_fini(int construct) {
  if (construct) {
    for (RtString* s : g_strings) str_init(*s);
    for (RtArray* a : g_number_arrays) *a = RtArray{};
    g_viewer.panel_lines = RtArray{};
    return;
  }
  arr_release_string(g_viewer.panel_lines);
  for (int i = static_cast<int>(std::size(g_number_arrays)); i-- > 0;) arr_release(*g_number_arrays[i]);
  for (int i = static_cast<int>(std::size(g_strings)); i-- > 0;) str_release(*g_strings[i]);
}

namespace {

// Runs after g_viewer's own initialisation (same unit, later definition) and
// is destroyed before it.
struct GlobalsLifetime {
  GlobalsLifetime() { project_globals_init_fini(1); }
  ~GlobalsLifetime() { project_globals_init_fini(0); }
} g_globals_lifetime;

}  // namespace

}  // namespace __TORVANE__
