// Reading a manifest back: the CSV text (RFC 4180) a run's --manifest
// FILE holds, by column name, with the older eight-column header as well as
// the eleven- and twelve-column ones (and longer lines under a shorter
// header, as a newer program appends them). What a restore starts from.
//
// A line that cannot be read (one cut short by a crash, at the end of the
// file or in the middle, where the next run went on after it; one damaged
// since) is passed over and kept as unreadable, with why.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/record/manifest.h"

namespace plat {

// One line of the manifest as it reads: the line the writer was given, its
// names back from their text (HostNameOfText, DosNameOfText) to the bytes
// they were, with the run it belongs to. An eight-column line has no
// piece, volume or modified.
struct ManifestEntry : ManifestLine {
  std::string run;
  int line_number = 0;  // of its first line in the file, 1 being the header
};

// A line that cannot be read as a line of a file (a CRC-32 that is no hex,
// a size of twenty digits, a line cut short): where it is, the run it
// names ("" when that cannot be read either), and what is wrong.
struct UnreadableLine {
  int line_number = 0;
  std::string run;
  std::string why;  // "its crc32 \"00zz0001\" is no CRC-32 (8 hex digits)"
};

// One run a manifest holds: its run value and every line of a file (or
// a piece) with that value, in the order of the file. What the run's own
// lines say of it (its start with its settings, its end: see kRunBegun)
// is kept apart. Runs count in the order they begin, 1 the first.
struct ManifestRun {
  std::string run;
  std::vector<ManifestEntry> lines;
  int number = 0;  // which run of the manifest it is
  int runs = 0;    // how many the manifest holds
  // The lines that could not be read and may be this run's: those of no
  // run known, and those of this run.
  std::vector<UnreadableLine> unreadable;
  // What the run's own lines say of it (see kRunBegun); a run recorded
  // before such lines were written has none.
  bool begun = false;  // it has a begun (or resumed) line
  bool has_settings = false;
  RunSettingPairs settings;  // of its first begun (or resumed) line
  // Its last line of its own is an end line: the run ended, as `ended`
  // says (completed, with errors, aborted, ...).
  bool finished = false;
  std::string ended;
  // The "moved" lines of the manifest's other runs: the disks they name
  // hold files whose sources are gone.
  std::vector<ManifestEntry> moved_before;
};

// Every line of a manifest's text: those read, and those that cannot be
// (a blank line is neither). "" or why the text is no manifest (its first
// line is not a header with the columns a restore needs).
struct ManifestLines {
  std::vector<ManifestEntry> entries;
  std::vector<UnreadableLine> unreadable;
};
std::string ReadManifestLines(const std::string& text, ManifestLines& lines);

// Reads run `number` of a manifest's text (0: the last, the run of its
// last line). "" or one line saying why the text is no manifest or holds
// no such run.
std::string ParseRun(const std::string& text, int number, ManifestRun& run);
// Of every line read, in the order of the file, the file lines of the
// run run.run (when empty, the run of the last line) into run.lines, its
// own lines into what they say of it, and the moved lines of the other
// runs into run.moved_before.
void SortRunLines(std::vector<ManifestEntry>& entries, ManifestRun& run);
// The setting of the run under that key; "" when it has none.
const std::string& RunSetting(const ManifestRun& run, const std::string& key);

// Reads the last run of a manifest's text (ParseRun's 0).
std::string ParseLastRun(const std::string& text, ManifestRun& run);
// The same for the file at path; the line names the file (control bytes
// shown as \xNN).
std::string ReadRun(const std::string& path, int number, ManifestRun& run);
std::string ReadLastRun(const std::string& path, ManifestRun& run);

// The fields of the CSV record that starts at text[at]. Returns where the
// next record starts, or std::string::npos when the text ends before this
// record's line end (a record cut short, or an open quote).
size_t ParseCsvRecord(const std::string& text, size_t at, std::vector<std::string>& fields);

// ISO 8601 as the manifest writes it (2026-12-22T09:27:20+01:00; Z or no
// offset at all, local time, are taken too). False for anything else.
bool ParseIsoTime(const std::string& text, std::time_t& when);

// The host name a manifest's text stands for: \x80 to \xFF back to the
// single bytes that were no UTF-8 (lower ASCII is never written so, and
// stays as it is).
std::string HostNameOfText(const std::string& text);
// The DOS name (code page 437 bytes) a manifest's dos_name stands for: as
// HostNameOfText, then each UTF-8 character that code page 437 holds as
// its byte there.
std::string DosNameOfText(const std::string& text);

}  // namespace plat
