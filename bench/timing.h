// Wall-clock timing for the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

inline double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, so one slow run of either side does not decide.
inline double Best(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    prepare();
    best = std::min(best, Seconds(work));
  }
  return best;
}

// Two kinds of run timed in turn, best of `runs` each, so that a machine
// that gets busier or quieter meanwhile weighs on both alike.
inline void BestInTurn(int runs, const std::function<void()>& prepare, const std::function<void()>& first,
                       const std::function<void()>& second, double& best_first, double& best_second) {
  best_first = best_second = 1e9;
  for (int i = 0; i < runs; ++i) {
    prepare();
    best_first = std::min(best_first, Seconds(first));
    prepare();
    best_second = std::min(best_second, Seconds(second));
  }
}
