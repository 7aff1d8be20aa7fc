// The restore's decisions, on emulated disks read into a real folder:
// files put together from their pieces and dated, a file already there
// with the same bytes, one that differs, a damaged piece, a missing or
// skipped disk, a disk out of order, a path that would leave the folder, a
// signal in the middle of a file, and the restore without a manifest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/drives/disk_changer.h"
#include "platform/drives/disk_readers.h"
#include "platform/drives/drive_spec.h"
#include "platform/fat12/fat12.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/changer_doubles.h"
#include "tests/doubles/drive_doubles.h"
#include "platform/record/manifest.h"
#include "platform/record/manifest_reader.h"
#include "platform/host_files/restore_folder.h"
#include "platform/terminal/line_console.h"
#include "engine/restore/disk_files.h"
#include "engine/restore/restore_run.h"
#include "engine/restore/restore_set.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;

namespace {

// "1.44M" has to stay a name the lookup knows, since its result is dereferenced directly.
const plat::DisketteFormat& Format() { return *plat::FindDisketteFormat("1.44M"); }

// The sum starts from 0 over the whole string. Line() and the expected CRC messages both use it,
// so a manifest line and the text about it agree.
uint32_t Crc(const std::string& data) {
  return plat::Crc32(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// Answers from a script; at each question `before_answer` may change the
// disk in the drive. Everything said is kept.
class ScriptedConsole : public plat::LineConsole {
 public:
  std::deque<std::string> answers;
  std::function<void(const std::string& question)> before_answer;
  std::vector<std::string> asked, told, progress;
  int signal = 0;

  // The question is kept first, so even an unanswered one is on record. An empty script fails the
  // test and gives nullopt, and before_answer is not called then: hooks that take the next disk
  // from a list as long as the answers never reach into an empty list.
  std::optional<std::string> Ask(const std::string& question) override {
    asked.push_back(question);
    if (answers.empty()) {
      ADD_FAILURE() << "asked with no answer left: " << question;
      return std::nullopt;
    }
    // Runs while the answer is still at the front of the queue, so a hook can look at what is
    // about to be said and change disks only for an Enter.
    if (before_answer) before_answer(question);
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Tell(const std::string& text) override { told.push_back(text); }
  void Progress(const std::string& text, bool) override { progress.push_back(text); }
  void EndProgress() override {}
  // Reports whatever `signal` holds at that moment; a disk's hook can set it during a read to have
  // the run interrupted there.
  int StopSignal() override { return signal; }
};

// A manifest line of the run "R".
plat::ManifestEntry Line(int disk, const std::string& dos_name, const std::string& source_name,
                         const std::string& data, const std::string& piece = "",
                         std::optional<std::time_t> modified = std::nullopt) {
  plat::ManifestEntry e;
  e.run = "R";
  e.disk = disk;
  e.medium = "DISK00" + std::to_string(disk) + ".IMG";
  e.dos_name = dos_name;
  e.source_name = source_name;
  e.bytes = data.size();
  e.crc32 = Crc(data);
  e.result = "copied";
  e.piece = piece;
  e.modified = modified;
  return e;
}

// A last line without its newline still counts, and a newline at the very end adds no empty line:
// "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Sorted because a directory is walked in no fixed order. Since every entry is listed, a leftover
// temporary file would show up in a comparison as well.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().lexically_relative(root).string();
    // is_directory() follows links, so the second test keeps a link to a folder from being listed
    // as a folder.
    names.push_back(e.is_directory() && !e.is_symlink() ? name + "/" : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be looked up gives 0, as the structure starts zeroed and the result of stat
// is not examined.
time_t ModifiedOf(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

class RestoreTest : public ::testing::Test {
 public:
  std::shared_ptr<plat::MemDrive> NewDisk(const std::string& volume = "") {
    auto disk = std::make_shared<plat::MemDrive>(Format());
    disk->SetDiskVolume(volume);
    return disk;
  }

  RestoreOutcome Restore(HeldDisksDrive& drive, bool with_manifest = true) {
    EXPECT_EQ(folder.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', drive.changer(), with_manifest ? &set : nullptr};
    return RunRestore(request, drive, folder, console);
  }

  // The three files of a small set over two disks: a.txt on disk 1,
  // docs/b.txt on disk 2, and big.bin in two pieces, one on each.
  void TwoDiskSet(HeldDisksDrive& drive) {
    auto d1 = NewDisk("1111-1111"), d2 = NewDisk("2222-2222");
    d1->AddFile("A.TXT", "alpha").AddFile("BIG.001", big.substr(0, 6000));
    d2->AddFile("BIG.002", big.substr(6000)).AddFile("DOCS\\B.TXT", "bravo");
    drive.disks = {d1, d2};
    run.lines = {Line(1, "A.TXT", "a.txt", "alpha", "", 1500000000),
                 Line(1, "BIG.001", "big.bin", big.substr(0, 6000), "1/2", 1500000100),
                 Line(2, "BIG.002", "big.bin", big.substr(6000), "2/2", 1500000100),
                 Line(2, "DOCS\\B.TXT", "docs/b.txt", "bravo", "", 1500000200)};
    for (auto& l : run.lines) l.volume = l.disk == 1 ? "1111-1111" : "2222-2222";
  }

  TempDir dir;
  plat::RestoreFolder folder;
  ScriptedConsole console;
  plat::ManifestRun run;
  RestoreSet set;
  // Different letters on each side of the cut make pieces joined in the wrong order, or one left
  // out, show in a plain comparison.
  const std::string big = std::string(6000, 'x') + std::string(3000, 'y') + "tail";
};

TEST_F(RestoreTest, AChangersSetComesBackWholeAndDated) {
  HeldDisksDrive drive(true);
  TwoDiskSet(drive);
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(outcome.report, "Restored 3 of 3 files, 9,014 bytes, from 2 disks into \"" + (dir / "out") + "\".\n");
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"a.txt", "big.bin", "docs/", "docs/b.txt"}));
  EXPECT_EQ(ReadHostText(dir / "out/a.txt"), "alpha");
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
  EXPECT_EQ(ReadHostText(dir / "out/docs/b.txt"), "bravo");
  EXPECT_EQ(ModifiedOf(dir / "out/a.txt"), 1500000000);
  EXPECT_EQ(ModifiedOf(dir / "out/big.bin"), 1500000100);
  EXPECT_EQ(ModifiedOf(dir / "out/docs/b.txt"), 1500000200);
  EXPECT_TRUE(console.asked.empty());
  ASSERT_FALSE(console.progress.empty());
  EXPECT_EQ(console.progress.back(), "Disk 2 of 2 (DISK002.IMG): 3 of 3 files, 9,014 of 9,014 bytes, 100%");
}

// What each fault leaves: its line, exit 1, and nothing in the folder under
// the name of a file that did not come back whole.
TEST_F(RestoreTest, EachFaultGivesItsLine) {
  struct Case {
    const char* what;
    std::function<void(RestoreTest&, HeldDisksDrive&)> plant;
    std::vector<std::string> lines;
    std::vector<std::string> tree;
  } cases[] = {
      {"a byte flipped in a piece",
       [](RestoreTest& t, HeldDisksDrive& d) { d.disks[1]->AddFile("BIG.002", "Y" + t.big.substr(6001)); },
       {"big.bin, piece 2 of 2 on disk 2: damaged: its CRC-32 is " +
        plat::Crc32Text(Crc("Y" + std::string(2999, 'y') + "tail")) + ", the manifest's " +
        plat::Crc32Text(Crc(std::string(3000, 'y') + "tail"))},
       {"a.txt", "docs/", "docs/b.txt"}},
      {"a piece cut short", [](RestoreTest& t, HeldDisksDrive& d) { d.disks[0]->AddFile("BIG.001", t.big.substr(0, 5999)); },
       {"big.bin, piece 1 of 2 on disk 1: damaged: 5,999 bytes on the disk, 6,000 in the manifest"},
       {"a.txt", "docs/", "docs/b.txt"}},
      {"a file gone from its disk",
       [](RestoreTest&, HeldDisksDrive& d) {
         d.disks[0] = std::make_shared<plat::MemDrive>(Format());
         d.disks[0]->SetDiskVolume("1111-1111");
         d.disks[0]->AddFile("BIG.001", std::string(6000, 'x'));
       },
       {"a.txt, disk 1: missing: it is not on its disk"}, {"big.bin", "docs/", "docs/b.txt"}},
      {"an unreadable sector",
       [](RestoreTest&, HeldDisksDrive& d) { d.disks[1]->SetReadError("DOCS\\B.TXT"); },
       {"docs/b.txt, disk 2: damaged: it cannot be read from its disk, error 72 (disk-media error)"},
       {"a.txt", "big.bin", "docs/"}},
      {"a disk left out", [](RestoreTest&, HeldDisksDrive& d) { d.disks[1] = nullptr; },
       {"big.bin, piece 2 of 2 on disk 2: missing: its disk was not among those in A:",
        "docs/b.txt, disk 2: missing: its disk was not among those in A:"},
       {"a.txt"}},
      {"a conflicting file in the folder",
       [](RestoreTest& t, HeldDisksDrive&) {
         fs::create_directories(t.dir / "out/docs");
         WriteHostFile(t.dir / "out/docs/b.txt", std::string("the user's own"));
       },
       {"docs/b.txt, disk 2: conflict: a different file of that name is in the folder and stays"},
       {"a.txt", "big.bin", "docs/", "docs/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreTest& t = *this;
    fs::remove_all(dir / "out");
    HeldDisksDrive drive(true);
    TwoDiskSet(drive);
    c.plant(t, drive);
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', true, &set};
    RestoreOutcome outcome = RunRestore(request, drive, fresh, console);
    EXPECT_EQ(outcome.status, 1);
    std::vector<std::string> lines = Lines(outcome.report);
    ASSERT_EQ(lines.size(), c.lines.size() + 1) << outcome.report;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), c.lines);
    EXPECT_NE(lines.back().find("; " + std::to_string(c.lines.size()) + " not restored."), std::string::npos)
        << lines.back();
    EXPECT_EQ(Tree(dir / "out"), c.tree);
  }
  EXPECT_EQ(ReadHostText(dir / "out/docs/b.txt"), "the user's own");
}

// A file changed between two of its pieces gives pieces of two versions:
// each is whole and checks by its own line, but joined they make a file
// that never was. Such a file is named and nothing lands under its name.
TEST_F(RestoreTest, OnlyPiecesOfOneVersionAreJoined) {
  struct Case {
    const char* what;
    std::function<void(plat::ManifestEntry& piece1, plat::ManifestEntry& piece2)> change;
    std::string why;  // "" for a file of one version
  } cases[] = {
      {"one version", [](plat::ManifestEntry&, plat::ManifestEntry&) {}, ""},
      {"the source written again in between",
       [](plat::ManifestEntry&, plat::ManifestEntry& p) { p.modified = 1500000160; },
       "its pieces are of different versions of it: piece 1 of 2 is of the file as it was at " +
           plat::IsoLocalTime(1500000100) + ", piece 2 of 2 as it was at " + plat::IsoLocalTime(1500000160)},
      {"a file cut into more pieces before", [](plat::ManifestEntry& p, plat::ManifestEntry&) { p.piece = "1/3"; },
       "its pieces are of different versions of it: piece 1 says it is 1 of 3, piece 2 says 2 of 2"},
      {"a last piece larger than the first",
       [](plat::ManifestEntry&, plat::ManifestEntry& p) { p.bytes = 6001; },
       "its pieces are of different versions of it: piece 1 of 2 holds 6,000 bytes, piece 2 of 2 6,001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    HeldDisksDrive drive(true);
    TwoDiskSet(drive);
    c.change(run.lines[1], run.lines[2]);
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', true, &set};
    RestoreOutcome outcome = RunRestore(request, drive, fresh, console);
    if (c.why.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.report;
      EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(Lines(outcome.report).front(), "big.bin: " + c.why);
    EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"a.txt", "docs/", "docs/b.txt"}));
  }
}

// A damaged manifest line may be a file of the set: the restore names it,
// restores every file it can read of, and never says all is there.
TEST_F(RestoreTest, AManifestLineThatCannotBeReadIsNamed) {
  HeldDisksDrive drive(true);
  TwoDiskSet(drive);
  std::string text = plat::kManifestHeader;
  for (const plat::ManifestEntry& l : run.lines) text += plat::ManifestRow("R", l);
  text += "R,2,DISK002.IMG,C.TXT,c.txt,5,\"\x1b]0;x\a\",copied,,2222-2222,,\r\n";
  text += "R,2,DISK002.IMG,D.TXT,d.txt,99999999999999999999,00000001,copied,,2222-2222,,\r\n";
  ASSERT_EQ(plat::ParseLastRun(text, run), "");
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.report),
            (std::vector<std::string>{
                "Line 6 of the manifest cannot be read: its crc32 \"\\x1b]0;x\\x07\" is no CRC-32 (8 hex digits)",
                "Line 7 of the manifest cannot be read: its bytes \"99999999999999999999\" is no size",
                "Restored 3 of 3 files, 9,014 bytes, from 2 disks into \"" + (dir / "out") +
                    "\"; 2 lines of the manifest could not be read."}));
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
}

namespace {

// A 1.44M image of that serial with the files given (folders made as
// their paths need them), in order.
std::vector<uint8_t> Image(uint32_t serial, const std::vector<std::pair<std::string, std::string>>& files) {
  namespace fat = plat::fat12;
  fat::MemoryDevice device(fat::FormatImage(Format(), serial));
  std::unique_ptr<fat::Volume> v;
  EXPECT_EQ(fat::Volume::Open(device, nullptr, v), dos::kOk);
  for (const auto& [name, data] : files) {
    fat::Path path;
    for (size_t at = 0, cut; at <= name.size(); at = cut + 1) {
      cut = std::min(name.find('\\', at), name.size());
      path.push_back(name.substr(at, cut - at));
    }
    fat::Entry e;
    for (size_t depth = 1; depth < path.size(); ++depth) {
      const fat::Path folder(path.begin(), path.begin() + static_cast<long>(depth));
      if (v->Find(folder, e) != dos::kOk) {
        EXPECT_EQ(v->MakeDirectory(folder), dos::kOk);
      }
    }
    EXPECT_EQ(v->Create(path, e), dos::kOk) << name;
    uint32_t put = 0;
    EXPECT_EQ(v->Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
    EXPECT_EQ(v->Close(e.slot), dos::kOk);
  }
  EXPECT_EQ(v->Sync(), dos::kOk);
  return device.Bytes();
}

// A cluster's entry in both FATs of a 1.44M image.
void SetFat(std::vector<uint8_t>& b, uint32_t cluster, uint16_t value) {
  for (size_t fat_at : {size_t{512}, size_t{10 * 512}}) {
    size_t at = fat_at + cluster + cluster / 2;
    uint16_t v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    v = (cluster & 1) ? static_cast<uint16_t>((v & 0xF) | (value << 4)) : static_cast<uint16_t>((v & 0xF000) | value);
    b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

// A changer's set with a disk gone or damaged: every disk there is read,
// what cannot be read is named one by one (the disk, the folder or the
// file; with a manifest, each of its files), the rest is restored, and the
// status is 1.
TEST_F(RestoreTest, DamagedAndMissingDisksAreNamedAndTheRestRestored) {
  // Disk 1: A.TXT (cluster 2), SUB (3) holding INNER.TXT (4); disk 2: B.TXT
  // (2), C.TXT (3); disk 3: D.TXT.
  const std::vector<std::vector<uint8_t>> good = {
      Image(0x11111111, {{"A.TXT", "alpha"}, {"SUB\\INNER.TXT", "inner"}}),
      Image(0x22222222, {{"B.TXT", "bravo"}, {"C.TXT", "charlie"}}), Image(0x33333333, {{"D.TXT", "delta"}})};
  const std::vector<plat::ManifestEntry> lines = {
      Line(1, "A.TXT", "a.txt", "alpha"), Line(1, "SUB\\INNER.TXT", "sub/inner.txt", "inner"),
      Line(2, "B.TXT", "b.txt", "bravo"), Line(2, "C.TXT", "c.txt", "charlie"), Line(3, "D.TXT", "d.txt", "delta")};
  const std::string media_error = "it cannot be read from its disk, error 72 (disk-media error)";
  struct Case {
    const char* what;
    std::function<void(std::vector<std::vector<uint8_t>>&)> spoil;
    std::vector<std::string> plain;     // the lines without a manifest
    std::vector<std::string> manifest;  // and with it
  } cases[] = {
      {"a gap in the disks", [](auto& d) { d[1].clear(); },
       {"DISK002.IMG: missing: there is no such disk, though the disks go on to DISK003.IMG"},
       {"b.txt, disk 2: missing: its disk was not among those in A:",
        "c.txt, disk 2: missing: its disk was not among those in A:"}},
      {"a file's chain broken", [](auto& d) { SetFat(d[1], 2, 0); },
       {"B.TXT, disk 2: damaged: " + media_error}, {"b.txt, disk 2: damaged: " + media_error}},
      {"a folder's chain broken", [](auto& d) { SetFat(d[0], 3, 0); },
       {"SUB/, disk 1: damaged: the folder cannot be read from its disk, error 72 (disk-media error)"},
       {"sub/inner.txt, disk 1: damaged: " + media_error}},
      {"two files on one cluster", [](auto& d) { d[1][19 * 512 + 32 + 26] = 2; },
       {"B.TXT, disk 2: damaged: " + media_error, "C.TXT, disk 2: damaged: " + media_error},
       {"b.txt, disk 2: damaged: " + media_error, "c.txt, disk 2: damaged: " + media_error}},
      {"a boot sector wiped", [](auto& d) { std::fill(d[1].begin(), d[1].begin() + 512, 0); },
       {"DISK002.IMG: cannot be read: no FAT12 file system on the disk"},
       {"b.txt, disk 2: missing: its disk DISK002.IMG cannot be read: no FAT12 file system on the disk",
        "c.txt, disk 2: missing: its disk DISK002.IMG cannot be read: no FAT12 file system on the disk"}},
  };
  for (const Case& c : cases) {
    for (bool with_manifest : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (with_manifest ? ", with a manifest" : ""));
      fs::remove_all(dir / "out");
      HeldImagesDrive drive;
      drive.images = good;
      c.spoil(drive.images);
      plat::RestoreFolder fresh;
      ASSERT_EQ(fresh.Open(dir / "out"), "");
      run.lines = lines;
      BuildRestoreSet(run, set);
      RestoreRequest request{dir / "out", 'A', true, with_manifest ? &set : nullptr, 3};
      RestoreOutcome outcome = RunRestore(request, drive, fresh, console);
      EXPECT_EQ(outcome.status, 1);
      std::vector<std::string> report = Lines(outcome.report);
      ASSERT_FALSE(report.empty());
      report.pop_back();
      EXPECT_EQ(report, with_manifest ? c.manifest : c.plain);
      // Everything else came back.
      const std::string a = with_manifest ? "a.txt" : "A.TXT", d = with_manifest ? "d.txt" : "D.TXT";
      EXPECT_EQ(ReadHostText(dir / ("out/" + a)), "alpha");
      EXPECT_EQ(ReadHostText(dir / ("out/" + d)), "delta");
    }
  }
}

// A manifest of several runs: the restore says which it reads (the last
// unless --run N names another) and what its record says of its end: a
// run cut off, then resumed, ended only when the resumed part did.
TEST_F(RestoreTest, WhichRunOfSeveralIsRestoredIsSaid) {
  auto record = [](const std::string& run_value, const std::string& result) {
    plat::ManifestLine l;
    l.source_name = "source=/home/u/photos";
    l.result = result;
    return plat::ManifestRow(run_value, l);
  };
  std::string text = plat::kManifestHeader + plat::ManifestRow("R1", Line(1, "OLD.TXT", "old.txt", "old")) +
                     record("R2", "run begun") + plat::ManifestRow("R2", Line(1, "A.TXT", "a.txt", "alpha")) +
                     record("R2", "run ended: signal 15") + record("R2", "run resumed") +
                     record("R2", "run ended: completed") + record("R3", "run begun") +
                     plat::ManifestRow("R3", Line(1, "NEW.TXT", "new.txt", "new")) +
                     record("R3", "run ended: signal 15") + record("R3", "run resumed");
  struct Case {
    int number;
    std::string told;
    std::vector<std::string> tree;
  } cases[] = {
      {0, "The manifest holds 3 runs: restoring run 3, begun R3, which did not end (it was cut off) (--run N picks another).",
       {"new.txt"}},
      {2, "The manifest holds 3 runs: restoring run 2, begun R2, which ended: completed (--run N picks another).",
       {"a.txt"}},
      {1, "The manifest holds 3 runs: restoring run 1, begun R1 (--run N picks another).", {"old.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    fs::remove_all(dir / "out");
    HeldDisksDrive drive(true);
    auto d1 = NewDisk();
    d1->AddFile("OLD.TXT", "old").AddFile("A.TXT", "alpha").AddFile("NEW.TXT", "new");
    drive.disks = {d1};
    ASSERT_EQ(plat::ParseRun(text, c.number, run), "");
    ScriptedConsole quiet;
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', true, &set};
    EXPECT_EQ(RunRestore(request, drive, fresh, quiet).status, 0);
    EXPECT_EQ(quiet.told, std::vector<std::string>{c.told});
    EXPECT_EQ(Tree(dir / "out"), c.tree);
  }
}

// A folder disk read back: a link on it (to a file outside, to a folder,
// to nothing) is named and never followed, with a manifest or without;
// what it points to never reaches the folder.
TEST_F(RestoreTest, ALinkOnAFolderDiskIsListedNeverFollowed) {
  fs::create_directories(dir / "set/DISK001");
  fs::create_directories(dir / "elsewhere/inside");
  WriteHostFile(dir / "elsewhere/passwd", std::string("root:x:0:0"));
  WriteHostFile(dir / "elsewhere/inside/secret", std::string("secret"));
  WriteHostFile(dir / "set/DISK001/A.TXT", std::string("alpha"));
  fs::create_symlink(dir / "elsewhere/passwd", dir / "set/DISK001/PASSWD");
  fs::create_symlink(dir / "elsewhere/inside", dir / "set/DISK001/INSIDE");
  fs::create_symlink(dir / "nowhere", dir / "set/DISK001/BROKEN");
  plat::DriveSpec spec;
  ASSERT_EQ(plat::ParseDriveSpec(0, "folders:" + (dir / "set"), spec), "");
  run.lines = {Line(1, "A.TXT", "a.txt", "alpha"), Line(1, "PASSWD", "passwd", "root:x:0:0")};
  for (auto& l : run.lines) l.medium = "DISK001";
  const std::string why = "refused: it is a link on its disk, which is never followed";
  for (bool with_manifest : {false, true}) {
    SCOPED_TRACE(with_manifest ? "with a manifest" : "without a manifest");
    fs::remove_all(dir / "out");
    std::unique_ptr<dos::Drive> drive = plat::MakeReadingDrive(spec);
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', true, with_manifest ? &set : nullptr, 1};
    RestoreOutcome outcome = RunRestore(request, *drive, fresh, console);
    EXPECT_EQ(outcome.status, 1);
    std::vector<std::string> report = Lines(outcome.report);
    report.pop_back();
    const std::vector<std::string> plain = {"BROKEN, disk 1: " + why, "INSIDE, disk 1: " + why, "PASSWD, disk 1: " + why};
    EXPECT_EQ(report, with_manifest ? std::vector<std::string>{"passwd, disk 1: " + why} : plain);
    EXPECT_EQ(Tree(dir / "out"), std::vector<std::string>{with_manifest ? "a.txt" : "A.TXT"});
  }
}

// A disk may hold folders deeper than a DOS path reaches (a run with
// --deep-paths, another program's disk): the restore reads them all, with
// a manifest or without.
TEST_F(RestoreTest, AnyDepthADiskHoldsIsRead) {
  constexpr int kDepth = 150;  // a DOS path of 300 characters
  std::string dos_path, host_path, plain_path;
  for (int k = 0; k < kDepth; ++k) dos_path += "D\\", host_path += "d/", plain_path += "D/";
  const std::vector<uint8_t> image = Image(0x11111111, {{"TOP.TXT", "top"}, {dos_path + "DEEP.TXT", "deep"}});
  run.lines = {Line(1, "TOP.TXT", "top.txt", "top"), Line(1, dos_path + "DEEP.TXT", host_path + "deep.txt", "deep")};
  for (bool with_manifest : {false, true}) {
    SCOPED_TRACE(with_manifest ? "with a manifest" : "without a manifest");
    fs::remove_all(dir / "out");
    HeldImagesDrive fresh_drive;
    fresh_drive.images = {image};
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', true, with_manifest ? &set : nullptr, 1};
    RestoreOutcome outcome = RunRestore(request, fresh_drive, fresh, console);
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(ReadHostText(dir / ("out/" + (with_manifest ? host_path + "deep.txt" : plain_path + "DEEP.TXT"))),
              "deep");
  }
}

// A host folder that holds itself is walked once: the walk ends, and names
// the folder it did not walk again.
TEST_F(RestoreTest, AFolderThatHoldsItselfIsWalkedOnce) {
  SelfHoldingDrive drive;
  DiskListing listing;
  ASSERT_EQ(ListDiskFiles(drive, listing), dos::kOk);
  std::vector<std::string> paths;
  for (const DiskFile& f : listing.files) paths.push_back(f.dos_path);
  const std::vector<DiskFolderProblem>& problems = listing.problems;
  EXPECT_EQ(paths, (std::vector<std::string>{"F.TXT", "LOOP\\F.TXT"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].dos_path, "LOOP\\LOOP");
}

// The folders a restore makes take the dates their disk records, each its
// own, once their files are in; with a manifest, the folders of a file's
// host path take those of its disk's folders level by level.
TEST_F(RestoreTest, FoldersAreDatedAsTheirDiskRecords) {
  std::vector<uint8_t> image = Image(0x11111111, {{"DOCS\\SUB\\F.TXT", "f"}});
  auto date = [&](size_t entry_at, int year, int month, int day, int hour, int minute, int second) {
    const uint16_t t = dos::PackDosTime(hour, minute, second), d = dos::PackDosDate(year, month, day);
    image[entry_at + 22] = static_cast<uint8_t>(t), image[entry_at + 23] = static_cast<uint8_t>(t >> 8);
    image[entry_at + 24] = static_cast<uint8_t>(d), image[entry_at + 25] = static_cast<uint8_t>(d >> 8);
    std::tm when{};
    when.tm_year = year - 1900, when.tm_mon = month - 1, when.tm_mday = day;
    when.tm_hour = hour, when.tm_min = minute, when.tm_sec = second, when.tm_isdst = -1;
    return std::mktime(&when);
  };
  const time_t docs = date(19 * 512, 2001, 2, 3, 4, 5, 6);            // DOCS: the root's first entry
  const time_t sub = date(33 * 512 + 2 * 32, 1999, 12, 31, 23, 59, 58);  // SUB: after DOCS's "." and ".."
  run.lines = {Line(1, "DOCS\\SUB\\F.TXT", "docs/sub/f.txt", "f")};
  for (bool with_manifest : {false, true}) {
    SCOPED_TRACE(with_manifest ? "with a manifest" : "without a manifest");
    fs::remove_all(dir / "out");
    HeldImagesDrive drive;
    drive.images = {image};
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', true, with_manifest ? &set : nullptr, 1};
    EXPECT_EQ(RunRestore(request, drive, fresh, console).status, 0);
    EXPECT_EQ(ModifiedOf(dir / (with_manifest ? "out/docs" : "out/DOCS")), docs);
    EXPECT_EQ(ModifiedOf(dir / (with_manifest ? "out/docs/sub" : "out/DOCS/SUB")), sub);
  }
}

namespace {

// A 1.44M image of long-named files (folder "" for the root), each dated;
// aliases gets the 8.3 name each was given.
std::vector<uint8_t> LongNamedImage(uint32_t serial, const std::vector<std::tuple<std::string, std::string, std::string>>& files,
                                    std::vector<std::string>& aliases, uint16_t date) {
  namespace fat = plat::fat12;
  fat::MemoryDevice device(fat::FormatImage(Format(), serial));
  std::unique_ptr<fat::Volume> v;
  EXPECT_EQ(fat::Volume::Open(device, nullptr, v), dos::kOk);
  for (const auto& [folder, name, data] : files) {
    fat::Path dir;
    fat::Entry e;
    if (!folder.empty()) {
      dir.push_back(folder);
      if (v->Find(dir, e) != dos::kOk) {
        EXPECT_EQ(v->MakeDirectory(dir), dos::kOk);
      }
    }
    EXPECT_EQ(v->CreateLong(dir, name, e), dos::kOk) << name;
    uint32_t put = 0;
    EXPECT_EQ(v->Write(e.slot, 0, data.data(), static_cast<uint32_t>(data.size()), put), dos::kOk);
    EXPECT_EQ(v->Close(e.slot), dos::kOk);
    EXPECT_EQ(v->SetDateTime(e.slot, date, dos::PackDosTime(12, 0, 0)), dos::kOk);
    aliases.push_back(e.name);
  }
  EXPECT_EQ(v->Sync(), dos::kOk);
  return device.Bytes();
}

}  // namespace

// Without a manifest the disks alone say what a split file was: a complete
// set of pieces of one version, each carrying the file's long name and its
// number, is joined under that name and dated as its last piece; a set
// that is not (a piece missing, pieces of two versions) stays pieces and
// is named; pieces without long names stay as they are, beside their
// batch file, as DOS joins them.
TEST_F(RestoreTest, WithoutAManifestACompleteSetOfPiecesIsJoined) {
  const std::string name = "Plage \xC3\xA0 Nice.jpg";  // à
  const std::string one(3000, 'a'), two(1000, 'b');
  const uint16_t first_day = dos::PackDosDate(2001, 2, 3), last_day = dos::PackDosDate(2001, 2, 4);
  std::tm noon{};
  noon.tm_year = 101, noon.tm_mon = 1, noon.tm_mday = 4, noon.tm_hour = 12, noon.tm_isdst = -1;
  const time_t last_piece = std::mktime(&noon);
  struct Case {
    const char* what;
    std::string second;   // piece 2's bytes
    bool first_disk;      // disk 1 is there
    bool long_names;      // the pieces carry the long name
    std::vector<std::string> lines, tree;
  } cases[] = {
      {"a complete set", two, true, true, {}, {"DOCS/", "DOCS/" + name}},
      {"piece 1's disk missing", two, false, true,
       {"DISK001.IMG: missing: there is no such disk, though the disks go on to DISK002.IMG",
        "DOCS/" + name + ", disk 2: incomplete: piece 1 of 2 was not on the disks read; its pieces stay pieces"},
       {"DOCS/", "DOCS/PLAGEN~1.BAT", "DOCS/" + name + ".002"}},
      {"pieces of two versions", std::string(3001, 'b'), true, true,
       {"DOCS/" + name + ", disk 2: its pieces are of different versions of it: piece 1 of 2 holds 3,000 bytes, piece 2 "
        "3,001; its pieces stay pieces"},
       {"DOCS/", "DOCS/PLAGEN~1.BAT", "DOCS/" + name + ".001", "DOCS/" + name + ".002"}},
      {"pieces without long names", two, true, false, {}, {"DOCS/", "DOCS/BIG.001", "DOCS/BIG.002", "DOCS/BIG.BAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> aliases;
    const std::string p1 = c.long_names ? name + ".001" : "BIG.001", p2 = c.long_names ? name + ".002" : "BIG.002";
    std::vector<uint8_t> d1 = LongNamedImage(0x11111111, {{"DOCS", p1, one}}, aliases, first_day);
    LongNamedImage(0x22222222, {{"DOCS", p2, c.second}}, aliases, last_day);  // for piece 2's alias
    const std::string batch = "@ECHO OFF\r\nREM Joins the pieces\r\nCOPY /B " + aliases[0] + "+" + aliases[1] + " " +
                              (c.long_names ? "PLAGEN~1.JPG" : "BIG.ISO") + "\r\n";
    const std::string batch_name = c.long_names ? "PLAGEN~1.BAT" : "BIG.BAT";
    std::vector<std::string> unused;
    std::vector<uint8_t> d2 =
        LongNamedImage(0x22222222, {{"DOCS", p2, c.second}, {"DOCS", batch_name, batch}}, unused, last_day);
    fs::remove_all(dir / "out");
    HeldImagesDrive drive;
    drive.images = {c.first_disk ? d1 : std::vector<uint8_t>{}, d2};
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    RestoreRequest request{dir / "out", 'A', true, nullptr, 2};
    RestoreOutcome outcome = RunRestore(request, drive, fresh, console);
    std::vector<std::string> report = Lines(outcome.report);
    report.pop_back();
    EXPECT_EQ(report, c.lines);
    EXPECT_EQ(outcome.status, c.lines.empty() ? 0 : 1);
    EXPECT_EQ(Tree(dir / "out"), c.tree);
    if (std::string(c.what) == "a complete set") {
      EXPECT_EQ(ReadHostText(dir / ("out/DOCS/" + name)), one + two);
      EXPECT_EQ(ModifiedOf(dir / ("out/DOCS/" + name)), last_piece);
      EXPECT_EQ(Lines(outcome.report).back().rfind("Restored 1 file, 4,000 bytes, from 2 disks", 0), 0u)
          << outcome.report;
    }
  }
}

TEST_F(RestoreTest, AFileThereWithTheSameBytesCountsAsRestored) {
  HeldDisksDrive drive(true);
  TwoDiskSet(drive);
  fs::create_directories(dir / "out");
  WriteHostFile(dir / "out/a.txt", std::string("alpha"));
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.report,
            "Restored 3 of 3 files (1 there already), 9,014 bytes, from 2 disks into \"" + (dir / "out") + "\".\n");
  EXPECT_NE(ModifiedOf(dir / "out/a.txt"), 1500000000);  // left as it was
}

// A file DIR already holds with the manifest's bytes is restored, whether
// or not its disk is there: a second restore after the disks went, or a
// restore into the folder the set was copied from.
TEST_F(RestoreTest, FilesAlreadyThereCountAsRestoredWithoutTheirDisks) {
  fs::create_directories(dir / "out/docs");
  WriteHostFile(dir / "out/a.txt", std::string("alpha"));
  WriteHostFile(dir / "out/big.bin", big);

  HeldDisksDrive drive(true);
  TwoDiskSet(drive);
  drive.disks[1] = nullptr;  // big.bin's second piece and docs/b.txt are on it
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.report),
            (std::vector<std::string>{"docs/b.txt, disk 2: missing: its disk was not among those in A:",
                                      "Restored 2 of 3 files (2 there already), 9,009 bytes, from 1 disk into \"" +
                                          (dir / "out") + "\"; 1 not restored."}));

  // All there: no disk is needed, none is asked for.
  WriteHostFile(dir / "out/docs/b.txt", std::string("bravo"));
  HeldDisksDrive asking(false);
  ScriptedConsole nobody;
  plat::RestoreFolder again;
  ASSERT_EQ(again.Open(dir / "out"), "");
  RestoreRequest request{dir / "out", 'A', false, &set};
  outcome = RunRestore(request, asking, again, nobody);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(nobody.asked.empty());
  EXPECT_EQ(outcome.report, "Restored 3 of 3 files (3 there already), 9,014 bytes, from 0 disks into \"" +
                                (dir / "out") + "\".\n");
  HeldDisksDrive changer(true);
  TwoDiskSet(changer);
  plat::RestoreFolder with_changer;
  ASSERT_EQ(with_changer.Open(dir / "out"), "");
  RestoreRequest from_changer{dir / "out", 'A', true, &set};
  EXPECT_EQ(RunRestore(from_changer, changer, with_changer, nobody).report, outcome.report);  // no disk read
  // A file there that differs still needs its disk, and is no file of the set.
  WriteHostFile(dir / "out/a.txt", std::string("ALPHA"));
  ScriptedConsole stops;
  stops.answers = {"q"};
  plat::RestoreFolder third;
  ASSERT_EQ(third.Open(dir / "out"), "");
  outcome = RunRestore(request, asking, third, stops);
  EXPECT_EQ(stops.asked, std::vector<std::string>{
                             "Insert disk 1 of 2 (volume 1111-1111) into A: and press Enter; s skips it, q stops"});
  EXPECT_EQ(Lines(outcome.report).front(), "a.txt, disk 1: missing: its disk was not read");
}

// Names from the manifest are outside input: none of them writes outside
// the folder, whatever it holds.
TEST_F(RestoreTest, PathsOutsideTheFolderAreRefused) {
  HeldDisksDrive drive(true);
  auto d1 = NewDisk();
  d1->AddFile("A.TXT", "a").AddFile("B.TXT", "b").AddFile("C.TXT", "c").AddFile("D.TXT", "d").AddFile("E.TXT", "e");
  drive.disks = {d1};
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "outside", dir / "out/docs");
  fs::create_symlink(dir / "outside/f.txt", dir / "out/f.txt");
  run.lines = {Line(1, "A.TXT", "../a.txt", "a"), Line(1, "B.TXT", (dir / "outside/b.txt"), "b"),
               Line(1, "C.TXT", "x/../../c.txt", "c"), Line(1, "D.TXT", "docs/d.txt", "d"),
               Line(1, "E.TXT", "f.txt", "e")};
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 1);
  std::vector<std::string> lines = Lines(outcome.report);
  ASSERT_EQ(lines.size(), 6u) << outcome.report;
  EXPECT_EQ(lines[0], "../a.txt, disk 1: refused: its name leads out of the folder (\"..\")");
  EXPECT_EQ(lines[1], dir / "outside/b.txt" + ", disk 1: refused: its name leads out of the folder (\"\")");
  EXPECT_EQ(lines[2], "x/../../c.txt, disk 1: refused: its name leads out of the folder (\"x/..\")");
  EXPECT_EQ(lines[3], "docs/d.txt, disk 1: refused: \"docs\" in the folder is a link: it is never followed");
  EXPECT_EQ(lines[4], "f.txt, disk 1: refused: a link of that name is in the folder: it is never followed");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "c.txt"));
}

// Names from a manifest or a disk may hold control bytes (a title change,
// a screen clear): none reaches the terminal raw, neither in a file's name
// nor in a reason that quotes a part of it.
TEST_F(RestoreTest, NoNameOrReasonGoesOutRaw) {
  HeldDisksDrive drive(true);
  auto d1 = NewDisk();
  d1->AddFile("A.TXT", "a").AddFile("B.TXT", "b").AddFile("C.TXT", "c");
  drive.disks = {d1};
  const std::string evil = "\x1b]0;PWNED\a\x1b[2J";
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "elsewhere", dir / ("out/" + evil + "dir"));
  WriteHostFile(dir / ("out/" + evil + "mine"), std::string("the user's own"));
  run.lines = {Line(1, "A.TXT", evil + "/../x", "a"), Line(1, "B.TXT", evil + "dir/b.txt", "b"),
               Line(1, "C.TXT", evil + "mine", "c")};
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 1);
  const std::string shown = "\\x1b]0;PWNED\\x07\\x1b[2J";
  EXPECT_EQ(Lines(outcome.report)[0],
            shown + "/../x, disk 1: refused: its name leads out of the folder (\"" + shown + "/..\")");
  EXPECT_EQ(Lines(outcome.report)[1],
            shown + "dir/b.txt, disk 1: refused: \"" + shown + "dir\" in the folder is a link: it is never followed");
  for (char c : outcome.report) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << outcome.report;
}

