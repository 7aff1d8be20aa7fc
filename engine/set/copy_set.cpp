#include "engine/set/copy_set.h"

#include <cstring>
#include <set>

#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/long_names.h"
#include "platform/machine/machine.h"

namespace {

// The most items one run counts: its 16-bit counters.
constexpr int64_t kMostItems = 32767;
// Piece extensions run from 001 to 999.
constexpr int kMostPieces = 999;
// A host file of 4 GiB or more shows this size: no set can hold it whole.
constexpr uint32_t kClampedSize = 0xFFFFFFFF;
// COMMAND.COM reads at most this many characters of a line.
constexpr size_t kLongestBatchLine = 127;

// One entry a directory search found.
struct Found {
  std::string name, long_name;
  uint8_t attributes = 0;
  uint32_t size_bytes = 0;
  uint16_t date = 0, time = 0;
};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Every entry a search finds, gathered before anything else searches (in
// place of what `found` held).
void Search(const std::string& spec, uint8_t attributes, std::vector<Found>& found) {
  dos::Services& dos = plat::M().Dos();
  found.clear();
  for (int rc = dos.FindFirst(spec, attributes); rc == dos::kOk; rc = dos.FindNext()) {
    const uint8_t* dta = dos.Dta();
    const void* end = std::memchr(dta + dos::kDtaName, 0, 13);
    size_t length = end ? static_cast<const uint8_t*>(end) - (dta + dos::kDtaName) : 13;
    found.push_back({std::string(reinterpret_cast<const char*>(dta + dos::kDtaName), length), dos.FoundLongName(),
                     dta[dos::kDtaAttribute], FoundFileSize(), Word(dta + dos::kDtaDate), Word(dta + dos::kDtaTime)});
  }
}

std::string Join(const std::string& folder, const std::string& name, char separator) {
  if (folder.empty()) return name;
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder).append(1, separator).append(name);
  return path;
}

// Builds the set one folder at a time.
class SetBuilder {
 public:
  SetBuilder(const std::string& sourcePath, const std::string& pattern, const plat::DisketteFormat& format,
             CopySet& set)
      : source_(sourcePath), pattern_(pattern.empty() ? "*.*" : pattern), format_(format), set_(set) {
    // "*.*" (and "*") with "?" in every place matches every 8.3 name: no
    // name of a listing needs to be held against it.
    every_name_ = pattern_ == "*.*";
  }

  void Flat() {
    Search(source_ + pattern_, 0, found_);
    AddFiles(-1, found_);
  }

  // Depth first: a folder's files, then each of its subfolders.
  void Tree() { Walk(-1); }

 private:
  void Walk(int folder) {
    // The folder's files stay where the search put them; its subfolders
    // are kept apart, as each one's walk searches again.
    Search(source_ + Join(set_.FolderPath(folder), "*.*", '\\'), dos::kAttrDirectory, found_);
    std::vector<Found> folders;
    size_t files = 0;
    for (Found& f : found_) {
      if ((f.attributes & dos::kAttrDirectory) != 0)
        folders.push_back(std::move(f));
      else if (every_name_ || dos::MatchesPattern(pattern_, f.name)) {
        if (&found_[files] != &f) found_[files] = std::move(f);
        ++files;
      }
    }
    found_.resize(files);
    AddFiles(folder, found_);
    for (const Found& f : folders) {
      SetFolder sub;
      sub.dos_name = f.name;
      sub.host_name = HostName(f);
      sub.parent = folder;
      sub.source_path = Join(set_.FolderPath(folder), f.name, '\\');
      sub.host_path = Join(HostPath(folder), sub.host_name, '/');
      sub.name_entries = EntriesOf(sub.host_name);
      sub.date = f.date;
      sub.time = f.time;
      set_.folders.push_back(std::move(sub));
      Walk(static_cast<int>(set_.folders.size()) - 1);
    }
  }

  // A folder's host path below the source folder, "" for that folder itself.
  const std::string& HostPath(int folder) const {
    static const std::string kSourceFolder;
    return folder < 0 ? kSourceFolder : set_.folders[folder].host_path;
  }

