/*
 * Works out which held files belong together by parsing the text of each batch file among them and
 * looking up the names it gives by folder and DOS name. FindPieceSets takes the batch files in the
 * order held: BatchPieceNames lists the names, PiecesOf turns them into indices, and LongNameOf
 * checks that the long names agree. A name's place in that list serves as its piece number from
 * then on, so the order has to survive every step. One claimed flag for each held file keeps two
 * sets from sharing a piece.
 */
#include "engine/restore/piece_sets.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "platform/dos/dos_names.h"
#include "ui/console.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      // A run of blanks adds no empty word, which lets BatchPieceNames look at words[k][0]
      // unchecked. The clear() is needed because a moved-from string has unspecified content.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A COPY name without the switches that may follow it ("BIG.001/B").
std::string WithoutSwitches(const std::string& argument) { return argument.substr(0, argument.find('/')); }

bool IsCopyLine(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  std::string command = words[0];
  // The @ only keeps DOS from echoing the line, so "@COPY" counts as COPY.
  if (!command.empty() && command[0] == '@') command.erase(0, 1);
  return dos::DosUpper(command) == "COPY";
}

// {2} of 3 gives "piece 2 of 3 was", {1, 3, 4} of 5 gives "pieces 1, 3 and 4 of 5 were"; the
// caller ends the sentence.
std::string Numbered(const std::vector<int>& numbers, int count) {
  std::string text = numbers.size() == 1 ? "piece " : "pieces ";
  for (size_t k = 0; k < numbers.size(); ++k)
    text += (k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[k]);
  return text + " of " + std::to_string(count) + (numbers.size() == 1 ? " was" : " were");
}

// Piece 1 of n to n as the batch names them: where each is among the held
// files, -1 for one that is not there.
using FileIndex = std::map<std::pair<std::string, std::string>, int>;  // by folder and DOS name

std::vector<int> PiecesOf(const std::vector<HeldFile>& held, const FileIndex& at, const HeldFile& batch,
                          const std::vector<std::string>& names) {
  std::vector<int> found;
  for (const std::string& name : names) {
    auto it = at.find({batch.folder, name});
    // A name that leads to a batch file counts as missing, so no batch file is taken for a piece.
    found.push_back(it == at.end() || held[it->second].batch ? -1 : it->second);
  }
  return found;
}

// The long name the pieces carry, each with its own number; "" when they
// carry none, or not alike.
std::string LongNameOf(const std::vector<HeldFile>& held, const std::vector<int>& pieces) {
  std::string name;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const HeldFile& f = held[pieces[k]];
    std::string base;
    int number = 0;
    // k + 1 is the piece number only when no piece is missing, and an index of -1 would reach
    // outside held, so this may be called for complete sets only.
    if (!f.long_name || !SplitPieceName(f.host_name, base, number) || number != static_cast<int>(k) + 1) return "";
    if (k > 0 && base != name) return "";
    name = base;
  }
  return name;
}

}  // namespace