// A file of the form of a temporary file would be swept away by a later
// restore or run, as a dead program's: it is never restored under it.
TEST_F(RestoreTest, ANameOfATemporaryFileIsRefused) {
  HeldDisksDrive drive(true);
  auto d1 = NewDisk();
  d1->AddFile("A.TXT", "a").AddFile("B.TXT", "b");
  drive.disks = {d1};
  run.lines = {Line(1, "A.TXT", "keep/.spanlet-restore-999999-1.tmp", "a"), Line(1, "B.TXT", "b.txt", "b")};
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.report).front(),
            "keep/.spanlet-restore-999999-1.tmp, disk 1: refused: its name \"keep/.spanlet-restore-999999-1.tmp\" is of "
            "the form of the program's temporary files, which a later run sweeps away");
  EXPECT_EQ(Tree(dir / "out"), std::vector<std::string>{"b.txt"});
}

TEST_F(RestoreTest, FilesTheRunLeftOffAreListed) {
  HeldDisksDrive drive(true);
  auto d1 = NewDisk();
  d1->AddFile("A.TXT", "a");
  drive.disks = {d1};
  plat::ManifestEntry too_large = Line(0, "HUGE.ISO", "huge.iso", "");
  too_large.crc32.reset();
  too_large.result = "too large for a diskette";
  plat::ManifestEntry moved_back = Line(1, "B.TXT", "b.txt", "b");
  plat::ManifestEntry failed = moved_back;
  failed.crc32.reset();
  failed.result = "not copied, error 61 (disk full)";
  run.lines = {Line(1, "A.TXT", "a.txt", "a"), too_large, moved_back, failed};
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.report),
            (std::vector<std::string>{
                "huge.iso: the run did not put it on a disk (too large for a diskette)",
                "b.txt: the run did not put it on a disk (not copied, error 61 (disk full))",
                "Restored 1 of 3 files, 1 byte, from 1 disk into \"" + (dir / "out") + "\"; 2 not restored."}));
}

