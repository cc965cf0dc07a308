// Program end: the one way out of the process. Runs once; a later call returns
// at once so that callers inside shutdown or a callback simply carry on.
// Exits 0 after a normal end and 1 after a fatal runtime error.
#pragma once

void app_end();
