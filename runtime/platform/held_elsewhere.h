// Keys and buttons pressed while the program's windows did not hold the input
// (in a file dialog, say, or before a window came back): they read as up
// until they are let go, so that a key or button still down when the input
// comes back does not act again. window_sdl.cpp holds the keys down when a
// window gets the keyboard focus, and drops their repeated presses and text;
// input.cpp the buttons down when a window is shown or the pointer enters it
// other than at the end of the program's own drag. Both see the X server's
// events through SDL's window-manager events, which window_sdl.cpp switches
// on. Main thread only.
#pragma once

#include <bitset>
#include <cstddef>

template <size_t N>
class HeldElsewhere {
 public:
  // What is down now, all of it pressed elsewhere.
  void hold(const std::bitset<N>& down) { held_ = down; }
  void let_go(size_t k) { held_.reset(k); }
  bool holds(size_t k) const { return held_[k]; }
  // What is down at the next read was pressed elsewhere.
  void hold_at_next_read() { hold_at_next_read_ = true; }

  // The state the program reads of `state`; down() answers what is down now,
  // asked only while something is held or to be held.
  template <typename DownNow>
  std::bitset<N> filter(const std::bitset<N>& state, DownNow down) {
    if (hold_at_next_read_ || held_.any()) {
      std::bitset<N> now = down();
      if (hold_at_next_read_) held_ = now;
      held_ &= now;
      hold_at_next_read_ = false;
    }
    return state & ~held_;
  }

 private:
  bool hold_at_next_read_ = false;
  std::bitset<N> held_;
};
