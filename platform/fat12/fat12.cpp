#include "platform/fat12/fat12.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12_internal.h"

namespace plat::fat12 {

using namespace detail;

namespace {

bool ValidNameByte(uint8_t c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The boot code of a formatted diskette only halts: these disks hold data.
constexpr uint8_t kBootCode[] = {0xFA, 0xF4, 0xEB, 0xFD};  // cli; hlt; jmp hlt
constexpr uint32_t kBootCodeOffset = 0x3E;

}  // namespace

// --- records ------------------------------------------------------------------

BootSector BootSector::Decode(const uint8_t* s) {
  BootSector b;
  std::memcpy(b.jump, s, 3);
  std::memcpy(b.oem_name, s + 3, 8);
  b.bytes_per_sector = Get16(s + 11);
  b.sectors_per_cluster = s[13];
  b.reserved_sectors = Get16(s + 14);
  b.fat_count = s[16];
  b.root_entries = Get16(s + 17);
  b.total_sectors16 = Get16(s + 19);
  b.media = s[21];
  b.fat_sectors = Get16(s + 22);
  b.sectors_per_track = Get16(s + 24);
  b.heads = Get16(s + 26);
  b.hidden_sectors = Get32(s + 28);
  b.total_sectors32 = Get32(s + 32);
  b.drive_number = s[36];
  b.reserved = s[37];
  b.extended_signature = s[38];
  b.volume_serial = Get32(s + 39);
  std::memcpy(b.volume_label, s + 43, 11);
  std::memcpy(b.fs_type, s + 54, 8);
  b.signature = Get16(s + kBootSignatureOffset);
  return b;
}

void BootSector::Encode(uint8_t* s) const {
  std::memcpy(s, jump, 3);
  std::memcpy(s + 3, oem_name, 8);
  Put16(s + 11, bytes_per_sector);
  s[13] = sectors_per_cluster;
  Put16(s + 14, reserved_sectors);
  s[16] = fat_count;
  Put16(s + 17, root_entries);
  Put16(s + 19, total_sectors16);
  s[21] = media;
  Put16(s + 22, fat_sectors);
  Put16(s + 24, sectors_per_track);
  Put16(s + 26, heads);
  Put32(s + 28, hidden_sectors);
  Put32(s + 32, total_sectors32);
  s[36] = drive_number;
  s[37] = reserved;
  s[38] = extended_signature;
  Put32(s + 39, volume_serial);
  std::memcpy(s + 43, volume_label, 11);
  std::memcpy(s + 54, fs_type, 8);
  Put16(s + kBootSignatureOffset, signature);
}

DirRecord DirRecord::Decode(const uint8_t* e) {
  DirRecord r;
  std::memcpy(r.name, e, 11);
  r.attributes = e[11];
  r.nt_reserved = e[12];
  r.create_tenths = e[13];
  r.create_time = Get16(e + 14);
  r.create_date = Get16(e + 16);
  r.access_date = Get16(e + 18);
  r.first_cluster_high = Get16(e + 20);
  r.write_time = Get16(e + 22);
  r.write_date = Get16(e + 24);
  r.first_cluster = Get16(e + 26);
  r.size_bytes = Get32(e + 28);
  return r;
}

void DirRecord::Encode(uint8_t* e) const {
  std::memcpy(e, name, 11);
  e[11] = attributes;
  e[12] = nt_reserved;
  e[13] = create_tenths;
  Put16(e + 14, create_time);
  Put16(e + 16, create_date);
  Put16(e + 18, access_date);
  Put16(e + 20, first_cluster_high);
  Put16(e + 22, write_time);
  Put16(e + 24, write_date);
  Put16(e + 26, first_cluster);
  Put32(e + 28, size_bytes);
}

// --- names --------------------------------------------------------------------

bool ToDirName(const std::string& name, uint8_t out[11]) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  std::memset(out, ' ', 11);
  for (size_t i = 0; i < base.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(base[i]);
    if (!ValidNameByte(c)) return false;
    out[i] = Upper(c);
  }
  for (size_t i = 0; i < ext.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(ext[i]);
    if (!ValidNameByte(c)) return false;
    out[8 + i] = Upper(c);
  }
  if (out[0] == kEntryDeleted) out[0] = kEntryE5Name;
  return true;
}

std::string FromDirName(const uint8_t name[11]) {
  std::string base(reinterpret_cast<const char*>(name), 8);
  std::string ext(reinterpret_cast<const char*>(name) + 8, 3);
  if (static_cast<uint8_t>(base[0]) == kEntryE5Name) base[0] = static_cast<char>(kEntryDeleted);
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') == std::string::npos ? 0 : ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

// --- memory device --------------------------------------------------------------

int MemoryDevice::Read(uint64_t offset, void* buffer, size_t count) {
  if (offset > bytes_.size() || count > bytes_.size() - offset) return dos::kReadFault;
  std::memcpy(buffer, bytes_.data() + offset, count);
  return dos::kOk;
}

int MemoryDevice::Write(uint64_t offset, const void* buffer, size_t count) {
  if (offset > bytes_.size() || count > bytes_.size() - offset) return dos::kWriteFault;
  std::memcpy(bytes_.data() + offset, buffer, count);
  return dos::kOk;
}

SparseMemoryDevice::SparseMemoryDevice(std::vector<uint8_t> first_bytes, uint64_t size_bytes)
    : first_(std::move(first_bytes)), size_bytes_(std::max<uint64_t>(size_bytes, first_.size())),
      sectors_(CeilDiv(size_bytes_ - first_.size(), kSectorBytes)) {}

int SparseMemoryDevice::Read(uint64_t offset, void* buffer, size_t count) {
  if (offset > size_bytes_ || count > size_bytes_ - offset) return dos::kReadFault;
  auto* out = static_cast<uint8_t*>(buffer);
  if (offset < first_.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, first_.size() - offset));
    std::memcpy(out, first_.data() + offset, n);
    out += n, offset += n, count -= n;
  }
  while (count > 0) {
    const uint64_t at = offset - first_.size();
    const size_t within = static_cast<size_t>(at % kSectorBytes);
    const size_t n = std::min(count, kSectorBytes - within);
    const std::unique_ptr<Sector>& sector = sectors_[at / kSectorBytes];
    if (sector)
      std::memcpy(out, sector->data() + within, n);
    else
      std::memset(out, 0, n);
    out += n, offset += n, count -= n;
  }
  return dos::kOk;
}

int SparseMemoryDevice::Write(uint64_t offset, const void* buffer, size_t count) {
  if (offset > size_bytes_ || count > size_bytes_ - offset) return dos::kWriteFault;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (offset < first_.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, first_.size() - offset));
    std::memcpy(first_.data() + offset, in, n);
    in += n, offset += n, count -= n;
  }
  while (count > 0) {
    const uint64_t at = offset - first_.size();
    const size_t within = static_cast<size_t>(at % kSectorBytes);
    const size_t n = std::min(count, kSectorBytes - within);
    std::unique_ptr<Sector>& sector = sectors_[at / kSectorBytes];
    static const Sector kZeros{};
    if (!sector && std::memcmp(in, kZeros.data(), n) != 0) sector = std::make_unique<Sector>(Sector{});
    if (sector) std::memcpy(sector->data() + within, in, n);
    in += n, offset += n, count -= n;
  }
  return dos::kOk;
}

