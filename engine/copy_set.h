// The set a run takes, built before the copy loop: the files of the source
// folder (and, with -r, of its subfolders, each with its folder path),
// whole or cut into pieces, with the batch file that joins a file's pieces.
// The copy loop asks the set only for the next item that fits the disk in
// the drive (engine/disk_room.h says what an item costs there).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalogue.h"
#include "platform/dos/dos.h"
#include "platform/fat12/diskette_formats.h"

// What the command line widens a run with; none of them changes a setting.
struct SetOptions {
  bool recursive = false;   // -r: the subfolders too, their paths kept on the disk
  bool long_names = false;  // --long-names: host names kept beside the 8.3 names
  bool keep_dates = false;  // --keep-dates: each copy dated as its source
  bool split = false;       // --split: files larger than a disk in pieces

  bool Any() const { return recursive || long_names || keep_dates || split; }
  // Whether the disk's room is counted as the disk holds it (clusters,
  // folders, entries and long names) rather than by file sizes alone.
  bool CountsRoom() const { return recursive || long_names || split; }
};

// A folder of the source tree.
struct SetFolder {
  std::string dos_name;     // its 8.3 name in the source ("DOCS")
  std::string host_name;    // its own name there ("docs")
  int parent = -1;          // the folder it lies in; -1: the source folder itself
  std::string source_path;  // its DOS path below the source folder ("DOCS\SUB")
  std::string host_path;    // its host path below it ("docs/sub")
};

// One file of the run, or one piece of a file.
struct SetItem {
  std::string source_name;  // the source's DOS path below the source folder ("DOCS\BIG.ISO")
  std::string host_path;    // its host path below it ("docs/big.iso")
  std::string host_name;    // its own host name ("big.iso")
  // The 8.3 name it is written under: the source's 8.3 name, a piece's
  // ("BIG.001"). With long names a whole file's is the disk's to choose.
  std::string dos_name;
  int folder = -1;           // its folder in the set; -1: the source folder itself
  uint32_t size_bytes = 0;   // what it puts on the disk (a piece's bytes)
  uint32_t file_bytes = 0;   // the whole source file's
  uint32_t offset = 0;       // where a piece starts in it
  int piece = 0, pieces = 0;  // piece k of n; 0 of 0 for a whole file
  uint16_t date = 0, time = 0;  // the source's DOS date and time of last writing
  // A file's last piece brings the batch file that joins the pieces.
  std::string batch_name;  // "BIG.BAT"
  std::string batch_text;
  // A resumed run's first piece of a file whose other pieces it passed
  // over: the source as they were checked, which a move holds it to.
  std::optional<dos::HostStamp> source_checked;

  bool IsPiece() const { return pieces > 0; }
  // The item as the status screen and the completion list name it: its
  // path below the source folder, a piece by its own name.
  std::string ShownName() const;
};

struct CopySet {
  SetOptions options;
  std::vector<SetFolder> folders;
  std::vector<SetItem> items;  // indices 1 to Count(), as the catalogue's
  std::vector<LeftOutFile> left_out;

  int64_t Count() const { return static_cast<int64_t>(items.size()) - 1; }
  // The source's DOS path of a folder, "" for the source folder itself.
  const std::string& FolderPath(int folder) const;
};

// The flat catalogue of the run sequence, as a set: each entry a whole
// file under its 8.3 name, its room counted by its size alone.
CopySet CatalogueSet(int64_t fileCount, const std::vector<std::string>& fileNames,
                     const std::vector<int32_t>& fileSizes);

// Builds the set of sourcePath + filePattern for the options. The folder
// walk is depth first: a folder's matching files in directory-search order,
// then each subfolder in that order; hidden and system files and folders
// stay out, and a link to a folder is never seen. Pieces are cut for an
// empty disk of `format`. The catalogue's limits hold for the whole set:
// files larger than MaxFileSize (without --split) and those past 32,767
// items are left out.
void BuildCopySet(const std::string& sourcePath, const std::string& filePattern, const SetOptions& options,
                  const plat::DisketteFormat& format, CopySet& set);

// The bytes of each piece of a file in a folder that path_clusters folders
// deep lie: an empty disk of the format less those folders' clusters and
// the batch file's. 0 when no piece fits.
uint32_t PieceBytes(const plat::DisketteFormat& format, uint32_t path_clusters, uint32_t batch_clusters);

// The batch file that joins pieces named base.001 ... base.nnn into the
// file dos_name, in DOS's own commands (COPY /B), each line short enough
// for COMMAND.COM.
std::string JoinBatchText(const std::string& base, int pieces, const std::string& dos_name);

// The first unhandled item in set order that fits, by the test `fits`; a
// piece waits for the one before it. 0 when none does. A caller whose items
// only ever become handled may keep `from` between calls: the search starts
// there, past the handled items at the front, and moves it on over them.
template <typename Fits>
int64_t FirstFit(const CopySet& set, const std::vector<int16_t>& fileCopied, Fits fits, int64_t* from = nullptr) {
  int64_t start = 1;
  if (from != nullptr) {
    while (*from <= set.Count() && fileCopied[*from] != 0) ++*from;
    start = std::max<int64_t>(*from, 1);
  }
  for (int64_t i = start; i <= set.Count(); ++i) {
    if (fileCopied[i] != 0) continue;
    const SetItem& item = set.items[i];
    const SetItem& before = set.items[i - 1];
    // A resumed run's set may lack the piece before (it is on a disk).
    if (item.piece > 1 && before.piece == item.piece - 1 && before.source_name == item.source_name &&
        fileCopied[i - 1] == 0)
      continue;
    if (fits(item)) return i;
  }
  return 0;
}
