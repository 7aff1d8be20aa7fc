#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/idle_backoff.h"

namespace {

using plat::IdleBackoff;

// The waits of successive polls that find nothing.
std::vector<int> Waits(IdleBackoff& backoff, int polls) {
  std::vector<int> waits;
  for (int i = 0; i < polls; ++i) {
    waits.push_back(backoff.WaitMs());
    backoff.FoundNothing();
  }
  return waits;
}

// Ten short waits (100 ms without input), then longer ones up to 100 ms,
// never more however long nothing comes.
TEST(IdleBackoff, GrowsWhileNothingArrivesUpToItsLongestWait) {
  IdleBackoff backoff;
  std::vector<int> expected(10, 10);
  for (int ms : {20, 40, 80, 100, 100, 100}) expected.push_back(ms);
  EXPECT_EQ(Waits(backoff, 16), expected);
  for (int ms : Waits(backoff, 100000)) ASSERT_EQ(ms, 100);
}

// Whatever it had grown to, an event brings the short wait back, and the
// growth starts over from the beginning.
TEST(IdleBackoff, DropsToTheShortWaitOnTheFirstEvent) {
  for (int quiet : {1, 9, 10, 11, 13, 500}) {
    IdleBackoff backoff;
    Waits(backoff, quiet);
    backoff.Reset();
    IdleBackoff fresh;
    EXPECT_EQ(Waits(backoff, 16), Waits(fresh, 16)) << "after " << quiet << " empty polls";
  }
}

}  // namespace
