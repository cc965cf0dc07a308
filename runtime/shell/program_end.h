// Program end: the one way out of the process. Runs once; a later call returns
// at once so that callers inside shutdown or a callback simply carry on.
// Exits 0 after a normal end and 1 after a fatal runtime error. Also where the
// waits for input learn that the display is lost, and end the process when a
// program waits again.
#pragma once

void app_end();

// For the waits for input (a key, a click, a line). False while the display
// is there. Once it is lost, true for the first wait that asks: it answers as
// if nothing was pressed. A program that asks again, as a quit callback that
// loops until it gets an answer does, would spin for good: the second wait
// ends the process here, as program end's last steps do (the rest of
// shutdown, the channels closed, "exit", the exit handlers and their saves).
bool app_wait_ended_by_lost_display();
