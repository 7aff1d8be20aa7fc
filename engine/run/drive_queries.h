// Whether a drive holds a readable disk, and how many bytes it has free and
// in all.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos.h"

// -1 when the drive named by the first character of drive (A:\, "b:" ...)
// holds a readable disk, else 0.
int16_t IsDriveReady(std::string drive);

// Shortens drive in place to its first two characters upper-cased ("A:")
// and reports that drive's free and total bytes; "A:", "B:" and "C:" name
// their drives, anything else the current drive.
void GetDiskSpace(std::string& drive, int64_t& freeBytes, int64_t& totalBytes);
// The same with the bytes of one cluster, which the figures count in.
void GetDiskSpace(std::string& drive, int64_t& freeBytes, int64_t& totalBytes, int64_t& bytesPerCluster);

// The drive number of the DOS drive calls for a path that starts with a
// drive letter ("A:", "b:\X"): 1 = A, 2 = B ...; 0, the current drive, for
// a path without one.
int DriveNumberOf(const std::string& path);

// Why the drive named by the first character of drive was not ready at its
// last readiness check, in words for the line the program leaves under the
// screen ("A: was not ready: no diskette in /dev/sdb"); "" when the check
// gave no reason.
std::string NotReadyText(const std::string& drive);
// The same for a reason of the program's own (a disk of this run).
std::string NotReadyText(const std::string& drive, const dos::NotReady& why);
// The same for row 25, where the reason shows while the prompt waits: the
// line itself when it fits in the row's 80 cells, else shorter words that
// keep the point ("A: not ready: disk 1 of the 2026-12-22 09:27:20 move,
// never written: 5D98-9938"), the medium's name last and cut at its start
// to fit.
std::string NotReadyRowText(const std::string& drive);
std::string NotReadyRowText(const std::string& drive, const dos::NotReady& why);
// The words for a reason, after the drive's "A: was not ready: ".
std::string NotReadyWords(const dos::NotReady& why);
