/*
 * Keeps a whole DOS drive in memory as a tree of nodes, with FAT-like cluster and directory-entry
 * accounting, so that tests can run without a disk. The drive's calls usually run the test's hook
 * first, then the not-ready and write-protect checks, then find the node and apply a fault set for
 * that path. Open files share their node with the tree and go back to the drive for faults, free
 * space and counters, so the drive must outlive them. The setup methods a test calls directly skip
 * the hook, the checks and the space limits. The changer at the end hands out such drives one
 * after another, making them as they are asked for.
 */
#include "tests/doubles/mem_drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/dos/dos_names.h"
#include "platform/dos/long_names.h"
#include "platform/host_files/host_stamps.h"

namespace plat {
namespace {

// A roomy FAT16 fixed disk: 2048-byte clusters, about 117 MiB.
constexpr DisketteFormat kFixedDisk = {"fixed", 0, 4, 512, 0, 0xF8, 0, 0, 60000};

// Every drive its own device number, so files of two drives never pass for
// one file.
std::atomic<uint64_t> next_device{0x4D45'0001};

// The added backslash ends the last part, so the loop needs no step after it. Empty parts are
// dropped: "\a\\b.txt" gives A and B.TXT, and "\" gives the empty path, which means the root.
dos::Path SplitPath(const std::string& text) {
  dos::Path parts;
  std::string part;
  for (char c : text + "\\") {
    if (c != '\\') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(dos::DosUpper(part));
      part.clear();
    }
  }
  return parts;
}

// The result has no leading backslash and the root is "". This is the form of the keys in the
// fault maps. The case stays as it is, so a key matches only when the path came in upper case, as
// SplitPath makes it.
std::string JoinPath(const dos::Path& path) {
  std::string key;
  for (const std::string& p : path) key += (key.empty() ? "" : "\\") + p;
  return key;
}

}  // namespace

// One file or directory. The root is a node too, without a name, and the directory attribute alone
// decides which kind a node is.
struct MemDrive::Node {
  std::string name;
  std::string long_name;  // its own name, given by a long-name create; "" when none
  uint64_t inode = 0;
  // Values of the drive's own change counter, not of a real clock; Touch sets both.
  int64_t modified_ns = 0, changed_ns = 0;
  uint8_t attributes = 0;
  std::shared_ptr<std::string> data = std::make_shared<std::string>();
  uint16_t date = 0, time = 0;
  // Directory slots in order; a deleted entry leaves its slot free for the
  // next file, as in a FAT directory.
  std::vector<std::shared_ptr<Node>> children;

  bool IsDir() const { return (attributes & dos::kAttrDirectory) != 0; }
  // The entries a FAT directory would give this one: a long name's too.
  uint32_t Entries() const { return long_name.empty() ? 1 : dos::HostNameEntries(long_name); }
  // The entries of the children, as a FAT directory holds them.
  uint32_t LiveEntries() const {
    uint32_t n = 0;
    for (const auto& c : children)
      if (c) n += c->Entries();
    return n;
  }
  // Returns the place in the list, not the node, so that a caller can empty it (a delete) or put
  // another node in it. The pointer holds only until children grows. The comparison is exact, so
  // names must come in upper case.
  std::shared_ptr<Node>* Slot(const std::string& child) {
    for (auto& c : children)
      if (c && c->name == child) return &c;
    return nullptr;
  }
  // The first free slot is taken before the list grows, so a new file can be listed ahead of older
  // ones: delete the first of three and the next create comes first. The caller must fill the slot
  // at once, since an empty one counts as free.
  std::shared_ptr<Node>& FreeSlot() {
    for (auto& c : children)
      if (!c) return c;
    children.emplace_back();
    return children.back();
  }
};

// An open file. It shares its node, so the data stays readable and writable after the entry is
// deleted or replaced in the tree. Faults are looked up by the key at each call, so one set after
// the open still takes effect.
class MemDrive::MemFile : public dos::File {
 public:
  MemFile(MemDrive& drive, std::shared_ptr<Node> node, std::string key)
      : drive_(drive), node_(std::move(node)), key_(std::move(key)) {
    ++drive_.open_files_;
  }
  ~MemFile() override { Close(); }

  int ReadAt(uint32_t position, void* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    drive_.Before("read", key_);
    if (int rc = drive_.Access()) return rc;
    auto fault = drive_.read_errors_.find(key_);
    if (fault != drive_.read_errors_.end()) return fault->second;
    const std::string& data = *node_->data;
    // A read at or past the end gets 0 bytes and still succeeds, as DOS reports the end of a file.
    if (position < data.size()) got = std::min<uint32_t>(count, static_cast<uint32_t>(data.size() - position));
    std::memcpy(buffer, data.data() + position, got);
    return dos::kOk;
  }

