// The faults of the rig's diskette, sector by sector, and the commands that
// change them and the rest of the rig while it runs. A command is one line:
//
//   bad read 200-207       reads of these sectors fail (EIO)
//   bad write 300,310-311  writes of these sectors fail (EIO)
//   bad both 400           reads and writes fail
//   bad differ 500-501     writes seem to succeed, but the sector keeps
//                          other bytes than were written (the first byte
//                          written to it is stored inverted)
//   good 200-207           these sectors have no fault any more
//   good write 300         ... no fault of that kind (read, write, both,
//                          differ) any more
//   good                   no sector has a fault
//   medium PATH            another diskette: the image at PATH (of the
//                          same size) is served from now on, without
//                          faults
//   die-at 250             the server ends as a crash would, at the first
//                          request that reaches this sector: the loop
//                          device then fails every request
//   slow on | slow off     the server sleeps what the drive would spend
//                          on each request, or answers at once
//   reset-counts           the drive model's counts start again from 0
//
// A sector list is numbers and ranges (first-last) separated by commas,
// sectors counted from 0 (the boot sector).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rig {

// No diskette has more sectors: the 2.88M format's 5760.
constexpr uint32_t kSectorLimit = 5760;

// Parses "200-207,300"; false for anything else (an empty list, a range
// that runs backwards, a sector from kSectorLimit on, a sign, a stray
// character).
bool ParseSectorList(std::string_view text, std::vector<uint32_t>& sectors);

struct SectorFaults {
  std::set<uint32_t> read_fails, write_fails, differs;

  // The first sector from first on (count sectors) whose read, or write,
  // fails.
  std::optional<uint32_t> FirstFailing(bool writing, uint32_t first, uint32_t count) const;
  bool Differs(uint32_t sector) const { return differs.count(sector) != 0; }
  bool Empty() const { return read_fails.empty() && write_fails.empty() && differs.empty(); }
};

struct Command {
  enum Verb { kBad, kGood, kMedium, kDieAt, kSlow, kResetCounts } verb = kBad;
  enum Kind { kRead, kWrite, kBoth, kDiffer, kAny } kind = kAny;  // kBad, kGood
  std::vector<uint32_t> sectors;  // kBad, kGood (empty: every sector), kDieAt (one)
  std::string path;               // kMedium
  bool on = false;                // kSlow
};

// One command line (surrounding blanks and a trailing newline allowed);
// false, with the reason in why, for a line that is none of the above.
bool ParseCommand(std::string_view line, Command& command, std::string& why);

// Gives the sectors of a kBad or kGood command their faults.
void ApplyFaults(const Command& command, SectorFaults& faults);

}  // namespace rig
