// The numbered file errors the program reports, and the way DOS error codes
// become them.
#pragma once

#include <cstdint>

// The numbered error for a DOS error code (0 stays 0).
int16_t DosErrorNumber(int dosCode);

// For file operations outside the single file copy's error trap: a failing
// DOS call ends the program with the fatal-error report of its number.
// Returns nothing when dosCode is 0.
void FailOnDosError(int dosCode);
