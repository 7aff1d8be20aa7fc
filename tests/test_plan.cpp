// The plan of a run against the run itself, on the emulated machine: a
// host folder's tree planned onto empty disks, then copied onto FAT12
// images, disk for disk and file for file; and the plan as it is printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/set/copy_set.h"
#include "engine/set/plan.h"
#include "platform/dos/dos_names.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/empty_disk_changer.h"
#include "platform/drives/image_changer.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/enter_at_prompts.h"
#include "tests/fixtures/host_files.h"
#include "ui/console.h"

namespace fs = std::filesystem;
namespace fat = plat::fat12;

namespace {

// One line for each file on a disk: "disk N: DOS PATH bytes".
using Lines = std::vector<std::string>;

std::string Line(size_t disk, const std::string& path, uint32_t bytes) {
  return "disk " + std::to_string(disk) + ": " + path + " " + std::to_string(bytes);
}

// Walks the volume depth first and appends to lines. A folder shows only through the files below
// it, so an empty one leaves no trace. The function returns void because ASSERT_EQ needs that; a
// folder that cannot be listed fails the test but keeps the lines already found.
void ListImage(fat::Volume& v, const fat::Path& at, size_t disk, Lines& lines) {
  std::vector<fat::Entry> entries;
  ASSERT_EQ(v.List(at, entries), dos::kOk);
  for (const fat::Entry& e : entries) {
    fat::Path inner = at;
    inner.push_back(e.name);
    std::string path;
    for (const std::string& part : inner) path += (path.empty() ? "" : "\\") + part;
    if ((e.record.attributes & dos::kAttrDirectory) != 0)
      ListImage(v, inner, disk, lines);
    else
      lines.push_back(Line(disk, path, e.record.size_bytes));
  }
}

fat::Stamp Noon() { return {dos::PackDosDate(2001, 9, 8), dos::PackDosTime(12, 0, 0), 0}; }

using Maker = std::function<void(const std::string& path, size_t bytes)>;

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    SetDefaultSettings();
    VerifyCopies = false;
    MousePresent = 0;
    DiskOption = "STANDARD";
    fs::create_directories(dir / "src");
  }
  void TearDown() override {
    plat::SetMachine(nullptr);
    WholeSetOptions = SetOptions{};
    DriveFormats.clear();
  }
  void File(const std::string& path, size_t bytes) {
    fs::create_directories(fs::path(dir / "src/" + path).parent_path());
    WriteHostFile(dir / "src/" + path, std::string(bytes, 'x'));
  }
  // A source of the files `make` makes, and no disks yet.
  void Afresh(void (*make)(const Maker& make)) {
    fs::remove_all(dir / "src");
    fs::remove_all(dir / "disks");
    fs::create_directories(dir / "src");
    make([this](const std::string& path, size_t bytes) { File(path, bytes); });
  }
  void Mount(int drive, std::unique_ptr<dos::Drive> d) { machine.Dos().Mount(drive, std::move(d)); }
  // The plan, with the source on C: and empty disks of format in A:.
  Plan MakeThePlan(const char* format_name, const SetOptions& options) {
    const plat::DisketteFormat& format = *plat::FindDisketteFormat(format_name);
    Mount(2, plat::HostDrive::Fixed(dir / "src"));
    Mount(0, plat::MakeEmptyDiskChanger(format));
    machine.Dos().SelectDrive(2);
    CopySet set;
    BuildCopySet("C:\\", "*.*", options, format, set);
    Plan plan;
    MakePlan(set, "C:\\", "A:\\", format, plan);
    return plan;
  }
  // What a run puts on images of format, disk by disk.
  Lines Run(const char* format_name, const SetOptions& options) {
    const plat::DisketteFormat& format = *plat::FindDisketteFormat(format_name);
    Mount(2, plat::HostDrive::Fixed(dir / "src"));
    plat::ImageOptions image_options;
    image_options.clock = Noon;
    Mount(0, plat::MakeImageChanger(dir / "disks", format, image_options));
    machine.Dos().SelectDrive(2);
    DriveFormats.clear();
    DriveFormats[0] = format;
    WholeSetOptions = options;
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.exit_status, 0);
    }
    Lines lines;
    for (int n = 1; fs::exists(plat::ImagePath(dir / "disks", n)); ++n) {
      fat::MemoryDevice device(ReadHostFile(plat::ImagePath(dir / "disks", n)));
      std::unique_ptr<fat::Volume> volume;
      EXPECT_EQ(fat::Volume::Open(device, Noon, volume), dos::kOk);
      if (!volume) break;
      Lines disk;
      ListImage(*volume, {}, n, disk);
      std::sort(disk.begin(), disk.end());
      disk.push_back("disk " + std::to_string(n) + " free " +
                     std::to_string(uint64_t{volume->FreeClusters()} * format.sectors_per_cluster * 512));
      lines.insert(lines.end(), disk.begin(), disk.end());
    }
    return lines;
  }
  // A run's figures, as a plan gives them: each disk's files and bytes,
  // then the clusters and root entries all the disks use.
  Lines RunFigures(const char* format_name, const SetOptions& options) {
    const plat::DisketteFormat& format = *plat::FindDisketteFormat(format_name);
    Run(format_name, options);
    Lines lines;
    uint64_t clusters = 0, root_entries = 0;
    for (int n = 1; fs::exists(plat::ImagePath(dir / "disks", n)); ++n) {
      fat::MemoryDevice device(ReadHostFile(plat::ImagePath(dir / "disks", n)));
      std::unique_ptr<fat::Volume> volume;
      EXPECT_EQ(fat::Volume::Open(device, Noon, volume), dos::kOk);
      if (!volume) break;
      std::vector<fat::Entry> root;
      EXPECT_EQ(volume->List({}, root), dos::kOk);
      int64_t bytes = 0;
      for (const fat::Entry& e : root) {
        bytes += e.record.size_bytes;
        root_entries += 1 + (e.long_name.empty() ? 0 : fat::LongNameEntryCount(e.long_name));
      }
      clusters += format.data_clusters - volume->FreeClusters();
      lines.push_back(Figures(n, root.size(), bytes));
    }
    lines.push_back(Totals(clusters, root_entries));
    return lines;
  }
  static Lines PlannedFigures(const Plan& plan) {
    Lines lines;
    for (size_t d = 0; d < plan.disks.size(); ++d)
      lines.push_back(Figures(d + 1, plan.disks[d].files.size(), plan.disks[d].bytes));
    lines.push_back(Totals(plan.clusters, plan.root_entries));
    return lines;
  }
  static std::string Figures(size_t disk, size_t files, int64_t bytes) {
    return "disk " + std::to_string(disk) + ": " + std::to_string(files) + " files, " + std::to_string(bytes) +
           " bytes";
  }
  static std::string Totals(uint64_t clusters, uint64_t root_entries) {
    return std::to_string(clusters) + " clusters, " + std::to_string(root_entries) + " root entries";
  }
  static Lines Planned(const Plan& plan) {
    Lines lines;
    for (size_t d = 0; d < plan.disks.size(); ++d) {
      Lines disk;
      for (const PlannedFile& f : plan.disks[d].files) disk.push_back(Line(d + 1, f.dos_name, f.bytes));
      std::sort(disk.begin(), disk.end());
      disk.push_back("disk " + std::to_string(d + 1) + " free " + std::to_string(plan.disks[d].bytes_free));
      lines.insert(lines.end(), disk.begin(), disk.end());
    }
    return lines;
  }
  TempDir dir;
  EnterAtEachPrompt machine;
};

