// The veska executable: the process entry hands over to the runtime's program
// entry, which runs the project settings, start-up and the viewer's main
// function. The viewer program itself is not written yet: its main function
// says so, and the runtime then ends the program.
#include "core/call_by_name.h"
#include "core/program.h"
#include "services/console.h"
#include "shell/entry.h"

// The viewer calls none of its functions by name.
NamedFunction g_named_functions[] = {{nullptr, nullptr}};

void viewer_main() {
  RtString text;
  str_from_cstr(text, "veska: the viewer program is not built yet\n");
  con_print_stderr(text);
  str_release(text);
}

int main() { win_main(nullptr, nullptr, nullptr, 1); }