  int WriteAt(uint32_t position, const void* buffer, uint32_t count, uint32_t& put) override {
    put = 0;
    drive_.Before("write", key_);
    if (int rc = drive_.WriteCheck()) return rc;
    auto fault = drive_.write_errors_.find(key_);
    if (fault != drive_.write_errors_.end()) return fault->second;
    // A full disk shows as a short write that succeeds, not as an error: the caller has to compare
    // put with count. If the capacity is 6144, a write of 500 bytes at 6000 puts 144.
    uint64_t end = std::min<uint64_t>(uint64_t{position} + count, Capacity());
    uint64_t n = end > position ? end - position : 0;
    // The budget is one for the whole drive and shrinks with every write to any file. With 100
    // left, a write of 300 puts 100, and later writes put 0.
    if (drive_.write_budget_) {
      n = std::min(n, *drive_.write_budget_);
      *drive_.write_budget_ -= n;
    }
    if (n == 0) return dos::kOk;
    std::string& data = *node_->data;
    // A write past the end fills the gap with zero bytes. Data that is already longer is not cut.
    if (data.size() < position + n) data.resize(position + n, '\0');
    std::memcpy(data.data() + position, buffer, n);
    Touch();
    put = static_cast<uint32_t>(n);
    return dos::kOk;
  }

  int Truncate(uint32_t size_bytes) override {
    if (int rc = drive_.WriteCheck()) return rc;
    // Can grow the file as well as cut it. Growth stops at the capacity and still returns success,
    // so Size tells what was reached.
    node_->data->resize(std::min<uint64_t>(size_bytes, std::max<uint64_t>(Capacity(), node_->data->size())), '\0');
    Touch();
    return dos::kOk;
  }

  uint32_t Size() override { return static_cast<uint32_t>(node_->data->size()); }

  int Sync() override {
    drive_.Before("sync", key_);
    if (int rc = drive_.Access()) return rc;
    ++drive_.syncs_;
    return dos::kOk;
  }

  int Close() override {
    // The destructor closes too, so a second close must do nothing: otherwise open_files_ would
    // drop twice for one open and the hook would see two closes.
    if (closed_) return dos::kOk;
    drive_.Before("close", key_);
    closed_ = true;
    --drive_.open_files_;
    return dos::kOk;
  }

  int Stamp(dos::HostStamp& stamp) override {
    auto fault = drive_.stamp_errors_.find(key_);
    if (fault != drive_.stamp_errors_.end()) return fault->second;
    stamp = drive_.StampOf(*node_);
    return dos::kOk;
  }

  // The stamp holds until the next write or truncate, which puts the drive's own date back through
  // Touch. A caller that wants to keep a date has to set it after the last write.
  int SetDateTime(uint16_t date, uint16_t time) override {
    drive_.Before("set date", key_);
    if (int rc = drive_.WriteCheck()) return rc;
    node_->date = date;
    node_->time = time;
    return dos::kOk;
  }

 private:
  // The largest size the file can reach: its own clusters and every free one.
  uint64_t Capacity() const {
    // The slack of the last cluster belongs to the file. With 2048-byte clusters, a file of 3000
    // bytes owns 2; with 1 more free it can reach 3 * 2048 = 6144 bytes.
    uint64_t cluster = drive_.ClusterBytes();
    uint64_t own = (node_->data->size() + cluster - 1) / cluster;
    return (own + drive_.FreeClusters()) * cluster;
  }
  // Any change of the data takes the date and time last given to SetStamp, never the host's clock,
  // so results are the same on every run.
  void Touch() {
    node_->date = drive_.date_;
    node_->time = drive_.time_;
    drive_.Touch(*node_);
  }