// --- opening ------------------------------------------------------------------

int Volume::Open(BlockDevice& device, Clock clock, std::unique_ptr<Volume>& volume, Damage* damage) {
  volume.reset();
  if (damage != nullptr) *damage = Damage{};
  std::unique_ptr<Volume> v(new Volume(device, std::move(clock)));
  int rc = v->Load();
  if (rc != dos::kOk) return rc;
  Damage found = v->FindDamage();
  if (found.kind != Damage::kNone) {
    if (damage != nullptr) *damage = found;
    return dos::kCrcError;
  }
  volume = std::move(v);
  return dos::kOk;
}

int Volume::OpenForReading(BlockDevice& device, std::unique_ptr<Volume>& volume, std::vector<Damage>* damages,
                           dos::UnreadSectors* unread) {
  volume.reset();
  if (damages != nullptr) damages->clear();
  if (unread != nullptr) *unread = {};
  std::unique_ptr<Volume> v(new Volume(device, Clock{}));
  v->reading_only_ = true;
  int rc = v->Load();
  if (rc != dos::kOk) {
    if (unread != nullptr) *unread = v->system_unread_;
    return rc;
  }
  DamageSurvey survey = v->SurveyDamage(false);
  v->damaged_slots_ = std::move(survey.slots);
  if (damages != nullptr) *damages = std::move(survey.found);
  volume = std::move(v);
  return dos::kOk;
}

bool Volume::Damaged(uint32_t slot) const { return damaged_slots_.count(slot) != 0; }

int Volume::Load() {
  if (device_.SizeBytes() < kSectorBytes) return dos::kUnknownMedia;
  uint8_t sector[kSectorBytes];
  std::vector<UnreadRun> unread;
  int rc = reading_only_ ? ReadSectors(0, 1, sector, true, unread) : device_.Read(0, sector, kSectorBytes);
  if (rc != dos::kOk) {
    system_unread_ = Describe(unread);
    return rc;
  }
  boot_ = BootSector::Decode(sector);
  const BootSector& b = boot_;
  bool media_ok = b.media == 0xF0 || b.media >= 0xF8;
  if (b.signature != 0xAA55 || b.bytes_per_sector != kSectorBytes ||
      !PowerOfTwo(b.sectors_per_cluster) || b.reserved_sectors == 0 || b.fat_count == 0 ||
      b.fat_count > kMaxFatCount || b.root_entries == 0 || b.root_entries > kMaxRootEntries ||
      b.fat_sectors == 0 || b.fat_sectors > kMaxFatSectors || !media_ok)
    return dos::kUnknownMedia;
  uint32_t total = b.TotalSectors();
  fat_start_ = b.reserved_sectors;
  root_start_ = fat_start_ + b.fat_count * b.fat_sectors;
  root_sectors_ = CeilDiv(uint64_t{b.root_entries} * kDirEntryBytes, kSectorBytes);
  data_start_ = root_start_ + root_sectors_;
  if (total <= data_start_) return dos::kUnknownMedia;
  cluster_count_ = (total - data_start_) / b.sectors_per_cluster;
  if (cluster_count_ == 0 || cluster_count_ > kMaxClusters) return dos::kUnknownMedia;
  // Every cluster needs its 12-bit entry, the two reserved ones included.
  if (uint64_t{b.fat_sectors} * kSectorBytes < CeilDiv((cluster_count_ + 2) * 3ull, 2))
    return dos::kUnknownMedia;
  if (device_.SizeBytes() < uint64_t{total} * kSectorBytes) return dos::kUnknownMedia;

  fat_.assign(size_t{b.fat_sectors} * kSectorBytes, 0);
  root_.bytes.assign(size_t{root_sectors_} * kSectorBytes, 0);
  if (reading_only_) {
    rc = LoadForReading();
    if (rc != dos::kOk) return rc;
  } else {
    rc = device_.Read(uint64_t{fat_start_} * kSectorBytes, fat_.data(), fat_.size());
    if (rc != dos::kOk) return rc;
    rc = device_.Read(uint64_t{root_start_} * kSectorBytes, root_.bytes.data(), root_.bytes.size());
    if (rc != dos::kOk) return rc;
  }
  root_.records.resize(b.root_entries);
  for (uint32_t i = 0; i < b.root_entries; ++i)
    root_.records[i] = DirRecord::Decode(root_.bytes.data() + i * kDirEntryBytes);
  fat_medium_ = fat_;
  free_clusters_ = bad_clusters_ = 0;
  found_bad_.clear();
  free_map_.assign((cluster_count_ + kFirstCluster + 63) / 64, 0);
  for (uint32_t c = kFirstCluster; c < cluster_count_ + kFirstCluster; ++c) {
    const uint16_t entry = FatEntry(c);
    if (entry == kBadCluster) ++bad_clusters_;
    if (entry == kFreeCluster) {
      ++free_clusters_;
      free_map_[c / 64] |= uint64_t{1} << (c % 64);
    }
  }
  freed_on_medium_ = 0;
  root_.medium = root_.bytes;
  return dos::kOk;
}

namespace {

// A directory sector that cannot be read holds no entry the volume
// trusts: its entries read as deleted ones, which a listing passes over
// (and which end no directory, as a zero would).
void MarkSectorUnread(uint8_t* sector) {
  std::memset(sector, 0, kSectorBytes);
  for (uint32_t k = 0; k < kEntriesPerSector; ++k) sector[k * kDirEntryBytes] = kEntryDeleted;
}

}  // namespace

int Volume::LoadForReading() {
  // The FAT: a sector of the first copy that cannot be read is read from
  // the second, which holds the same.
  std::vector<UnreadRun> unread;
  int rc = ReadSectors(fat_start_, boot_.fat_sectors, fat_.data(), false, unread);
  if (rc != dos::kOk && unread.empty()) return rc;
  for (const UnreadRun& run : unread) {
    for (uint32_t s = run.first; s < run.first + run.count; ++s) {
      const uint32_t k = s - fat_start_;
      std::vector<UnreadRun> again;
      const int copy = boot_.fat_count > 1 ? ReadSectors(fat_start_ + boot_.fat_sectors + k, 1,
                                                         fat_.data() + size_t{k} * kSectorBytes, true, again)
                                           : static_cast<int>(dos::kReadFault);
      if (copy == dos::kOk) continue;
      if (boot_.fat_count > 1 && again.empty()) return copy;
      system_unread_ = Describe({{s, 1, run.alone}});
      if (boot_.fat_count > 1) system_unread_.copy = fat_start_ + boot_.fat_sectors + k;
      return copy;
    }
  }
  // The root: a sector that cannot be read loses its entries only.
  rc = ReadSectors(root_start_, root_sectors_, root_.bytes.data(), false, root_.unread);
  if (rc != dos::kOk && root_.unread.empty()) return rc;
  for (const UnreadRun& run : root_.unread)
    for (uint32_t s = run.first; s < run.first + run.count; ++s)
      MarkSectorUnread(root_.bytes.data() + size_t{s - root_start_} * kSectorBytes);
  return dos::kOk;
}

