// The veska executable: the process entry hands over to the runtime's program
// entry, which runs the project settings, start-up and the viewer's main
// function.
#include "core/call_by_name.h"
#include "shell/entry.h"

// The viewer calls none of its functions by name.
NamedFunction g_named_functions[] = {{nullptr, nullptr}};

int main() { win_main(nullptr, nullptr, nullptr, 1); }
