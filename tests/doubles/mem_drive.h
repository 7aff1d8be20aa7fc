// An emulated drive held in memory, for the tests: the space accounts of a
// FAT12 diskette (or a roomy fixed disk), files with attributes in
// directory order, and faults to inject.
//
//   plat::MemDrive disk(*plat::FindDisketteFormat("1.44M"));
//   disk.AddFile("REPORT.TXT", "data").AddFile("SECRET.SYS", "x", dos::kAttrSystem);
//   disk.SetDiskFullAfter(1000);
//   ... run the program ...
//   EXPECT_EQ(disk.FileData("REPORT.TXT"), "data");
//
// Paths given to the helpers are DOS paths without a drive: "NAME.EXT",
// "DIR\\NAME.EXT"; they are compared in capitals.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fat12/counted_directory.h"
#include "platform/drives/disk_changer.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/dos/dos.h"

namespace plat {

class MemDrive : public dos::Drive {
 public:
  // A fixed disk: media F8h, 2048-byte clusters, 60000 of them.
  MemDrive();
  // A diskette of that format: whole clusters per file, the root entry limit.
  explicit MemDrive(const DisketteFormat& format);
  ~MemDrive() override;

  // --- contents ----------------------------------------------------------------
  // Adds (or replaces) a file; missing directories on the way are made.
  MemDrive& AddFile(const std::string& path, const std::string& data, uint8_t attributes = 0);
  MemDrive& AddDirectory(const std::string& path);
  bool Exists(const std::string& path) const;
  std::string FileData(const std::string& path) const;  // "" when missing
  uint8_t FileAttributes(const std::string& path) const;  // 0xFF when missing
  // Names of a directory ("" = root) in directory order.
  std::vector<std::string> Names(const std::string& directory = "") const;
  // Date and time stamped on created and written files.
  void SetStamp(uint16_t dos_date, uint16_t dos_time);
  // A file's own date and time (its DOS date and time of last writing).
  MemDrive& SetFileStamp(const std::string& path, uint16_t dos_date, uint16_t dos_time);
  uint16_t FileDate(const std::string& path) const;
  uint16_t FileTime(const std::string& path) const;
  // Sets a file's or folder's attributes as they are (a folder keeps 10h
  // only when it is given).
  MemDrive& SetAttributes(const std::string& path, uint8_t attributes);
  // The long name a long-name create gave a file or folder ("" for none).
  std::string LongName(const std::string& path) const;
  // Adds bytes to the end of a file in place, as another program writing
  // to it would: the same file, a new size and new change times.
  void AppendToFile(const std::string& path, const std::string& data);
  // What DiskVolume answers ("" unless set): a serial such as "1234-ABCD".
  MemDrive& SetDiskVolume(const std::string& volume) {
    volume_ = volume;
    return *this;
  }
  // Cuts a file to size_bytes in place, as another program truncating it.
  void TruncateFile(const std::string& path, size_t size_bytes);

  // --- faults ------------------------------------------------------------------
  // From now on only this many more bytes can be written; a write beyond
  // stores what is left (a short write).
  void SetDiskFullAfter(uint64_t bytes);
  void SetWriteProtected(bool on);  // writes, creates, deletes fail 19
  void SetNotReady(bool on);        // every access fails 21, verify fails
  // Reads (or writes) of that file fail with the code (23; 29 or 30).
  void SetReadError(const std::string& path, int code = dos::kCrcError);
  void SetWriteError(const std::string& path, int code = dos::kWriteFault);
  // The file is listed, but is gone when it is opened.
  void SetVanishOnOpen(const std::string& path);
  // Opening that file (for any access) fails with the code.
  void SetOpenError(const std::string& path, int code = dos::kAccessDenied);
  // A look at that file (a stamp, by its name or of an open handle) fails
  // with the code, as on a host whose stat of it fails while it is still
  // there.
  void SetStampError(const std::string& path, int code = dos::kAccessDenied);
  // Listing that directory fails with the code (a folder the user may not
  // read).
  void SetListError(const std::string& directory, int code = dos::kAccessDenied);
  // A read-back of that file fails with the code, or gives its bytes with
  // the one at that offset inverted (a medium that does not hold what was
  // written to it).
  void SetReadBackError(const std::string& path, int code = dos::kReadFault);
  void SetReadBackFlip(const std::string& path, uint32_t offset);
  // Called at the start of every drive and file call with its name
  // ("list", "open", "create", "delete", "read", "write", "sync", "close",
  // "flush", "free space", "confirm", "read back", "mkdir", "rmdir", "set date") and
  // the path in capitals (with a long name as given) ("" for the
  // drive calls). A test can look at the world there, change it, or block.
  void SetBeforeCall(std::function<void(const std::string& call, const std::string& path)> hook);

  // --- counters ------------------------------------------------------------------
  int Opens() const { return opens_; }
  int Creates() const { return creates_; }
  int Deletes() const { return deletes_; }
  int Syncs() const { return syncs_; }     // file commits
  int Flushes() const { return flushes_; }  // drive flushes
  int Resets() const { return resets_; }
  int OpenFiles() const { return open_files_; }  // open now
  uint32_t ClusterBytes() const;
  uint32_t FreeClusters() const;