  static std::string HostName(const Found& f) { return f.long_name.empty() ? dos::Cp437ToUtf8(f.name) : f.long_name; }

  // The entries a name takes on the disk: with long names, its long
  // name's too.
  uint32_t EntriesOf(const std::string& host_name) const {
    return set_.options.long_names ? dos::HostNameEntries(host_name) : dos::NameEntries(0);
  }

  // The clusters the folders down to `folder` take on an empty disk when
  // that folder holds `entries` entries of its own.
  uint32_t PathClusters(int folder, uint32_t entries) const {
    const uint32_t per_cluster = dos::EntriesPerCluster(ClusterBytes());
    uint32_t clusters = 0;
    for (int f = folder; f >= 0; f = set_.folders[f].parent) {
      clusters += dos::NewFolderClusters(entries, per_cluster);
      entries = set_.folders[f].name_entries;
    }
    return clusters;
  }

  uint32_t ClusterBytes() const { return uint32_t{plat::kBytesPerSector} * format_.sectors_per_cluster; }

  // Whether a file of that 8.3 name in the folder lies deeper than DOS
  // reaches: "\", its folders' names, each with a "\", and its own.
  bool TooDeep(int folder, const std::string& dos_name) const {
    if (set_.options.deep_paths) return false;
    const std::string& path = set_.FolderPath(folder);
    return 1 + path.size() + (path.empty() ? 0 : 1) + dos_name.size() > kDosPathChars;
  }

  // The most bytes a whole file of that name in the folder can have on an
  // empty disk.
  uint32_t WholeRoom(int folder, const std::string& host_name) const {
    uint32_t folders = PathClusters(folder, EntriesOf(host_name));
    return format_.data_clusters > folders ? (format_.data_clusters - folders) * ClusterBytes() : 0;
  }

  void AddFiles(int folder, std::vector<Found>& files) {
    // Piece names must be free among the names the folder's files take;
    // those are gathered at the folder's first file cut into pieces.
    std::set<std::string> taken;
    bool gathered = false;
    for (Found& f : files) {
      if (TooDeep(folder, f.name)) {
        LeaveOut(folder, f, LeftOutReason::kTooDeep);
        continue;
      }
      const bool too_large = f.size_bytes > uint32_t(MaxFileSize);
      if (past_limit_ || f.size_bytes == kClampedSize || (too_large && !set_.options.split)) {
        LeaveOut(folder, f, past_limit_ ? LeftOutReason::kPastLimit : LeftOutReason::kTooLarge);
        continue;
      }
      // A file an empty disk holds whole goes whole, even above MaxFileSize.
      if (set_.options.split && f.size_bytes > WholeRoom(folder, HostName(f))) {
        if (!gathered) {
          for (const Found& g : files) taken.insert(g.name);
          gathered = true;
        }
        AddPieces(folder, f, taken);
        continue;
      }
      if (set_.Count() >= kMostItems) {
        past_limit_ = true;
        LeaveOut(folder, f, LeftOutReason::kPastLimit);
        continue;
      }
      // The found entry's host name is wanted no more.
      Fill(set_.items.emplace_back(), folder, f, f.long_name.empty() ? HostName(f) : std::move(f.long_name));
    }
  }

  SetItem Whole(int folder, const Found& f) const {
    SetItem item;
    Fill(item, folder, f, HostName(f));
    return item;
  }
  // A whole file's item, made where it is kept.
  void Fill(SetItem& item, int folder, const Found& f, std::string host_name) const {
    item.host_name = std::move(host_name);
    item.source_name = Join(set_.FolderPath(folder), f.name, '\\');
    item.host_path = Join(HostPath(folder), item.host_name, '/');
    item.dos_name = f.name;
    item.name_entries = EntriesOf(item.host_name);
    item.folder = folder;
    item.size_bytes = item.file_bytes = f.size_bytes;
    item.date = f.date;
    item.time = f.time;
  }

  void LeaveOut(int folder, const Found& f, LeftOutReason reason) {
    SetItem item = Whole(folder, f);
    set_.left_out.push_back({item.source_name, f.size_bytes, reason, item.host_path});
  }

