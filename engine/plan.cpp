/*
 * Works out which files land on which disk by carrying the copy out with zeros for contents.
 * MakePlan totals the set, then measures the disk, picks an item that fits and copies it, moving
 * to a fresh disk when the room is gone, until each item is placed or left out. PlanText turns the
 * filled Plan into a report, beside a lower bound that comes from the totals alone and not from
 * the packing.
 */
#include "engine/plan.h"

#include <algorithm>

#include "engine/disk_room.h"
#include "engine/drive_queries.h"
#include "engine/file_copy.h"
#include "engine/item_copy.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/fat12/fat12_names.h"
#include "platform/machine/machine.h"
#include "ui/console.h"

namespace {

// Rounds up: 1025 bytes in clusters of 1024 take 2, and an empty file takes none. A zero divisor
// gives 0 instead of a fault.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

std::string Files(int64_t count) { return GroupedThousands(count) + (count == 1 ? " file" : " files"); }

std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The figures of the lower bound: what the set's items take.
void CountTheSet(const CopySet& set, const plat::DisketteFormat& format, Plan& plan) {
  plan.cluster_bytes = uint64_t{plat::kBytesPerSector} * format.sectors_per_cluster;
  plan.disk_clusters = format.data_clusters;
  plan.disk_root_entries = format.root_entries;
  std::vector<bool> top(set.folders.size(), false);
  // A name costs one directory entry, plus those of its long name when the set keeps long names.
  auto entries = [&](const std::string& host) {
    return 1 + (set.options.long_names ? plat::fat12::LongNameEntryCount(host) : 0);
  };
  for (int64_t i = 1; i <= set.Count(); ++i) {
    const SetItem& item = set.items[i];
    plan.items += 1;
    plan.bytes += item.size_bytes;
    plan.clusters += CeilDiv(item.size_bytes, plan.cluster_bytes) + CeilDiv(item.batch_text.size(), plan.cluster_bytes);
    int f = item.folder;
    // Counts what sits directly in the root: a file outside any folder and its batch file. A piece
    // goes without a long name, so it takes one entry.
    if (f < 0) plan.root_entries += (item.IsPiece() ? 1 : entries(item.host_name)) + (item.batch_name.empty() ? 0 : 1);
    while (f >= 0 && set.folders[f].parent >= 0) f = set.folders[f].parent;
    // The climb has reached the folder just under the root; top makes it count once, however many
    // items lie below it.
    if (f >= 0 && !top[f]) {
      top[f] = true;
      plan.root_entries += entries(set.folders[f].host_name);
    }
  }
}

}  // namespace

int64_t Plan::LowerBound() const {
  // The scarcer resource decides: 720 clusters at 354 a disk need 3 disks, 113 root entries at 112
  // a disk need 2, so the bound is 3.
  return static_cast<int64_t>(std::max(CeilDiv(clusters, disk_clusters), CeilDiv(root_entries, disk_root_entries)));
}

