// Platform layer: binding the standard streams to the user's console.
#pragma once

// Points standard input and standard output at the process's terminal (its controlling
// terminal), so that later uses of the standard streams reach it; standard error keeps its
// destination. A stream whose terminal cannot be opened stays as it was. No result.
void plat_console_open();
