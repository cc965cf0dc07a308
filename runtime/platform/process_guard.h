// The process among the other processes of a desktop: the standard
// descriptors a launcher may leave closed, the signals that ask a program to
// stop (a logout's SIGTERM, Ctrl+C's SIGINT, a closed terminal's SIGHUP) and
// writes to a pipe whose reader has gone. Implemented by
// process_guard_posix.cpp, which sets all of it up as the program is loaded,
// before any initialiser of the runtime runs: every program linked with the
// runtime gets it, with or without a window.
#pragma once

#include <spawn.h>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// file, socket or display connection opened later takes one of their numbers
// (and the program's prints land in it). Runs at load; safe to call again.
void plat_guard_standard_descriptors();

// SIGTERM, SIGINT and SIGHUP only ask the program to stop: the handler records
// the request and nothing else, so whatever the program is doing (a save, a
// system call, restarted after the handler) finishes. Only the first stop
// signal asks; one of another kind later changes nothing, so a program ends
// once, through the program end the first asked for. A repeat of a kind ends
// the process at once, as the signal's default does, unless it comes within
// a second of the first of its kind (a system repeating itself, an impatient
// second press) or while a file write is marked (below): then it too changes
// nothing. A signal that was ignored when the program started (nohup, a
// background job) stays ignored. SIGPIPE is ignored: a write to a closed pipe
// fails with EPIPE and its output is dropped. Runs at load; safe to call again.
void plat_install_stop_signals();

// The signal that asked the program to stop, handed out once, and only on the
// main thread (the one that loaded the program); 0 when there is none. The
// message pump turns it into the window's close; a program without a window
// meets it in its sleeps.
int plat_take_stop_request();
// Whether a request is waiting to be taken, on any thread; for waits that
// must return so that it can be taken.
bool plat_stop_requested();

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT put every pending save in its
// place (file_saver.h) before the process dies of the same signal, as its
// default action has it (status and core dump as without the handler); a
// handler installed before, a sanitizer's, runs after the saves. The saves
// are all put in place first and flushed after, and the process dies within a
// few seconds whatever the disk does. Runs at load; safe to call again.
void plat_install_fatal_signals();

// A file write under way, from its begin to its end: a channel open for
// writing, a replacing save from its start until it is in its place. While
// any is under way a repeated stop signal does not end the process, so that
// the file holds what was written. Counted (each begin has its end), on any
// thread; the handler reads the count.
void plat_guard_file_write_begin();
void plat_guard_file_write_end();

// Attributes for posix_spawn under which the started program gets the default
// action of every signal and an empty signal mask, rather than what this
// process set up for itself (an ignored SIGPIPE would otherwise be inherited).
// False when they cannot be made; the caller then destroys nothing.
bool plat_child_spawn_attributes(posix_spawnattr_t& attributes);
