// Platform threads and locks, in the shape the thread layer expects of thread
// handles and critical sections: a lock its holder may enter again, a non-zero
// id per thread, threads behind positive 32-bit handles that are waited for and
// closed like kernel handles.
#pragma once

#include <cstdint>

// The calling thread's id; never 0, unique among running threads.
uint32_t plat_thread_id();

// A critical section: entering waits while another thread holds it; its holder
// may enter again and must leave as often as it entered.
struct PlatLock;
PlatLock* plat_lock_create();  // null when out of memory
void plat_lock_enter(PlatLock* lock);
void plat_lock_leave(PlatLock* lock);
void plat_lock_delete(PlatLock* lock);

// A thread's start routine; its result is the thread's exit code.
using PlatThreadStart = uint32_t (*)(void* param);

// Starts start(param) on a new thread at once. Returns its handle (> 0), or 0
// when no thread can be started.
int32_t plat_thread_create(PlatThreadStart start, void* param);
// Waits without time-out for the thread to end and gives its exit code. False
// for an unknown handle or when the caller waits for itself; the handle stays
// open either way. One waiter per handle at a time.
bool plat_thread_wait(int32_t handle, uint32_t* exit_code);
// Closes the handle; a thread still running goes on detached.
void plat_thread_close(int32_t handle);
