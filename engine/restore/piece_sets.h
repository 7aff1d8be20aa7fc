// The pieces of split files as a restore without a manifest finds them on
// the disks: each piece an ordinary file of the file's long name and its
// number ("Plage à Nice.jpg.001", DOS name PLAGEN~1.001), and beside the
// last one a batch file that joins them with COPY /B. From those alone a
// complete set is joined again under the long name; one that is not
// complete, or whose pieces are not of one version, stays pieces and is
// named.
//
// The batch file comes from outside, like the disk: it is never run, only
// read for the names of its pieces, and those are only looked for among
// the files of its own folder on the disks, so nothing it says can lead
// anywhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The pieces a batch file joins, in the order it joins them: the sources
// of its COPY lines ("COPY /B BIG.001+BIG.002 BIG.ISO", "COPY /B
// BIG.ISO+BIG.003 BIG.ISO"), in capitals, each a plain 8.3 name (no drive,
// no folder), the file being made (each line's target) left out. Lines
// that are no COPY line (REM, ECHO, @ECHO OFF) and names that are no 8.3
// name are passed over; "" and "\r" line ends both end a line.
std::vector<std::string> BatchPieceNames(const std::string& text);

// "Plage à Nice.jpg.003" as the long name "Plage à Nice.jpg" and piece 3;
// false for a name without a three-digit number of 1 or more at its end.
bool SplitPieceName(const std::string& host_name, std::string& base, int& piece);

// A file of the disks a set may be made of: a piece or a batch file.
struct HeldFile {
  std::string folder;     // its folder on the disk, "DOCS\\" ("" for the root)
  std::string dos_name;   // "PLAGEN~1.001", in capitals
  std::string host_name;  // its long name where the disk holds one, else its 8.3 name
  bool long_name = false;  // the disk holds a long name for it
  uint64_t bytes = 0;
  uint16_t date = 0, time = 0;
  std::string text;       // a batch file's bytes
  bool batch = false;
};

// What becomes of the pieces a batch file names, or of long-named pieces
// no batch file names.
struct PieceSet {
  enum class Outcome {
    kJoin,        // every piece, of one version: joined under `name`
    kIncomplete,  // named; its pieces stay pieces
    kOtherVersions,
    kPlain,       // pieces without long names: they stay as they are, as DOS would join them
  };
  Outcome outcome = Outcome::kPlain;
  std::string folder;          // as HeldFile::folder
  // The long name the set joins into ("Plage à Nice.jpg"); of a set that
  // does not join, the long name its pieces carry, else the batch file's.
  std::string name;
  std::vector<int> pieces;     // indices of the held files, piece 1 first (those there)
  int batch = -1;              // the batch file's index, -1 for none
  uint16_t date = 0, time = 0;  // of the joined file: its last piece's (the date they all share under --keep-dates)
  std::string why;             // of an incomplete set, or one of other versions
};

// The sets the held files make. Every held file is in at most one set; a
// held file in none stays as it is.
std::vector<PieceSet> FindPieceSets(const std::vector<HeldFile>& held);