int Volume::ReadSectors(uint32_t first, uint32_t count, uint8_t* out, bool first_only,
                        std::vector<UnreadRun>& unread) const {
  const uint32_t end = first + count;
  auto at = [&](uint32_t s) { return out + size_t{s - first} * kSectorBytes; };
  // A read of sectors [s, s + n), counted when it fails on the medium.
  auto read = [&](uint32_t s, uint32_t n) {
    int rc = device_.Read(uint64_t{s} * kSectorBytes, at(s), size_t{n} * kSectorBytes);
    if (rc != dos::kOk && SectorFault(rc)) ++failed_reads_;
    return rc;
  };
  auto give_up = [&](uint32_t s, bool alone) {
    if (alone) unreadable_.insert(s);
    std::memset(at(s), 0, kSectorBytes);
    if (!unread.empty() && unread.back().first + unread.back().count == s && unread.back().alone == alone)
      ++unread.back().count;
    else
      unread.push_back({s, 1, alone});
  };
  // The first sector given up already at or after s, or `end`.
  auto next_given_up = [&](uint32_t s) {
    auto it = unreadable_.lower_bound(s);
    return it == unreadable_.end() ? end : std::min(end, *it);
  };
  // Once the disk has failed its share of reads, a read that fails is
  // not made again in parts: its sectors are given up as they are.
  auto give_up_unread = [&](uint32_t from, uint32_t to) {
    for (uint32_t t = from; t < to; ++t) give_up(t, unreadable_.count(t) != 0);
  };
  int fault = dos::kReadFault;
  bool whole_failed = false;
  if (next_given_up(first) == end) {
    int rc = read(first, count);
    if (rc == dos::kOk) return dos::kOk;
    if (!SectorFault(rc)) return rc;
    fault = rc;
    whole_failed = true;
    if (failed_reads_ >= kMostFailedReads) {
      give_up_unread(first, end);
      return fault;
    }
  }
  // A track at a time, as the drive reads it, around the sectors given up
  // already; sector by sector where such a read fails.
  const uint32_t track = boot_.sectors_per_track != 0 ? boot_.sectors_per_track : 18u;
  for (uint32_t s = first; s < end;) {
    if (unreadable_.count(s) != 0) {
      give_up(s, true);
      if (first_only) return fault;
      ++s;
      continue;
    }
    const uint32_t e = std::min(next_given_up(s), (s / track + 1) * track);
    // [failed_from, e) is a range whose read failed.
    uint32_t failed_from = e;
    if (whole_failed && s == first && e == end) {
      failed_from = s;
    } else if (whole_failed && failed_reads_ >= kMostFailedReads) {
      give_up_unread(s, e);
      if (first_only) return fault;
      s = e;
      continue;
    } else {
      int rc = read(s, e - s);
      if (rc == dos::kOk) {
        s = e;
        continue;
      }
      if (!SectorFault(rc)) return rc;
      failed_from = s;
    }
    for (uint32_t t = s; t < e; ++t) {
      if (failed_reads_ >= kMostFailedReads) {
        give_up(t, false);
        if (first_only) return fault;
        continue;
      }
      // A failed read of this sector alone was its first try.
      int failures = failed_from == t && e - t == 1 ? 1 : 0;
      int rc = fault;
      for (; failures < kReadTries; ++failures) {
        rc = read(t, 1);
        if (rc == dos::kOk || !SectorFault(rc)) break;
      }
      if (rc == dos::kOk) continue;
      if (!SectorFault(rc)) return rc;
      give_up(t, true);
      if (first_only) return rc;
      // The rest of the range may well read in one piece.
      if (t + 1 < e && failed_reads_ < kMostFailedReads) {
        rc = read(t + 1, e - t - 1);
        if (rc == dos::kOk) break;
        if (!SectorFault(rc)) return rc;
        failed_from = t + 1;
      }
    }
    s = e;
  }
  return unread.empty() ? static_cast<int>(dos::kOk) : fault;
}

int Volume::ReadBytes(uint64_t offset, uint8_t* out, uint32_t count) {
  const uint32_t first = static_cast<uint32_t>(offset / kSectorBytes);
  const uint32_t sectors = static_cast<uint32_t>(CeilDiv(offset + count, kSectorBytes)) - first;
  std::vector<uint8_t> bytes(size_t{sectors} * kSectorBytes);
  std::vector<UnreadRun> unread;
  int rc = ReadSectors(first, sectors, bytes.data(), true, unread);
  if (rc != dos::kOk) {
    last_unread_ = Describe(unread);
    return rc;
  }
  std::memcpy(out, bytes.data() + (offset - uint64_t{first} * kSectorBytes), count);
  return dos::kOk;
}

int Volume::ReadDirectoryBytes(const std::vector<uint16_t>& clusters, std::vector<uint8_t>& bytes,
                               std::vector<UnreadRun>& unread) const {
  const uint32_t spc = boot_.sectors_per_cluster;
  bytes.assign(clusters.size() * ClusterBytes(), 0);
  unread.clear();
  for (size_t k = 0; k < clusters.size();) {
    size_t run = 1;
    while (k + run < clusters.size() && clusters[k + run] == clusters[k + run - 1] + 1) ++run;
    const uint32_t first = static_cast<uint32_t>(ClusterOffset(clusters[k]) / kSectorBytes);
    uint8_t* out = bytes.data() + k * ClusterBytes();
    const size_t before = unread.size();
    int rc = ReadSectors(first, static_cast<uint32_t>(run * spc), out, false, unread);
    if (rc != dos::kOk && unread.size() == before) return rc;
    for (size_t u = before; u < unread.size(); ++u)
      for (uint32_t s = unread[u].first; s < unread[u].first + unread[u].count; ++s)
        MarkSectorUnread(out + size_t{s - first} * kSectorBytes);
    k += run;
  }
  return dos::kOk;
}

dos::UnreadSectors Volume::Describe(const std::vector<UnreadRun>& runs) {
  dos::UnreadSectors u;
  if (runs.empty()) return u;
  const UnreadRun& first = runs.front();
  u.sector = first.first;
  u.count = first.alone ? 1 : first.count;
  u.tries = first.alone ? kReadTries : 0;
  uint32_t all = 0;
  for (const UnreadRun& run : runs) all += run.count;
  u.more = all - u.count;
  return u;
}

// --- FAT ------------------------------------------------------------------------

namespace {

void SetEntryIn(std::vector<uint8_t>& fat, uint32_t cluster, uint16_t value) {
  size_t at = cluster + cluster / 2;
  if (at + 1 >= fat.size()) return;
  uint16_t v = Get16(fat.data() + at);
  if (cluster & 1)
    v = static_cast<uint16_t>((v & 0x000F) | (value << 4));
  else
    v = static_cast<uint16_t>((v & 0xF000) | (value & 0xFFF));
  Put16(fat.data() + at, v);
}

// A change of one FAT entry that can reach the medium before the directory
// does: a free cluster taken, or a chain's end carried on to a further
// cluster. With the old directory either leaves only clusters no entry
// reaches.
bool Gives(uint16_t medium, uint16_t wanted) {
  if (medium == kFreeCluster) return true;
  return EndsChain(medium) && wanted != kFreeCluster && !EndsChain(wanted) && wanted != kBadCluster;
}

}  // namespace