  // Pieces of one size, the last the rest, cut for an empty disk: the
  // folders on the way and the batch file on the last piece's disk leave
  // the room of each (see PieceBytes).
  void AddPieces(int folder, const Found& f, std::set<std::string>& taken) {
    uint32_t batch_clusters = 1, pieces = 0, bytes = 0;
    std::string base, text;
    const std::string host_name = HostName(f);
    // A piece's entries, its long name's with long names, and the batch file's.
    const uint32_t entries = EntriesOf(host_name + ".001") + dos::NameEntries(0);
    for (int round = 0; round < 3; ++round) {
      bytes = PieceBytes(format_, PathClusters(folder, entries), batch_clusters);
      if (bytes == 0) break;
      pieces = static_cast<uint32_t>(dos::CeilDiv(f.size_bytes, bytes));
      if (pieces > uint32_t(kMostPieces)) break;
      base = PieceBase(f.name, static_cast<int>(pieces), taken);
      text = JoinBatchText(base, static_cast<int>(pieces), f.name, set_.options.long_names ? host_name : "");
      uint32_t needed = static_cast<uint32_t>(dos::CeilDiv(text.size(), ClusterBytes()));
      if (needed <= batch_clusters) break;
      batch_clusters = needed;
    }
    if (bytes == 0 || pieces > uint32_t(kMostPieces) || base.empty()) {
      LeaveOut(folder, f, LeftOutReason::kTooLarge);
      return;
    }
    // A piece's name (its batch file's as long) may be longer than the file's.
    if (TooDeep(folder, base + ".001")) {
      LeaveOut(folder, f, LeftOutReason::kTooDeep);
      return;
    }
    if (set_.Count() + pieces > kMostItems) {
      past_limit_ = true;
      LeaveOut(folder, f, LeftOutReason::kPastLimit);
      return;
    }
    // The file as it is now: its pieces are cut by this size, and each is
    // copied only from this file as it is now.
    const std::string source_name = Join(set_.FolderPath(folder), f.name, '\\');
    // A file already of another size than the search found matches none.
    if (dos::HostStamp now; plat::M().Dos().Stamp(source_ + source_name, now) == dos::kOk)
      set_.pieces_seen.Catalogued(source_name, now.size_bytes == f.size_bytes ? now : dos::HostStamp{});
    for (uint32_t k = 1; k <= pieces; ++k) {
      SetItem item = Whole(folder, f);
      char ext[16];
      std::snprintf(ext, sizeof ext, "%03u", k);
      item.dos_name = base + "." + ext;
      item.name_entries = EntriesOf(PieceLongName(item));
      item.offset = (k - 1) * bytes;
      item.size_bytes = k < pieces ? bytes : f.size_bytes - item.offset;
      item.piece = static_cast<int>(k);
      item.pieces = static_cast<int>(pieces);
      taken.insert(item.dos_name);
      if (k == pieces) {
        item.batch_name = base + ".BAT";
        item.batch_text = text;
        taken.insert(item.batch_name);
      }
      set_.items.push_back(std::move(item));
    }
  }

  // A base name for the pieces: the file's own, else one with a number,
  // whose pieces and batch file are all free in the folder. Without "~", so
  // that no alias a disk makes for a long name can be one of them.
  static std::string PieceBase(const std::string& dos_name, int pieces, const std::set<std::string>& taken) {
    std::string base = dos_name.substr(0, dos_name.find('.'));
    for (char& c : base)
      if (c == '~') c = '_';
    auto free = [&](const std::string& candidate) {
      if (taken.count(candidate + ".BAT")) return false;
      for (int k = 1; k <= pieces; ++k) {
        char ext[16];
        std::snprintf(ext, sizeof ext, "%03d", k);
        if (taken.count(candidate + "." + ext)) return false;
      }
      return true;
    };
    if (free(base)) return base;
    for (int n = 1; n < 100000; ++n) {
      std::string number = "_" + std::to_string(n);
      std::string candidate = base.substr(0, 8 - number.size()) + number;
      if (free(candidate)) return candidate;
    }
    return "";
  }

  std::string source_;
  std::string pattern_;
  const plat::DisketteFormat& format_;
  CopySet& set_;
  std::vector<Found> found_;  // the last search's entries
  bool every_name_ = false;
  bool past_limit_ = false;
};

}  // namespace

