/*
 * Places a set on empty disks by running the shared fill with a filler that copies zeros, then
 * turns the recorded figures into text. MakePlan counts the set, puts in and labels the first
 * disk, and hands a PlanFiller to FillDisks, which calls back into it for its items and disk
 * changes. The filler writes its results straight into the caller's Plan, where the last element
 * of disks stands for the disk in the drive. That disk has to be measured before the next one
 * replaces it. PlanText needs a finished Plan and touches no drive.
 */
#include "engine/set/plan.h"

#include <algorithm>

#include "engine/run/disk_prep.h"
#include "engine/run/drive_queries.h"
#include "engine/run/file_copy.h"
#include "engine/run/fill_disks.h"
#include "engine/run/item_copy.h"
#include "engine/set/disk_room.h"
#include "platform/dos/directory_geometry.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"

#include "platform/machine/machine.h"
#include "ui/console.h"

namespace {

using dos::CeilDiv;

std::string Files(int64_t count) { return GroupedThousands(count) + (count == 1 ? " file" : " files"); }

// Text as wide as the column or wider comes back whole, which also keeps the subtraction from
// wrapping below zero.
std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// The figures of the lower bound: what the set's items take.
void CountTheSet(const CopySet& set, const plat::DisketteFormat& format, Plan& plan) {
  plan.cluster_bytes = uint64_t{plat::kBytesPerSector} * format.sectors_per_cluster;
  plan.disk_clusters = format.data_clusters;
  // A label takes an entry of each disk's root.
  plan.disk_root_entries = format.root_entries - (set.options.label.empty() ? 0 : 1);
  // Marks the top folders already counted, as a folder takes its root entries once however many
  // items lie below it.
  std::vector<bool> top(set.folders.size(), false);
  for (int64_t i = 1; i <= set.Count(); ++i) {
    const SetItem& item = set.items[i];
    plan.items += 1;
    plan.bytes += item.size_bytes;
    // The file and its batch file are rounded up apart, as two files never share a cluster: with
    // clusters of 1,024 bytes, 1,025 bytes and a batch of 100 take 2 + 1 = 3. An empty batch text
    // adds 0. The clusters of folders are not counted here.
    plan.clusters += CeilDiv(item.size_bytes, plan.cluster_bytes) + CeilDiv(item.batch_text.size(), plan.cluster_bytes);
    // A negative folder is the root itself, where the item's own name takes the entries and a
    // batch file one more. Any other item is followed up to its top folder, the only one on its
    // way with entries in the root.
    int f = item.folder;
    if (f < 0) plan.root_entries += item.name_entries + (item.batch_name.empty() ? 0 : dos::NameEntries(0));
    while (f >= 0 && set.folders[f].parent >= 0) f = set.folders[f].parent;
    if (f >= 0 && !top[f]) {
      top[f] = true;
      plan.root_entries += set.folders[f].name_entries;
    }
  }
}

}  // namespace

// Either limit alone can call for more disks, so the larger count holds: 1,500 clusters at 700 a
// disk need 3, 120 root entries at 112 a disk need 2, and the bound is 3.
int64_t Plan::LowerBound() const {
  return static_cast<int64_t>(std::max(CeilDiv(clusters, disk_clusters), CeilDiv(root_entries, disk_root_entries)));
}

namespace {

// An empty disk of the plan gets the run's label, as the run gives its
// disks theirs: it takes an entry of the root.
void LabelDisk(const CopySet& set, const std::string& destinationPath, int number) {
  if (!set.options.label.empty())
    plat::M().Dos().SetVolumeLabel(DriveNumberOf(destinationPath), DiskLabel(set.options.label, number));
}

// The plan's side of the fill: nothing is read from the sources, each
// item's bytes are zeros of its size, and the next disk is a new empty one.
class PlanFiller : public DiskFiller {
 public:
  PlanFiller(const CopySet& set, DiskFolders& folders, const std::string& sourcePath,
             std::string& destinationPath, Plan& plan)
      : set_(set), folders_(folders), source_path_(sourcePath), destination_path_(destinationPath), plan_(plan) {
    // One buffer as long as the largest item serves them all: Take views its first size_bytes
    // bytes, so no view runs past the end.
    uint32_t largest = 0;
    for (const SetItem& item : set.items) largest = std::max(largest, item.size_bytes);
    zeros_.assign(largest, '\0');
    // The first disk's record has to exist before any item is taken, as Add and MeasureLastDisk
    // use disks.back().
    plan_.disks.emplace_back();
  }

  Turn Take(int64_t i, const FillPlace& place) override {
    const SetItem& item = set_.items[i];
    CopyOptions options;
    options.durable = false;
    BytesSource zeros(std::string_view(zeros_.data(), item.size_bytes), source_path_ + item.source_name);
    CopyRecord record;
    int16_t result = CopySetItem(set_, item, folders_, zeros, destination_path_, options, record);
    if (result == 0) {
      Planned(item, NameOnDisk(record.destination_name));
      return Turn::kOnDisk;
    }
    // Any turn but kHandled goes back to the fill with nothing recorded. Only an item that is
    // finished with is listed as left out, with the error code of its copy.
    if (Turn sent = FailedTurn(record, place); sent != Turn::kHandled) return sent;
    plan_.left_out.push_back({item.ShownName(), false, result, ListedKind(record)});
    return Turn::kHandled;
  }

