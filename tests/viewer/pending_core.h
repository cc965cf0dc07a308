// Stand-ins for the viewer's globals and utility routines until they are
// merged in; included by one file of each test executable.
#pragma once

#include <cmath>

#include "core/maths.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

namespace __TORVANE__ {

ViewerGlobals g_viewer;
void tVESKA_Object_Data::empty_virtual() {}

// Cuts toward zero instead of rounding: 1.125 at 2 decimals becomes 112.5, then 112, then 1.12.
double viewer_round(double value, double decimals) {
  const double power = std::pow(10.0, decimals);
  const double scaled = value * power;
  // The range is tested before the cast, which is undefined outside int32_t. Too large a value, or
  // NaN, which fails both comparisons, becomes INT32_MIN: -21474836.48 at 2 decimals.
  const int32_t whole = scaled >= -2147483648.0 && scaled < 2147483648.0 ? static_cast<int32_t>(scaled) : INT32_MIN;
  return whole / power;
}

double viewer_distance_3d(double x1, double y1, double z1, double x2, double y2, double z2) {
  return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2));
}

}  // namespace __TORVANE__

namespace __TORVANE__ {

// A nonzero construct initialises the strings; zero releases them and then the three arrays.
void project_globals_init_fini(int construct) {
  ViewerGlobals& v = g_viewer;
  RtString* strings[] = {&v.object_data.version,      &v.object_data.object_name,  &v.object_data.texture_name,
                         &v.object_data.bumpmap_name, &v.previous_object_name,     &v.previous_texture_name,
                         &v.previous_bumpmap_name,    &v.dialog_answer,            &v.object_kb_text,
                         &v.texture_kb_text,          &v.bumpmap_kb_text,          &v.info_line,
                         &v.status_prompt,            &v.status_message};
  // One list serves both directions, so a string added to it is initialised and released alike.
  for (RtString* s : strings) construct ? str_init(*s) : str_release(*s);
  if (!construct) {
    arr_release(v.mouse);
    arr_release(v.keys);
    arr_release_string(v.panel_lines);
  }
}

}  // namespace __TORVANE__
