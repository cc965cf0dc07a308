// Threads and the non-recursive mutex over platform threads and critical
// sections (platform/threads.h), sleeping over platform time. The mutex and the
// start block come from rt_alloc, so that running out of memory is an answer.
#include "services/threads.h"

#include <atomic>
#include <cerrno>
#include <new>

#include "core/rt_alloc.h"
#include "platform/clock.h"
#include "platform/threads.h"

struct RtMutex {
  PlatLock* section;
  // Written only by the holder of the section; unlock reads it without entering,
  // which is sound because only the owner can find its own id there.
  std::atomic<uint32_t> owner;
};

namespace {

struct ThreadStartBlock {
  ThreadFunction function;
  void* argument;
};

}  // namespace

int32_t mutex_create(RtMutex** mutex) {
  if (!mutex) return THREAD_INVALID;
  void* memory = rt_alloc(sizeof(RtMutex));
  if (!memory) return THREAD_OUT_OF_MEMORY;
  PlatLock* section = plat_lock_create();
  if (!section) {
    rt_free(memory);
    return THREAD_OUT_OF_MEMORY;
  }
  *mutex = new (memory) RtMutex{section, 0};
  return THREAD_OK;
}

int32_t mutex_lock(RtMutex** mutex) {
  if (!mutex || !*mutex) return THREAD_INVALID;
  RtMutex& m = **mutex;
  const uint32_t caller = plat_thread_id();
  plat_lock_enter(m.section);
  // The section lets its holder in again; the mutex does not.
  if (m.owner.load(std::memory_order_relaxed) == caller) {
    plat_lock_leave(m.section);
    return THREAD_RELOCKED;
  }
  m.owner.store(caller, std::memory_order_relaxed);
  return THREAD_OK;
}

int32_t mutex_unlock(RtMutex** mutex) {
  if (!mutex || !*mutex) return THREAD_INVALID;
  RtMutex& m = **mutex;
  const uint32_t owner = m.owner.load(std::memory_order_relaxed);
  if (owner == 0 || owner != plat_thread_id()) return THREAD_NOT_OWNER;
  m.owner.store(0, std::memory_order_relaxed);
  plat_lock_leave(m.section);
  return THREAD_OK;
}

int32_t mutex_destroy(RtMutex** mutex) {
  if (!mutex || !*mutex) return THREAD_INVALID;
  RtMutex* m = *mutex;
  plat_lock_delete(m->section);
  m->~RtMutex();
  rt_free(m);
  *mutex = nullptr;
  return THREAD_OK;
}

uint32_t thread_trampoline(void* start_block) {
  const ThreadStartBlock block = *static_cast<ThreadStartBlock*>(start_block);
  rt_free(start_block);
  return block.function(block.argument);
}

int32_t thread_create(ThreadFunction function, void* argument, int32_t keep_handle) {
  void* memory = rt_alloc(sizeof(ThreadStartBlock));
  if (!memory) {
    errno = ENOMEM;
    return -1;
  }
  auto* block = new (memory) ThreadStartBlock{function, argument};
  const int32_t handle = plat_thread_create(thread_trampoline, block);
  if (handle == 0) {
    rt_free(block);
    return -1;
  }
  if (keep_handle) return handle;
  plat_thread_close(handle);
  return 0;
}

int32_t thread_join(int32_t handle, uint32_t* exit_code) {
  uint32_t code = 0;
  if (!plat_thread_wait(handle, &code)) return THREAD_INVALID;
  if (exit_code) *exit_code = code;
  plat_thread_close(handle);
  return THREAD_OK;
}

void thread_yield() { plat_sleep_ms(0); }

void thread_sleep(uint32_t ms) { plat_sleep_ms(ms); }