  void LeaveOut(int64_t i, int64_t emptyDiskBytes) override {
    plan_.left_out.push_back({set_.items[i].ShownName(), false, 0, ProblemKind::kLargerThanDisk, emptyDiskBytes});
  }

  // The disk going out is measured and flushed before the readiness check changes it. The new
  // record is added before the label is written, as the number of records is the new disk's
  // number.
  void NextDisk() override {
    MeasureLastDisk();
    plat::M().Dos().FlushDrive(DriveNumberOf(destination_path_));
    IsDriveReady(destination_path_);
    plan_.disks.emplace_back();
    LabelDisk(set_, destination_path_, static_cast<int>(plan_.disks.size()));
  }

  // The disk in the drive as the plan leaves it: its bytes free.
  void MeasureLastDisk() {
    int64_t total = 0;
    GetDiskSpace(destination_path_, plan_.disks.back().bytes_free, total);
  }

 private:
  // The item went onto the disk as `on_disk`, and a last piece's batch
  // file beside it.
  void Planned(const SetItem& item, const std::string& on_disk) {
    Add({on_disk, item.host_path, item.size_bytes, item.piece, item.pieces, ""});
    // Cutting dos_name off the end of on_disk leaves the folder part, so on_disk has to end in it:
    // "DOCS\BIG.001" less the 7 characters of "BIG.001" gives "DOCS\", and the batch file's name
    // follows. Its pieces stay 0 and its joins is set, by which PlanText tells it from a piece.
    if (!item.batch_name.empty())
      Add({on_disk.substr(0, on_disk.size() - item.dos_name.size()) + item.batch_name, "",
           uint32_t(item.batch_text.size()), 0, 0, item.host_path});
  }
  void Add(PlannedFile file) {
    PlannedDisk& disk = plan_.disks.back();
    disk.bytes += file.bytes;
    disk.files.push_back(std::move(file));
  }

  const CopySet& set_;
  DiskFolders& folders_;
  const std::string& source_path_;
  std::string& destination_path_;
  Plan& plan_;
  std::string zeros_;
};

}  // namespace

void MakePlan(const CopySet& set, const std::string& sourcePath, std::string destinationPath,
              const plat::DisketteFormat& format, Plan& plan) {
  // CountTheSet adds to the totals, so a plan used before has to start again from zero.
  plan = Plan{};
  CountTheSet(set, format, plan);
  for (const LeftOutFile& file : set.left_out)
    plan.left_out.push_back({file.name, false, 0, LeftOutKind(file.reason)});
  // With nothing to place no disk is put in, and the plan keeps an empty list of disks.
  if (set.Count() == 0) return;
  IsDriveReady(destinationPath);  // the first empty disk goes in
  LabelDisk(set, destinationPath, 1);
  DiskFolders folders(plat::M().Dos(), set, destinationPath.substr(0, 2));
  PlanFiller filler(set, folders, sourcePath, destinationPath, plan);
  // Slot 0 is included, so an item's number in the set is also its index here.
  std::vector<int16_t> handled(set.items.size(), 0);
  FillDisks(set, folders, destinationPath, filler, handled);
  // NextDisk measures only a disk that is being replaced, so the last one is measured here.
  filler.MeasureLastDisk();
  // A last disk that took no file, as when every item was left out, does not count as a disk of
  // the plan.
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
    for (const PlannedFile& file : disk.files) {
      // DOS names as the manifest gives them: their code page 437 letters
      // in UTF-8, as the terminal and a saved plan read them.
      const std::string dos_name = dos::Cp437ToUtf8(file.dos_name);
      // Eleven characters line up sizes to 999,999,999; a longer one widens its line and is not
      // cut.
      std::string line = "  " + RightAligned(GroupedThousands(file.bytes), 11) + "  " + dos_name;
      // The batch file is tested before the names are compared, as its empty source would differ
      // from its DOS name. An ordinary file shows its source only when that differs from the DOS
      // name in both code page 437 and UTF-8, so README.TXT from README.TXT is named once.
      if (file.pieces > 0)
        line += "  " + file.source + " (piece " + std::to_string(file.piece) + " of " + std::to_string(file.pieces) + ")";
      else if (!file.joins.empty())
        line += "  (joins the pieces of " + file.joins + ")";
      else if (file.source != file.dos_name && file.source != dos_name)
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
    for (const FileProblem& problem : plan.left_out)
      text += "  " + dos::Cp437ToUtf8(problem.name) + "  " + ProblemReason(problem) + "\n";
  }
  return text;
}
