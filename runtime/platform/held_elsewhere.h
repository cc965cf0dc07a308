// Keys pressed while the program's windows did not have the keyboard (in a
// file dialog, say, or in another program's window): they read as up until
// they are let go, so that a key still down when the keyboard comes back does
// not act again. keyboard_state.cpp holds the keys down when a window gets
// the keyboard focus, and drops their repeated presses and text; it sees the
// X server's events through SDL's window-manager events. (The mouse buttons
// follow the presses the windows saw instead: pointer_state.cpp.) Main
// thread only.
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

  // The state the program reads of `state`; down() answers what is down now,
  // asked only while something is held.
  template <typename DownNow>
  std::bitset<N> filter(const std::bitset<N>& state, DownNow down) {
    if (held_.any()) held_ &= down();
    return state & ~held_;
  }

 private:
  std::bitset<N> held_;
};
