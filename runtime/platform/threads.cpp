// POSIX backend of platform threads: pthreads behind a handle table, recursive
// pthread mutexes as critical sections, the kernel thread id as thread id.
// Implements every operation of platform/threads.h. Cannot: a handle that was
// closed is never valid again, but after 2^31 threads handle numbers repeat.
#include "platform/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>

struct PlatLock {
  pthread_mutex_t mutex;
};

namespace {

struct StartBlock {
  PlatThreadStart start;
  void* param;
};

struct ThreadEntry {
  pthread_t thread;
  bool ended;  // waited for: the exit code is known and the thread is gone
  uint32_t exit_code;
};

struct ThreadTable {
  std::mutex lock;
  std::map<int32_t, ThreadEntry> entries;
  int32_t last_handle = 0;
};

// Never destroyed: threads may still run while the process exits.
ThreadTable& table() {
  static auto* t = new ThreadTable;
  return *t;
}

void* run_thread(void* block) {
  const StartBlock b = *static_cast<StartBlock*>(block);
  delete static_cast<StartBlock*>(block);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(b.start(b.param)));
}

}  // namespace

uint32_t plat_thread_id() {
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

PlatLock* plat_lock_create() {
  auto* lock = new (std::nothrow) PlatLock;
  if (!lock) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

void plat_lock_enter(PlatLock* lock) { pthread_mutex_lock(&lock->mutex); }

void plat_lock_leave(PlatLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void plat_lock_delete(PlatLock* lock) {
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}

int32_t plat_thread_create(PlatThreadStart start, void* param) {
  auto* block = new (std::nothrow) StartBlock{start, param};
  if (!block) return 0;
  ThreadTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, run_thread, block) != 0) {
    delete block;
    return 0;
  }
  do {
    t.last_handle = t.last_handle == INT32_MAX ? 1 : t.last_handle + 1;
  } while (t.entries.count(t.last_handle));
  t.entries[t.last_handle] = ThreadEntry{thread, false, 0};
  return t.last_handle;
}

bool plat_thread_wait(int32_t handle, uint32_t* exit_code) {
  ThreadTable& t = table();
  pthread_t thread;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(handle);
    if (it == t.entries.end()) return false;
    if (it->second.ended) {
      *exit_code = it->second.exit_code;
      return true;
    }
    thread = it->second.thread;
  }
  // A thread never waits for itself; the check comes first, as not every
  // pthread_join answers that with EDEADLK.
  if (pthread_equal(thread, pthread_self())) return false;
  // The join runs outside the table lock: the thread itself may create threads.
  void* result = nullptr;
  if (pthread_join(thread, &result) != 0) return false;
  *exit_code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(handle);
  if (it != t.entries.end()) it->second = ThreadEntry{thread, true, *exit_code};
  return true;
}

void plat_thread_close(int32_t handle) {
  ThreadTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return;
  if (!it->second.ended) pthread_detach(it->second.thread);
  t.entries.erase(it);
}