uint16_t Volume::FatEntry(uint32_t cluster) const { return EntryIn(fat_, cluster); }

void Volume::SetFatEntry(uint32_t cluster, uint16_t value) {
  if (cluster < kFirstCluster || cluster >= cluster_count_ + kFirstCluster) {
    SetEntryIn(fat_, cluster, value);
    return;
  }
  const int was_free = FatEntry(cluster) == kFreeCluster, was_bad = FatEntry(cluster) == kBadCluster;
  SetEntryIn(fat_, cluster, value);
  const int is_free = FatEntry(cluster) == kFreeCluster, is_bad = FatEntry(cluster) == kBadCluster;
  free_clusters_ = static_cast<uint32_t>(int64_t{free_clusters_} + is_free - was_free);
  bad_clusters_ = static_cast<uint32_t>(int64_t{bad_clusters_} + is_bad - was_bad);
  if (is_free)
    free_map_[cluster / 64] |= uint64_t{1} << (cluster % 64);
  else
    free_map_[cluster / 64] &= ~(uint64_t{1} << (cluster % 64));
  if (EntryIn(fat_medium_, cluster) != kFreeCluster)
    freed_on_medium_ = static_cast<uint32_t>(int64_t{freed_on_medium_} + is_free - was_free);
}

int Volume::ChainIn(const std::vector<uint8_t>& fat, uint16_t first, std::vector<uint16_t>& clusters) const {
  clusters.clear();
  if (first == 0) return dos::kOk;
  std::vector<bool> seen(cluster_count_ + kFirstCluster, false);
  uint32_t c = first;
  while (true) {
    if (c < kFirstCluster || c >= cluster_count_ + kFirstCluster || seen[c]) return dos::kCrcError;
    seen[c] = true;
    clusters.push_back(static_cast<uint16_t>(c));
    uint16_t next = EntryIn(fat, c);
    if (EndsChain(next)) return dos::kOk;
    c = next;
  }
}

// --- checks at load -----------------------------------------------------------

Damage Volume::FindDamage() const {
  DamageSurvey survey = SurveyDamage(true);
  return survey.found.empty() ? Damage{} : survey.found.front();
}

// Frees what no entry's chain claims, once every folder has been read and
// no damage was met: anything less, and a cluster that looks lost could be
// one a folder not read holds.
uint32_t Volume::TakeBackLostClusters() {
  if (reading_only_ || Pending()) return 0;
  const DamageSurvey survey = SurveyDamage(true);
  if (!survey.found.empty() || !survey.all_read) return 0;
  uint32_t taken = 0;
  for (uint32_t c = kFirstCluster; c < cluster_count_ + kFirstCluster; ++c) {
    const uint16_t entry = FatEntry(c);
    if (entry == kFreeCluster || entry == kBadCluster || survey.owner[c] != kNoSlot) continue;
    SetFatEntry(c, kFreeCluster);
    ++taken;
  }
  return taken;
}

// Every entry's chain is claimed cluster by cluster, a directory's entries
// before the next entry of its parent (depth first, in on-disk order), at
// any depth: each folder's own chain is claimed before its entries are
// read, so a folder that leads back to one above it is damage met there,
// never a walk without end.
Volume::DamageSurvey Volume::SurveyDamage(bool first_only) const {
  DamageSurvey survey;
  std::vector<uint32_t>& owner = survey.owner;
  owner.assign(cluster_count_ + kFirstCluster, kNoSlot);
  std::vector<std::string> names;
  std::vector<uint32_t> slots;  // by claimant, as names
  struct Frame {
    std::vector<DirRecord> records;
    uint16_t cluster = 0;  // of the directory, 0 for the root
    std::string path;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  frames.push_back({root_.records, 0, "", 0});
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next >= f.records.size() || f.records[f.next].name[0] == kEntryEnd) {
      frames.pop_back();
      continue;
    }
    const uint32_t index = static_cast<uint32_t>(f.next++);
    const DirRecord& r = f.records[index];
    if (!Listed(r) || IsDotEntry(r) || r.first_cluster == 0) continue;
    names.push_back(f.path + FromDirName(r.name));
    slots.push_back(SlotOf(f.cluster, index));
    const uint32_t me = static_cast<uint32_t>(names.size() - 1);
    Damage damage;
    if (!ClaimChain(r.first_cluster, me, owner, names, damage)) {
      survey.found.push_back(damage);
      if (first_only) return survey;
      const bool folder = (r.attributes & dos::kAttrDirectory) != 0;
      survey.slots.insert(slots[me]);
      // Two files on one cluster: which holds its own bytes there cannot
      // be told, so neither is read. A folder whose chain starts on one
      // already claimed leads back into the tree: only it is damaged.
      if (damage.kind == Damage::kShared && !(folder && damage.cluster == r.first_cluster)) {
        const uint32_t other = owner[damage.cluster];
        survey.slots.insert(slots[other]);
      }
      continue;
    }
    // A folder's own entries have their chains too.
    if ((r.attributes & dos::kAttrDirectory) == 0) continue;
    Frame inner{{}, r.first_cluster, names[me] + "\\", 0};
    if (ReadDirectoryRecords(r.first_cluster, inner.records) != dos::kOk) {
      survey.all_read = false;
      continue;
    }
    frames.push_back(std::move(inner));
  }
  return survey;
}

int Volume::ReadDirectoryRecords(uint16_t first_cluster, std::vector<DirRecord>& records) const {
  records.clear();
  std::vector<uint16_t> clusters;
  int rc = Chain(first_cluster, clusters);
  if (rc != dos::kOk) return rc;
  if (reading_only_) {
    std::vector<uint8_t> bytes;
    std::vector<UnreadRun> unread;
    rc = ReadDirectoryBytes(clusters, bytes, unread);
    if (rc != dos::kOk) return rc;
    for (size_t at = 0; at < bytes.size(); at += kDirEntryBytes) records.push_back(DirRecord::Decode(bytes.data() + at));
    return dos::kOk;
  }
  const uint32_t cb = ClusterBytes();
  std::vector<uint8_t> bytes(cb);
  for (uint16_t c : clusters) {
    rc = device_.Read(ClusterOffset(c), bytes.data(), cb);
    if (rc != dos::kOk) return rc;
    for (uint32_t k = 0; k < cb / kDirEntryBytes; ++k) records.push_back(DirRecord::Decode(bytes.data() + k * kDirEntryBytes));
  }
  return dos::kOk;
}

bool Volume::ClaimChain(uint16_t first, uint32_t me, std::vector<uint32_t>& owner,
                        const std::vector<std::string>& names, Damage& damage) const {
  auto damaged = [&](Damage::Kind kind, uint32_t cluster) {
    damage.kind = kind;
    damage.name = names[me];
    damage.cluster = cluster;
    if (kind == Damage::kShared) damage.other = names[owner[cluster]];
    return false;
  };
  for (uint32_t c = first;;) {
    if (c < kFirstCluster || c >= cluster_count_ + kFirstCluster) return damaged(Damage::kOutOfRange, c);
    if (owner[c] == me) return damaged(Damage::kLoop, c);
    if (owner[c] != kNoSlot) return damaged(Damage::kShared, c);
    uint16_t next = FatEntry(c);
    if (next == kFreeCluster) return damaged(Damage::kFreeCluster, c);
    owner[c] = me;
    if (EndsChain(next)) return true;
    c = next;
  }
}

