// What a restore says: its progress line, the question for each disk, a
// line for each file it did not restore, and its totals.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

// "Disk 3 of 9 (DISK003.IMG): 412 of 2,000 files, 2,801,664 of 13,104,000
// bytes, 21%", or without a manifest "Disk 3 (DISK003.IMG): 412 files,
// 2,801,664 bytes, 87% of the disk".
struct ProgressFigures {
  int disk = 0, disk_count = 0;  // disk_count 0: not known (no manifest)
  std::string medium;
  uint64_t files = 0, file_count = 0;  // done so far, and in all (with a manifest)
  uint64_t bytes = 0, byte_count = 0;
  int percent = 0;  // of all the bytes, or without a manifest of the disk's
};
std::string ProgressText(const ProgressFigures& figures);
// part of whole in whole per cent, rounded down (100 for nothing at all).
int Percent(uint64_t part, uint64_t whole);

// The question for a disk: "Insert disk 3 of 9 (volume 5D98-9938) into A:
// and press Enter; s skips it, q stops" (volume "" leaves it out), and
// without a manifest "Insert the next disk into A: and press Enter, or q
// when done".
std::string DiskQuestion(int disk, int disk_count, const std::string& volume, char drive);
std::string AnyDiskQuestion(bool first, char drive);
// A disk read already that could not give all it holds, asked for again
// (a copy of it can give the rest): "Insert disk 3 of 9 (volume 5D98-9938)
// again, or a copy of it, into A: and press Enter; s skips it, q stops".
std::string DiskAgainQuestion(int disk, int disk_count, const std::string& volume, char drive);
// What is said before that question is first asked: "2 files could not be
// read whole from disk 3: a copy of that disk can give what is missing."
std::string DiskAgainText(int disk, uint64_t files);

// Sectors of a disk that could not be read, in words: "sector 412 of the
// disk cannot be read (3 tries)", "sector 20 of the disk and 2 more cannot
// be read (3 tries each)", "one of sectors 300 to 317 of the disk cannot be
// read (not read again: the disk had failed too many reads)".
std::string UnreadWords(const dos::UnreadSectors& unread);

// A file not restored: "docs/big.iso, piece 2 of 3 on disk 4: damaged
// (...)", "notes.txt, disk 2: ...", or "old.txt: ..." for a file on no
// disk (disk 0). The line goes out with its control bytes as \xNN, those
// of the name and of any name the reason quotes.
std::string NotRestoredLine(const std::string& name, int piece, int pieces, int disk, const std::string& why);

// Which of a manifest's runs a restore reads, when it holds several: "The
// manifest holds 3 runs: restoring run 2, begun 2026-12-22T09:27:20+01:00,
// which ended: completed (--run N picks another)."
std::string WhichRunText(const std::string& run, int number, int runs, bool recorded, const std::string& end);

// A manifest line that cannot be read: "Line 7 of the manifest cannot be
// read: its crc32 "00zz0001" is no CRC-32 (8 hex digits)".
std::string UnreadableLineText(int line_number, const std::string& why);

struct Totals {
  uint64_t restored = 0;  // in DIR now
  uint64_t already = 0;   // of them, there before with the same bytes
  uint64_t files = 0;     // to restore (with a manifest), else restored + not restored
  uint64_t bytes = 0;     // restored
  int disks = 0;          // read
  uint64_t not_restored = 0;
  uint64_t unreadable_lines = 0;  // of the manifest
  uint64_t unread_places = 0;     // disks and folders not read, without a manifest
  bool manifest = false;
  std::string folder;     // DIR
  std::string stopped;    // "" or how the restore was stopped ("by the user", "by signal 15")
};
std::string TotalsLine(const Totals& totals);
