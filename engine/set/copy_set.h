// The set a run takes, built before the copy loop: the files of the source
// folder (and, with -r, of its subfolders, each with its folder path),
// whole or cut into pieces, with the batch file that joins a file's pieces.
// The copy loop asks the set only for the next item that fits the disk in
// the drive (engine/set/disk_room.h says what an item costs there).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/set/catalogue.h"
#include "platform/dos/dos.h"
#include "platform/fat12/diskette_formats.h"

// What the command line widens a run with; none of them changes a setting.
struct SetOptions {
  bool recursive = false;   // -r: the subfolders too, their paths kept on the disk
  bool long_names = false;  // --long-names: host names kept beside the 8.3 names
  bool keep_dates = false;  // --keep-dates: each copy dated as its source
  bool split = false;       // --split: files larger than a disk in pieces
  bool deep_paths = false;  // --deep-paths: files whose DOS path passes what DOS reaches too
  // --label TEXT: each disk labelled "TEXT nnn" (TEXT in code page 437
  // capitals, at most kMostLabelChars); "" for no label.
  std::string label;

  // The characters of --label's TEXT: a label's 11 less " nnn".
  static constexpr size_t kMostLabelChars = 7;

  bool Any() const { return recursive || long_names || keep_dates || split || !label.empty(); }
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
  uint32_t name_entries = 1;  // the entries its name takes in the folder above (3 for "Holiday photos" with long names)
  uint16_t date = 0, time = 0;  // the source folder's DOS date and time of last writing
};

// One file of the run, or one piece of a file.
struct SetItem {
  std::string source_name;  // the source's DOS path below the source folder ("DOCS\BIG.ISO")
  std::string host_path;    // its host path below it ("docs/big.iso")
  std::string host_name;    // its own host name ("big.iso")
  // The 8.3 name it is written under: the source's 8.3 name, a piece's
  // ("BIG.001"). With long names a whole file's is the disk's to choose.
  std::string dos_name;
  // The entries its name takes in its folder on the disk: 1, and with long
  // names those of its host name's ("My holiday.jpeg": 2 more); a piece's
  // 8.3 name takes 1.
  uint32_t name_entries = 1;
  int folder = -1;           // its folder in the set; -1: the source folder itself
  uint32_t size_bytes = 0;   // what it puts on the disk (a piece's bytes)
  uint32_t file_bytes = 0;   // the whole source file's
  uint32_t offset = 0;       // where a piece starts in it
  int piece = 0, pieces = 0;  // piece k of n; 0 of 0 for a whole file
  uint16_t date = 0, time = 0;  // the source's DOS date and time of last writing
  // A file's last piece brings the batch file that joins the pieces.
  std::string batch_name;  // "BIG.BAT"
  std::string batch_text;

  bool IsPiece() const { return pieces > 0; }
  // The item as the status screen and the completion list name it: its
  // path below the source folder, a piece by its own name.
  std::string ShownName() const;
};

// The files in pieces as a run has met their sources so far: each source
// as first seen (by the catalogue, or the first of its pieces read), and
// whether a piece went wrong. A piece is copied only from the source as
// first seen, and a move deletes such a source with its last piece only
// when no piece went wrong and it is still that file.
class PieceSources {
 public:
  // The source as the catalogue found it: its first look, which every
  // piece's open must find again.
  void Catalogued(const std::string& source_name, const dos::HostStamp& stamp) { First(source_name, stamp); }
  // The source as first seen, to which each of its pieces is held; none
  // when it has not been looked at.
  const dos::HostStamp* Expected(const std::string& source_name) const {
    auto it = files_.find(source_name);
    return it == files_.end() || !it->second.looked ? nullptr : &it->second.first;
  }
  // The source as its pieces first saw it: `now` when this is the first
  // look at it, else that first look.
  const dos::HostStamp& First(const std::string& source_name, const dos::HostStamp& now) {
    return files_.try_emplace(source_name).first->second.Saw(now);
  }
  // A piece of the file was not settled well: its source stays.
  void WentWrong(const std::string& source_name) { files_[source_name].well = false; }
  bool AllWell(const std::string& source_name) const {
    auto it = files_.find(source_name);
    return it == files_.end() || it->second.well;
  }

 private:
  struct Seen {
    bool looked = false, well = true;
    dos::HostStamp first;
    const dos::HostStamp& Saw(const dos::HostStamp& now) {
      if (!looked) first = now, looked = true;
      return first;
    }
  };
  std::map<std::string, Seen> files_;  // by SetItem::source_name
};

struct CopySet {
  SetOptions options;
  std::vector<SetFolder> folders;
  std::vector<SetItem> items;  // indices 1 to Count(), as the catalogue's
  std::vector<LeftOutFile> left_out;
  // What a resumed run found of the sources of files in pieces it passed
  // over or took over from the disk: where the copy loop goes on from.
  PieceSources pieces_seen;

  int64_t Count() const { return static_cast<int64_t>(items.size()) - 1; }
  // The source's DOS path of a folder, "" for the source folder itself.
  const std::string& FolderPath(int folder) const;
};

// The flat catalogue of the run sequence, as a set: each entry a whole
// file under its 8.3 name, its room counted by its size alone.
CopySet CatalogueSet(int64_t fileCount, const std::vector<std::string>& fileNames,
                     const std::vector<int32_t>& fileSizes);

// The most characters of a DOS path after its drive ("\DOCS\MANUAL.TXT"):
// DOS finds no file on a longer one ("Illegal Path").
constexpr size_t kDosPathChars = 64;

// Builds the set of sourcePath + filePattern for the options. The folder
// walk is depth first: a folder's matching files in directory-search order,
// then each subfolder in that order; hidden and system files and folders
// stay out, and a link to a folder is never seen. Pieces are cut for an
// empty disk of `format`, from a file larger than an empty disk holds whole
// (a file no larger goes whole, also above MaxFileSize); the source of
// each is looked at now, and its pieces are copied only from that very
// file as it was (set.pieces_seen). The catalogue's limits hold for the
// whole set: files larger than MaxFileSize (without --split) and those past
// 32,767 items are left out, and without --deep-paths so is a file whose
// DOS path on the disk (its folders' and its own 8.3 names, a piece's
// name) would be longer than kDosPathChars.
void BuildCopySet(const std::string& sourcePath, const std::string& filePattern, const SetOptions& options,
                  const plat::DisketteFormat& format, CopySet& set);

// The bytes of each piece of a file in a folder that path_clusters folders
// deep lie: an empty disk of the format less those folders' clusters and
// the batch file's. 0 when no piece fits.
uint32_t PieceBytes(const plat::DisketteFormat& format, uint32_t path_clusters, uint32_t batch_clusters);

// The batch file that joins pieces named base.001 ... base.nnn into the
// file dos_name, in DOS's own commands (COPY /B), each line short enough
// for COMMAND.COM. A long name (under --long-names, the file's host name)
// is named in a REM line after the first: "REM Long name: Plage à
// Nice.jpg", in UTF-8; one longer than a line holds goes on in lines
// "REM Long name goes on: ...", cut between characters.
std::string JoinBatchText(const std::string& base, int pieces, const std::string& dos_name,
                          const std::string& long_name = "");

// The name a piece carries beside its 8.3 name under --long-names: its
// file's host name and its number ("Plage à Nice.jpg.001").
std::string PieceLongName(const SetItem& item);