std::vector<std::string> BatchPieceNames(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> words = Words(text.substr(at, end - at));
    // After "\r\n" the next turn starts at the "\n" and finds an empty line, which has no words
    // and is passed over.
    at = end + 1;
    if (!IsCopyLine(words)) continue;
    std::vector<std::string> arguments;
    for (size_t k = 1; k < words.size(); ++k)
      if (words[k][0] != '/') arguments.push_back(words[k]);
    if (arguments.size() < 2) continue;
    const std::string target = dos::DosUpper(WithoutSwitches(arguments.back()));
    const std::string& sources = arguments[0];
    // With no further '+', plus becomes sources.size() and start goes one past it, which ends the
    // loop.
    for (size_t start = 0; start <= sources.size();) {
      size_t plus = std::min(sources.find('+', start), sources.size());
      std::string name = dos::DosUpper(WithoutSwitches(sources.substr(start, plus - start)));
      start = plus + 1;
      // In "COPY /B BIG.ISO+BIG.003 BIG.ISO" the first source is the target itself, the part
      // joined so far, so only BIG.003 is added.
      if (name == target || !dos::IsValidShortName(name)) continue;
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

bool SplitPieceName(const std::string& host_name, std::string& base, int& piece) {
  const size_t n = host_name.size();
  // Five characters are the least: one for the base, then the dot and three digits.
  if (n < 5 || host_name[n - 4] != '.') return false;
  piece = 0;
  for (size_t k = n - 3; k < n; ++k) {
    // isdigit is undefined for a negative char, which the bytes of a UTF-8 name can be.
    if (!std::isdigit(static_cast<unsigned char>(host_name[k]))) return false;
    piece = piece * 10 + (host_name[k] - '0');
  }
  base = host_name.substr(0, n - 4);
  return piece >= 1;
}

std::vector<PieceSet> FindPieceSets(const std::vector<HeldFile>& held) {
  FileIndex at;
  // emplace keeps the first entry, so of two held files with the same folder and DOS name the
  // earlier one is found.
  for (size_t k = 0; k < held.size(); ++k)
    at.emplace(std::make_pair(held[k].folder, held[k].dos_name), static_cast<int>(k));
  std::vector<PieceSet> sets;
  std::vector<bool> claimed(held.size(), false);
  for (size_t b = 0; b < held.size(); ++b) {
    const HeldFile& batch = held[b];
    if (!batch.batch) continue;
    const std::vector<std::string> names = BatchPieceNames(batch.text);
    if (names.empty()) continue;  // no batch file of pieces
    std::vector<int> found = PiecesOf(held, at, batch, names);
    bool taken = false;
    // One claimed piece is enough to drop the whole batch file; the earlier one in held wins, even
    // if its own set turned out incomplete.
    for (int f : found) taken = taken || (f >= 0 && claimed[f]);
    if (taken) continue;  // its pieces are another batch file's
    PieceSet set;
    set.folder = batch.folder;
    set.batch = static_cast<int>(b);
    std::vector<int> missing;
    for (size_t k = 0; k < found.size(); ++k) {
      if (found[k] < 0)
        missing.push_back(static_cast<int>(k) + 1);
      else
        set.pieces.push_back(found[k]);
    }
    for (int f : set.pieces) claimed[f] = true;
    const int count = static_cast<int>(names.size());
    set.name = missing.empty() ? LongNameOf(held, set.pieces) : "";
    if (!missing.empty()) {
      set.outcome = PieceSet::Outcome::kIncomplete;
      set.name = batch.host_name;
      std::string base;
      int number = 0;
      for (int f : set.pieces)
        if (held[f].long_name && SplitPieceName(held[f].host_name, base, number)) {
          // The first piece with a usable long name decides; without one the batch file's name
          // stays.
          set.name = base;
          break;
        }
      set.why = "incomplete: " + Numbered(missing, count) + " not on the disks read; its pieces stay pieces";
      sets.push_back(std::move(set));
      continue;
    }
    if (set.name.empty()) {
      set.outcome = PieceSet::Outcome::kPlain;
      sets.push_back(std::move(set));
      continue;
    }
    // All but the last piece of one size, the last no larger: otherwise the
    // file changed between its pieces, and joined they make one that never was.
    const HeldFile& first = held[set.pieces.front()];
    // Sizes 1000, 1000, 400 pass; 1000, 900, 400 stop at piece 2, and 1000, 1000, 1200 at piece 3.
    // The loop ends at the first mismatch, so `why` names that one, and a single piece passes
    // unchecked.
    for (size_t k = 1; k < set.pieces.size() && set.why.empty(); ++k) {
      const HeldFile& p = held[set.pieces[k]];
      const bool last = k + 1 == set.pieces.size();
      if ((!last && p.bytes != first.bytes) || (last && p.bytes > first.bytes))
        set.why = "its pieces are of different versions of it: piece 1 of " + std::to_string(count) + " holds " +
                  GroupedThousands(static_cast<int64_t>(first.bytes)) + " bytes, piece " + std::to_string(k + 1) +
                  " " + GroupedThousands(static_cast<int64_t>(p.bytes)) + "; its pieces stay pieces";
    }
    set.outcome = set.why.empty() ? PieceSet::Outcome::kJoin : PieceSet::Outcome::kOtherVersions;
    const HeldFile& last = held[set.pieces.back()];
    set.date = last.date, set.time = last.time;
    sets.push_back(std::move(set));
  }
  return sets;
}
