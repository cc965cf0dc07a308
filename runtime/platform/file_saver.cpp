// The saver thread (file_saver.h): a queue of files in the order their saves
// were handed over, each with its newest bytes, served by one thread started
// at the first save. The thread takes the whole queue as a group; the group's
// flushes run on a thread of their own, so that the saver stops waiting for
// them when the end's bound runs out (a flush on a slow or busy disk may take
// seconds) and puts the rest in place unflushed. A process forked meanwhile
// starts with no saves of its own (its parent makes those); one forked while
// the thread ran makes its own saves on the thread that hands them over
// (threads started after a fork of a process with threads are not for every
// tool to follow).
// A crash's handler reads the pending saves without a lock: they are listed
// for it as well, in a list whole at every step, and every change of them and
// every step of a save into its place is made in a section that the crash
// closes.
#include "platform/file_saver.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <map>
#include <thread>
#include <unordered_map>

#include "platform/process_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

// What is left of the end's bound when the saver stops waiting for flushes:
// room to put the rest in place unflushed.
constexpr auto PLACING_ROOM = std::chrono::seconds(1);

struct PendingSave {
  std::string host_path;                     // made absolute
  std::shared_ptr<const std::string> bytes;  // the newest, seen by reads
  PlatSaveSteps steps;
  bool queued = false;  // bytes not yet taken by the thread
  // What a crash's handler reads: the newest bytes (kept alive by `bytes`),
  // whether they replace a file, the next listed.
  std::atomic<const std::string*> listed_bytes{nullptr};
  std::atomic<bool> over{false};
  std::atomic<PendingSave*> next_listed{nullptr};
};

struct GroupFlush;