  // --- dos::Drive ------------------------------------------------------------------
  int List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) override;
  int Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) override;
  int Create(const dos::Path& path, std::unique_ptr<dos::File>& file) override;
  int Delete(const dos::Path& path) override;
  // Folders and long names as a FAT diskette counts them: a cluster for a
  // folder, its entry and its long name's in its parent, a folder that
  // grows by a cluster.
  int MakeDirectory(const dos::Path& path) override;
  // Only an empty folder goes.
  int RemoveDirectory(const dos::Path& path) override;
  // A folder's date and time are its FileDate and FileTime ("set date").
  int SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) override;
  int MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) override;
  int CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                 std::unique_ptr<dos::File>& file) override;
  int CreateLongAs(const dos::Path& path, const std::string& long_name, std::unique_ptr<dos::File>& file) override;
  int DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) override;
  int GetFreeSpace(dos::FreeSpace& space) override;
  int GetDriveData(dos::DriveData& data) override;
  int ResetDisk() override;
  int VerifySector() override;
  // No disk in, while SetNotReady holds.
  dos::NotReady WhyNotReady() override;
  int Flush() override;
  // Each node is a host file of its own: a device number of this drive and
  // an inode number per file and directory; the times count the drive's
  // changes.
  int Stamp(const dos::Path& path, dos::HostStamp& stamp) override;
  void MediumStamps(std::vector<dos::HostStamp>& media) override;
  int Confirm(const dos::Path& path, uint32_t size_bytes) override;
  // The file's bytes: memory has no cache before it.
  int ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) override;
  std::string DiskVolume() override { return not_ready_ ? std::string() : volume_; }
  // A diskette's label takes a root entry ("label" to the hook).
  int SetVolumeLabel(const std::string& label) override;
  const std::string& Label() const { return label_; }
  bool RootFull() override;
  bool DiskWriteProtected() override { return write_protected_ && !not_ready_; }

  struct Node;
  class MemFile;

 private:
  void Before(const std::string& call, const std::string& path = "") const;
  std::shared_ptr<Node> NewNode() const;
  void Touch(Node& node) const;
  dos::HostStamp StampOf(const Node& node) const;
  Node* Find(const dos::Path& path) const;
  Node* FindDir(const dos::Path& directory) const;
  uint32_t UsedClusters(const Node& dir) const;
  int Access() const { return not_ready_ ? dos::kNotReady : dos::kOk; }
  CountedDirectory Counted(const Node& dir) const;
  // 0, or 82 when dir has no room for new_entries more and new_clusters.
  int Room(const Node& dir, uint32_t new_entries, uint32_t new_clusters) const;
  std::string NameFor(const Node& dir, const std::string& long_name) const;
  int NewChild(const dos::Path& directory, const std::string& name, const std::string& long_name, uint8_t attributes,
               uint32_t new_clusters, std::shared_ptr<Node>& node);
  int WriteCheck() const;

  DisketteFormat format_;
  bool fixed_;
  std::string volume_;
  std::string label_;
  std::unique_ptr<Node> root_;
  uint16_t date_ = dos::PackDosDate(1996, 3, 7), time_ = dos::PackDosTime(13, 0, 0);
  std::optional<uint64_t> write_budget_;
  bool write_protected_ = false, not_ready_ = false;
  std::map<std::string, int> read_errors_, write_errors_;
  std::map<std::string, bool> vanish_;
  std::map<std::string, int> open_errors_;
  std::map<std::string, int> stamp_errors_;
  std::map<std::string, int> list_errors_;
  std::map<std::string, int> read_back_errors_;
  std::map<std::string, uint32_t> read_back_flips_;
  std::function<void(const std::string&, const std::string&)> before_call_;
  uint64_t device_;
  mutable uint64_t next_inode_ = 1;
  mutable int64_t clock_ns_ = 0;
  int opens_ = 0, creates_ = 0, deletes_ = 0, syncs_ = 0, flushes_ = 0, resets_ = 0, open_files_ = 0;
};

// A disk changer of MemDrive disks: each reset (one per readiness check)
// takes out the disk in the drive and inserts the next. Past the last disk
// given, a fresh empty disk of the changer's format goes in. Before the
// first reset the drive is empty.
class MemDiskChanger : public DiskChanger {
 public:
  explicit MemDiskChanger(const DisketteFormat& format);
  // Disks prepared in advance, in the order they will be inserted.
  MemDrive& AddDisk();
  MemDrive& Disk(size_t index);  // 0 = the first disk inserted
  size_t DiskCount() const { return disks_.size(); }
  int Inserted() const { return inserted_; }  // index, -1 before the first reset

  int ResetDisk() override;
  // DISK001 for the first disk inserted, as a folder changer names them.
  std::string MediumName() override;
  // DISKnnn: the next reset inserts disk nnn - 1.
  int StartAt(const std::string& medium) override;

 private:
  dos::Drive* Current() override { return inserted_ < 0 ? nullptr : disks_[inserted_].get(); }
  DisketteFormat format_;
  std::vector<std::unique_ptr<MemDrive>> disks_;
  int inserted_ = -1;
};

}  // namespace plat
