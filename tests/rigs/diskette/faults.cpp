/*
 * Turns one command line into a Command and applies fault commands to the sector sets.
 * ParseCommand cuts the line into words, picks the branch for its verb and hands lists to
 * ParseSectorList; ApplyFaults then adds or removes the listed sectors, and FirstFailing queries
 * the result. Parsing changes no faults, so a rejected line leaves them alone as long as the
 * caller applies a command only after true.
 */
#include "tests/rigs/diskette/faults.h"

#include <charconv>

namespace rig {

namespace {

// The whole text must be digits: from_chars takes no sign for an unsigned type and skips no
// blanks, reports a value beyond 32 bits as an error, and the end check refuses "12x".
bool ParseNumber(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t from = text.find_first_not_of(blanks);
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(blanks) - from + 1);
}

// Splits off the first word of text.
std::string_view NextWord(std::string_view& text) {
  text = Trim(text);
  size_t end = text.find_first_of(" \t");
  std::string_view word = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : Trim(text.substr(end));
  return word;
}

struct KindWord {
  std::string_view word;
  Command::Kind kind;
};
constexpr KindWord kKinds[] = {
    {"read", Command::kRead}, {"write", Command::kWrite}, {"both", Command::kBoth}, {"differ", Command::kDiffer}};

bool TakeKind(std::string_view word, Command::Kind& kind) {
  for (const KindWord& k : kKinds)
    if (word == k.word) {
      kind = k.kind;
      return true;
    }
  return false;
}

}  // namespace

// Blanks inside a list are refused, as in "200, 300", and so is a trailing comma, which leaves an
// empty item. On false, sectors may still hold the items before the bad one.
bool ParseSectorList(std::string_view text, std::vector<uint32_t>& sectors) {
  sectors.clear();
  if (text.empty()) return false;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    size_t dash = item.find('-');
    uint32_t first = 0, last = 0;
    if (!ParseNumber(item.substr(0, dash), first)) return false;
    last = first;
    if (dash != std::string_view::npos && !ParseNumber(item.substr(dash + 1), last)) return false;
    if (last < first || last >= kSectorLimit) return false;
    for (uint64_t s = first; s <= last; ++s) sectors.push_back(static_cast<uint32_t>(s));
    if (comma == std::string_view::npos) return true;
    text = text.substr(comma + 1);
  }
}

std::optional<uint32_t> SectorFaults::FirstFailing(bool writing, uint32_t first, uint32_t count) const {
  const std::set<uint32_t>& failing = writing ? write_fails : read_fails;
  auto at = failing.lower_bound(first);
  // Subtracting avoids the overflow first + count could have. With first 200 and count 8, sector
  // 207 gives 7 < 8 and is returned; 208 gives 8 and is not.
  if (at != failing.end() && *at - first < count) return *at;
  return std::nullopt;
}

bool ParseCommand(std::string_view line, Command& command, std::string& why) {
  command = {};
  std::string_view rest = line;
  std::string_view verb = NextWord(rest);
  if (verb == "bad") {
    command.verb = Command::kBad;
    std::string_view kind = NextWord(rest);
    if (!TakeKind(kind, command.kind)) {
      why = "bad: the kind is read, write, both or differ, not \"" + std::string(kind) + "\"";
      return false;
    }
    if (!ParseSectorList(rest, command.sectors)) {
      why = "bad: no sector list in \"" + std::string(rest) + "\"";
      return false;
    }
    return true;
  }
  if (verb == "good") {
    command.verb = Command::kGood;
    // The word is taken from a copy because it may already be the list: for "good 200-207" rest
    // must keep it, for "good write 300" rest moves on to "300".
    std::string_view list = rest, kind = NextWord(list);
    if (TakeKind(kind, command.kind)) rest = list;
    // Only a bare "good" may go without a list. "good write" must fail here, since ApplyFaults
    // reads an empty sector list as clearing every fault.
    if ((command.kind != Command::kAny || !rest.empty()) && !ParseSectorList(rest, command.sectors)) {
      why = "good: no sector list in \"" + std::string(rest) + "\"";
      return false;
    }
    return true;
  }
  if (verb == "medium") {
    command.verb = Command::kMedium;
    command.path = std::string(rest);
    if (command.path.empty()) why = "medium: no image named";
    return !command.path.empty();
  }
  if (verb == "die-at") {
    command.verb = Command::kDieAt;
    uint32_t sector = 0;
    if (!ParseNumber(rest, sector)) {
      why = "die-at: no sector in \"" + std::string(rest) + "\"";
      return false;
    }
    command.sectors = {sector};
    return true;
  }
  if (verb == "slow") {
    command.verb = Command::kSlow;
    command.on = rest == "on";
    if (rest != "on" && rest != "off") why = "slow: on or off";
    return rest == "on" || rest == "off";
  }
  if (verb == "reset-counts" && rest.empty()) {
    command.verb = Command::kResetCounts;
    return true;
  }
  why = "no such command: \"" + std::string(Trim(line)) + "\"";
  return false;
}

void ApplyFaults(const Command& command, SectorFaults& faults) {
  if (command.verb != Command::kBad && command.verb != Command::kGood) return;
  if (command.verb == Command::kGood && command.sectors.empty()) {
    faults = {};
    return;
  }
  // "both" covers reads and writes only, so "good both 400" leaves a differ fault on 400; "good
  // 400" removes all three.
  const bool any = command.kind == Command::kAny, both = command.kind == Command::kBoth;
  const bool reads = any || both || command.kind == Command::kRead;
  const bool writes = any || both || command.kind == Command::kWrite;
  const bool differs = any || command.kind == Command::kDiffer;
  for (uint32_t s : command.sectors) {
    if (command.verb == Command::kBad) {
      if (reads) faults.read_fails.insert(s);
      if (writes) faults.write_fails.insert(s);
      if (differs) faults.differs.insert(s);
    } else {
      if (reads) faults.read_fails.erase(s);
      if (writes) faults.write_fails.erase(s);
      if (differs) faults.differs.erase(s);
    }
  }
}

}  // namespace rig
