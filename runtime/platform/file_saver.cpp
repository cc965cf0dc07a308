// The saver thread (file_saver.h): a queue of files in the order their saves
// were handed over, each with its newest bytes, served by one thread started
// at the first save. A process forked meanwhile starts with no saves of its
// own (its parent makes those); one forked while the thread ran makes its own
// saves on the thread that hands them over (threads started after a fork of a
// process with threads are not for every tool to follow).
// A crash's handler reads the pending saves without a lock: they are listed
// for it as well, in a list whole at every step, and every change of them and
// every step of a save into its place is made in a section that the crash
// closes.
#include "platform/file_saver.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/files.h"
#include "platform/process_guard.h"

namespace {

struct PendingSave {
  std::shared_ptr<const std::string> bytes;  // the newest, seen by reads
  std::function<void(const std::string&)> place;
  bool queued = false;   // bytes not yet taken by the thread
  bool placing = false;  // the thread is putting older bytes in place
  // What a crash's handler reads: the absolute host path, the newest bytes
  // (kept alive by `bytes`), whether they replace a file, the next listed.
  std::string host_path;
  std::atomic<const std::string*> listed_bytes{nullptr};
  std::atomic<bool> over{false};
  std::atomic<PendingSave*> next_listed{nullptr};
};

// Kept for the life of the process (never destroyed), so that the thread may
// wait on it while the process runs its exit handlers.
struct Saver {
  std::mutex lock;
  std::condition_variable changed;
  std::unordered_map<std::string, PendingSave> files;  // by folded host path
  std::deque<std::string> order;
  std::atomic<PendingSave*> listed{nullptr};  // every entry of files
  bool running = false;
  Saver* forgotten = nullptr;  // the parent's, in a child of fork
};

Saver* g_saver = new Saver;
// Whether any save is pending: the operations on files look at it first.
std::atomic<int> g_pending{0};
thread_local bool t_on_saver_thread = false;

// The sections a crash waits for (open on any thread), those of this thread,
// and whether a crash closed them. A thread that would open one after the
// crash waits for the process's end instead: the crash's handler reads the
// saves alone, and a save put in its place after the handler's would put older
// bytes over newer.
std::atomic<int> g_open_sections{0};
thread_local int t_open_sections = 0;
std::atomic<bool> g_crash_placing{false};
static_assert(std::atomic<const std::string*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void open_section() {
  g_open_sections.fetch_add(1);
  if (g_crash_placing.load()) {
    g_open_sections.fetch_sub(1);
    for (;;) pause();
  }
  ++t_open_sections;
}

void close_section() {
  --t_open_sections;
  g_open_sections.fetch_sub(1);
}

struct Section {
  Section() { open_section(); }
  ~Section() { close_section(); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
};

// A host path made absolute: the current folder may change while a save waits.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  return std::string(getcwd(here, sizeof here) ? here : "") + "/" + path;
}

// The key of an absolute host path: folded.
std::string folded(std::string key) {
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

void unlist(Saver* saver, PendingSave& save) {
  std::atomic<PendingSave*>* link = &saver->listed;
  while (link->load() != &save) link = &link->load()->next_listed;
  link->store(save.next_listed.load());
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
    const Section changing;
    PendingSave& after = saver->files[key];
    after.placing = false;
    if (!after.queued) {
      unlist(saver, after);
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
  // Only the forking thread goes on, outside any section.
  g_open_sections.store(0);
}

const bool g_fork_handlers = pthread_atfork(before_fork, after_fork_parent, after_fork_child) == 0;

}  // namespace

void plat_saver_hand_over(const std::string& host_path, std::string bytes, bool over,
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
  std::string path = absolute(host_path);
  std::string key = folded(path);
  auto newest = std::make_shared<const std::string>(std::move(bytes));
  const Section changing;
  auto [entry, made] = saver->files.try_emplace(std::move(key));
  PendingSave& save = entry->second;
  // A repeated stop signal must not end the process while the file is
  // pending: from its hand-over until it is in place.
  if (made) {
    g_pending.fetch_add(1);
    plat_guard_file_write_begin();
    save.host_path = std::move(path);
  }
  // Listed before the older bytes go, so that the list never names freed ones.
  save.listed_bytes.store(newest.get());
  save.over.store(over);
  save.bytes = std::move(newest);
  if (made) {
    save.next_listed.store(saver->listed.load());
    saver->listed.store(&save);
  }
  save.place = std::move(place);
  if (!save.queued) {
    save.queued = true;
    saver->order.push_back(entry->first);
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
  const std::string key = folded(absolute(host_path));
  std::unique_lock<std::mutex> held(saver->lock);
  saver->changed.wait(held, [&] { return saver->files.count(key) == 0; });
}

void plat_saver_placing_begin() { open_section(); }

void plat_saver_placing_end() { close_section(); }

void plat_saver_place_at_crash(int64_t flush_until_ns) {
  if (g_crash_placing.exchange(true)) return;
  // The sections this thread itself had open (a crash inside one) are never
  // closed; the list is whole all the same.
  while (g_open_sections.load() > t_open_sections) {
    const timespec a_while{0, 1'000'000};
    nanosleep(&a_while, nullptr);
  }
  for (PendingSave* save = g_saver->listed.load(); save; save = save->next_listed.load()) {
    const std::string* bytes = save->listed_bytes.load();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const bool flush = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec < flush_until_ns;
    plat_file_save_at_crash(save->host_path.c_str(), bytes->data(), bytes->size(), save->over.load(), flush);
  }
}

std::shared_ptr<const std::string> plat_saver_pending(const std::string& host_path) {
  if (t_on_saver_thread || g_pending.load() == 0) return nullptr;
  Saver* saver = g_saver;
  const std::lock_guard<std::mutex> held(saver->lock);
  auto found = saver->files.find(folded(absolute(host_path)));
  return found == saver->files.end() ? nullptr : found->second.bytes;
}
