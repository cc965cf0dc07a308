// Platform: debugger detection and debug output.
// A debugger counts as attached when the process is traced (TracerPid in
// /proc/self/status) or when a test has installed a debug sink; debug text
// goes to the sink when there is one, else to stderr.
#pragma once

using PlatDebugSink = void (*)(const char* text);

bool plat_debugger_present();
void plat_debug_output(const char* text);
// Installs (or, with nullptr, removes) the sink that stands in for a debugger.
void plat_set_debug_sink(PlatDebugSink sink);