SetOptions Options(bool long_names, bool split) {
  SetOptions o;
  o.recursive = true;
  o.long_names = long_names;
  o.split = split;
  return o;
}


struct Case {
  const char* what;
  const char* format;
  SetOptions options;
  // A plain function pointer, so the lambdas in the table can capture nothing; the fixture's File
  // reaches them through the make argument.
  void (*tree)(const Maker& make);
  size_t disks;
};

const Case kCases[] = {
    {"a tree over three disks", "720K", Options(false, false),
     [](const Maker& make) {
       for (int i = 0; i < 6; ++i) make("docs/part" + std::to_string(i) + ".dat", 300000);
       make("readme.txt", 8);
       make("docs/sub/deeper/note.txt", 3000);
       make("tools/make.exe", 40000);
     },
     3},
    {"a root that fills with folders", "360K", Options(false, false),
     [](const Maker& make) {
       for (int i = 0; i < 130; ++i) make("f" + std::to_string(i) + "/a.txt", 2);
     },
     2},
    {"long names filling folder clusters", "720K", Options(true, false),
     [](const Maker& make) {
       for (int i = 0; i < 40; ++i)
         make("Holiday photos/A picture with a long name " + std::to_string(i) + ".jpeg", 17000 + 512 * i);
       make("Holiday photos/readme.txt", 10);
       make("Letters to family/To my brother.txt", 4000);
     },
     2},
    // Each file whose name clashes on a disk with one there (equal but
    // for case) waits for the next disk alone.
    {"names equal but for case", "1.44M", Options(true, false),
     [](const Maker& make) {
       make("README.TXT", 100);
       make("Readme.txt", 200);
       make("a.txt", 300);
       make("docs/Foo.txt", 400);
       make("docs/foo.txt", 500);
       make("docs/zed.txt", 600);
     },
     2},
    {"pieces of a file larger than a disk, long names and all", "1.44M", Options(true, true),
     [](const Maker& make) {
       make("Video files/My holiday film.mpeg", 3500000);
       make("Video files/notes about the film.txt", 900000);
       make("small.txt", 5);
     },
     4},
};

