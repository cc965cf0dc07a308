// Saves handed to a thread of their own, so that the thread that made them
// never waits for the disk. One file's saves are made in the order they were
// handed over, and a save handed over while an older one of the same file
// still waits takes its place (the older one is never written). The thread
// takes every save waiting at once and makes them as a group: every file
// beside written, then each flushed, then every one put in its place, then
// each folder flushed once, so that many saves cost a few waits for the disk.
// Until a save is in place, the platform's reads of its file see the bytes it
// holds, folder listings show its name, and every other operation on the file
// waits for it (files.cpp). Names are host paths, matched without regard to
// ASCII letter case, as runtime names are. A process forked while the thread
// runs puts its saves in place before the hand-over returns.
// A fatal signal puts the pending saves in place before the process dies of
// it (process_guard.h); only a kill can lose those not yet in place.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

// A save's file beside its target, on its way to the target's place.
struct PlatBeside {
  PlatFile file = 0;
  std::string path;
  // How it takes its place: DONE once its data is flushed (the saver flushes
  // the folder after), NONE when the end's bound ran out before its flush.
  PlatFlush flush = PlatFlush::NONE;
  // What the system said when the flush failed ("" when it did not).
  std::string flush_failure;
};

// A save's own steps, run on the saver thread; each reports its failures.
struct PlatSaveSteps {
  // Writes bytes to a file made beside the target, into beside; false when
  // the save failed.
  std::function<bool(const std::string& bytes, PlatBeside& beside)> write;
  // Puts the file written beside in the target's place as beside says, or
  // discards it when its flush failed.
  std::function<void(const std::string& bytes, PlatBeside& beside)> place;
};

// Hands a save of the file at a host path to the saver thread, which starts on
// it at once (after the saves handed over before it). Over tells whether the
// bytes replace what is there (else they take the name only while nothing is
// there), for a crash that places them itself.
void plat_saver_hand_over(const std::string& host_path, std::string bytes, bool over, PlatSaveSteps steps);
// Waits until every save handed over is done; false when `until` came first.
bool plat_saver_settle_all(std::chrono::steady_clock::time_point until);
enum class PlatSettled { ON_DISK, PLACED_UNFLUSHED, NOT_ALL_PLACED };
// How long the ends of the program wait for the saves, in all.
constexpr auto PLAT_SAVER_END_BOUND = std::chrono::seconds(10);
// The wait of an end of the program (program end, an exit handler): every such
// wait shares one bound, PLAT_SAVER_END_BOUND from the first. Saves not flushed
// shortly before the bound runs out are put in their place unflushed (the
// kernel writes them out within seconds). PLACED_UNFLUSHED when any was;
// NOT_ALL_PLACED when some save was still not in place at the bound.
PlatSettled plat_saver_settle_at_end();
// Waits until no save of the file at the host path is pending. Nothing on
// the saver thread itself, whose saves are the ones waited for.
void plat_saver_settle(const std::string& host_path);
// The bytes of the newest save of the file at the host path that is not yet
// in place, or null (always on the saver thread).
std::shared_ptr<const std::string> plat_saver_pending(const std::string& host_path);
// The host paths, made absolute, of the pending saves of files in the folder
// at a host path.
std::vector<std::string> plat_saver_pending_in(const std::string& host_folder);

// A save's step into its place (its rename) runs between these, on any
// thread. One that would begin after a crash began placing the saves waits
// for the process's end instead, so that no older bytes go over what the
// crash placed.
void plat_saver_placing_begin();
void plat_saver_placing_end();
// For the handler of a fatal signal, once: puts every pending save in its
// place unflushed (plat_file_save_at_crash), then flushes each, with only what
// such a handler may call; the saver thread and every hand-over and step into
// place from then on wait for the process's end. It waits for those under way
// on other threads (a hanging disk's: the caller bounds the time).
void plat_saver_place_at_crash();
