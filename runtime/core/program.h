// What the runtime calls of the generated program: its project settings, its
// main function, its exit hook and the three build texts of its project unit.
// Every program linked with the runtime defines them (the viewer in viewer/,
// the shell's probe in tools/), together with its named-function table.
#pragma once

#include "core/rt_string.h"

void viewer_project_settings();
void viewer_main();
void viewer_exit_hook();
RtString project_compiled_text();
RtString project_host_id_text();
RtString project_version_text();