std::string DescribeDamage(const Damage& damage) {
  const std::string cluster = "cluster " + std::to_string(damage.cluster);
  switch (damage.kind) {
    case Damage::kNone: return "";
    case Damage::kFreeCluster: return damage.name + " uses " + cluster + ", which the FAT marks free";
    case Damage::kOutOfRange: return damage.name + "'s chain names " + cluster + ", which is not on the disk";
    case Damage::kLoop: return damage.name + "'s chain loops back to " + cluster;
    case Damage::kShared: return damage.name + " and " + damage.other + " share " + cluster;
  }
  return "";
}

uint32_t Volume::FreeClusters() const { return free_clusters_; }

bool Volume::RootFull() const {
  for (const DirRecord& r : root_.records)
    if (r.name[0] == kEntryEnd || r.name[0] == kEntryDeleted) return false;
  return true;
}

namespace {

// The first cluster at or after from whose bit is `free`, or end.
uint32_t NextInMap(const std::vector<uint64_t>& map, uint32_t from, uint32_t end, bool free) {
  while (from < end) {
    uint64_t word = map[from / 64] ^ (free ? 0 : ~uint64_t{0});
    word &= ~uint64_t{0} << (from % 64);
    if (word != 0) return std::min(end, from / 64 * 64 + static_cast<uint32_t>(std::countr_zero(word)));
    from = (from / 64 + 1) * 64;
  }
  return end;
}

}  // namespace

uint32_t Volume::LargestFreeRun() const {
  const uint32_t end = cluster_count_ + kFirstCluster;
  uint32_t best = 0, best_length = 0;
  for (uint32_t at = NextInMap(free_map_, kFirstCluster, end, true); at < end;) {
    const uint32_t past = NextInMap(free_map_, at, end, false);
    if (past - at > best_length) {
      best = at;
      best_length = past - at;
    }
    at = NextInMap(free_map_, past, end, true);
  }
  return best;
}

int Volume::Grow(uint32_t slot, DirRecord& record, std::vector<uint16_t>& clusters, size_t want) {
  if (clusters.size() >= want) return dos::kOk;
  const uint32_t end = cluster_count_ + kFirstCluster;
  size_t need = want - clusters.size();
  // A cluster freed since the last commit still belongs to its old file on
  // the medium: that file's end must be there before the cluster is used,
  // so such clusters are taken only when the others do not suffice, after a
  // commit of their own. The file growing here is not finished and gets no
  // entry yet.
  const uint32_t free_now = free_clusters_;
  uint32_t usable = free_clusters_ - freed_on_medium_;
  if (usable < need && free_now > usable) {
    int rc = Commit(false, slot);
    if (rc != dos::kOk) return rc;
    usable = free_now;
  }
  auto takes = [&](uint32_t c) {
    return c >= kFirstCluster && c < end && FatEntry(c) == kFreeCluster &&
           (freed_on_medium_ == 0 || EntryIn(fat_medium_, c) == kFreeCluster);
  };
  // The chain goes on from its last cluster while the clusters after it
  // are free; a new run starts at the largest free run there is. A file
  // written in pieces so lies in one run whenever one run of the free
  // space can hold it, whatever its size turns out to be.
  uint32_t c = clusters.empty() ? 0 : clusters.back() + 1u;
  need = std::min<size_t>(need, usable);
  while (need > 0) {
    if (!takes(c) && freed_on_medium_ == 0) {
      // Every free cluster can be taken: the map has the runs.
      c = LargestFreeRun();
      if (c == 0) break;
    } else if (!takes(c)) {
      uint32_t best = 0, best_length = 0;
      for (uint32_t at = kFirstCluster; at < end;) {
        if (!takes(at)) {
          ++at;
          continue;
        }
        uint32_t length = 0;
        while (takes(at + length)) ++length;
        if (length > best_length) {
          best = at;
          best_length = length;
        }
        at += length;
      }
      if (best_length == 0) break;
      c = best;
    }
    SetFatEntry(c, kEndOfChain);
    if (clusters.empty())
      record.first_cluster = static_cast<uint16_t>(c);
    else
      SetFatEntry(clusters.back(), static_cast<uint16_t>(c));
    clusters.push_back(static_cast<uint16_t>(c));
    ++c;
    --need;
  }
  return dos::kOk;
}

void Volume::FreeFrom(std::vector<uint16_t>& clusters, size_t keep, DirRecord& record) {
  if (keep >= clusters.size()) return;
  for (size_t i = keep; i < clusters.size(); ++i)
    SetFatEntry(clusters[i], found_bad_.erase(clusters[i]) != 0 ? kBadCluster : kFreeCluster);
  if (keep == 0)
    record.first_cluster = 0;
  else
    SetFatEntry(clusters[keep - 1], kEndOfChain);
  clusters.resize(keep);
}

// --- data -----------------------------------------------------------------------

uint64_t Volume::ClusterOffset(uint16_t cluster) const {
  return (uint64_t{data_start_} + uint64_t{cluster - kFirstCluster} * boot_.sectors_per_cluster) *
         kSectorBytes;
}

int Volume::Transfer(const std::vector<uint16_t>& clusters, uint32_t position, uint8_t* buffer,
                     uint32_t count, bool writing) {
  const uint32_t cb = ClusterBytes();
  size_t index = position / cb;
  uint32_t offset = position % cb;
  while (count > 0) {
    if (index >= clusters.size()) return dos::kCrcError;
    size_t run = 1;
    while (index + run < clusters.size() && clusters[index + run] == clusters[index + run - 1] + 1 &&
           run * cb - offset < count)
      ++run;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, run * cb - offset));
    uint64_t at = ClusterOffset(clusters[index]) + offset;
    int rc = writing        ? device_.Write(at, buffer, n)
             : reading_only_ ? ReadBytes(at, buffer, n)
                             : device_.Read(at, buffer, n);
    if (rc != dos::kOk && writing) rc = WriteAround(clusters[index], offset, buffer, n, rc);
    if (rc != dos::kOk) return rc;
    if (writing) unsynced_ = true;
    buffer += n;
    count -= n;
    index += run;
    offset = 0;
  }
  return dos::kOk;
}

bool Volume::SectorFault(int rc) {
  return rc == dos::kWriteFault || rc == dos::kReadFault || rc == dos::kCrcError || rc == dos::kSectorNotFound;
}

bool Volume::MediumAnswers() {
  uint8_t sector[kSectorBytes];
  return device_.Read(0, sector, kSectorBytes) == dos::kOk;
}

void Volume::FoundBad(uint16_t cluster) {
  if (!device_.SectorsOfItsOwn()) return;
  if (cluster >= kFirstCluster && cluster < cluster_count_ + kFirstCluster) found_bad_.insert(cluster);
}

