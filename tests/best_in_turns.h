// The shortest time in seconds of each body over a number of turns in which
// every body runs once, in order, so that a change in the machine's load falls
// on all of them alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

inline std::vector<double> best_seconds_in_turns(int turns, const std::vector<std::function<void()>>& bodies) {
  std::vector<double> best(bodies.size(), 1e9);
  for (int turn = 0; turn < turns; ++turn) {
    for (size_t b = 0; b < bodies.size(); ++b) {
      const auto start = std::chrono::steady_clock::now();
      bodies[b]();
      best[b] = std::min(best[b], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return best;
}