TEST_F(PlanTest, APlanIsWhatTheRunPutsOnEachDisk) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Afresh(c.tree);
    Plan plan = MakeThePlan(c.format, c.options);
    EXPECT_TRUE(plan.left_out.empty());
    EXPECT_EQ(plan.disks.size(), c.disks);
    EXPECT_EQ(Planned(plan), Run(c.format, c.options));
  }
}

// A file that cannot share its folder on a disk with one there waits for
// the next disk alone: first fit goes on with the files after it.
TEST_F(PlanTest, AFileWhoseNameClashesWaitsAloneForTheNextDisk) {
  File("README.TXT", 100);
  File("Readme.txt", 200);
  File("a.txt", 300);
  File("b.txt", 400);
  Plan plan = MakeThePlan("1.44M", Options(true, false));
  const int64_t free1 = (2847 - 3) * 512, free2 = (2847 - 1) * 512;
  EXPECT_EQ(Planned(plan), (Lines{"disk 1: A.TXT 300", "disk 1: B.TXT 400", "disk 1: README.TXT 100",
                                  "disk 1 free " + std::to_string(free1), "disk 2: README~1.TXT 200",
                                  "disk 2 free " + std::to_string(free2)}));
  EXPECT_EQ(Planned(plan), Run("1.44M", Options(true, false)));
}

// A label takes an entry of each disk's root, in the run and the plan
// alike: 224 small files fill a 1.44M root without one, and need a second
// disk with one, whose label is "SET 002".
TEST_F(PlanTest, ALabelTakesAnEntryOfEachDisksRoot) {
  for (int k = 0; k < 224; ++k) File("f" + std::to_string(k) + ".txt", 10);
  for (bool labelled : {false, true}) {
    SCOPED_TRACE(labelled ? "labelled" : "no label");
    fs::remove_all(dir / "disks");
    SetOptions options;
    if (labelled) options.label = "SET";
    Plan plan = MakeThePlan("1.44M", options);
    ASSERT_EQ(plan.disks.size(), labelled ? 2u : 1u);
    EXPECT_EQ(plan.disks[0].files.size(), labelled ? 223u : 224u);
    EXPECT_EQ(plan.LowerBound(), labelled ? 2 : 1);
    EXPECT_EQ(Planned(plan), Run("1.44M", options));
    fat::MemoryDevice device(ReadHostFile(plat::ImagePath(dir / "disks", labelled ? 2 : 1)));
    std::unique_ptr<fat::Volume> volume;
    ASSERT_EQ(fat::Volume::Open(device, Noon, volume), dos::kOk);
    EXPECT_EQ(volume->Label(), labelled ? "SET 002    " : "");
  }
}

