// How long a poll of the terminal that finds no input waits. The poll ends
// as soon as a byte or a signal arrives, so the wait only decides how often
// the program wakes with nothing to do: it stays short while the user
// works and grows while nothing arrives, so a program left at the menu or
// a prompt hardly runs at all.
#pragma once

#include <algorithm>

namespace plat {

class IdleBackoff {
 public:
  static constexpr int kShortMs = 10;
  static constexpr int kLongestMs = 100;
  // Empty polls at the short wait before it starts to grow: a user between
  // two keys of a sequence is answered as quickly as before.
  static constexpr int kShortPolls = 10;

  // The wait of the next poll.
  int WaitMs() const {
    if (empty_polls_ < kShortPolls) return kShortMs;
    return std::min(kShortMs << (empty_polls_ - kShortPolls + 1), kLongestMs);
  }
  // The poll found nothing.
  void FoundNothing() { empty_polls_ = std::min(empty_polls_ + 1, kShortPolls + kGrowthSteps); }
  // A key, a mouse report or a resize came: the short wait again.
  void Reset() { empty_polls_ = 0; }

 private:
  // Doublings from the short wait past the longest one.
  static constexpr int kGrowthSteps = 4;
  int empty_polls_ = 0;
};

}  // namespace plat
