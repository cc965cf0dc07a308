// Opens and saves in turn (file_channel_turns.h). A try is made again only
// when the platform noted that it met the file held (the hold may be gone by
// the time anyone looks) and the holder is not this process. A save is a file
// write under way (platform/process_guard.h) through all its tries. Relies on
// the FileChannel operations, the platform's notes of holds and the log.
#include "services/file_channel_turns.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process_guard.h"
#include "services/log.h"
#include "services/mem_blocks.h"

namespace {

constexpr auto TURN_WAIT = std::chrono::seconds(2);
constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(32);

enum class Turn { DONE, HELD, FAILED };

// Runs attempt until it succeeds, while its failures meet the file held by
// another process, for at most TURN_WAIT.
template <typename Attempt>
Turn in_turn(const char* name, Attempt attempt) {
  plat_file_take_hold_refusal();
  if (attempt()) return Turn::DONE;
  if (!plat_file_take_hold_refusal()) return Turn::FAILED;
  if (plat_file_held_here(name)) return Turn::HELD;
  const auto give_up = std::chrono::steady_clock::now() + TURN_WAIT;
  for (auto pause = std::chrono::milliseconds(1); std::chrono::steady_clock::now() < give_up;
       pause = std::min(pause * 2, LONGEST_PAUSE)) {
    std::this_thread::sleep_for(pause);
    if (attempt()) return Turn::DONE;
    if (!plat_file_take_hold_refusal()) return Turn::FAILED;
  }
  return Turn::HELD;
}

}  // namespace

ChanFound chan_reader_open_in_turn(FileChannel& channel, const char* name) {
  // The look at what a refused open left reuses the folder listings of its
  // name's resolution (a file made meanwhile may go unseen: the save of nothing
  // never replaces a file).
  const PlatListingCache listings;
  if (in_turn(name, [&] { return chan_reader_open(channel, name); }) == Turn::DONE) return ChanFound::FILE;
  return plat_path_kind(name) == PlatKind::FILE ? ChanFound::UNREADABLE : ChanFound::NOTHING;
}

bool chan_write_back(const char* what, const char* name, ChanFound found,
                     const std::function<void(FileReplacement&)>& write) {
  if (pak_is_mem_name(name)) return false;
  PlatPlaced placed = PlatPlaced::FAILED;
  const char* why = "it could not be read when it was opened, and is kept as it is";
  if (found != ChanFound::UNREADABLE) {
    // A save waiting for its turn is under way too, between its tries.
    plat_guard_file_write_begin();
    // A file that appeared under the name of nothing is not a save's to replace: no retry.
    const Turn turn = in_turn(name, [&] {
      FileReplacement out;
      placed = PlatPlaced::FAILED;
      if (!chan_replacement_begin(out, name)) return false;
      write(out);
      if (found == ChanFound::NOTHING && plat_path_kind(name) != PlatKind::DIR) {
        placed = chan_replacement_place_new(out, name);
      } else if (chan_replacement_finish(out, name)) {
        placed = PlatPlaced::PLACED;
      }
      return placed != PlatPlaced::FAILED;
    });
    plat_guard_file_write_end();
    if (placed == PlatPlaced::PLACED) return true;
    why = placed == PlatPlaced::NAME_TAKEN ? "a file was made under its name after it was opened, and is kept"
          : turn == Turn::HELD           ? "the file is held open by another program or a channel"
                                           : "the file could not be written";
  }
  log_error_append((std::string(what) + " \"" + name + "\" not saved: " + why + "\n").c_str());
  return false;
}
