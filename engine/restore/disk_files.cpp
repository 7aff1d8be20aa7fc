#include "engine/restore/disk_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/host_files/host_stamps.h"

namespace {

// More entries than any diskette can hold end the walk.
constexpr size_t kMostFiles = 100000;
constexpr uint32_t kChunkBytes = 60 * 1024;

// A folder still to be listed, with the names that lead to it.
struct Folder {
  dos::Path path;
  std::string dos_prefix;                // "DOCS\\" for the files in it
  std::vector<std::string> host_prefix;
  uint16_t date = 0, time = 0;
};

std::string HostNameOf(const dos::DirEntry& e) { return e.long_name.empty() ? dos::Cp437ToUtf8(e.name) : e.long_name; }

// A folder's files, and its subfolders to be walked next, in the order of
// its entries.
int ListFolder(dos::Drive& drive, const Folder& folder, std::vector<DiskFile>& files, std::vector<Folder>& inner,
               dos::UnreadSectors& unread) {
  std::vector<dos::DirEntry> entries;
  int rc = drive.List(folder.path, entries);
  if (rc != dos::kOk) return rc;
  unread = drive.LastUnread();
  for (const dos::DirEntry& e : entries) {
    if (e.attributes & (dos::kAttrHidden | dos::kAttrSystem | dos::kAttrVolume)) continue;
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    if ((e.attributes & dos::kAttrDirectory) && !e.link) {
      Folder sub{folder.path, folder.dos_prefix + e.name + "\\", folder.host_prefix, e.date, e.time};
      sub.path.push_back(e.name);
      sub.host_prefix.push_back(HostNameOf(e));
      inner.push_back(std::move(sub));
      continue;
    }
    if (files.size() >= kMostFiles) return dos::kTooManyOpenFiles;
    DiskFile f;
    f.path = folder.path;
    f.path.push_back(e.name);
    f.dos_path = folder.dos_prefix + e.name;
    f.host_path = folder.host_prefix;
    f.host_path.push_back(HostNameOf(e));
    f.size_bytes = e.size_bytes;
    f.date = e.date;
    f.time = e.time;
    f.link = e.link;
    files.push_back(std::move(f));
  }
  return dos::kOk;
}

}  // namespace

// A folder's files, then each of its folders with all they hold, at any
// depth the disk holds: no DOS path limit applies to what is read back. A
// loop cannot make the walk endless: a FAT disk's folder that leads back
// into the tree is damage (never entered, see fat12::Volume::OpenForReading),
// and a host folder already walked (by its device and inode) is not walked
// again.
int ListDiskFiles(dos::Drive& drive, DiskListing& listing) {
  listing = {};
  std::vector<DiskFile>& files = listing.files;
  std::vector<DiskFolderProblem>& problems = listing.problems;
  std::vector<Folder> stack(1);
  std::set<std::pair<uint64_t, uint64_t>> walked;
  bool root = true;
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    dos::HostStamp stamp;
    if (drive.Stamp(folder.path, stamp) == dos::kOk && (stamp.device != 0 || stamp.inode != 0) &&
        !walked.insert({stamp.device, stamp.inode}).second) {
      problems.push_back(
          {folder.dos_prefix.substr(0, folder.dos_prefix.size() - 1), folder.host_prefix, dos::kPathNotFound, {}});
      continue;
    }
    std::vector<Folder> inner;
    dos::UnreadSectors unread;
    int rc = ListFolder(drive, folder, files, inner, unread);
    if (rc == dos::kTooManyOpenFiles || (rc != dos::kOk && root)) return rc;
    root = false;
    const std::string dos_path = folder.path.empty() ? "" : folder.dos_prefix.substr(0, folder.dos_prefix.size() - 1);
    if (rc != dos::kOk) {
      problems.push_back({dos_path, folder.host_prefix, rc, {}});
      continue;
    }
    if (unread.count > 0) problems.push_back({dos_path, folder.host_prefix, dos::kReadFault, unread});
    if (!folder.path.empty())
      listing.folders.push_back(
          {folder.dos_prefix.substr(0, folder.dos_prefix.size() - 1), folder.host_prefix, folder.date, folder.time});
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) stack.push_back(std::move(*it));
  }
  return dos::kOk;
}

