/*
 * Turns the text of a manifest back into the files, settings and outcome of one run. ReadRun loads
 * the whole file and hands it to ParseRun, which has ReadManifestLines cut it into records and
 * check each one, then picks a run and lets SortRunLines share the entries out. A bad record does
 * not stop the reading: it is kept with its line number and the reason, and the next record is
 * tried. Functions that return a string give "" for success and otherwise a reason in words, which
 * ReadRun puts behind the name of the file.
 */
#include "platform/record/manifest_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/dos/cp437.h"
#include "platform/record/manifest.h"
#include "platform/terminal/shown_text.h"

namespace plat {
namespace {

// The columns a restore cannot do without; the others may be missing (an
// eight-column manifest has no piece, volume or modified).
constexpr const char* kNeededColumns[] = {"run", "disk", "dos_name", "source_name", "bytes", "crc32", "result"};
constexpr size_t kColumnCount = std::size(kManifestColumns);
// A manifest larger than this is no manifest of diskettes: 32,767 files
// take a few megabytes.
constexpr off_t kLargestManifestBytes = off_t{1} << 30;

// Refuses the empty string and more than 19 digits, so std::stoull cannot throw on what passes:
// the largest, 19 nines, is still below 2^64. Callers that convert to a narrower type set a
// tighter length of their own.
bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly eight digits of four bits fill the 32 bits, so no shift loses anything: "0000001f" gives
// 31. On false crc may already hold a part of the value.
bool ParseCrc(const std::string& text, uint32_t& crc) {
  if (text.size() != 8) return false;
  crc = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    crc = crc << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// Where each column is in a record: the header's names, and past them the
// further columns of kManifestColumns where the header is their beginning
// (eleven-column lines appended under an eight-column header).
class ColumnMap {
 public:
  bool Read(const std::vector<std::string>& header) {
    names_ = header;
    // Only a header that is the first 8 to 12 names of kManifestColumns, in that order, is
    // extended. One with other or reordered columns is read by its own names alone.
    bool prefix = header.size() >= kOlderManifestColumns && header.size() <= kColumnCount;
    for (size_t k = 0; prefix && k < header.size(); ++k) prefix = header[k] == kManifestColumns[k];
    // An eight-column header gets the names for positions 8 to 11 here, so a twelve-field line
    // further down the same file still finds its later columns.
    if (prefix)
      for (size_t k = header.size(); k < kColumnCount; ++k) names_.push_back(kManifestColumns[k]);
    // emplace keeps the first position when a header has a name twice.
    for (size_t k = 0; k < names_.size(); ++k) index_.emplace(names_[k], k);
    for (const char* name : kNeededColumns)
      if (index_.count(name) == 0) return false;
    return true;
  }
  size_t MostFields() const { return names_.size(); }
  // The field of a column, "" when the record or the header has none.
  const std::string& Field(const std::vector<std::string>& fields, const char* name) const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call. A reference into fields holds only until the next record is parsed into them.
    static const std::string kNone;
    auto it = index_.find(name);
    return it == index_.end() || it->second >= fields.size() ? kNone : fields[it->second];
  }

 private:
  std::vector<std::string> names_;
  std::map<std::string, size_t> index_;
};

// A run's own line (its start with its settings, its end): the columns of
// a file line with no DOS name, and a result that says which (IsRunLine).
// Only its run, names and result mean anything.
bool ReadRecordLine(const ColumnMap& columns, const std::vector<std::string>& fields, ManifestEntry& entry) {
  auto field = [&](const char* name) -> const std::string& { return columns.Field(fields, name); };
  entry.run = field("run");
  entry.source_name = HostNameOfText(field("source_name"));
  entry.result = field("result");
  entry.medium = HostNameOfText(field("medium"));
  entry.volume = HostNameOfText(field("volume"));
  return IsRunLine(entry);
}

// A field as a reason quotes it: the start of a long one is enough.
std::string Quoted(const std::string& text) {
  constexpr size_t kShown = 24;
  return "\"" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "\"";
}

// One record as an entry: "" or what is wrong with it, in words ("its
// crc32 \"00zz\" is no CRC-32").
std::string ReadEntry(const ColumnMap& columns, const std::vector<std::string>& fields, ManifestEntry& entry) {
  auto field = [&](const char* name) -> const std::string& { return columns.Field(fields, name); };
  entry.run = field("run");
  if (entry.run.empty()) return "it names no run";
  // An empty DOS name marks a line of the run itself. It is decided before disk, bytes and crc32
  // are looked at, so those are not checked on such a line.
  if (field("dos_name").empty()) return ReadRecordLine(columns, fields, entry) ? "" : "it names no DOS name, and is no line of its run's own";
  const std::string& disk = field("disk");
  // Six digits at most keep std::stoi within int. An empty disk is allowed and becomes 0, a file
  // that was never on a disk.
  if (!disk.empty() && (!AllDigits(disk) || disk.size() > 6)) return "its disk " + Quoted(disk) + " is no disk number";
  entry.disk = disk.empty() ? 0 : std::stoi(disk);
  const std::string& bytes = field("bytes");
  if (!AllDigits(bytes)) return "its bytes " + Quoted(bytes) + " is no size";
  entry.bytes = std::stoull(bytes);
  const std::string& crc = field("crc32");
  uint32_t value = 0;
  if (!crc.empty() && !ParseCrc(crc, value)) return "its crc32 " + Quoted(crc) + " is no CRC-32 (8 hex digits)";
  if (!crc.empty()) entry.crc32 = value;
  entry.medium = HostNameOfText(field("medium"));
  entry.dos_name = DosNameOfText(field("dos_name"));
  entry.source_name = HostNameOfText(field("source_name"));
  entry.result = field("result");
  entry.piece = field("piece");
  entry.volume = HostNameOfText(field("volume"));
  std::time_t when = 0;
  // A time that cannot be read leaves modified empty and does not cost the line, unlike a bad
  // disk, size, CRC-32 or cluster count.
  if (ParseIsoTime(field("modified"), when)) entry.modified = when;
  const std::string& bad = field("bad_clusters");
  if (!bad.empty() && (!AllDigits(bad) || bad.size() > 5))
    return "its bad_clusters " + Quoted(bad) + " is no count of clusters";
  if (!bad.empty()) entry.bad_clusters = static_cast<uint32_t>(std::stoul(bad));
  return "";
}

// The start of the line after the one at `at`.
size_t NextLine(const std::string& text, size_t at) {
  size_t end = text.find('\n', at);
  return end == std::string::npos ? text.size() : end + 1;
}

// The caller keeps counted_to and line between calls, so each line end is counted once over the
// whole text. This needs calls with a rising `at`. Line ends inside quoted fields count too, which
// makes the number the one a text editor shows.
int LineNumberAt(const std::string& text, size_t at, size_t& counted_to, int& line) {
  for (; counted_to < at; ++counted_to)
    if (text[counted_to] == '\n') ++line;
  return line;
}

// Code points of UTF-8 text, each with its bytes; a byte that starts no
// valid sequence is one of its own (code point -1).
struct Character {
  int32_t code = -1;
  size_t length = 1;
};

Character NextCharacter(const std::string& text, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  // The lead bytes C0, C1 and F5 to FF get length 0, as no valid sequence starts with them.
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {};
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
  int32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {};
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // The least code point that needs each length, indexed by it. A smaller one is an overlong form,
  // such as E0 80 80 for 0, and is refused like surrogates and values past 10FFFF.
  static const int32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
  return {code, length};
}

}  // namespace

// Reads one record from `at` and returns where the next begins, or npos when the text ends before
// a line end outside quotes; fields then hold what was read so far. Commas and line ends within
// quotes are data, and a doubled quote is one quote: a,"b,""c""" gives a and b,"c". A blank line
// gives one empty field.
size_t ParseCsvRecord(const std::string& text, size_t at, std::vector<std::string>& fields) {
  fields.assign(1, "");
  bool quoted = false;
  bool field_start = true;
  for (size_t k = at; k < text.size(); ++k) {
    char c = text[k];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (k + 1 < text.size() && text[k + 1] == '"') {
        fields.back() += '"';
        ++k;
      } else {
        quoted = false;
      }
      continue;
    }
    // A quote opens a quoted field only as its first character; later in an unquoted field it is
    // an ordinary character.
    if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
    } else if (c == ',') {
      fields.emplace_back();
      // A CR ends the record only with an LF behind it; a CR alone stays in the field.
      field_start = true;
    } else if (c == '\n' || (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) {
      return c == '\n' ? k + 1 : k + 2;
    } else {
      fields.back() += c;
      field_start = false;
    }
  }
  return std::string::npos;
}