std::string SetItem::ShownName() const {
  if (!IsPiece()) return source_name;
  size_t cut = source_name.rfind('\\');
  return cut == std::string::npos ? dos_name : source_name.substr(0, cut + 1) + dos_name;
}

const std::string& CopySet::FolderPath(int folder) const {
  static const std::string kSourceFolder;
  return folder < 0 ? kSourceFolder : folders[folder].source_path;
}

CopySet CatalogueSet(int64_t fileCount, const std::vector<std::string>& fileNames,
                     const std::vector<int32_t>& fileSizes) {
  CopySet set;
  set.items.resize(1);
  for (int64_t i = 1; i <= fileCount; ++i) {
    SetItem item;
    item.source_name = item.dos_name = item.host_name = item.host_path = fileNames[i];
    item.size_bytes = item.file_bytes = uint32_t(fileSizes[i]);
    set.items.push_back(std::move(item));
  }
  return set;
}

void BuildCopySet(const std::string& sourcePath, const std::string& filePattern, const SetOptions& options,
                  const plat::DisketteFormat& format, CopySet& set) {
  set = CopySet{};
  set.options = options;
  // A set never holds more than the catalogue's items: room for them all
  // is taken at once, and only the part a set fills is ever touched.
  set.items.reserve(kMostItems + 1);
  set.items.resize(1);
  SetBuilder builder(sourcePath, filePattern, format, set);
  if (options.recursive)
    builder.Tree();
  else
    builder.Flat();
}

uint32_t PieceBytes(const plat::DisketteFormat& format, uint32_t path_clusters, uint32_t batch_clusters) {
  if (format.data_clusters <= path_clusters + batch_clusters) return 0;
  return (format.data_clusters - path_clusters - batch_clusters) * uint32_t{plat::kBytesPerSector} *
         format.sectors_per_cluster;
}

std::string PieceLongName(const SetItem& item) {
  size_t dot = item.dos_name.rfind('.');
  return item.host_name + (dot == std::string::npos ? "" : item.dos_name.substr(dot));
}

std::string JoinBatchText(const std::string& base, int pieces, const std::string& dos_name,
                          const std::string& long_name) {
  auto piece = [&](int k) {
    char ext[16];
    std::snprintf(ext, sizeof ext, "%03d", k);
    return base + "." + ext;
  };
  std::string text = "@ECHO OFF\r\nREM Joins the pieces of " + dos_name + ": copy them all into one folder first.\r\n";
  // The file's own name, for readers that give it back (in UTF-8, as the
  // pieces' long names spell it); a name too long for one line goes on in
  // further lines.
  const char* label = "REM Long name: ";
  for (size_t at = 0; at < long_name.size();) {
    const size_t room = kLongestBatchLine - std::strlen(label);
    size_t end = std::min(long_name.size(), at + room);
    // Never inside a character: UTF-8 continuation bytes stay with it.
    while (end < long_name.size() && end > at && (static_cast<uint8_t>(long_name[end]) & 0xC0) == 0x80) --end;
    text += label + long_name.substr(at, end - at) + "\r\n";
    label = "REM Long name goes on: ";
    at = end;
  }
  // The first line makes the file from the first pieces; each further one
  // appends as many as a line holds to it: COPY /B FILE+PIECE+PIECE, with
  // no target, which COPY takes to be the first file. Named as a target
  // too (COPY /B FILE+PIECE FILE), the file would be emptied before it is
  // read on some drives (a DOSBox folder drive), leaving the new pieces
  // alone, while COPY still reports the file copied.
  int k = 1;
  std::string line = "COPY /B " + piece(k++);
  while (k <= pieces && line.size() + 1 + piece(k).size() + 1 + dos_name.size() <= kLongestBatchLine)
    line += "+" + piece(k++);
  text += line + " " + dos_name + "\r\n";
  while (k <= pieces) {
    line = "COPY /B " + dos_name;
    while (k <= pieces && line.size() + 1 + piece(k).size() <= kLongestBatchLine) line += "+" + piece(k++);
    text += line + "\r\n";
  }
  return text;
}