void Volume::TryAgain(uint16_t first, uint32_t count, const std::function<int(uint16_t, uint32_t)>& again,
                      std::vector<uint16_t>& refused) {
  // A track's worth at a time first: one bad sector costs a few requests
  // more, not one for each cluster of a long run.
  const uint32_t spc = boot_.sectors_per_cluster;
  const uint32_t track = std::max<uint32_t>(1, (boot_.sectors_per_track != 0 ? boot_.sectors_per_track : 18u) / spc);
  for (uint32_t k = 0; k < count; k += track) {
    const uint32_t piece = std::min(track, count - k);
    const uint16_t from = static_cast<uint16_t>(first + k);
    if (again(from, piece) == dos::kOk) continue;
    for (uint32_t j = 0; j < piece; ++j)
      if (piece == 1 || again(static_cast<uint16_t>(from + j), 1) != dos::kOk)
        refused.push_back(static_cast<uint16_t>(from + j));
  }
}

int Volume::WriteAround(uint16_t first, uint32_t at, const uint8_t* bytes, uint32_t n, int rc) {
  if (!SectorFault(rc) || !device_.SectorsOfItsOwn()) return rc;
  const uint32_t cb = ClusterBytes();
  // Clusters [c, c + k) of the span, as far as it covers them.
  auto again = [&](uint16_t c, uint32_t k) {
    const uint64_t index = static_cast<uint64_t>(c - first);
    const uint64_t from = std::max<uint64_t>(at, index * cb);
    const uint64_t to = std::min<uint64_t>(uint64_t{at} + n, (index + k) * cb);
    int r = device_.Write(ClusterOffset(first) + from, bytes + (from - at), static_cast<size_t>(to - from));
    if (r == dos::kOk) unsynced_ = true;
    return r;
  };
  std::vector<uint16_t> refused;
  const uint32_t clusters = CeilDiv(uint64_t{at} + n, cb);
  TryAgain(first, clusters, again, refused);
  if (refused.empty()) return dos::kOk;
  if (refused.size() == clusters && !MediumAnswers()) return dos::kNotReady;
  for (uint16_t cluster : refused) FoundBad(cluster);
  return rc;
}

int Volume::Store(uint32_t slot, const std::vector<uint16_t>& clusters, uint32_t size_bytes,
                  uint32_t position, const uint8_t* data, uint32_t count) {
  if (count == 0) return dos::kOk;
  auto held = tails_.find(slot);
  // Held bytes stay held only while the file grows from its end.
  if (held != tails_.end() && position != held->second.at + held->second.length) {
    int rc = WriteTail(slot);
    if (rc != dos::kOk) return rc;
    held = tails_.end();
  }
  const uint32_t end = position + count;
  uint32_t from = position - position % kSectorBytes;
  // The new bytes with the rest of their first and last sectors: whole
  // sectors from `from`; a last sector that only the end of the file
  // reaches is held back.
  uint32_t to = end;
  bool hold = end >= size_bytes && end % kSectorBytes != 0;
  if (!hold && end % kSectorBytes != 0) to = end - end % kSectorBytes + kSectorBytes;
  const bool with_tail = hold && device_.CachedWrites();
  if (held == tails_.end() && from == position && data != nullptr && to == end && !with_tail) {
    // The new bytes start a sector and end one or the file: they go out as
    // they are, a last sector of the file's end held back.
    const uint32_t whole = end - end % kSectorBytes;
    if (whole > from) {
      // A transfer that writes only reads its buffer.
      int rc = Transfer(clusters, from, const_cast<uint8_t*>(data), whole - from, true);
      if (rc != dos::kOk) return rc;
    }
    if (hold) {
      Tail& t = tails_[slot];
      t.at = whole;
      t.length = end - whole;
      t.written = false;
      std::memcpy(t.bytes, data + (whole - from), t.length);
    }
    return dos::kOk;
  }
  std::vector<uint8_t> span(to - from, 0);
  if (held != tails_.end()) {
    std::memcpy(span.data(), held->second.bytes, held->second.length);
    tails_.erase(held);
  } else if (from < position && from < size_bytes) {
    // The start of the first sector is the file's: read it back.
    uint8_t sector[kSectorBytes];
    int rc = Transfer(clusters, from, sector, kSectorBytes, false);
    if (rc != dos::kOk) return rc;
    std::memcpy(span.data(), sector, std::min(position, size_bytes) - from);
  }
  if (to > end && end < size_bytes) {
    // So is the rest of the last sector.
    uint32_t last = to - kSectorBytes;
    if (last >= position) {
      uint8_t sector[kSectorBytes];
      int rc = Transfer(clusters, last, sector, kSectorBytes, false);
      if (rc != dos::kOk) return rc;
      std::memcpy(span.data() + (last - from), sector, kSectorBytes);
    } else {
      // First and last sector are one: what was read above lacks its end.
      uint8_t sector[kSectorBytes];
      int rc = Transfer(clusters, last, sector, kSectorBytes, false);
      if (rc != dos::kOk) return rc;
      std::memcpy(span.data() + (end - from), sector + (end - last), to - end);
    }
  }
  if (data != nullptr) std::memcpy(span.data() + (position - from), data, count);
  else std::memset(span.data() + (position - from), 0, count);
  uint32_t whole = hold ? end - end % kSectorBytes : to;
  // Where writes are cached, the last sector goes out now with the rest,
  // its end zeros; a later write from the file's end puts it again.
  if (with_tail) span.resize(whole + kSectorBytes - from, 0);
  const uint32_t out = with_tail ? whole + kSectorBytes : whole;
  if (out > from) {
    int rc = Transfer(clusters, from, span.data(), out - from, true);
    if (rc != dos::kOk) return rc;
  }
  if (hold) {
    Tail& t = tails_[slot];
    t.at = whole;
    t.length = end - whole;
    t.written = with_tail;
    std::memcpy(t.bytes, span.data() + (whole - from), t.length);
  }
  return dos::kOk;
}

int Volume::WriteTail(uint32_t slot) {
  auto held = tails_.find(slot);
  if (held == tails_.end()) return dos::kOk;
  Tail t = held->second;
  tails_.erase(held);
  if (t.written) return dos::kOk;
  std::vector<uint16_t> clusters;
  int rc = Chain(Record(slot).first_cluster, clusters);
  if (rc != dos::kOk) return rc;
  // The rest of the sector lies past the end of the file: zeros.
  std::memset(t.bytes + t.length, 0, kSectorBytes - t.length);
  return Transfer(clusters, t.at, t.bytes, kSectorBytes, true);
}

int Volume::WriteTails() {
  while (!tails_.empty()) {
    int rc = WriteTail(tails_.begin()->first);
    if (rc != dos::kOk) return rc;
  }
  return dos::kOk;
}

// --- commit ---------------------------------------------------------------------

int Volume::Barrier() {
  if (!unsynced_) return dos::kOk;
  int rc = device_.Sync();
  if (rc == dos::kOk) unsynced_ = false;
  return rc;
}

int Volume::WriteSectors(uint32_t first, const uint8_t* bytes, uint32_t count) {
  int rc = device_.Write(uint64_t{first} * kSectorBytes, bytes, size_t{count} * kSectorBytes);
  if (rc == dos::kOk) unsynced_ = true;
  return rc;
}

