// The viewer's globals as a fresh program has them, for each test: the record
// destroyed and built again, the colours and the view of a loaded object set,
// and the mouse array dimensioned as start-up leaves them.
#pragma once

#include <new>
#include <string>

#include "core/rt_array.h"
#include "viewer/viewer.h"
#include "viewer/viewer_globals.h"

using namespace __TORVANE__;

inline void fresh_viewer_globals() {
  project_globals_init_fini(0);
  g_viewer.~ViewerGlobals();
  new (&g_viewer) ViewerGlobals{};
  project_globals_init_fini(1);
  viewer_reset_colours();
  arr_dim_double(g_viewer.mouse, 5, 0, 0, 0);
}

// A text result of the viewer as a std::string; the result is released.
inline std::string taken(RtString result) {
  std::string out(result.buf, result.length);
  str_release(result);
  return out;
}