// Takes the form of IsoLocalTime, and also "Z", an offset without its colon, or no zone at all. On
// false `when` may have been written, so callers use it only on true.
bool ParseIsoTime(const std::string& text, std::time_t& when) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %4d and %2d also match fewer digits. Demanding that exactly 19 characters were used refuses
  // such short forms as 2026-1-2T9:27:20.
  if (text.size() < 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      used != 19)
    return false;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  std::string zone = text.substr(19);
  if (zone.empty()) {
    // Without a zone the time is local, and -1 lets mktime find out whether daylight saving time
    // applied.
    parts.tm_isdst = -1;
    when = std::mktime(&parts);
    return when != static_cast<std::time_t>(-1);
  }
  int offset_minutes = 0;
  if (zone != "Z") {
    int zone_hours = 0, zone_minutes = 0;
    bool colon = zone.size() == 6 && zone[3] == ':';
    if ((zone[0] != '+' && zone[0] != '-') || (zone.size() != 5 && !colon)) return false;
    // Both forms come down to four digits, so +01:00 and +0100 are each read as 0100.
    std::string digits = colon ? zone.substr(1, 2) + zone.substr(4, 2) : zone.substr(1);
    if (!AllDigits(digits)) return false;
    zone_hours = std::stoi(digits.substr(0, 2));
    zone_minutes = std::stoi(digits.substr(2, 2));
    if (zone_hours > 23 || zone_minutes > 59) return false;
    offset_minutes = (zone[0] == '-' ? -1 : 1) * (zone_hours * 60 + zone_minutes);
  }
  // The fields are taken as UTC and the offset is then subtracted: 09:27:20+01:00 is 09:27:20 less
  // 60 minutes, 08:27:20 UTC.
  when = timegm(&parts) - static_cast<std::time_t>(offset_minutes) * 60;
  return true;
}