  MemDrive& drive_;
  std::shared_ptr<Node> node_;
  std::string key_;
  bool closed_ = false;
};

// The root does not come from NewNode, but it takes an inode from the same counter, so no node of
// the drive shares its number.
MemDrive::MemDrive() : format_(kFixedDisk), fixed_(true), root_(std::make_unique<Node>()), device_(next_device++) {
  root_->attributes = dos::kAttrDirectory;
  root_->inode = next_inode_++;
}

MemDrive::MemDrive(const DisketteFormat& format)
    : format_(format), fixed_(false), root_(std::make_unique<Node>()), device_(next_device++) {
  root_->attributes = dos::kAttrDirectory;
  root_->inode = next_inode_++;
}

// The node is not in the tree yet; the caller names it and puts it in a slot. Inode numbers are
// never used again, so a file deleted and made anew under the same name can be told from the
// first.
std::shared_ptr<MemDrive::Node> MemDrive::NewNode() const {
  auto node = std::make_shared<Node>();
  node->inode = next_inode_++;
  Touch(*node);
  return node;
}

// Each change moves the counter on by 1000 ns, so two changes made under the same DOS date and
// time still give different stamps.
void MemDrive::Touch(Node& node) const {
  clock_ns_ += 1000;
  node.modified_ns = clock_ns_;
  node.changed_ns = clock_ns_;
}

// The time of last writing is the node's DOS date and time (taken as local
// time), with the drive's change counter below the second so that every
// change shows.
dos::HostStamp MemDrive::StampOf(const Node& node) const {
  // A date and time that cannot be converted counts as time 0, and the stamp is still given. The
  // remainder keeps the counter's part below one second, so it never alters the seconds taken from
  // the DOS stamp.
  time_t when = 0;
  if (!HostTimeOfDosStamp(node.date, node.time, when)) when = 0;
  return {device_, node.inode, node.data->size(), int64_t{when} * 1000000000 + node.modified_ns % 1000000000,
          node.changed_ns, node.IsDir() || &node == root_.get()};
}

// Runs before the call checks or looks up anything, so a hook that changes the drive (makes it not
// ready, removes a file) affects the very call it was told of.
void MemDrive::Before(const std::string& call, const std::string& path) const {
  if (before_call_) before_call_(call, path);
}

void MemDrive::SetBeforeCall(std::function<void(const std::string&, const std::string&)> hook) {
  before_call_ = std::move(hook);
}

MemDrive::~MemDrive() = default;

// Makes each missing directory on the way and keeps those that exist. Being setup, it works on a
// write-protected or full disk as well.
MemDrive& MemDrive::AddDirectory(const std::string& path) {
  Node* dir = root_.get();
  for (const std::string& part : SplitPath(path)) {
    std::shared_ptr<Node>* slot = dir->Slot(part);
    if (slot == nullptr) {
      auto node = NewNode();
      node->name = part;
      node->attributes = dos::kAttrDirectory;
      node->date = date_;
      node->time = time_;
      dir->FreeSlot() = node;
      dir = node.get();
    } else {
      dir = slot->get();
    }
  }
  return *this;
}

// Missing parent directories are made first, so FindDir finds the parent afterwards. A file of
// that name is replaced by a new node with a new inode, while a file still open keeps the old node
// and its data. The root's path does nothing.
MemDrive& MemDrive::AddFile(const std::string& path, const std::string& data, uint8_t attributes) {
  dos::Path parts = SplitPath(path);
  if (parts.empty()) return *this;
  std::string name = parts.back();
  parts.pop_back();
  AddDirectory(JoinPath(parts));
  Node* dir = FindDir(parts);
  auto node = NewNode();
  node->name = name;
  node->attributes = attributes;
  *node->data = data;
  node->date = date_;
  node->time = time_;
  std::shared_ptr<Node>* slot = dir->Slot(name);
  (slot != nullptr ? *slot : dir->FreeSlot()) = node;
  return *this;
}

bool MemDrive::Exists(const std::string& path) const { return Find(SplitPath(path)) != nullptr; }

std::string MemDrive::FileData(const std::string& path) const {
  Node* node = Find(SplitPath(path));
  return node == nullptr ? "" : *node->data;
}

// 0xFF stands for a path that is not there, since 0 is a valid value for a file without
// attributes.
uint8_t MemDrive::FileAttributes(const std::string& path) const {
  Node* node = Find(SplitPath(path));
  return node == nullptr ? 0xFF : node->attributes;
}

// The names come in slot order, not sorted. A directory that does not exist gives an empty list,
// just as an empty one does.
std::vector<std::string> MemDrive::Names(const std::string& directory) const {
  std::vector<std::string> names;
  if (Node* dir = FindDir(SplitPath(directory)))
    for (const auto& c : dir->children)
      if (c) names.push_back(c->name);
  return names;
}

// Applies to what is made or written from now on; nodes already on the drive keep their stamps.
void MemDrive::SetStamp(uint16_t dos_date, uint16_t dos_time) {
  date_ = dos_date;
  time_ = dos_time;
}

// Changes a file behind the program's back. The DOS date stays as it was and only the change
// counter moves, so the change shows in the host stamp but not in a listing's date. No space limit
// applies.
void MemDrive::AppendToFile(const std::string& path, const std::string& data) {
  if (Node* node = Find(SplitPath(path))) {
    *node->data += data;
    Touch(*node);
  }
}

void MemDrive::TruncateFile(const std::string& path, size_t size_bytes) {
  if (Node* node = Find(SplitPath(path))) {
    // Only ever shortens: a size above the present one leaves the data alone, though the file
    // still counts as changed.
    if (node->data->size() > size_bytes) node->data->resize(size_bytes);
    Touch(*node);
  }
}

// Counted in bytes from this call on, and used up by WriteAt alone; data put in by the setup
// methods does not draw on it.
void MemDrive::SetDiskFullAfter(uint64_t bytes) { write_budget_ = bytes; }
void MemDrive::SetWriteProtected(bool on) { write_protected_ = on; }
void MemDrive::SetNotReady(bool on) { not_ready_ = on; }
// SplitPath and JoinPath together bring the path to the key form the lookups use, so "\dir\a.txt"
// sets the fault of DIR\A.TXT. The file need not exist yet, and the fault stays for every later
// read.
void MemDrive::SetReadError(const std::string& path, int code) { read_errors_[JoinPath(SplitPath(path))] = code; }
void MemDrive::SetWriteError(const std::string& path, int code) { write_errors_[JoinPath(SplitPath(path))] = code; }
// Unlike the error codes, this is spent by the first open that finds the file.
void MemDrive::SetVanishOnOpen(const std::string& path) { vanish_[JoinPath(SplitPath(path))] = true; }
void MemDrive::SetOpenError(const std::string& path, int code) { open_errors_[JoinPath(SplitPath(path))] = code; }
void MemDrive::SetStampError(const std::string& path, int code) { stamp_errors_[JoinPath(SplitPath(path))] = code; }
void MemDrive::SetListError(const std::string& directory, int code) {
  list_errors_[JoinPath(SplitPath(directory))] = code;
}
void MemDrive::SetReadBackError(const std::string& path, int code) {
  read_back_errors_[JoinPath(SplitPath(path))] = code;
}
void MemDrive::SetReadBackFlip(const std::string& path, uint32_t offset) {
  read_back_flips_[JoinPath(SplitPath(path))] = offset;
}

uint32_t MemDrive::ClusterBytes() const { return uint32_t{kBytesPerSector} * format_.sectors_per_cluster; }

uint32_t MemDrive::FreeClusters() const {
  // Setup can put more on a disk than it holds, so the difference is stopped at 0 instead of
  // wrapping round to a huge count.
  uint32_t used = UsedClusters(*root_);
  return used >= format_.data_clusters ? 0 : format_.data_clusters - used;
}

// Counts the tree anew at each call, so there is no running total to keep in step. The directory
// passed in is not counted itself: for the root this is right, as a FAT12 or FAT16 root lies
// outside the data clusters.
uint32_t MemDrive::UsedClusters(const Node& dir) const {
  uint32_t cluster = ClusterBytes();
  uint32_t used = 0;
  for (const auto& c : dir.children) {
    if (!c) continue;
    if (c->IsDir()) {
      // The 2 are the entries "." and "..", which take room in a subdirectory but are not among
      // its children.
      used += CountedDirectory{format_, false, c->LiveEntries() + 2}.Clusters() + UsedClusters(*c);
    } else {
      // Rounds up to whole clusters: with 2048 bytes each, an empty file takes 0, 1 byte takes 1
      // and 2049 bytes take 2.
      used += static_cast<uint32_t>((c->data->size() + cluster - 1) / cluster);
    }
  }
  return used;
}

// The empty path gives the root. A missing part and a part that is a file both give nullptr, which
// callers report as path not found. The pointer is borrowed from the tree.
MemDrive::Node* MemDrive::FindDir(const dos::Path& directory) const {
  Node* dir = root_.get();
  for (const std::string& part : directory) {
    std::shared_ptr<Node>* slot = dir->Slot(part);
    if (slot == nullptr || !(*slot)->IsDir()) return nullptr;
    dir = slot->get();
  }
  return dir;
}

MemDrive::Node* MemDrive::Find(const dos::Path& path) const {
  if (path.empty()) return root_.get();
  Node* dir = FindDir(dos::Path(path.begin(), path.end() - 1));
  if (dir == nullptr) return nullptr;
  std::shared_ptr<Node>* slot = dir->Slot(path.back());
  return slot == nullptr ? nullptr : slot->get();
}

// Not ready comes first: with no disk in the drive, its write protection cannot be known.
int MemDrive::WriteCheck() const {
  if (not_ready_) return dos::kNotReady;
  return write_protected_ ? dos::kWriteProtect : dos::kOk;
}

int MemDrive::List(const dos::Path& directory, std::vector<dos::DirEntry>& entries) {
  entries.clear();
  Before("list", JoinPath(directory));
  if (int rc = Access()) return rc;
  Node* dir = FindDir(directory);
  if (dir == nullptr) return dos::kPathNotFound;
  // The fault is looked up after the directory, so a missing directory is path not found even when
  // a list error is set for it.
  auto fault = list_errors_.find(JoinPath(directory));
  if (fault != list_errors_.end()) return fault->second;
  for (const auto& c : dir->children)
    if (c)
      entries.push_back({c->name, c->attributes, static_cast<uint32_t>(c->data->size()), c->time, c->date, c->long_name});
  return dos::kOk;
}

int MemDrive::Open(const dos::Path& path, int access, std::unique_ptr<dos::File>& file) {
  Before("open", JoinPath(path));
  if (int rc = Access()) return rc;
  if (path.empty()) return dos::kFileNotFound;
  Node* dir = FindDir(dos::Path(path.begin(), path.end() - 1));
  if (dir == nullptr) return dos::kPathNotFound;
  std::shared_ptr<Node>* slot = dir->Slot(path.back());
  if (slot == nullptr) return dos::kFileNotFound;
  // The file goes away between its listing and its open: the entry is really removed, and deletes_
  // does not count it. Erasing the mark makes this happen once, so a file made again under that
  // name opens normally.
  if (vanish_.erase(JoinPath(path)) != 0) {
    slot->reset();
    return dos::kFileNotFound;
  }
  std::shared_ptr<Node> node = *slot;
  auto fault = open_errors_.find(JoinPath(path));
  if (fault != open_errors_.end()) return fault->second;
  if (node->IsDir()) return dos::kAccessDenied;
  if (access != dos::kReadOnly && (node->attributes & dos::kAttrReadOnly) != 0) return dos::kAccessDenied;
  ++opens_;
  file = std::make_unique<MemFile>(*this, node, JoinPath(path));
  return dos::kOk;
}

// An existing file is emptied and keeps its node, slot, inode and long name, and files open on it
// see the data go. Only a new name needs room in the directory. Either way the attributes are
// cleared and the stamp is the drive's.
int MemDrive::Create(const dos::Path& path, std::unique_ptr<dos::File>& file) {
  Before("create", JoinPath(path));
  if (int rc = WriteCheck()) return rc;
  if (path.empty()) return dos::kFileNotFound;
  Node* dir = FindDir(dos::Path(path.begin(), path.end() - 1));
  if (dir == nullptr) return dos::kPathNotFound;
  std::shared_ptr<Node> node;
  if (std::shared_ptr<Node>* slot = dir->Slot(path.back())) {
    node = *slot;
    if (node->IsDir() || (node->attributes & dos::kAttrReadOnly) != 0) return dos::kAccessDenied;
    node->data->clear();
  } else {
    // A full root directory has no entry for the new name.
    if (int rc = Room(*dir, 1, 0)) return rc;
    node = NewNode();
    node->name = path.back();
    dir->FreeSlot() = node;
  }
  node->attributes = 0;
  node->date = date_;
  node->time = time_;
  Touch(*node);
  ++creates_;
  file = std::make_unique<MemFile>(*this, node, JoinPath(path));
  return dos::kOk;
}

int MemDrive::Delete(const dos::Path& path) {
  Before("delete", JoinPath(path));
  if (int rc = WriteCheck()) return rc;
  if (path.empty()) return dos::kFileNotFound;
  Node* dir = FindDir(dos::Path(path.begin(), path.end() - 1));
  if (dir == nullptr) return dos::kPathNotFound;
  std::shared_ptr<Node>* slot = dir->Slot(path.back());
  if (slot == nullptr) return dos::kFileNotFound;
  if ((*slot)->IsDir() || ((*slot)->attributes & dos::kAttrReadOnly) != 0) return dos::kAccessDenied;
  // Empties the slot without closing the gap, so the other entries keep their order and the next
  // new name can take it.
  slot->reset();
  ++deletes_;
  return dos::kOk;
}

bool MemDrive::RootFull() { return !fixed_ && Counted(*root_).have >= format_.root_entries; }

int MemDrive::SetVolumeLabel(const std::string& label) {
  Before("label", label);
  if (int rc = WriteCheck()) return rc;
  if (fixed_) return dos::kInvalidFunction;
  // The label takes one root entry of its own, so a first label needs a free one, while changing a
  // label reuses the entry it has.
  if (label_.empty() && Counted(*root_).have >= format_.root_entries) return dos::kCannotMakeEntry;
  label_ = label;
  return dos::kOk;
}

int MemDrive::GetFreeSpace(dos::FreeSpace& space) {
  Before("free space");
  if (int rc = Access()) return rc;
  space.sectors_per_cluster = format_.sectors_per_cluster;
  space.bytes_per_sector = kBytesPerSector;
  // The count fits 16 bits: even the fixed disk has only 60000 clusters.
  space.available_clusters = static_cast<uint16_t>(FreeClusters());
  space.total_clusters = format_.data_clusters;
  return dos::kOk;
}

int MemDrive::GetDriveData(dos::DriveData& data) {
  if (int rc = Access()) return rc;
  data.total_clusters = format_.data_clusters;
  data.media_word = format_.media;
  return dos::kOk;
}

// Succeeds and is counted even when the drive is not ready; the calls that follow report that
// state.
int MemDrive::ResetDisk() {
  ++resets_;
  return dos::kOk;
}

dos::NotReady MemDrive::WhyNotReady() {
  return not_ready_ ? dos::NotReady::Because(dos::NotReady::kNoMedium, "") : dos::NotReady{};
}

// A fixed disk has no diskette unit, so its verify fails like that of a
// missing third diskette drive.
int MemDrive::VerifySector() { return not_ready_ || fixed_ ? dos::kNotReady : dos::kOk; }

int MemDrive::Flush() {
  Before("flush");
  if (int rc = Access()) return rc;
  ++flushes_;
  return dos::kOk;
}

int MemDrive::Stamp(const dos::Path& path, dos::HostStamp& stamp) {
  stamp = {};
  if (int rc = Access()) return rc;
  Node* node = Find(path);
  if (node == nullptr) return dos::kFileNotFound;
  auto fault = stamp_errors_.find(JoinPath(path));
  if (fault != stamp_errors_.end()) return fault->second;
  stamp = StampOf(*node);
  return dos::kOk;
}

// The root directory's stamp stands for the medium. A drive that cannot be accessed leaves the
// list empty.
void MemDrive::MediumStamps(std::vector<dos::HostStamp>& media) {
  media.clear();
  if (Access() == dos::kOk) media.push_back(StampOf(*root_));
}

// Only adds the hook; the check itself is the base class's.
int MemDrive::Confirm(const dos::Path& path, uint32_t size_bytes) {
  Before("confirm", JoinPath(path));
  return Drive::Confirm(path, size_bytes);
}

// Has its own faults, apart from those of ReadAt, so a test can have a file that reads well but
// fails its verify. On any error the bytes stay empty.
int MemDrive::ReadBack(const dos::Path& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const std::string key = JoinPath(path);
  Before("read back", key);
  if (int rc = Access()) return rc;
  auto fault = read_back_errors_.find(key);
  if (fault != read_back_errors_.end()) return fault->second;
  Node* node = Find(path);
  if (node == nullptr || node->IsDir()) return dos::kFileNotFound;
  bytes.assign(node->data->begin(), node->data->end());
  auto flip = read_back_flips_.find(key);
  // Inverts one byte of the copy handed out (0x41 becomes 0xBE); the stored file keeps its data.
  // An offset past the end changes nothing.
  if (flip != read_back_flips_.end() && flip->second < bytes.size()) bytes[flip->second] ^= 0xFF;
  return dos::kOk;
}

CountedDirectory MemDrive::Counted(const Node& dir) const {
  const bool root = &dir == root_.get();
  // "." and ".." of a folder; the label's entry in the root.
  return {format_, root, dir.LiveEntries() + (root ? (label_.empty() ? 0 : 1) : 2)};
}

// Asks whether a directory can take more entries. Two limits give the same error: the directory
// cannot grow, or the free clusters do not cover its growth plus new_clusters. An empty file in a
// directory with entries to spare needs no cluster, so it fits even on a full disk.
int MemDrive::Room(const Node& dir, uint32_t new_entries, uint32_t new_clusters) const {
  if (fixed_) return dos::kOk;
  uint32_t growth = 0;
  if (!Counted(dir).Growth(new_entries, growth)) return dos::kCannotMakeEntry;
  return FreeClusters() >= growth + new_clusters ? static_cast<int>(dos::kOk) : static_cast<int>(dos::kCannotMakeEntry);
}

// The 8.3 name a new long name gets in dir, as a FAT volume chooses it.
std::string MemDrive::NameFor(const Node& dir, const std::string& long_name) const {
  // Looks at the 8.3 names alone; NewChild has already turned away a long name that is in use.
  auto taken = [&](const std::string& name) {
    for (const auto& c : dir.children)
      if (c && c->name == name) return true;
    return false;
  };
  std::string short_name;
  uint8_t bits = 0;
  if (dos::FitsShortEntry(long_name, short_name, bits) && !taken(short_name)) return short_name;
  for (int n = 1;; ++n)
    if (!taken(dos::MakeAlias(long_name, n))) return dos::MakeAlias(long_name, n);
}

// The common part of the calls that make an entry. An empty name asks for one to be chosen from
// long_name. The entry goes into the tree last, so a failure leaves the directory as it was,
// though node may then hold one that was never put in.
int MemDrive::NewChild(const dos::Path& directory, const std::string& name, const std::string& long_name,
                       uint8_t attributes, uint32_t new_clusters, std::shared_ptr<Node>& node) {
  Node* dir = FindDir(directory);
  if (dir == nullptr) return dos::kPathNotFound;
  for (const auto& c : dir->children) {
    if (!c) continue;
    // A child without a long name is compared by its DOS name, and case does not count:
    // "readme.txt" clashes with an old README.TXT as well as with a long name "ReadMe.txt".
    bool same_long = !long_name.empty() &&
                     dos::DosUpper(c->long_name.empty() ? c->name : c->long_name) == dos::DosUpper(long_name);
    if (c->name == name || same_long) return long_name.empty() ? dos::kAccessDenied : dos::kFileExists;
  }
  node = NewNode();
  node->name = name.empty() ? NameFor(*dir, long_name) : name;
  node->long_name = long_name;
  if (int rc = Room(*dir, node->Entries(), new_clusters)) return rc;
  node->attributes = attributes;
  node->date = date_;
  node->time = time_;
  dir->FreeSlot() = node;
  return dos::kOk;
}

int MemDrive::MakeDirectory(const dos::Path& path) {
  Before("mkdir", JoinPath(path));
  if (int rc = WriteCheck()) return rc;
  if (path.empty()) return dos::kPathNotFound;
  std::shared_ptr<Node> node;
  // A new directory takes one cluster at once, even while empty, so it cannot be made on a full
  // disk.
  return NewChild(dos::Path(path.begin(), path.end() - 1), path.back(), "", dos::kAttrDirectory, 1, node);
}

int MemDrive::SetDirectoryDateTime(const dos::Path& path, uint16_t date, uint16_t time) {
  Before("set date", JoinPath(path));
  if (int rc = WriteCheck()) return rc;
  Node* node = Find(path);
  if (node == nullptr || !node->IsDir()) return dos::kPathNotFound;
  node->date = date;
  node->time = time;
  return dos::kOk;
}

int MemDrive::RemoveDirectory(const dos::Path& path) {
  Before("rmdir", JoinPath(path));
  if (int rc = WriteCheck()) return rc;
  if (path.empty()) return dos::kPathNotFound;
  Node* dir = FindDir(dos::Path(path.begin(), path.end() - 1));
  if (dir == nullptr) return dos::kPathNotFound;
  std::shared_ptr<Node>* slot = dir->Slot(path.back());
  if (slot == nullptr || !(*slot)->IsDir()) return dos::kPathNotFound;
  // "." and ".." are not children, so 0 means truly empty. Freed slots do not count either.
  if ((*slot)->LiveEntries() != 0 || ((*slot)->attributes & dos::kAttrReadOnly) != 0) return dos::kAccessDenied;
  slot->reset();
  return dos::kOk;
}

int MemDrive::MakeDirectoryLong(const dos::Path& parent, const std::string& long_name, std::string& dos_name) {
  dos_name.clear();
  // The parent has no node for the new name yet, so the hook gets the long name as given. In the
  // root this path starts with a backslash, unlike a key of JoinPath.
  Before("mkdir", JoinPath(parent) + "\\" + long_name);
  if (int rc = WriteCheck()) return rc;
  std::shared_ptr<Node> node;
  int rc = NewChild(parent, "", long_name, dos::kAttrDirectory, 1, node);
  // An existing name is reported as MakeDirectory reports it, while CreateLong passes the
  // file-exists code on.
  if (rc == dos::kFileExists) return dos::kAccessDenied;
  if (rc == dos::kOk) dos_name = node->name;
  return rc;
}

int MemDrive::CreateLong(const dos::Path& directory, const std::string& long_name, std::string& dos_name,
                         std::unique_ptr<dos::File>& file) {
  dos_name.clear();
  Before("create", JoinPath(directory) + "\\" + long_name);
  if (int rc = WriteCheck()) return rc;
  std::shared_ptr<Node> node;
  int rc = NewChild(directory, "", long_name, 0, 0, node);
  if (rc != dos::kOk) return rc;
  dos_name = node->name;
  ++creates_;
  dos::Path path = directory;
  // The file's key uses the DOS name that was chosen, so faults for it are set under that name and
  // not under the long one.
  path.push_back(node->name);
  file = std::make_unique<MemFile>(*this, node, JoinPath(path));
  return dos::kOk;
}

// The caller chooses both names here, so no alias is made up, and a taken DOS name is an error
// instead of leading to the next alias.
int MemDrive::CreateLongAs(const dos::Path& path, const std::string& long_name, std::unique_ptr<dos::File>& file) {
  Before("create", JoinPath(path) + "\\" + long_name);
  if (int rc = WriteCheck()) return rc;
  if (path.empty()) return dos::kPathNotFound;
  std::shared_ptr<Node> node;
  int rc = NewChild(dos::Path(path.begin(), path.end() - 1), path.back(), long_name, 0, 0, node);
  // NewChild answers access denied when long_name is empty; here a taken name has one code in both
  // cases.
  if (rc == dos::kAccessDenied) rc = dos::kFileExists;
  if (rc != dos::kOk) return rc;
  ++creates_;
  file = std::make_unique<MemFile>(*this, node, JoinPath(path));
  return dos::kOk;
}

int MemDrive::DirectoryRoom(const dos::Path& directory, dos::DirRoom& room) {
  room = {};
  if (int rc = Access()) return rc;
  Node* dir = FindDir(directory);
  if (dir == nullptr) return dos::kPathNotFound;
  // A fixed disk sets no limit, so the room stays at its default values and the call succeeds.
  if (fixed_) return dos::kOk;
  room = Counted(*dir).Room();
  return dos::kOk;
}

// Replaces all the attributes. For a directory the value must include the directory bit, or the
// node turns into a file and its children can no longer be reached.
MemDrive& MemDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  if (Node* node = Find(SplitPath(path))) node->attributes = attributes;
  return *this;
}

