#include "engine/run/file_errors.h"

#include "ui/console.h"

namespace {

// Numbered errors for the DOS codes 0 to 33; codes above 33 are 75.
// 51 marks the codes that have no error of their own (internal error).
constexpr int16_t kNumberForCode[34] = {
    0,    // 0 no error
    51,   // 1 invalid function
    53,   // 2 file not found
    76,   // 3 path not found
    67,   // 4 too many open files
    75,   // 5 access denied
    51,   // 6 invalid handle
    241,  // 7 memory control blocks destroyed
    7,    // 8 insufficient memory
    241,  // 9 invalid memory block address
    241,  // 10 invalid environment
    51,   // 11 invalid format
    51,   // 12 invalid access code
    51,   // 13 invalid data
    68,   // 14 reserved
    68,   // 15 invalid drive
    75,   // 16 attempt to remove the current directory
    74,   // 17 not the same device
    53,   // 18 no more files
    70,   // 19 write-protected disk
    68,   // 20 unknown unit
    71,   // 21 drive not ready
    51,   // 22 unknown command
    72,   // 23 CRC error
    51,   // 24 bad request structure length
    72,   // 25 seek error
    72,   // 26 unknown media type
    72,   // 27 sector not found
    27,   // 28 printer out of paper
    72,   // 29 write fault
    72,   // 30 read fault
    57,   // 31 general failure
    70,   // 32 sharing violation
    70,   // 33 lock violation
};

struct Meaning {
  int number;
  const char* words;
};

// Every number DosErrorNumber gives, and the illegal function call.
constexpr Meaning kMeanings[] = {
    {5, "illegal function call"}, {7, "out of memory"},      {27, "out of paper"},
    {51, "internal error"},       {53, "file not found"},     {57, "device I/O error"},
    {61, "disk full"},            {67, "too many files"},     {68, "device unavailable"},
    {70, "write-protected disk"}, {71, "disk not ready"},     {72, "disk-media error"},
    {74, "rename across disks"},  {75, "access denied"},      {76, "path not found"},
    {241, "memory damaged"},
};

}  // namespace

const char* ErrorWords(int errorNumber) {
  for (const Meaning& m : kMeanings)
    if (m.number == errorNumber) return m.words;
  return "";
}

std::string ErrorText(int errorNumber) {
  std::string words = ErrorWords(errorNumber);
  return "error " + std::to_string(errorNumber) + (words.empty() ? "" : " (" + words + ")");
}

int16_t DosErrorNumber(int dosCode) {
  if (dosCode > 33) return 75;
  if (dosCode < 0) return 51;
  return kNumberForCode[dosCode];
}

void FailOnDosError(int dosCode) {
  if (dosCode != 0) FatalError(DosErrorNumber(dosCode));
}