// Fails only when the header cannot be used. Any later trouble goes to lines.unreadable, so the
// caller has to look there as well as at the result.
std::string ReadManifestLines(const std::string& text, ManifestLines& lines) {
  lines = {};
  size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // a spreadsheet's byte order mark
  std::vector<std::string> header;
  at = ParseCsvRecord(text, at, header);
  ColumnMap columns;
  if (at == std::string::npos || !columns.Read(header)) return "its first line is not a manifest's header";
  size_t counted_to = 0;
  int line = 1;
  std::vector<std::string> fields;
  while (at < text.size()) {
    size_t next = ParseCsvRecord(text, at, fields);
    // Taken while `at` is still the start of this record, so a record over several lines is
    // reported by its first.
    const int number = LineNumberAt(text, at, counted_to, line);
    if (next == std::string::npos) {
      // The last line, cut short: what it says cannot be trusted.
      lines.unreadable.push_back({number, columns.Field(fields, "run"), "the file ends inside it (cut short)"});
      break;
    }
    const bool blank = fields.size() == 1 && fields[0].empty();
    ManifestEntry entry;
    std::string why;
    if (blank)
      why = "";
    else if (fields.size() < header.size())
      why = "it ends after " + std::to_string(fields.size()) + " of its " + std::to_string(header.size()) + " columns";
    else if (fields.size() > columns.MostFields())
      why = "it has " + std::to_string(fields.size()) + " columns, the header " + std::to_string(header.size());
    else
      why = ReadEntry(columns, fields, entry);
    if (!blank && why.empty()) {
      entry.line_number = number;
      lines.entries.push_back(std::move(entry));
    } else if (!blank) {
      lines.unreadable.push_back({number, columns.Field(fields, "run"), why});
      // A line cut short, with the next run's lines after it: only its own
      // line is passed over (an open quote in it must not swallow them).
      next = NextLine(text, at);
    }
    at = next;
  }
  return "";
}

// Picks run `number`, counted from 1 in the order the runs first appear; 0 takes the run of the
// last line that could be read.
std::string ParseRun(const std::string& text, int number, ManifestRun& run) {
  run = {};
  ManifestLines lines;
  std::string problem = ReadManifestLines(text, lines);
  if (!problem.empty()) return problem;
  if (lines.entries.empty() && !lines.unreadable.empty())
    return "no line of it can be read (line " + std::to_string(lines.unreadable.front().line_number) + ": " +
           lines.unreadable.front().why + ")";
  if (lines.entries.empty()) return "it holds no run";
  // The runs in the order they begin; the last is the run of the last line.
  std::vector<std::string> runs;
  // A run resumed after another one keeps its first place: lines of A, B, A make two runs, A and
  // B.
  for (const ManifestEntry& entry : lines.entries)
    if (std::find(runs.begin(), runs.end(), entry.run) == runs.end()) runs.push_back(entry.run);
  run.runs = static_cast<int>(runs.size());
  if (number > run.runs || number < 0)
    return "it holds " + std::to_string(run.runs) + (run.runs == 1 ? " run" : " runs") + ", not a run " +
           std::to_string(number);
  // With lines of A, B, A, number 0 chooses A, and run.number becomes 1 although two runs are
  // held. The name must be copied before SortRunLines, which moves the entries away.
  run.run = number == 0 ? lines.entries.back().run : runs[static_cast<size_t>(number - 1)];
  run.number = static_cast<int>(std::find(runs.begin(), runs.end(), run.run) - runs.begin()) + 1;
  SortRunLines(lines.entries, run);
  // A line that cannot be read may be one of this run's files: named
  // unless it plainly belongs to another run.
  for (UnreadableLine& u : lines.unreadable)
    if (u.run.empty() || u.run == run.run) run.unreadable.push_back(std::move(u));
  return "";
}

