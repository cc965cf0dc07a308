// The program functions of an executable that brings none of its own (the
// test programs): empty project settings, main function and exit hook. A
// generated program's own definitions take their place at link time.
#include "core/program.h"

__attribute__((weak)) void viewer_project_settings() {}
__attribute__((weak)) void viewer_main() {}
__attribute__((weak)) void viewer_exit_hook() {}