// A drive that asks: each disk by its number and volume, one put in out of
// order restored all the same, one of another set refused, s and q.
TEST_F(RestoreTest, ADriveThatAsksForEachDisk) {
  HeldDisksDrive drive(false);
  HeldDisksDrive parts(true);
  TwoDiskSet(parts);
  auto stranger = NewDisk("9999-9999");
  stranger->AddFile("A.TXT", "alpha");
  std::deque<std::shared_ptr<plat::MemDrive>> inserts = {parts.disks[1], stranger, parts.disks[0]};
  console.answers = {"", "", "maybe", ""};
  console.before_answer = [&](const std::string& question) {
    if (question.find("Insert") != 0 || inserts.empty() || console.answers.front() != "") return;
    drive.in = inserts.front();
    inserts.pop_front();
  };
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(console.asked,
            (std::vector<std::string>{"Insert disk 1 of 2 (volume 1111-1111) into A: and press Enter; s skips it, q stops",
                                      "Insert disk 1 of 2 (volume 1111-1111) into A: and press Enter; s skips it, q stops",
                                      "Insert disk 1 of 2 (volume 1111-1111) into A: and press Enter; s skips it, q stops",
                                      "Insert disk 1 of 2 (volume 1111-1111) into A: and press Enter; s skips it, q stops"}));
  EXPECT_EQ(console.told, (std::vector<std::string>{
                              "The disk in A: is disk 2 of 2: restored all the same.",
                              "The disk in A: is no disk of this set (volume 9999-9999): nothing is read from it.",
                              "Press Enter once the disk is in, s to skip it or q to stop."}));
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
}