// Shares the entries out by moving them, so the vector holds emptied entries afterwards. Without a
// run name set, the run of the last entry is taken.
void SortRunLines(std::vector<ManifestEntry>& entries, ManifestRun& run) {
  if (entries.empty()) return;
  if (run.run.empty()) run.run = entries.back().run;
  for (ManifestEntry& entry : entries) {
    if (entry.run != run.run) {
      // Of the other runs only the files that were moved are kept, since their sources are no
      // longer where they were.
      if (entry.result == "moved" && !IsRunLine(entry)) run.moved_before.push_back(std::move(entry));
      continue;
    }
    if (!IsRunLine(entry)) {
      run.lines.push_back(std::move(entry));
      continue;
    }
    const bool ends = entry.result.rfind(kRunEnded, 0) == 0;
    // The last of the run's own lines decides: begun, ended, resumed leaves finished false. The
    // text in ended stays from the earlier end, so it is to be read together with finished.
    run.finished = ends;
    if (ends) run.ended = entry.result.substr(std::char_traits<char>::length(kRunEnded));
    if (!ends) run.begun = true;
    // The first settings that parse are kept; those of a later resume do not replace them.
    if (!ends && !run.has_settings)
      run.has_settings = ParseSettingsText(entry.source_name, run.settings);
  }
}

// The answer is a reference into run, valid as long as its settings are unchanged. A missing key
// and an empty value look the same.
const std::string& RunSetting(const ManifestRun& run, const std::string& key) {
  static const std::string kNone;
  for (const auto& [name, value] : run.settings)
    if (name == key) return value;
  return kNone;
}

std::string ParseLastRun(const std::string& text, ManifestRun& run) { return ParseRun(text, 0, run); }

std::string ReadLastRun(const std::string& path, ManifestRun& run) { return ReadRun(path, 0, run); }

std::string ReadRun(const std::string& path, int number, ManifestRun& run) {
  const std::string name = "the manifest \"" + ShownText(path) + "\"";
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. The type is then checked on the open
  // descriptor, so it is that of the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "cannot read " + name + ": " + std::strerror(errno);
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    return error == 0 ? name + " is not a regular file" : "cannot read " + name + ": " + std::strerror(error);
  }
  // Checked before the buffer is made, as its size comes straight from the file's.
  if (st.st_size > kLargestManifestBytes) {
    close(fd);
    return name + " is too large for a manifest";
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      return "cannot read " + name + ": " + std::strerror(error);
    }
    // The file has become shorter since fstat. The resize after the loop cuts off the zero bytes
    // that were not filled.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(done);
  std::string problem = ParseRun(text, number, run);
  return problem.empty() ? "" : name + " cannot be used: " + problem;
}

// Undoes the \xNN of Utf8Text. Only values from 80 up are turned back, because ASCII bytes are
// valid UTF-8 and are not written that way: \xE9 becomes one byte, while \x41 stays four
// characters.
std::string HostNameOfText(const std::string& text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '\\' && k + 3 < text.size() && text[k + 1] == 'x') {
      int high = HexDigit(text[k + 2]), low = HexDigit(text[k + 3]);
      if (high >= 8 && low >= 0) {
        out += static_cast<char>(high << 4 | low);
        k += 3;
        continue;
      }
    }
    out += text[k];
  }
  return out;
}

// The escapes are undone first, then each character beyond ASCII is looked up in code page 437, so
// é (C3 A9) becomes the single byte 82. What has no place there keeps its bytes as they are.
std::string DosNameOfText(const std::string& text) {
  std::string bytes = HostNameOfText(text);
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    Character c = NextCharacter(bytes, at);
    int cp437 = c.code >= 0x80 ? UnicodeToCp437(static_cast<char32_t>(c.code)) : -1;
    if (cp437 >= 0)
      out += static_cast<char>(cp437);
    else
      out.append(bytes, at, c.length);
    at += c.length;
  }
  return out;
}

}  // namespace plat
