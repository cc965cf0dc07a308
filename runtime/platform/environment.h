// Platform layer: the process environment, read and changed under one lock, so that a thread
// reading a variable (the temporary folder's TMPDIR, when a worker thread logs) never meets a
// change that another thread is making.
#pragma once

#include <string>

// The variable's value, "" when it is not set.
std::string plat_env_get(const char* name);
// Every variable as a "NAME=value" line ending in '\n'.
std::string plat_env_lines();
// Sets the variable to value, or removes it when value is null or empty.
void plat_env_set(const char* name, const char* value);