int ReadDiskFile(dos::Drive& drive, const dos::Path& path, uint32_t& size_bytes,
                 const std::function<bool(const uint8_t* data, size_t count)>& sink) {
  size_bytes = 0;
  std::unique_ptr<dos::File> file;
  int rc = drive.Open(path, dos::kReadOnly, file);
  if (rc != dos::kOk) return rc;
  size_bytes = file->Size();
  std::vector<uint8_t> buffer(kChunkBytes);
  for (uint32_t at = 0; at < size_bytes && rc == dos::kOk;) {
    uint32_t got = 0;
    rc = file->ReadAt(at, buffer.data(), std::min(kChunkBytes, size_bytes - at), got);
    if (rc == dos::kOk && got == 0) rc = dos::kReadFault;
    if (rc != dos::kOk) break;
    at += got;
    if (!sink(buffer.data(), got)) break;
  }
  file->Close();
  return rc;
}

bool DiskPathOf(const std::string& dos_path, dos::Path& path) {
  int drive = 0;
  return dos::ParsePath("A:\\" + dos_path, 0, drive, path) == dos::kOk && !path.empty();
}

std::string NotReadyWords(int code, bool changer) {
  switch (code) {
    case dos::kFileNotFound: return "there is no such disk";
    case dos::kPathNotFound: return "its folder is not there";
    case dos::kNotReady:
      return changer ? "it is a link, or not a disk of its own" : "no disk in the drive, or the drive is in use";
    case dos::kUnknownMedia: return "no FAT12 file system on the disk";
    case dos::kAccessDenied: return "no permission to read it";
    case dos::kReadFault:
    case dos::kCrcError:
    case dos::kSectorNotFound:
    case dos::kSeekError: return "the disk cannot be read";
    default: return "DOS error " + std::to_string(code);
  }
}

std::optional<std::time_t> DosTimeToHost(uint16_t date, uint16_t time) {
  std::time_t when = 0;
  if (!plat::HostTimeOfDosStamp(date, time, when)) return std::nullopt;
  return when;
}

int IdentifyDisk(const RestoreSet& set, const std::string& volume, const std::string& medium,
                 const std::vector<DiskFile>& files, int asked) {
  std::vector<int> candidates;
  if (!volume.empty()) {
    for (const auto& [number, disk] : set.disks)
      if (disk.volume == volume) candidates.push_back(number);
    if (candidates.size() == 1) return candidates[0];
  }
  // By what the disk holds: a disk with no serial number of its own (a
  // folder, a medium of another file system) may be any of them; one with a
  // serial that is not in the manifest may be one of the disks it gives no
  // serial for (an older manifest, a folder disk); disks that share a
  // serial (a diskette copied from another) are told apart so too.
  if (candidates.empty())
    for (const auto& [number, disk] : set.disks)
      if (!IsVolumeSerial(volume) || !IsVolumeSerial(disk.volume)) candidates.push_back(number);
  // Each candidate scores the pieces it holds that the disk has, by name
  // and size; the disk's files are looked up, not every candidate's pieces.
  std::map<std::string, uint32_t> sizes;
  for (const DiskFile& f : files) sizes.emplace(dos::DosUpper(f.dos_path), f.size_bytes);
  std::map<int, size_t> scores;
  for (const auto& [path, size_bytes] : sizes) {
    auto at = set.pieces_at.find(path);
    if (at == set.pieces_at.end()) continue;
    for (int p : at->second)
      if (set.pieces[p].bytes == size_bytes) ++scores[set.pieces[p].disk];
  }
  int best = 0;
  size_t best_score = 0;
  auto rank = [&](int number) {
    const RestoreDisk& disk = set.disks.at(number);
    return std::make_tuple(disk.medium == medium && !medium.empty(), number == asked, -number);
  };
  for (int number : candidates) {
    auto scored = scores.find(number);
    if (scored == scores.end()) continue;
    const size_t score = scored->second;
    if (score > best_score || (score == best_score && rank(number) > rank(best))) {
      best = number;
      best_score = score;
    }
  }
  return best;
}