void MakePlan(const CopySet& set, const std::string& sourcePath, std::string destinationPath,
              const plat::DisketteFormat& format, Plan& plan) {
  plan = Plan{};
  CountTheSet(set, format, plan);
  for (const LeftOutFile& file : set.left_out)
    plan.left_out.push_back({file.name, false, 0,
                             file.reason == LeftOutReason::kTooLarge ? ProblemKind::kTooLarge : ProblemKind::kPastLimit});
  if (set.Count() == 0) return;
  dos::Services& dos = plat::M().Dos();
  IsDriveReady(destinationPath);  // the first empty disk goes in
  DiskFolders folders(dos, set, destinationPath.substr(0, 2));
  DiskRoom room(dos, set, folders);
  std::vector<int16_t> handled(set.items.size(), 0);
  // Nothing is read: each item's bytes are zeros of its size.
  uint32_t largest = 0;
  // One buffer as long as the largest item serves them all; each copy views its first size_bytes,
  // so zeros must outlive the loop.
  for (const SetItem& item : set.items) largest = std::max(largest, item.size_bytes);
  const std::string zeros(largest, '\0');
  int64_t left = set.Count();
  int files_on_disk = 0;
  plan.disks.emplace_back();
  while (left > 0) {
    int64_t bytes_free = 0, total = 0, cluster = 0;
    // GetDiskSpace also cuts destinationPath to its first two characters in capitals, so the
    // copies below get "A:"; being a by-value parameter, it leaves the caller's string as it was.
    GetDiskSpace(destinationPath, bytes_free, total, cluster);
    room.Measure(bytes_free, cluster);
    // Items count from 1, so 0 means that nothing still to copy fits the room just measured.
    int64_t i = FirstFit(set, handled, [&room](const SetItem& item) { return room.Fits(item); });
    bool next_disk = i == 0;
    if (i != 0) {
      const SetItem& item = set.items[i];
      CopyOptions options;
      options.durable = false;
      options.text = std::string_view(zeros.data(), item.size_bytes);
      CopyRecord record;
      int16_t result = CopySetItem(set, item, folders, sourcePath + item.source_name, destinationPath, options, record);
      // When the disk ran out, the item stays unhandled and is tried again on the next disk; any
      // other failure settles it as left out.
      if (result != 0 && DiskRanOut(record, files_on_disk)) {
        next_disk = true;
      } else {
        handled[i] = 1;
        --left;
        if (result != 0) {
          plan.left_out.push_back({item.ShownName(), false, result});
        } else {
          ++files_on_disk;
          PlannedDisk& disk = plan.disks.back();
          std::string on_disk = NameOnDisk(record.destination_name);
          disk.files.push_back({on_disk, item.host_path, item.size_bytes, item.piece, item.pieces, ""});
          disk.bytes += item.size_bytes;
          if (!item.batch_name.empty()) {
            // The batch file lies beside its piece: with the piece's name cut off and the batch
            // name put on, DOCS\BIG.003 gives DOCS\BIG.BAT.
            disk.files.push_back({on_disk.substr(0, on_disk.size() - item.dos_name.size()) + item.batch_name, "",
                                  uint32_t(item.batch_text.size()), 0, 0, item.host_path});
            disk.bytes += item.batch_text.size();
          }
        }
      }
    }
    if (left > 0 && next_disk) {
      // Without this stop, an item too large for an empty disk would make the loop ask for new
      // disks for ever.
      if (i == 0 && total > 0 && bytes_free >= total) {
        // Nothing left fits even on an empty disk, as the run lists them.
        for (int64_t j = 1; j <= set.Count(); ++j)
          if (handled[j] == 0)
            plan.left_out.push_back({set.items[j].ShownName(), false, 0, ProblemKind::kLargerThanDisk, total});
        left = 0;
        break;
      }
      plan.disks.back().bytes_free = bytes_free;
      // The outgoing disk is flushed before the drive is asked for the next one; folders and
      // files_on_disk describe the disk in the drive, so both start over.
      dos.FlushDrive(DriveNumberOf(destinationPath));
      IsDriveReady(destinationPath);
      folders.NewDisk();
      files_on_disk = 0;
      plan.disks.emplace_back();
    }
  }
  int64_t bytes_free = 0, total = 0;
  // The loop measured before its last copy, so the free space is taken again for the final disk.
  GetDiskSpace(destinationPath, bytes_free, total);
  plan.disks.back().bytes_free = bytes_free;
  if (plan.disks.back().files.empty()) plan.disks.pop_back();
}

std::string PlanText(const Plan& plan, const std::string& sourcePath, const std::string& pattern,
                     const plat::DisketteFormat& format, const std::string& destination) {
  std::string text = "Plan for " + sourcePath + (pattern.empty() ? "*.*" : pattern) + " onto " + format.name +
                     " disks in drive " + destination + " (" + Files(plan.items) + ", " + GroupedThousands(plan.bytes) +
                     " bytes)\n";
  for (size_t d = 0; d < plan.disks.size(); ++d) {
    const PlannedDisk& disk = plan.disks[d];
    text += "\nDisk " + std::to_string(d + 1) + ": " + Files(static_cast<int64_t>(disk.files.size())) + ", " +
            GroupedThousands(disk.bytes) + " bytes, " + GroupedThousands(disk.bytes_free) + " bytes free\n";
    // A batch file has 0 pieces and is told by its joins text; a whole file shows its source only
    // where that differs from the disk name, both as stored and as UTF-8.
    for (const PlannedFile& file : disk.files) {
      std::string line = "  " + RightAligned(GroupedThousands(file.bytes), 11) + "  " + file.dos_name;
      if (file.pieces > 0)
        line += "  " + file.source + " (piece " + std::to_string(file.piece) + " of " + std::to_string(file.pieces) + ")";
      else if (!file.joins.empty())
        line += "  (joins the pieces of " + file.joins + ")";
      else if (file.source != file.dos_name && file.source != dos::Cp437ToUtf8(file.dos_name))
        line += "  " + file.source;
      text += line + "\n";
    }
  }
  text += "\nDisks: " + std::to_string(plan.disks.size()) + "\n";
  text += "Lower bound: " + std::to_string(plan.LowerBound()) + " (" + GroupedThousands(int64_t(plan.clusters)) +
          " clusters of " + GroupedThousands(int64_t(plan.cluster_bytes)) + " bytes, " + GroupedThousands(int64_t(plan.disk_clusters)) +
          " a disk; " + GroupedThousands(int64_t(plan.root_entries)) + " root entries, " +
          GroupedThousands(int64_t(plan.disk_root_entries)) + " a disk)\n";
  if (!plan.left_out.empty()) {
    text += "Left out: " + Files(static_cast<int64_t>(plan.left_out.size())) + "\n";
    for (const FileProblem& problem : plan.left_out) text += "  " + problem.name + "  " + ProblemReason(problem) + "\n";
  }
  return text;
}
