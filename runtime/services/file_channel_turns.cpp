// Opens and saves in turn (file_channel_turns.h). A try is made again only
// when the platform noted that it met the file held (the hold may be gone by
// the time anyone looks) and the holder is not this process. Saves are made on
// the platform's saver thread. Relies on the FileChannel operations, the
// platform's saver and notes of holds, and the log.
#include "services/file_channel_turns.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/file_saver.h"
#include "platform/files.h"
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

namespace {

void settle_at_exit() { chan_saves_settle(); }

void log_not_saved(const std::string& what, const std::string& shown, const std::string& why) {
  log_error_append((what + " \"" + shown + "\" not saved: " + why + "\n").c_str());
}

std::string could_not_write(const std::string& cause) {
  return "the file could not be written" + (cause.empty() ? "" : " (" + cause + ")");
}

// Why a save that was not placed failed, for the log.
std::string why_not_placed(PlatPlaced placed, Turn turn, const std::string& cause) {
  if (placed == PlatPlaced::NAME_TAKEN) return "a file was made under its name after it was opened, and is kept";
  if (turn == Turn::HELD) return "the file is held open by another program or a channel";
  return could_not_write(turn == Turn::FAILED ? cause : "");
}

// A document's save in the steps of the saver thread: the bytes written beside
// the file, in turn with other processes' holds, then put in its place; a
// failure is logged, with what the system said of it where it said something,
// and keeps the old file.
struct SaveInTurn {
  std::string what, shown, name;
  bool over;

  bool write(const std::string& bytes, PlatBeside& beside) const {
    std::string cause;
    const Turn turn = in_turn(name.c_str(), [&] {
      // An empty folder under the name goes, as a create removes it.
      if (over && plat_path_kind(name.c_str()) == PlatKind::DIR) chan_remove_path(name.c_str());
      plat_file_take_failure_cause();
      beside.file = plat_file_write_beside(name.c_str(), bytes, beside.path);
      cause = plat_file_take_failure_cause();
      return beside.file != 0;
    });
    if (beside.file) return true;
    log_not_saved(what, shown, why_not_placed(PlatPlaced::FAILED, turn, cause));
    return false;
  }

  void place(const std::string& bytes, PlatBeside& beside) const {
    if (!beside.flush_failure.empty()) {
      plat_file_discard(beside.file, beside.path);
      log_not_saved(what, shown, could_not_write(beside.flush_failure));
      return;
    }
    plat_file_take_hold_refusal();
    plat_file_take_failure_cause();
    const PlatPlaced placed = over ? (plat_file_replace(beside.file, beside.path, name.c_str(), beside.flush)
                                          ? PlatPlaced::PLACED
                                          : PlatPlaced::FAILED)
                                   : plat_file_place_new(beside.file, beside.path, name.c_str(), beside.flush);
    if (placed == PlatPlaced::PLACED) return;
    const std::string cause = plat_file_take_failure_cause();
    // Held since it was written: the whole save again, in turn.
    if (plat_file_take_hold_refusal()) return whole_in_turn(bytes);
    log_not_saved(what, shown, why_not_placed(placed, Turn::FAILED, cause));
  }

  void whole_in_turn(const std::string& bytes) const {
    PlatPlaced placed = PlatPlaced::FAILED;
    std::string cause;
    const Turn turn = in_turn(name.c_str(), [&] {
      plat_file_take_failure_cause();
      placed = plat_file_save_whole(name.c_str(), bytes, over);
      cause = plat_file_take_failure_cause();
      return placed != PlatPlaced::FAILED;
    });
    if (placed != PlatPlaced::PLACED) log_not_saved(what, shown, why_not_placed(placed, turn, cause));
  }
};

}  // namespace

bool chan_write_back(const char* what, const char* name, ChanFound found,
                     const std::function<void(std::string&)>& write) {
  if (pak_is_mem_name(name)) return false;
  if (found == ChanFound::UNREADABLE) {
    log_error_append((std::string(what) + " \"" + name +
                      "\" not saved: it could not be read when it was opened, and is kept as it is\n")
                         .c_str());
    return false;
  }
  static const bool settles_at_exit = std::atexit(settle_at_exit) == 0;
  (void)settles_at_exit;
  std::string bytes;
  write(bytes);
  // The host path, so that a change of the current folder meanwhile does not
  // move the save; the log keeps the name the program gave.
  std::string host = plat_path_resolve(name);
  if (host.empty() || host[0] != '/') host = plat_current_dir() + "/" + host;
  const bool over = found != ChanFound::NOTHING || plat_path_kind(name) == PlatKind::DIR;
  const auto save = std::make_shared<const SaveInTurn>(SaveInTurn{what, name, host, over});
  plat_saver_hand_over(host, std::move(bytes), over,
                       {[save](const std::string& saved, PlatBeside& beside) { return save->write(saved, beside); },
                        [save](const std::string& saved, PlatBeside& beside) { save->place(saved, beside); }});
  return true;
}

void chan_saves_settle() {
  // Each outcome is logged once, however many ends wait.
  static PlatSettled logged = PlatSettled::ON_DISK;
  const PlatSettled settled = plat_saver_settle_at_end();
  if (settled == logged) return;
  logged = settled;
  if (settled == PlatSettled::PLACED_UNFLUSHED) {
    log_error_append("Saves not all flushed within 10 s: the rest are in place, written to the disk soon after\n");
  } else if (settled == PlatSettled::NOT_ALL_PLACED) {
    log_error_append("Saves not all in place after 10 s: the program ends without the rest\n");
  }
}
