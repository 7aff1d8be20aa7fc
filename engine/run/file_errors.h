// The numbered file errors the program reports, and the way DOS error codes
// become them.
#pragma once

#include <cstdint>
#include <string>

// The numbered error of a disk without room for what is written to it (a
// short write, a full host disk).
constexpr int16_t kDiskFull = 61;

// The numbered error of a copy the disk does not give back as it was
// written.
constexpr int16_t kMediaError = 72;

// The numbered error for a DOS error code (0 stays 0).
int16_t DosErrorNumber(int dosCode);

// What a numbered error means, in a few words ("disk full" for 61); "" for
// a number the program never gives.
const char* ErrorWords(int errorNumber);

// "error 61 (disk full)", or "error N" for a number without words.
std::string ErrorText(int errorNumber);

// For file operations outside the single file copy's error trap: a failing
// DOS call ends the program with the fatal-error report of its number.
// Returns nothing when dosCode is 0.
void FailOnDosError(int dosCode);