int Volume::WriteFat(const std::vector<uint8_t>& fat) {
  // Copy by copy, the first one first, each in runs of the sectors that
  // changed: cut off between them, the medium's FATs differ and fsck.fat
  // takes the first, which already holds the change. Sectors that did not
  // change are never written again, except on a device of cached writes,
  // where the two copies, which lie next to each other, go out in one
  // write from the first changed sector of the first copy to the last of
  // the second (still in that order; the sectors between get the bytes of
  // the first copy, which they hold already on a disk whose copies agree).
  auto changed = [&](uint32_t s) {
    return std::memcmp(fat.data() + s * kSectorBytes, fat_medium_.data() + s * kSectorBytes, kSectorBytes) != 0;
  };
  if (device_.CachedWrites() && boot_.fat_count == 2) return WriteFatSpan(fat, changed);
  for (uint32_t copy = 0; copy < boot_.fat_count; ++copy) {
    const uint32_t base = fat_start_ + copy * boot_.fat_sectors;
    for (uint32_t s = 0; s < boot_.fat_sectors;) {
      if (!changed(s)) {
        ++s;
        continue;
      }
      uint32_t run_end = s + 1;
      while (run_end < boot_.fat_sectors && changed(run_end)) ++run_end;
      int rc = WriteSectors(base + s, fat.data() + size_t{s} * kSectorBytes, run_end - s);
      if (rc != dos::kOk) return rc;
      s = run_end;
    }
  }
  TakeAsMedium(fat);
  return dos::kOk;
}

void Volume::TakeAsMedium(const std::vector<uint8_t>& fat) {
  fat_medium_ = fat;
  // The FAT that gives clusters changes none that were freed: only the
  // whole FAT leaves no cluster freed since.
  if (fat_medium_ == fat_) freed_on_medium_ = 0;
}

int Volume::WriteFatSpan(const std::vector<uint8_t>& fat, const std::function<bool(uint32_t)>& changed) {
  const uint32_t sectors = boot_.fat_sectors;
  uint32_t first = 0, last = sectors;
  while (first < sectors && !changed(first)) ++first;
  if (first == sectors) return dos::kOk;
  while (!changed(last - 1)) --last;
  std::vector<uint8_t> span;
  span.reserve(size_t{sectors - first + last} * kSectorBytes);
  span.insert(span.end(), fat.begin() + size_t{first} * kSectorBytes, fat.begin() + size_t{sectors} * kSectorBytes);
  span.insert(span.end(), fat.begin(), fat.begin() + size_t{last} * kSectorBytes);
  int rc = WriteSectors(fat_start_ + first, span.data(), sectors - first + last);
  if (rc != dos::kOk) return rc;
  TakeAsMedium(fat);
  return dos::kOk;
}

int Volume::Commit(bool durable, uint32_t unfinished, bool ordered) {
  replaced_.clear();  // what a commit writes cannot be taken back
  int rc = WriteTails();
  if (rc != dos::kOk) return rc;
  // 1. Clusters given to files: the data is already out.
  std::vector<uint8_t> giving = fat_medium_;
  bool takes = false;
  // Only the entries of the FAT's sectors that changed (12-bit entries
  // cross sector boundaries: the ranges overlap by one).
  const uint32_t end = cluster_count_ + kFirstCluster;
  for (uint32_t s = 0; s < boot_.fat_sectors; ++s) {
    const size_t at = size_t{s} * kSectorBytes;
    if (std::memcmp(fat_medium_.data() + at, fat_.data() + at, kSectorBytes) == 0) continue;
    const uint32_t from = std::max<uint32_t>(kFirstCluster, static_cast<uint32_t>(at * 2 / 3) - (at > 0 ? 1 : 0));
    const uint32_t to = std::min<uint32_t>(end, static_cast<uint32_t>((at + kSectorBytes) * 2 / 3 + 1));
    for (uint32_t c = from; c < to; ++c) {
      uint16_t medium = EntryIn(fat_medium_, c), wanted = EntryIn(fat_, c);
      if (medium == wanted) continue;
      if (Gives(medium, wanted))
        SetEntryIn(giving, c, wanted);
      else
        takes = true;
    }
  }
  rc = WriteFat(giving);
  if (rc != dos::kOk) return rc;
  // 2. The directories, once their files' data and chains are on the
  // medium. A file still being written has no entry there yet.
  rc = WriteDirectories(unfinished, ordered);
  if (rc != dos::kOk) return rc;
  // 3. Clusters taken from files, once no entry on the medium names them.
  if (takes) {
    rc = ordered ? Barrier() : static_cast<int>(dos::kOk);
    if (rc != dos::kOk) return rc;
    rc = WriteFat(fat_);
    if (rc != dos::kOk) return rc;
  }
  return durable ? Barrier() : static_cast<int>(dos::kOk);
}

bool Volume::Pending() const { return !tails_.empty() || fat_ != fat_medium_ || DirectoriesChanged(); }

bool Volume::Writable() const { return !device_.ReadOnly() && !reading_only_; }

Stamp Volume::Now() const { return clock_ ? clock_() : Stamp{kEpochDate, 0, 0}; }

int Volume::Close(uint32_t slot) {
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  return WriteTail(slot);
}

int Volume::Discard(uint32_t slot) {
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  if (!Writable()) return dos::kWriteProtect;
  tails_.erase(slot);
  DirRecord r = Record(slot);
  std::vector<uint16_t> clusters;
  Chain(r.first_cluster, clusters);
  FreeFrom(clusters, 0, r);
  // The file the create truncated is still whole on the medium until the
  // next commit, unless its clusters went to another file meanwhile.
  auto replaced = replaced_.find(slot);
  if (replaced != replaced_.end()) {
    DirRecord old = replaced->second;
    replaced_.erase(replaced);
    std::vector<uint16_t> old_clusters;
    bool whole = ChainIn(fat_medium_, old.first_cluster, old_clusters) == dos::kOk;
    for (size_t i = 0; whole && i < old_clusters.size(); ++i) whole = FatEntry(old_clusters[i]) == kFreeCluster;
    if (whole) {
      for (uint16_t c : old_clusters) SetFatEntry(c, EntryIn(fat_medium_, c));
      StoreRecord(slot, old);
      return dos::kOk;
    }
  }
  r.name[0] = kEntryDeleted;
  r.size_bytes = 0;
  StoreRecord(slot, r);
  DropLongName(slot);
  return dos::kOk;
}

// --- file data ------------------------------------------------------------------

