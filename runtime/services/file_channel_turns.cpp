// Opens and saves in turn (file_channel_turns.h). A refused try is followed by
// a look at whether another process holds the file: while it does, the try is
// made again after a pause; once it does not, one more try tells, as the hold
// may have ended between the refusal and the look; a refusal while nothing
// holds the file is final. Relies on the FileChannel operations, the platform's
// look at holds and the log.
#include "services/file_channel_turns.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "services/log.h"
#include "services/mem_blocks.h"

namespace {

constexpr auto TURN_WAIT = std::chrono::seconds(2);
constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(32);

// Runs attempt until it succeeds, within the rules above; its last answer.
template <typename Attempt>
bool in_turn(const char* name, Attempt attempt) {
  if (attempt()) return true;
  const auto give_up = std::chrono::steady_clock::now() + TURN_WAIT;
  auto pause = std::chrono::milliseconds(1);
  bool held = plat_file_held_elsewhere(name);
  while (std::chrono::steady_clock::now() < give_up) {
    if (held) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, LONGEST_PAUSE);
    }
    if (attempt()) return true;
    const bool was_held = held;
    held = plat_file_held_elsewhere(name);
    if (!held && !was_held) return false;
  }
  return false;
}

}  // namespace

ChanFound chan_reader_open_in_turn(FileChannel& channel, const char* name) {
  if (in_turn(name, [&] { return chan_reader_open(channel, name); })) return ChanFound::FILE;
  return plat_path_kind(name) == PlatKind::FILE ? ChanFound::UNREADABLE : ChanFound::NOTHING;
}

bool chan_write_back(const char* what, const char* name, ChanFound found,
                     const std::function<void(FileReplacement&)>& write) {
  if (pak_is_mem_name(name)) return false;
  PlatPlaced placed = PlatPlaced::FAILED;
  const char* why = "it could not be read when it was opened, and is kept as it is";
  if (found != ChanFound::UNREADABLE) {
    // A file that appeared under the name of nothing is not a save's to replace: no retry.
    in_turn(name, [&] {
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
    if (placed == PlatPlaced::PLACED) return true;
    why = placed == PlatPlaced::NAME_TAKEN ? "a file was made under its name after it was opened, and is kept"
          : plat_file_held_elsewhere(name) ? "another program holds the file open"
                                           : "the file could not be written";
  }
  log_error_append((std::string(what) + " \"" + name + "\" not saved: " + why + "\n").c_str());
  return false;
}
