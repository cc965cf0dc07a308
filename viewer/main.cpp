// The viewer's main function. The viewer program itself is not written yet:
// its main function says so, and the runtime then ends the program.
#include "core/program.h"
#include "services/console.h"

void viewer_main() {
  RtString text;
  str_from_cstr(text, "veska: the viewer program is not built yet\n");
  con_print_stderr(text);
  str_release(text);
}
