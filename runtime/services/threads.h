// The runtime's thread layer: threads, a non-recursive mutex and sleeping, with
// errno-style results (THREAD_*). It serves the network session's worker thread
// and the one mutex that guards the session. Nothing here throws.
#pragma once

#include <cstdint>

constexpr int32_t THREAD_OK = 0;
constexpr int32_t THREAD_NOT_OWNER = 1;        // unlock by a thread that does not hold the mutex
constexpr int32_t THREAD_OUT_OF_MEMORY = 12;
constexpr int32_t THREAD_INVALID = 22;         // a null pointer, or a failed wait
constexpr int32_t THREAD_RELOCKED = 36;        // the owner locked again

// A mutex made by mutex_create. Users keep a pointer and pass its address.
struct RtMutex;

// 0, or 22 for a null address, or 12 out of memory (the pointer is unchanged);
// on success *mutex holds the new mutex, free.
int32_t mutex_create(RtMutex** mutex);
// 0 when the caller now holds the mutex (waits while another thread holds it);
// 36 when the caller already held it (it stays held once); 22 for a null address
// or pointer.
int32_t mutex_lock(RtMutex** mutex);
// 0 when released; 1 when the caller is not the owner (also when it is free);
// 22 for a null address or pointer.
int32_t mutex_unlock(RtMutex** mutex);
// Frees the mutex and sets *mutex to null: 0; 22 for a null address or pointer.
// The caller makes sure nobody holds it.
int32_t mutex_destroy(RtMutex** mutex);

// A thread's function; its result is the thread's exit code.
using ThreadFunction = uint32_t (*)(void* argument);

// Starts function(argument) at once. With keep_handle non-zero returns the
// thread handle (for thread_join); otherwise 0, the thread running detached.
// -1 when it cannot start (errno 12 when out of memory).
int32_t thread_create(ThreadFunction function, void* argument, int32_t keep_handle);
// The start routine that thread_create hands to the platform: frees the start
// block, runs the function and returns its result.
uint32_t thread_trampoline(void* start_block);
// Waits without time-out for the thread; stores its exit code through exit_code
// when given, closes the handle and returns 0. 22 when the wait fails (the handle
// stays open).
int32_t thread_join(int32_t handle, uint32_t* exit_code);
// Gives up the rest of the time slice.
void thread_yield();
void thread_sleep(uint32_t ms);
