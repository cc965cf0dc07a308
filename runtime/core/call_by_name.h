// Calls of the program's functions by name, and the named state loop that runs one named
// function over and over while the running one may name its successor. The generated program
// supplies g_named_functions; a program that defines none gets an empty table.
#pragma once

#include "core/rt_string.h"

using NamedFunctionPtr = void (*)();

struct NamedFunction {
  NamedFunctionPtr function;
  const char* name;
};

// Ended by an entry whose function is null; names match by length and bytes, case-sensitively.
extern NamedFunction g_named_functions[];

// The loop's state: the function running now (not empty exactly while a loop runs) and the one
// a switch request asked for. Both are released at process exit.
extern RtString g_loop_current;
extern RtString g_loop_pending;

// The first entry registered under `name`, or null.
NamedFunctionPtr rt_find_named_function(const RtString& name);

// Calls the function registered under `name` and returns 1; 0 when there is none, reported to
// the debugger unless the name is one of the optional callbacks.
int rt_call_by_name(const RtString& name);

// Outside a loop: runs `name` until the loop stops (the empty name or a name missing from the
// table). From within the running function: asks the loop to switch to `name` once the
// current call returns, and returns at once.
void rt_run_named_loop(const RtString& name);

// Stops the loop and ends the program.
void rt_end_named_loop();
