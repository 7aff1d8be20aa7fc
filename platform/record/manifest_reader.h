// Reading a manifest back: the CSV text (RFC 4180) a run's --manifest
// FILE holds, by column name, with the older eight-column header as well as
// the eleven-column one (and eleven-column lines under an eight-column
// header, as a newer program appends them). What a restore starts from.
//
// A run killed while it wrote leaves its last line cut short; such a line
// is passed over, at the end of the file and also in the middle, where the
// next run went on after it.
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

// The last run a manifest holds: the run value of its last line, and every
// file line with that value, in the order of the file.
struct ManifestRun {
  std::string run;
  std::vector<ManifestEntry> lines;
  // What the run's own lines say of it (see kRunBegun); a run recorded
  // before such lines were written has none.
  bool begun = false;  // it has a begun (or resumed) line
  bool has_settings = false;
  RunSettingPairs settings;  // of its first begun (or resumed) line
  // Its last line of its own is an end line: the run ended, as `ended`
  // says (completed, with errors, aborted, ...).
  bool finished = false;
  std::string ended;
  // The "moved" lines of the runs before it: the disks they name hold
  // files whose sources are gone.
  std::vector<ManifestEntry> moved_before;
};

// Of every line read, in the order of the file, the last run's file lines
// into run.lines, its own lines into what they say of it, and the moved
// lines of earlier runs into run.moved_before.
void SortRunLines(std::vector<ManifestEntry>& entries, ManifestRun& run);
// The setting of the run under that key; "" when it has none.
const std::string& RunSetting(const ManifestRun& run, const std::string& key);

// Reads the last run of a manifest's text. "" or one line saying why the
// text is no manifest (its first line is not a header with the columns a
// restore needs) or holds no run.
std::string ParseLastRun(const std::string& text, ManifestRun& run);
// The same for the file at path; the line names the file (control bytes
// shown as \xNN).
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