// Kept for the life of the process (never destroyed), so that the thread may
// wait on it while the process runs its exit handlers.
struct Saver {
  std::mutex lock;
  std::condition_variable handed_over;  // the saver thread's: a save to take
  std::condition_variable flush_asked;  // the flushing thread's: a group to flush
  std::condition_variable changed;      // a save done, a flush made, the end's bound set
  std::unordered_map<std::string, PendingSave> files;  // by folded host path
  std::deque<std::string> order;
  std::atomic<PendingSave*> listed{nullptr};  // every entry of files
  bool running = false;
  // Set by the first wait of an end: the bound, and when flushes stop.
  Clock::time_point end_by = Clock::time_point::max();
  Clock::time_point flush_by = Clock::time_point::max();
  bool placed_unflushed = false;
  bool flushing_folders = false;
  std::shared_ptr<GroupFlush> flush_job;  // handed to the flushing thread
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

// The key of a host path: made absolute and folded.
std::string folded(const std::string& path) {
  std::string key = absolute(path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

// The folder of a key: all before its last '/'.
std::string folder_of(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == 0 ? "/" : key.substr(0, slash);
}

// One save of a group: the bytes taken from the queue and its file beside.
struct GroupSave {
  std::string key;
  std::shared_ptr<const std::string> bytes;
  PlatSaveSteps steps;
  PlatBeside beside;
  bool written = false;
};

// The flushes of a group's files, on second handles that the flushing thread
// closes, so that it may still be flushing when the saver has moved on (once
// the end's bound ran out: that file then stays held until its flush returns).
struct GroupFlush {
  std::vector<PlatFile> files;
  std::vector<std::string> failures;
  size_t done = 0;  // files[0..done) flushed or failed
  bool abandoned = false;
};

// The flushing thread: the files of each group the saver hands it, one after
// another, until all are flushed or the saver stops waiting for them.
void flush_groups(Saver* saver) {
  std::unique_lock<std::mutex> held(saver->lock);
  for (;;) {
    saver->flush_asked.wait(held, [&] { return saver->flush_job != nullptr; });
    const std::shared_ptr<GroupFlush> job = std::move(saver->flush_job);
    saver->flush_job = nullptr;
    // Each handle is closed before its flush is told: the file's hold is the
    // open file's, which must be gone once the file is in its place.
    size_t i = 0;
    for (; i < job->files.size() && !job->abandoned; ++i) {
      held.unlock();
      plat_file_take_failure_cause();
      std::string failure = plat_file_flush_data(job->files[i]) ? "" : plat_file_take_failure_cause();
      plat_file_close(job->files[i]);
      held.lock();
      job->failures[i] = std::move(failure);
      job->done = i + 1;
      saver->changed.notify_all();
    }
    for (; i < job->files.size(); ++i) plat_file_close(job->files[i]);
  }
}

// Flushes the written files of a group until all are flushed or the end's
// flushes stop, and says in each how it takes its place.
void flush_group(Saver* saver, std::unique_lock<std::mutex>& held, std::vector<GroupSave>& group) {
  auto job = std::make_shared<GroupFlush>();
  std::vector<GroupSave*> flushed;
  for (GroupSave& save : group) {
    if (!save.written || Clock::now() >= saver->flush_by) continue;
    const PlatFile second = plat_file_duplicate(save.beside.file);
    if (!second) {
      // No descriptor free: this one is flushed here.
      plat_file_take_failure_cause();
      save.beside.flush = PlatFlush::DONE;
      if (!plat_file_flush_data(save.beside.file)) save.beside.flush_failure = plat_file_take_failure_cause();
      continue;
    }
    job->files.push_back(second);
    flushed.push_back(&save);
  }
  if (flushed.empty()) return;
  job->failures.resize(flushed.size());
  saver->flush_job = job;
  saver->flush_asked.notify_one();
  while (job->done < flushed.size() && Clock::now() < saver->flush_by) {
    if (saver->flush_by == Clock::time_point::max()) {
      saver->changed.wait(held);
    } else {
      saver->changed.wait_until(held, saver->flush_by);
    }
  }
  job->abandoned = true;
  for (size_t i = 0; i < job->done; ++i) {
    flushed[i]->beside.flush = PlatFlush::DONE;
    flushed[i]->beside.flush_failure = job->failures[i];
  }
}

void unlist(Saver* saver, PendingSave& save) {
  std::atomic<PendingSave*>* link = &saver->listed;
  while (link->load() != &save) link = &link->load()->next_listed;
  link->store(save.next_listed.load());
}

// A save of a group is done with: no longer pending unless newer bytes wait.
void done_with(Saver* saver, const GroupSave& save) {
  if (save.written && save.beside.flush == PlatFlush::NONE) saver->placed_unflushed = true;
  PendingSave& pending = saver->files[save.key];
  if (!pending.queued) {
    const Section changing;
    unlist(saver, pending);
    saver->files.erase(save.key);
    g_pending.fetch_sub(1);
    plat_guard_file_write_end();
  }
  saver->changed.notify_all();
}

void serve(Saver* saver) {
  t_on_saver_thread = true;
  std::unique_lock<std::mutex> held(saver->lock);
  for (;;) {
    saver->handed_over.wait(held, [&] { return !saver->order.empty(); });
    std::vector<GroupSave> group;
    for (const std::string& key : saver->order) {
      PendingSave& save = saver->files[key];
      save.queued = false;
      group.push_back({key, save.bytes, std::move(save.steps), {}, false});
    }
    saver->order.clear();
    held.unlock();
    for (GroupSave& save : group) save.written = save.steps.write(*save.bytes, save.beside);
    held.lock();
    flush_group(saver, held, group);
    // Each save stops being pending once in place; the ends wait for the
    // folders' flush too.
    saver->flushing_folders = true;
    std::map<std::string, std::string> folders;  // a placed file's path by its folder
    for (GroupSave& save : group) {
      held.unlock();
      if (save.written) save.steps.place(*save.bytes, save.beside);
      if (save.written && save.beside.flush == PlatFlush::DONE) {
        folders.emplace(folder_of(save.beside.path), save.beside.path);
      }
      held.lock();
      done_with(saver, save);
    }
    held.unlock();
    for (const auto& [folder, path] : folders) plat_folder_flush(path);
    held.lock();
    saver->flushing_folders = false;
    saver->changed.notify_all();
  }
}

// A save made at once on the thread that hands it over, flushed.
void make_now(const PlatSaveSteps& steps, const std::string& bytes) {
  PlatBeside beside;
  if (!steps.write(bytes, beside)) return;
  plat_file_take_failure_cause();
  if (!plat_file_flush_data(beside.file)) beside.flush_failure = plat_file_take_failure_cause();
  beside.flush = PlatFlush::DONE;
  steps.place(bytes, beside);
  plat_folder_flush(beside.path);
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

void plat_saver_hand_over(const std::string& host_path, std::string bytes, bool over, PlatSaveSteps steps) {
  (void)g_fork_handlers;
  if (g_saves_in_place_at_once) {
    make_now(steps, bytes);
    return;
  }
  Saver* saver = g_saver;
  const std::lock_guard<std::mutex> held(saver->lock);
  if (!saver->running) {
    std::thread(serve, saver).detach();
    std::thread(flush_groups, saver).detach();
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
  save.steps = std::move(steps);
  if (!save.queued) {
    save.queued = true;
    saver->order.push_back(entry->first);
  }
  saver->handed_over.notify_one();
}

bool plat_saver_settle_all(Clock::time_point until) {
  if (t_on_saver_thread || g_pending.load() == 0) return true;
  Saver* saver = g_saver;
  std::unique_lock<std::mutex> held(saver->lock);
  return saver->changed.wait_until(held, until, [&] { return saver->files.empty(); });
}

PlatSettled plat_saver_settle_at_end() {
  Saver* saver = g_saver;
  std::unique_lock<std::mutex> held(saver->lock);
  if (saver->end_by == Clock::time_point::max()) {
    saver->end_by = Clock::now() + PLAT_SAVER_END_BOUND;
    saver->flush_by = saver->end_by - PLACING_ROOM;
    saver->changed.notify_all();
  }
  if (t_on_saver_thread) return PlatSettled::ON_DISK;
  const bool on_disk = saver->changed.wait_until(held, saver->end_by,
                                                 [&] { return saver->files.empty() && !saver->flushing_folders; });
  if (!saver->files.empty()) return PlatSettled::NOT_ALL_PLACED;
  return on_disk && !saver->placed_unflushed ? PlatSettled::ON_DISK : PlatSettled::PLACED_UNFLUSHED;
}

void plat_saver_settle(const std::string& host_path) {
  if (t_on_saver_thread || g_pending.load() == 0) return;
  Saver* saver = g_saver;
  const std::string key = folded(host_path);
  std::unique_lock<std::mutex> held(saver->lock);
  saver->changed.wait(held, [&] { return saver->files.count(key) == 0; });
}

void plat_saver_placing_begin() { open_section(); }

void plat_saver_placing_end() { close_section(); }

void plat_saver_place_at_crash() {
  if (g_crash_placing.exchange(true)) return;
  // The sections this thread itself had open (a crash inside one) are never
  // closed; the list is whole all the same.
  while (g_open_sections.load() > t_open_sections) {
    const timespec a_while{0, 1'000'000};
    nanosleep(&a_while, nullptr);
  }
  // Every save in its place before the first wait for the disk, which may be
  // long behind a slow disk's queue; then flushed, while the bound lasts.
  for (PendingSave* save = g_saver->listed.load(); save; save = save->next_listed.load()) {
    const std::string* bytes = save->listed_bytes.load();
    plat_file_save_at_crash(save->host_path.c_str(), bytes->data(), bytes->size(), save->over.load());
  }
  for (PendingSave* save = g_saver->listed.load(); save; save = save->next_listed.load()) {
    plat_file_flush_at_crash(save->host_path.c_str());
  }
}

std::shared_ptr<const std::string> plat_saver_pending(const std::string& host_path) {
  if (t_on_saver_thread || g_pending.load() == 0) return nullptr;
  Saver* saver = g_saver;
  const std::lock_guard<std::mutex> held(saver->lock);
  auto found = saver->files.find(folded(host_path));
  return found == saver->files.end() ? nullptr : found->second.bytes;
}

std::vector<std::string> plat_saver_pending_in(const std::string& host_folder) {
  std::vector<std::string> paths;
  if (t_on_saver_thread || g_pending.load() == 0) return paths;
  std::string folder = host_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder == ".") folder = plat_current_dir();
  folder = folder_of(folded(folder + "/"));
  Saver* saver = g_saver;
  const std::lock_guard<std::mutex> held(saver->lock);
  for (const auto& [key, save] : saver->files) {
    if (folder_of(key) == folder) paths.push_back(save.host_path);
  }
  return paths;
}
