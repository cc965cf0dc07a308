// The saver thread (file_saver.h): a queue of files in the order their saves
// were handed over, each with its newest bytes, served by one thread started
// at the first save. A process forked meanwhile starts with no saves of its
// own (its parent makes those); one forked while the thread ran makes its own
// saves on the thread that hands them over (threads started after a fork of a
// process with threads are not for every tool to follow).
#include "platform/file_saver.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/process_guard.h"

namespace {

struct PendingSave {
  std::shared_ptr<const std::string> bytes;  // the newest, seen by reads
  std::function<void(const std::string&)> place;
  bool queued = false;   // bytes not yet taken by the thread
  bool placing = false;  // the thread is putting older bytes in place
};

// Kept for the life of the process (never destroyed), so that the thread may
// wait on it while the process runs its exit handlers.
struct Saver {
  std::mutex lock;
  std::condition_variable changed;
  std::unordered_map<std::string, PendingSave> files;  // by folded host path
  std::deque<std::string> order;
  bool running = false;
  Saver* forgotten = nullptr;  // the parent's, in a child of fork
};

Saver* g_saver = new Saver;
// Whether any save is pending: the operations on files look at it first.
std::atomic<int> g_pending{0};
thread_local bool t_on_saver_thread = false;

// The key of a host path: made absolute (the current folder may change while
// a save waits) and folded.
std::string folded(const std::string& path) {
  std::string key = path;
  if (key.empty() || key[0] != '/') {
    char here[PATH_MAX];
    key = std::string(getcwd(here, sizeof here) ? here : "") + "/" + key;
  }
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

void serve(Saver* saver) {
  t_on_saver_thread = true;
  std::unique_lock<std::mutex> held(saver->lock);
  for (;;) {
    saver->changed.wait(held, [&] { return !saver->order.empty(); });
    const std::string key = saver->order.front();
    saver->order.pop_front();
    PendingSave& save = saver->files[key];
    save.queued = false;
    save.placing = true;
    const std::shared_ptr<const std::string> bytes = save.bytes;
    const std::function<void(const std::string&)> place = save.place;
    held.unlock();
    place(*bytes);
    held.lock();
    PendingSave& after = saver->files[key];
    after.placing = false;
    if (!after.queued) {
      saver->files.erase(key);
      g_pending.fetch_sub(1);
      plat_guard_file_write_end();
    }
    saver->changed.notify_all();
  }
}

// A child of fork has none of its parent's threads: it forgets the parent's
// saves and their thread (the lock is taken across the fork, so none is half
// changed). The old record stays allocated, and reachable from the new one:
// its lock cannot be destroyed.
void before_fork() { g_saver->lock.lock(); }
void after_fork_parent() { g_saver->lock.unlock(); }
bool g_saves_in_place_at_once = false;

void after_fork_child() {
  g_saves_in_place_at_once = g_saves_in_place_at_once || g_saver->running;
  Saver* fresh = new Saver;
  fresh->forgotten = g_saver;
  g_saver = fresh;
  g_pending.store(0);
}

const bool g_fork_handlers = pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;

}  // namespace

void plat_saver_hand_over(const std::string& host_path, std::string bytes,
                          std::function<void(const std::string& bytes)> place) {
  (void)g_fork_handlers;
  if (g_saves_in_place_at_once) {
    place(bytes);
    return;
  }
  Saver* saver = g_saver;
  const std::lock_guard<std::mutex> held(saver->lock);
  if (!saver->running) {
    std::thread(serve, saver).detach();
    saver->running = true;
  }
  const std::string key = folded(host_path);
  auto [entry, made] = saver->files.try_emplace(key);
  // A repeated stop signal must not end the process while the file is
  // pending: from its hand-over until it is in place.
  if (made) {
    g_pending.fetch_add(1);
    plat_guard_file_write_begin();
  }
  PendingSave& save = entry->second;
  save.bytes = std::make_shared<const std::string>(std::move(bytes));
  save.place = std::move(place);
  if (!save.queued) {
    save.queued = true;
    saver->order.push_back(key);
  }
  saver->changed.notify_all();
}

bool plat_saver_settle_all(std::chrono::steady_clock::time_point until) {
  if (t_on_saver_thread || g_pending.load() == 0) return true;
  Saver* saver = g_saver;
  std::unique_lock<std::mutex> held(saver->lock);
  return saver->changed.wait_until(held, until, [&] { return saver->files.empty(); });
}

void plat_saver_settle(const std::string& host_path) {
  if (t_on_saver_thread || g_pending.load() == 0) return;
  Saver* saver = g_saver;
  const std::string key = folded(host_path);
  std::unique_lock<std::mutex> held(saver->lock);
  saver->changed.wait(held, [&] { return saver->files.count(key) == 0; });
}

std::shared_ptr<const std::string> plat_saver_pending(const std::string& host_path) {
  if (t_on_saver_thread || g_pending.load() == 0) return nullptr;
  Saver* saver = g_saver;
  const std::lock_guard<std::mutex> held(saver->lock);
  auto found = saver->files.find(folded(host_path));
  return found == saver->files.end() ? nullptr : found->second.bytes;
}