std::string MemDrive::LongName(const std::string& path) const {
  Node* node = Find(SplitPath(path));
  return node == nullptr ? "" : node->long_name;
}

uint16_t MemDrive::FileDate(const std::string& path) const {
  Node* node = Find(SplitPath(path));
  return node == nullptr ? 0 : node->date;
}

uint16_t MemDrive::FileTime(const std::string& path) const {
  Node* node = Find(SplitPath(path));
  return node == nullptr ? 0 : node->time;
}

// Sets the DOS date and time without moving the change counter, so a host stamp differs only by
// the new time.
MemDrive& MemDrive::SetFileStamp(const std::string& path, uint16_t dos_date, uint16_t dos_time) {
  if (Node* node = Find(SplitPath(path))) {
    node->date = dos_date;
    node->time = dos_time;
  }
  return *this;
}

// --- MemDiskChanger ----------------------------------------------------------------

MemDiskChanger::MemDiskChanger(const DisketteFormat& format) : format_(format) {}

// Each disk is held by pointer, so the reference stays good when more disks are added.
MemDrive& MemDiskChanger::AddDisk() {
  disks_.push_back(std::make_unique<MemDrive>(format_));
  return *disks_.back();
}

// Makes the disks up to index that are missing: Disk(2) on an empty changer makes three. The index
// counts from 0.
MemDrive& MemDiskChanger::Disk(size_t index) {
  while (disks_.size() <= index) AddDisk();
  return *disks_[index];
}

// Each reset puts in the next disk, and Disk makes it if need be, so this changer never runs out
// of blank disks.
int MemDiskChanger::ResetDisk() {
  ++inserted_;
  return Disk(inserted_).ResetDisk();
}

int MemDiskChanger::StartAt(const std::string& medium) {
  int number = ChangerDiskNumber(medium, "");
  if (number == 0) return dos::kInvalidFunction;
  // Disk numbers count from 1, indexes from 0, and the next ResetDisk adds one first. Number 3
  // sets 1, so the reset puts in index 2, the third disk; number 1 sets -1, no disk in yet.
  inserted_ = number - 2;
  return dos::kOk;
}

std::string MemDiskChanger::MediumName() {
  // Before the first reset no disk is in and the name is empty. After it the number is the index
  // plus one, which StartAt turns back into the same disk.
  return inserted_ < 0 ? "" : ChangerDiskName(inserted_ + 1, "");
}

}  // namespace plat