// The plan's figures are the run's: each disk's files and bytes, the
// batch file's among them, and for a set in one folder the clusters and
// root entries the lower bound counts are those the run's disks use.
TEST_F(PlanTest, APlansFiguresAreWhatTheRunsDisksHold) {
  SetOptions pieces;
  pieces.split = true;
  pieces.long_names = true;
  SetOptions names;
  names.long_names = true;
  const struct {
    const char* what;
    const char* format;
    SetOptions options;
    void (*files)(const Maker& make);
  } cases[] = {
      {"pieces and their batch file", "720K", pieces,
       [](const Maker& make) {
         make("A film of the holiday.mpeg", 2000000);
         make("notes.txt", 5000);
       }},
      {"long names filling the root", "360K", names,
       [](const Maker& make) {
         for (int i = 0; i < 120; ++i) make("A letter with a long name " + std::to_string(i) + ".txt", 900 + 37 * i);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Afresh(c.files);
    Plan plan = MakeThePlan(c.format, c.options);
    EXPECT_EQ(PlannedFigures(plan), RunFigures(c.format, c.options));
  }
}

TEST_F(PlanTest, ThePrintedPlanGivesEachDiskTheBoundAndWhatIsLeftOut) {
  File("docs/big.dat", 1000000);
  File("docs/bigger.dat", 800000);
  File("a letter.txt", 600);
  File("huge.iso", 2000000);
  // Clusters are 512 bytes. The letter takes 2, BIG.DAT 1,954 and BIGGER.DAT 1,563. Disk 1 has
  // 2,847 - 2 - 1,954 - 1 = 890 left, or 455,680 bytes; disk 2 has 2,847 - 1,563 - 1 = 1,283, or
  // 656,896. The bound takes 2 + 1,954 + 1,563 = 3,519 clusters, which need two disks. HUGE.ISO is
  // larger than a whole disk and splitting is off.
  Plan plan = MakeThePlan("1.44M", Options(false, false));
  const plat::DisketteFormat& format = *plat::FindDisketteFormat("1.44M");
  // Free: 2,847 clusters less the files' and a cluster for DOCS on each
  // disk. The bound counts the files' clusters only.
  EXPECT_EQ(PlanText(plan, "C:\\", "*.*", format, "A:"),
            "Plan for C:\\*.* onto 1.44M disks in drive A: (3 files, 1,800,600 bytes)\n"
            "\n"
            "Disk 1: 2 files, 1,000,600 bytes, 455,680 bytes free\n"
            "          600  ALETTE~1.TXT  a letter.txt\n"
            "    1,000,000  DOCS\\BIG.DAT  docs/big.dat\n"
            "\n"
            "Disk 2: 1 file, 800,000 bytes, 656,896 bytes free\n"
            "      800,000  DOCS\\BIGGER.DAT  docs/bigger.dat\n"
            "\n"
            "Disks: 2\n"
            "Lower bound: 2 (3,519 clusters of 512 bytes, 2,847 a disk; 2 root entries, 224 a disk)\n"
            "Left out: 1 file\n"
            "  HUGE.ISO  not copied, larger than a diskette\n");
}

// DOS names print as the manifest gives them: their code page 437
// letters in UTF-8 (RÉSUMÉ.DOC, not its bytes 90h), on a disk and among
// the files left out alike.
TEST_F(PlanTest, ThePrintedPlanGivesDosNamesInUtf8) {
  File("R\xC3\xA9sum\xC3\xA9.doc", 700);
  File("\xC3\x84rger/\xC3\x9C" "bel.bin", 2000000);
  Plan plan = MakeThePlan("1.44M", Options(false, false));
  const plat::DisketteFormat& format = *plat::FindDisketteFormat("1.44M");
  const std::string text = PlanText(plan, "C:\\", "*.*", format, "A:");
  EXPECT_NE(text.find("          700  R\xC3\x89SUM\xC3\x89.DOC  R\xC3\xA9sum\xC3\xA9.doc\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \xC3\x84RGER\\\xC3\x9C" "BEL.BIN  not copied, larger than a diskette\n"), std::string::npos) << text;
  // No byte of code page 437 is left: the text is UTF-8 throughout.
  EXPECT_EQ(dos::Cp437ToUtf8(dos::Utf8ToCp437(text)), text);
}

}  // namespace