TEST_F(RestoreTest, SkippingAndStopping) {
  struct Case {
    std::deque<std::string> answers;
    int status;
    std::string first_line;
  } cases[] = {
      {{"s", "s"}, 1, "a.txt, disk 1: missing: its disk was skipped"},
      {{"q"}, 3, "a.txt, disk 1: missing: its disk was not read"},
      {{"s", "q"}, 3, "a.txt, disk 1: missing: its disk was skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.front());
    fs::remove_all(dir / "out");
    HeldDisksDrive drive(false);
    HeldDisksDrive parts(true);
    TwoDiskSet(parts);
    drive.in = parts.disks[0];
    ScriptedConsole answering;
    answering.answers = c.answers;
    plat::RestoreFolder fresh;
    ASSERT_EQ(fresh.Open(dir / "out"), "");
    BuildRestoreSet(run, set);
    RestoreRequest request{dir / "out", 'A', false, &set};
    RestoreOutcome outcome = RunRestore(request, drive, fresh, answering);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(Lines(outcome.report).front(), c.first_line);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
}

// Old manifests have no volumes: a disk is known by the files it holds.
TEST_F(RestoreTest, ADiskKnownByItsFilesWithoutVolumes) {
  HeldDisksDrive drive(false);
  HeldDisksDrive parts(true);
  TwoDiskSet(parts);
  for (auto& l : run.lines) l.volume.clear();
  for (auto& d : parts.disks) d->SetDiskVolume("");
  std::deque<std::shared_ptr<plat::MemDrive>> inserts = {parts.disks[1], parts.disks[0]};
  console.answers = {"", ""};
  console.before_answer = [&](const std::string&) {
    drive.in = inserts.front();
    inserts.pop_front();
  };
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(console.asked.front(), "Insert disk 1 of 2 into A: and press Enter; s skips it, q stops");
  EXPECT_EQ(console.told, std::vector<std::string>{"The disk in A: is disk 2 of 2: restored all the same."});
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
}

// A disk without a serial number of its own (its files copied to a stick
// of another file system) is known by its files, their names and sizes;
// one whose serial the set does not have is refused even when it holds the
// same files, and so is one without a serial whose files only share names.
TEST_F(RestoreTest, ADiskWithoutASerialIsKnownByItsFiles) {
  HeldDisksDrive drive(false);
  HeldDisksDrive parts(true);
  TwoDiskSet(parts);
  auto namesake = NewDisk("");
  namesake->AddFile("A.TXT", "another alpha");
  auto copied = NewDisk("");
  copied->AddFile("BIG.002", big.substr(6000)).AddFile("DOCS\\B.TXT", "bravo");
  auto reformatted = NewDisk("7777-7777");
  reformatted->AddFile("A.TXT", "alpha").AddFile("BIG.001", big.substr(0, 6000));
  std::deque<std::shared_ptr<plat::MemDrive>> inserts = {namesake, copied, reformatted, parts.disks[0]};
  console.answers = {"", "", "", ""};
  console.before_answer = [&](const std::string&) {
    drive.in = inserts.front();
    inserts.pop_front();
  };
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(console.told, (std::vector<std::string>{
                              "The disk in A: is no disk of this set: nothing is read from it.",
                              "The disk in A: is disk 2 of 2: restored all the same.",
                              "The disk in A: is no disk of this set (volume 7777-7777): nothing is read from it."}));
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
}

// A disk read again (a copy of a damaged one) gives what is still missing.
TEST_F(RestoreTest, ADiskAgainGivesWhatIsStillMissing) {
  HeldDisksDrive drive(true);
  TwoDiskSet(drive);
  auto copy = NewDisk("2222-2222");
  copy->AddFile("BIG.002", big.substr(6000)).AddFile("DOCS\\B.TXT", "bravo");
  drive.disks[1]->AddFile("BIG.002", "damaged");
  drive.disks.push_back(copy);
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(console.told, std::vector<std::string>{"DISK003.IMG is disk 2 again: only what is still missing is read."});
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
}

// Disk 1 put in again where disk 2 was asked for: its piece of big.bin is
// not read a second time, and big.bin waits for disk 2's piece.
TEST_F(RestoreTest, ADiskFedTwiceNeverGivesAPieceTwice) {
  HeldDisksDrive drive(false);
  HeldDisksDrive parts(true);
  TwoDiskSet(parts);
  std::deque<std::shared_ptr<plat::MemDrive>> inserts = {parts.disks[0], parts.disks[0], parts.disks[1]};
  console.answers = {"", "", ""};
  console.before_answer = [&](const std::string&) {
    drive.in = inserts.front();
    inserts.pop_front();
  };
  int reads_of_piece_1 = 0;
  parts.disks[0]->SetBeforeCall([&](const std::string& call, const std::string& path) {
    if (call == "open" && path == "BIG.001") ++reads_of_piece_1;
  });
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(console.told, std::vector<std::string>{"The disk in A: is disk 1 again: only what is still missing is read."});
  EXPECT_EQ(reads_of_piece_1, 1);
  EXPECT_EQ(ReadHostText(dir / "out/big.bin"), big);
  EXPECT_EQ(outcome.report, "Restored 3 of 3 files, 9,014 bytes, from 3 disks into \"" + (dir / "out") + "\".\n");
}

// A run's changer may pass images by (one the run refused, one a resumed
// run started after): its lines then name the images the set is on. The
// restore looks as far as the last image they name, past those missing.
TEST_F(RestoreTest, AChangerIsReadAsFarAsTheLastImageTheManifestNames) {
  HeldDisksDrive drive(true);
  TwoDiskSet(drive);
  drive.disks = {drive.disks[0], nullptr, nullptr, drive.disks[1]};
  for (auto& l : run.lines)
    if (l.disk == 2) l.medium = "DISK004.IMG";
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 0) << outcome.report;
  EXPECT_EQ(console.told, (std::vector<std::string>{"DISK002.IMG is not there.", "DISK003.IMG is not there."}));
  EXPECT_EQ(ReadHostText(dir / "out/docs/b.txt"), "bravo");
}

// A signal in the middle of a file: it stops at once, leaves no temporary
// file and nothing half-written; what was committed before stays.
// The files it had not come to are named as such, never as on a disk
// that is not there (the changer still holds disk 3).
TEST_F(RestoreTest, ASignalInTheMiddleOfAFile) {
  HeldDisksDrive drive(true);
  auto d1 = NewDisk(), d2 = NewDisk(), d3 = NewDisk();
  const std::string large(200000, 'L');
  d1->AddFile("A.TXT", "alpha");
  d2->AddFile("LARGE.BIN", large);
  d3->AddFile("C.TXT", "charlie");
  drive.disks = {d1, d2, d3};
  run.lines = {Line(1, "A.TXT", "a.txt", "alpha"), Line(2, "LARGE.BIN", "large.bin", large),
               Line(3, "C.TXT", "c.txt", "charlie")};
  int reads = 0;
  d2->SetBeforeCall([&](const std::string& call, const std::string&) {
    if (call == "read" && ++reads == 2) console.signal = SIGTERM;  // with the file's second chunk
  });
  RestoreOutcome outcome = Restore(drive);
  EXPECT_EQ(outcome.status, 128 + SIGTERM);
  EXPECT_EQ(Tree(dir / "out"), std::vector<std::string>{"a.txt"});
  const std::vector<std::string> lines = Lines(outcome.report);
  ASSERT_EQ(lines.size(), 3u) << outcome.report;
  EXPECT_EQ(lines[0], "large.bin, disk 2: missing: the restore ended before it");
  EXPECT_EQ(lines[1], "c.txt, disk 3: missing: the restore ended before it");
  EXPECT_NE(lines[2].find("; stopped by signal 15."), std::string::npos) << outcome.report;
}

TEST_F(RestoreTest, WithoutAManifestEveryFileUnderItsOwnName) {
  HeldDisksDrive drive(true);
  auto d1 = NewDisk(), d2 = NewDisk();
  std::string folder_name, file_name;
  std::unique_ptr<dos::File> file;
  ASSERT_EQ(d1->MakeDirectoryLong({}, "My Docs", folder_name), dos::kOk);
  ASSERT_EQ(d1->CreateLong({folder_name}, "My holiday.jpeg", file_name, file), dos::kOk);
  uint32_t put = 0;
  file->WriteAt(0, "photo", 5, put);
  file->Close();
  d1->SetFileStamp(folder_name + "\\" + file_name, dos::PackDosDate(2001, 2, 3), dos::PackDosTime(4, 5, 6));
  d1->AddFile("PLAIN.TXT", "plain").AddFile("HIDDEN.SYS", "x", dos::kAttrHidden | dos::kAttrSystem);
  d2->AddFile("BIG.001", "piece one").AddFile("BIG.BAT", "COPY /B BIG.001 BIG.BIN\r\n");
  d2->AddFile("PLAIN.TXT", "plain");  // the same file again: nothing lost
  drive.disks = {d1, d2};
  fs::create_directories(dir / "out");
  WriteHostFile(dir / "out/BIG.BAT", std::string("mine"));
  RestoreOutcome outcome = Restore(drive, false);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.report),
            (std::vector<std::string>{
                "BIG.BAT, disk 2: conflict: a different file of that name is in the folder and stays",
                "Restored 4 files (1 there already), 24 bytes, from 2 disks into \"" + (dir / "out") +
                    "\"; 1 not restored."}));
  EXPECT_EQ(Tree(dir / "out"),
            (std::vector<std::string>{"BIG.001", "BIG.BAT", "My Docs/", "My Docs/My holiday.jpeg", "PLAIN.TXT"}));
  std::tm when{};
  when.tm_year = 101, when.tm_mon = 1, when.tm_mday = 3, when.tm_hour = 4, when.tm_min = 5, when.tm_sec = 6;
  when.tm_isdst = -1;
  EXPECT_EQ(ModifiedOf(dir / "out/My Docs/My holiday.jpeg"), std::mktime(&when));
  EXPECT_EQ(console.progress.back(), "Disk 2 (DISK002.IMG): 5 files, 49 bytes, 100% of the disk");
}

TEST_F(RestoreTest, WithoutAManifestADriveThatAsksEndsAtQ) {
  HeldDisksDrive drive(false);
  auto d1 = NewDisk();
  d1->AddFile("ONE.TXT", "1");
  console.answers = {"", "q"};
  console.before_answer = [&](const std::string&) { drive.in = d1; };
  RestoreOutcome outcome = Restore(drive, false);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(console.asked, (std::vector<std::string>{"Insert the first disk into A: and press Enter, or q when done",
                                                     "Insert the next disk into A: and press Enter, or q when done"}));
  EXPECT_EQ(ReadHostText(dir / "out/ONE.TXT"), "1");

  ScriptedConsole quits;
  quits.answers = {"q"};
  plat::RestoreFolder other;
  ASSERT_EQ(other.Open(dir / "other"), "");
  RestoreRequest request{dir / "other", 'A', false, nullptr};
  EXPECT_EQ(RunRestore(request, drive, other, quits).status, 3);  // stopped before any disk
}

}  // namespace
