// Keys and buttons pressed while the program's windows did not hold the input.
// window_sdl.cpp counts the breaks in that hold from SDL's window events: for
// the keyboard a window hidden or shown, its keyboard focus lost or gained;
// for the pointer a window hidden or shown, the pointer leaving or entering it
// with none of the program's buttons down (its own drag keeps the pointer).
// What is down at the first read after a break was pressed elsewhere (in a
// file dialog, say, or before the window came back): it reads as up until it
// is let go, so that a held key or button does not act again. Main thread only.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

struct InputBreaks {
  uint32_t keyboard;
  uint32_t pointer;
};

// The counts so far (window_sdl.cpp).
InputBreaks plat_input_breaks();

template <size_t N>
class HeldElsewhere {
 public:
  // The state the program reads of `state` at a count of `breaks`; down()
  // answers what is down now, asked only after a break or while something
  // is held.
  template <typename DownNow>
  std::bitset<N> filter(const std::bitset<N>& state, uint32_t breaks, DownNow down) {
    if (breaks != breaks_seen_) {
      breaks_seen_ = breaks;
      held_ = down();
    } else if (held_.any()) {
      held_ &= down();
    }
    return state & ~held_;
  }

 private:
  uint32_t breaks_seen_ = 0;
  std::bitset<N> held_;
};