int Volume::Read(uint32_t slot, uint32_t position, void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  last_unread_ = {};
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  const DirRecord& r = Record(slot);
  if ((r.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  if (Damaged(slot)) return dos::kCrcError;
  if (position >= r.size_bytes || count == 0) return dos::kOk;
  uint32_t n = std::min(count, r.size_bytes - position);
  std::vector<uint16_t> clusters;
  int rc = Chain(r.first_cluster, clusters);
  if (rc != dos::kOk) return rc;
  // What the file still holds in memory comes from there.
  uint32_t from_device = n;
  auto held = tails_.find(slot);
  if (held != tails_.end() && position + n > held->second.at)
    from_device = held->second.at > position ? held->second.at - position : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (from_device > 0) {
    rc = Transfer(clusters, position, out, from_device, false);
    if (rc != dos::kOk) return rc;
  }
  if (from_device < n) {
    // The chain must still reach the held sector.
    if (uint64_t{clusters.size()} * ClusterBytes() < uint64_t{position} + n) return dos::kCrcError;
    std::memcpy(out + from_device, held->second.bytes + (position + from_device - held->second.at), n - from_device);
  }
  got = n;
  return dos::kOk;
}

int Volume::Write(uint32_t slot, uint32_t position, const void* buffer, uint32_t count,
                  uint32_t& put) {
  put = 0;
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  if (!Writable()) return dos::kWriteProtect;
  if (count == 0) return dos::kOk;
  DirRecord r = Record(slot);
  if ((r.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  std::vector<uint16_t> clusters;
  int rc = Chain(r.first_cluster, clusters);
  if (rc != dos::kOk) return rc;
  const uint32_t cb = ClusterBytes();
  // A file never grows past the 32-bit size field.
  uint64_t end = std::min<uint64_t>(uint64_t{position} + count, 0xFFFFFFFFull);
  size_t had = clusters.size();
  rc = Grow(slot, r, clusters, std::max<size_t>(had, CeilDiv(end, cb)));
  if (rc != dos::kOk) return rc;
  uint64_t capacity = uint64_t{clusters.size()} * cb;
  uint32_t stored = capacity > position ? static_cast<uint32_t>(std::min(end, capacity) - position) : 0;
  if (stored == 0) {
    FreeFrom(clusters, had, r);
    StoreRecord(slot, r);
    return dos::kOk;
  }
  if (position > r.size_bytes)
    rc = Store(slot, clusters, r.size_bytes, r.size_bytes, nullptr, position - r.size_bytes);
  if (rc == dos::kOk)
    rc = Store(slot, clusters, std::max(r.size_bytes, position), position, static_cast<const uint8_t*>(buffer),
               stored);
  if (rc != dos::kOk) {
    // The clusters this write took go again (marked where they were found
    // bad): no chain is left that no entry holds.
    FreeFrom(clusters, had, r);
    StoreRecord(slot, r);
    return rc;
  }
  Stamp now = Now();
  r.size_bytes = std::max(r.size_bytes, position + stored);
  r.write_time = now.time;
  r.write_date = r.access_date = now.date;
  r.attributes |= dos::kAttrArchive;
  StoreRecord(slot, r);
  put = stored;
  return dos::kOk;
}

int Volume::Truncate(uint32_t slot, uint32_t size_bytes) {
  if (!ValidSlot(slot)) return dos::kInvalidHandle;
  if (!Writable()) return dos::kWriteProtect;
  DirRecord r = Record(slot);
  if ((r.attributes & dos::kAttrDirectory) != 0) return dos::kAccessDenied;
  if (size_bytes == r.size_bytes) return dos::kOk;
  int rc = WriteTail(slot);
  if (rc != dos::kOk) return rc;
  std::vector<uint16_t> clusters;
  rc = Chain(r.first_cluster, clusters);
  if (rc != dos::kOk) return rc;
  const uint32_t cb = ClusterBytes();
  size_t need = CeilDiv(size_bytes, cb);
  if (size_bytes < r.size_bytes) {
    FreeFrom(clusters, need, r);
  } else {
    size_t had = clusters.size();
    rc = Grow(slot, r, clusters, std::max(had, need));
    if (rc != dos::kOk) return rc;
    if (clusters.size() < need) {  // the disk cannot hold the longer file
      FreeFrom(clusters, had, r);
      StoreRecord(slot, r);
      return dos::kAccessDenied;
    }
    rc = Store(slot, clusters, r.size_bytes, r.size_bytes, nullptr, size_bytes - r.size_bytes);
    if (rc != dos::kOk) return rc;
  }
  Stamp now = Now();
  r.size_bytes = size_bytes;
  r.write_time = now.time;
  r.write_date = r.access_date = now.date;
  StoreRecord(slot, r);
  return dos::kOk;
}

// --- formatting -------------------------------------------------------------------

uint64_t SystemAreaBytes(const DisketteFormat& f) {
  const uint64_t root_sectors = CeilDiv(uint64_t{f.root_entries} * kDirEntryBytes, kSectorBytes);
  return (kReservedSectors + uint64_t{kFatCount} * f.fat_sectors + root_sectors) * kSectorBytes;
}

std::vector<uint8_t> FormatImage(const DisketteFormat& f, uint32_t volume_serial) {
  std::vector<uint8_t> image = FormatSystemArea(f, volume_serial);
  image.resize(size_t{f.total_sectors} * kSectorBytes, 0);
  return image;
}

std::vector<uint8_t> FormatSystemArea(const DisketteFormat& f, uint32_t volume_serial) {
  std::vector<uint8_t> image(SystemAreaBytes(f), 0);
  BootSector b;
  std::memcpy(b.oem_name, "SPANLET ", 8);
  b.bytes_per_sector = kSectorBytes;
  b.sectors_per_cluster = f.sectors_per_cluster;
  b.reserved_sectors = kReservedSectors;
  b.fat_count = kFatCount;
  b.root_entries = f.root_entries;
  b.total_sectors16 = f.total_sectors;
  b.media = f.media;
  b.fat_sectors = f.fat_sectors;
  b.sectors_per_track = f.sectors_per_track;
  b.heads = f.heads;
  b.extended_signature = 0x29;
  b.volume_serial = volume_serial;
  std::memcpy(b.volume_label, "NO NAME    ", 11);
  std::memcpy(b.fs_type, "FAT12   ", 8);
  b.signature = 0xAA55;
  b.Encode(image.data());
  std::memcpy(image.data() + kBootCodeOffset, kBootCode, sizeof kBootCode);
  for (uint32_t copy = 0; copy < kFatCount; ++copy) {
    uint8_t* fat = image.data() + (kReservedSectors + copy * f.fat_sectors) * kSectorBytes;
    fat[0] = f.media;  // entry 0: the media byte, entry 1: end of chain
    fat[1] = 0xFF;
    fat[2] = 0xFF;
  }
  return image;
}

std::string SystemAreaPart(const BootSector& boot, uint32_t sector) {
  const uint32_t root = boot.reserved_sectors + uint32_t{boot.fat_count} * boot.fat_sectors;
  const uint32_t data = root + CeilDiv(uint64_t{boot.root_entries} * kDirEntryBytes, kSectorBytes);
  if (sector == 0) return "the boot sector";
  if (sector < boot.reserved_sectors) return "the reserved sectors";
  if (sector < root) return "the FAT";
  if (sector < data) return "the root directory";
  return "";
}

std::string VolumeSerialText(uint32_t volume_serial) {
  char text[12];
  std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(volume_serial >> 16),
                static_cast<unsigned>(volume_serial & 0xFFFF));
  return text;
}

std::string VolumeSerialText(const BootSector& boot) {
  if (boot.extended_signature != 0x28 && boot.extended_signature != 0x29) return "";
  return VolumeSerialText(boot.volume_serial);
}

}  // namespace plat::fat12
