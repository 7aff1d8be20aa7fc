// The files of the disk in a drive, as a restore reads them: found by
// walking its folders, read from the start through the drive, and the disk
// told apart from the others of a set by its volume or by what it holds.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "engine/restore/restore_set.h"

struct DiskFile {
  dos::Path path;                      // its DOS names from the root
  std::string dos_path;                // "DOCS\MANUAL.TXT"
  std::vector<std::string> host_path;  // each name's long name where the disk keeps one, else its 8.3 name (UTF-8)
  uint32_t size_bytes = 0;
  uint16_t date = 0, time = 0;         // its DOS date and time of last writing
  bool link = false;                   // a host link on a folder disk: never read
};

// A folder of the disk that cannot be listed (a damaged chain, a sector
// that cannot be read): what is in it is lost to the restore. A folder of
// which only some sectors cannot be read (a worn diskette) is listed all
// the same, without the entries of those sectors; the root among them.
struct DiskFolderProblem {
  std::string dos_path;                // "DOCS\\OLD"; "" for the root
  std::vector<std::string> host_path;  // as DiskFile::host_path
  int code = 0;                        // the DOS code of the listing
  dos::UnreadSectors unread;           // of a folder listed in part (count > 0)
};

// A folder of the disk, with its date.
struct DiskFolder {
  std::string dos_path;                // "DOCS\\OLD"
  std::vector<std::string> host_path;  // as DiskFile::host_path
  uint16_t date = 0, time = 0;         // as its entry has them
};

// What a walk of a disk's folders finds.
struct DiskListing {
  std::vector<DiskFile> files;
  std::vector<DiskFolder> folders;
  std::vector<DiskFolderProblem> problems;
};

// Every file of the disk in the drive that a directory search for normal
// files finds (read-only and archive ones too; hidden and system files and
// the volume label stay; a link a drive lists is a file, whatever it
// points to), folder by folder, a folder's files before its
// subfolders, and every folder walked; a subfolder that cannot be listed,
// and a folder (the root too) listed without the entries of sectors that
// cannot be read, go to problems and the walk goes on. 0, or the DOS code of the root's
// listing that failed.
int ListDiskFiles(dos::Drive& drive, DiskListing& listing);

// Reads a file of the disk from its start, giving each chunk to `sink`,
// which may stop the reading by returning false. size_bytes gets the size
// the disk gives it. 0, or the DOS code of the failure (30 for a file that
// ends before its size).
int ReadDiskFile(dos::Drive& drive, const dos::Path& path, uint32_t& size_bytes,
                 const std::function<bool(const uint8_t* data, size_t count)>& sink);

// "DOCS\MANUAL.TXT" as the drive's path; false when it is none.
bool DiskPathOf(const std::string& dos_path, dos::Path& path);

// Why the drive has no disk to read, in words, from the DOS code of the
// check ("no disk in the drive", ...); a changer's disk that is not ready
// is a link or no image or folder at all.
std::string NotReadyWords(int code, bool changer);

// A DOS date and time (local time) as a host time; none for a date of 0.
std::optional<std::time_t> DosTimeToHost(uint16_t date, uint16_t time);

// Which disk of the set is in the drive: the one whose volume it has (a
// serial number, or the very folder), else the one with the most of its
// files there with their sizes, among all of them for a disk without a
// serial of its own, among those the manifest gives no serial for when it
// has one; ties go to the medium of that name, then to the disk asked for,
// then to the lowest number. 0 when it is none of them.
int IdentifyDisk(const RestoreSet& set, const std::string& volume, const std::string& medium,
                 const std::vector<DiskFile>& files, int asked);
