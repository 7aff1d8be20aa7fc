// Runs that go on with the last run of their manifest (--resume), on the
// emulated machine: a run stopped part way, then a program run of its own
// that resumes it. What the first run holds is passed over (unless its
// source changed), the disks count on, the last disk is filled further
// without the has-files warning, a copy the first run made without its
// line is taken over rather than copied again, and no other disk of the
// run is ever taken again.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/set/catalogue.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/changer_doubles.h"
#include "platform/drives/folder_changer.h"
#include "platform/drives/image_changer.h"
#include "platform/record/manifest.h"
#include "platform/record/manifest_reader.h"
#include "shell/command_line.h"
#include "shell/menu.h"
#include "shell/record_start.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/dialog_keys.h"
#include "tests/fixtures/host_files.h"
#include "tests/fixtures/prompt_dialogs.h"
#include "tests/fixtures/recording_machine.h"
#include "ui/console.h"

namespace {

using Names = std::vector<std::string>;

std::string Content(char seed, size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return s;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    auto fixed = std::make_unique<plat::MemDrive>();
    source = fixed.get();
    machine.Dos().Mount(2, std::move(fixed));
    Changer(std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("720K")));
    machine.Dos().SelectDrive(2);
    char name[] = "/tmp/resume_test_XXXXXX";
    dir = mkdtemp(name);
    path = dir + "/manifest.csv";
  }
  void TearDown() override {
    plat::SetActiveManifest(nullptr);
    plat::SetMachine(nullptr);
    ResumedRun = {};
    WholeSetOptions = SetOptions{};
    DriveFormats.clear();
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  void Changer(std::unique_ptr<plat::MemDiskChanger> changer) {
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
  }

  // A 720K disk takes 730,112 bytes: A and C go on the first disk, B and D
  // on the second.
  void AddFiles() {
    source->AddFile("A.DAT", Content('a', 400000));
    source->AddFile("B.DAT", Content('b', 400000));
    source->AddFile("C.DAT", Content('c', 200000));
    source->AddFile("D.DAT", Content('d', 300000));
  }

  // One program run with the copy option, resumed or not, Enter at each
  // prompt; what ended it.
  std::string Run(const char* copyOption, bool resume) {
    SetDefaultSettings();
    MousePresent = 0;
    CopyOption = copyOption;
    FilePattern = pattern;
    ResumedRun = {};
    if (resume) {
      std::string problem = plat::ReadLastRun(path, ResumedRun);
      if (!problem.empty()) return problem;
    }
    plat::ManifestFile manifest;
    std::string problem = manifest.Open(path);
    if (!problem.empty()) return problem;
    plat::SetActiveManifest(&manifest);
    machine.pictures.clear();
    beeps = machine.Beeps().size();
    for (int k = 0; k < 8; ++k) machine.Key(13);
    std::string ended = "returned";
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      ended = "end " + std::to_string(end.exit_status);
    } catch (const plat::StopSignal& stop) {
      ended = "signal " + std::to_string(stop.signal_number);
    }
    machine.RaiseStopSignal(0);
    while (machine.KeysLeft() > 0) machine.ReadKey();
    plat::SetActiveManifest(nullptr);
    return ended;
  }

  // A first run that stops once the file `last` is on its disk.
  void StopAfter(const std::string& last, const char* copyOption = "NO DELETE") {
    disks->Disk(0).SetBeforeCall([this, last](const std::string& call, const std::string& name) {
      if (call == "create" && name == last) machine.RaiseStopSignal(SIGTERM);
    });
    ASSERT_EQ(Run(copyOption, false), "signal " + std::to_string(SIGTERM));
    disks->Disk(0).SetBeforeCall(nullptr);
  }

  // A first run killed between C's copy on disk 1 and C's line: under a
  // move its source is still there.
  void KilledBeforeCsLine(const char* copyOption) {
    AddFiles();
    disks->AddDisk().SetDiskVolume("1111-AAAA");
    disks->AddDisk().SetDiskVolume("2222-BBBB");
    StopAfter("C.DAT", copyOption);
    LoseTheLastLine();
    source->AddFile("C.DAT", Content('c', 200000));
  }

  // The record's last file line goes, and the line that says how the run
  // ended, as when the run was killed (kill -9) between a copy and its line.
  void LoseTheLastLine() {
    std::string text = ReadAll(path);
    for (bool file_line = false; !file_line;) {
      size_t end = text.rfind("\r\n", text.size() - 3);
      file_line = text.find(",run ended: ", end) == std::string::npos;
      text.resize(end + 2);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // The line that says how the run ended goes, as a kill leaves the record.
  void LoseTheEndLine() {
    std::string text = ReadAll(path);
    size_t end = text.rfind("\r\n", text.size() - 3);
    ASSERT_NE(text.find(",run ended: ", end), std::string::npos);
    text.resize(end + 2);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  // Every line of the record: "source disk result", in order, with one run
  // value for them all.
  Names Lines() {
    plat::ManifestRun run;
    EXPECT_EQ(plat::ReadLastRun(path, run), "");
    Names lines;
    for (const plat::ManifestEntry& line : run.lines) {
      EXPECT_EQ(line.run, run.run);
      lines.push_back(line.source_name + " " + std::to_string(line.disk) + " " + line.result);
    }
    size_t all = 0;
    std::string text = ReadAll(path);
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++all;
    // The header, the files' lines and the run's own: one before the first
    // file line of each part of the run, one at the end of each part that
    // wrote lines.
    EXPECT_EQ(all, lines.size() + 1 + OwnLines(text)) << "every line of one run:\n" << text;
    return lines;
  }

  // The lines of a run's own in the record's text.
  static size_t OwnLines(const std::string& text) {
    size_t own = 0;
    for (const char* result : {",run begun,", ",run resumed,", ",run ended: "})
      for (size_t at = text.find(result); at != std::string::npos; at = text.find(result, at + 1)) ++own;
    return own;
  }

  // The dialogs the user saw, in order.
  Names Dialogs() const { return PromptDialogs(machine); }

  DialogKeys<RecordingMachine> machine;
  plat::MemDrive* source = nullptr;
  plat::MemDiskChanger* disks = nullptr;
  std::string dir, path;
  std::string pattern = "*.*";
  size_t beeps = 0;
};

// The run stops with A and C on disk 1. Resumed, it passes them over, puts
// disk 1 in again (EXPERT, and the disk holds files: no warning), finds no
// room there and goes on to disk 2.
TEST_F(ResumeTest, WhatTheRunHoldsIsPassedOverAndItsLastDiskFilledFurther) {
  AddFiles();
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  disks->AddDisk().SetDiskVolume("2222-BBBB");
  StopAfter("C.DAT");
  EXPECT_EQ(Lines(), (Names{"A.DAT 1 copied", "C.DAT 1 copied"}));
  EXPECT_EQ(Run("NO DELETE", true), "end 0");
  EXPECT_EQ(Dialogs(), (Names{"insert", "insert"}));
  EXPECT_EQ(machine.Beeps().size(), beeps);
  EXPECT_EQ(Lines(), (Names{"A.DAT 1 copied", "C.DAT 1 copied", "B.DAT 2 copied", "D.DAT 2 copied"}));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"A.DAT", "C.DAT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"B.DAT", "D.DAT"}));
  EXPECT_EQ(disks->DiskCount(), 2u);
}

// Disk 1 has room left when the run stops: resumed, it takes more there.
TEST_F(ResumeTest, TheLastDiskTakesWhatStillFitsThere) {
  source->AddFile("A.DAT", Content('a', 300000));
  source->AddFile("B.DAT", Content('b', 300000));
  source->AddFile("C.DAT", Content('c', 300000));
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  StopAfter("A.DAT");
  EXPECT_EQ(Run("NO DELETE", true), "end 0");
  EXPECT_EQ(Lines(), (Names{"A.DAT 1 copied", "B.DAT 1 copied", "C.DAT 2 copied"}));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"A.DAT", "B.DAT"}));
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"C.DAT"}));
}

// Killed between C's copy and its line: the resumed run finds C's copy on
// disk 1, with C's bytes, and gives it its line (under DELETE its source
// goes) instead of copying C to disk 2 as well.
TEST_F(ResumeTest, ACopyWithoutItsLineIsTakenOverNotCopiedAgain) {
  for (const char* option : {"NO DELETE", "DELETE"}) {
    SCOPED_TRACE(option);
    SetUp();
    KilledBeforeCsLine(option);
    const bool move = std::string(option) == "DELETE";
    EXPECT_EQ(Run(option, true), "end 0");
    const std::string result = move ? "moved" : "copied";
    EXPECT_EQ(Lines(), (Names{"A.DAT 1 " + result, "C.DAT 1 " + result, "B.DAT 2 " + result, "D.DAT 2 " + result}));
    EXPECT_EQ(disks->Disk(0).Names(), (Names{"A.DAT", "C.DAT"}));
    EXPECT_EQ(disks->Disk(1).Names(), (Names{"B.DAT", "D.DAT"}));
    EXPECT_EQ(source->Names().empty(), move);
    TearDown();
  }
}

// A copy taken over is settled as the loop settles a copy: a source
// deleted after its check sum was read and before its line is listed as
// gone, under either option, and nothing is deleted.
TEST_F(ResumeTest, ACopyTakenOverWhoseSourceWentMeanwhileIsListedAsGone) {
  for (const char* option : {"NO DELETE", "DELETE"}) {
    SCOPED_TRACE(option);
    SetUp();
    KilledBeforeCsLine(option);
    disks->Disk(0).SetBeforeCall([this](const std::string& call, const std::string& name) {
      if (call == "confirm" && name == "C.DAT" && source->Exists("C.DAT")) source->Delete({"C.DAT"});
    });
    EXPECT_EQ(Run(option, true), "end 1");
    EXPECT_EQ(Lines()[1], "C.DAT 1 copied, source gone: deleted or moved while it was copied");
    EXPECT_EQ(disks->Disk(0).FileData("C.DAT"), Content('c', 200000));
    TearDown();
  }
}

// The same in a tree with long names: the copy is found in its folder on
// the disk by its long name, and the folder is not made a second time.
TEST_F(ResumeTest, ACopyWithoutItsLineInAFolderUnderItsLongNameIsTakenOver) {
  WholeSetOptions.recursive = true;
  WholeSetOptions.long_names = true;
  std::string folder, name;
  std::unique_ptr<dos::File> file;
  ASSERT_EQ(source->MakeDirectoryLong({}, "Holiday photos", folder), dos::kOk);
  for (const char* host : {"First day.jpeg", "Second day.jpeg", "Third day.jpeg"}) {
    ASSERT_EQ(source->CreateLong({folder}, host, name, file), dos::kOk);
    const std::string bytes = Content(host[0], 300000);
    uint32_t put = 0;
    file->WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), put);
    file.reset();
  }
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  StopAfter("HOLIDA~1\\Second day.jpeg");
  LoseTheLastLine();
  EXPECT_EQ(Run("NO DELETE", true), "end 0");
  EXPECT_EQ(Lines(), (Names{"Holiday photos/First day.jpeg 1 copied", "Holiday photos/Second day.jpeg 1 copied",
                            "Holiday photos/Third day.jpeg 2 copied"}));
  EXPECT_EQ(disks->Disk(0).Names("HOLIDA~1"), (Names{"FIRSTD~1.JPE", "SECOND~1.JPE"}));
  EXPECT_EQ(disks->Disk(0).Names(), (Names{"HOLIDA~1"}));
  EXPECT_EQ(disks->Disk(1).Names("HOLIDA~1"), (Names{"THIRDD~1.JPE"}));
}

// Under --verify a copy is taken over only when the medium itself gives
// back its source's bytes, as a verified copy is held to.
TEST_F(ResumeTest, UnderVerifyACopyIsTakenOverOnlyAsTheMediumReadsIt) {
  AddFiles();
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  StopAfter("C.DAT");
  LoseTheLastLine();
  disks->Disk(0).SetReadBackFlip("C.DAT", 100);
  VerifyCopies = true;
  std::string ended = Run("NO DELETE", true);
  VerifyCopies = false;
  EXPECT_EQ(ended, "end 0");
  EXPECT_EQ(Lines(), (Names{"A.DAT 1 copied", "B.DAT 2 copied", "C.DAT 2 copied", "D.DAT 3 copied"}));
}

// A copy on the last disk that does not hold its source's bytes (the
// source changed since) is no copy of it: it stays as it is, unrecorded,
// and the file goes to another disk.
TEST_F(ResumeTest, ACopyThatDiffersFromItsSourceIsNotTakenOver) {
  AddFiles();
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  StopAfter("C.DAT");
  LoseTheLastLine();
  source->AddFile("C.DAT", Content('C', 200000));
  EXPECT_EQ(Run("NO DELETE", true), "end 0");
  EXPECT_EQ(Lines(), (Names{"A.DAT 1 copied", "B.DAT 2 copied", "C.DAT 2 copied", "D.DAT 3 copied"}));
  EXPECT_EQ(disks->Disk(0).FileData("C.DAT"), Content('c', 200000));
  EXPECT_EQ(disks->Disk(1).FileData("C.DAT"), Content('C', 200000));
}

// A source changed since its line (other bytes of the same size) is taken
// anew; its old copy stays on its disk, and the later line counts.
TEST_F(ResumeTest, AFileChangedSinceItsLineIsTakenAgain) {
  AddFiles();
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  StopAfter("C.DAT");
  source->AddFile("A.DAT", Content('A', 400000));
  EXPECT_EQ(Run("NO DELETE", true), "end 0");
  EXPECT_EQ(Lines(),
            (Names{"A.DAT 1 copied", "C.DAT 1 copied", "A.DAT 2 copied", "D.DAT 2 copied", "B.DAT 3 copied"}));
  EXPECT_EQ(disks->Disk(0).FileData("A.DAT"), Content('a', 400000));
  EXPECT_EQ(disks->Disk(1).FileData("A.DAT"), Content('A', 400000));
  plat::ManifestRun run;
  ASSERT_EQ(plat::ReadLastRun(path, run), "");
  std::map<std::string, const plat::ManifestEntry*> last;
  for (const plat::ManifestEntry& line : run.lines) last[line.source_name] = &line;
  EXPECT_EQ(last["A.DAT"]->disk, 2);
  EXPECT_EQ(last["A.DAT"]->volume, disks->Disk(1).DiskVolume());
}

// A last disk on which every file failed took nothing of the run: the
// changer starts there all the same, without a refusal on the way, and the
// file failed there is taken again.
TEST_F(ResumeTest, TheChangerStartsAtTheLastDiskEvenIfItTookNothing) {
  AddFiles();
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  disks->AddDisk().SetDiskVolume("2222-BBBB");
  // B is cut short while it is copied onto disk 2, and the run stops.
  int reads = 0;
  source->SetBeforeCall([&](const std::string& call, const std::string& name) {
    if (call == "read" && name == "B.DAT" && ++reads == 2) source->TruncateFile("B.DAT", 100);
  });
  disks->Disk(1).SetBeforeCall([this](const std::string& call, const std::string& name) {
    if (call == "create" && name == "B.DAT") machine.RaiseStopSignal(SIGTERM);
  });
  ASSERT_EQ(Run("NO DELETE", false), "signal " + std::to_string(SIGTERM));
  source->SetBeforeCall(nullptr);
  disks->Disk(1).SetBeforeCall(nullptr);
  source->AddFile("B.DAT", Content('b', 400000));
  EXPECT_EQ(Lines().back(), "B.DAT 2 not copied, its source was cut short while it was copied");
  EXPECT_EQ(Run("NO DELETE", true), "end 0");
  EXPECT_EQ(machine.Beeps().size(), beeps);
  EXPECT_EQ(disks->Disk(1).Names(), (Names{"B.DAT", "D.DAT"}));
  plat::ManifestRun run;
  ASSERT_EQ(plat::ReadLastRun(path, run), "");
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().medium, "DISK002");
}

// On a drive the user feeds, the disks of the run resumed are refused but
// for its last one, and that one only as the first disk taken: disk 2,
// which holds C, is never written again after it.
TEST_F(ResumeTest, OnlyTheLastDiskOfTheRunMayBeTakenAgainAndOnlyFirst) {
  struct Case {
    const char* what;
    Names volumes;  // of the disks put in, in order
  } cases[] = {
      {"disk 1, then disk 2 put in first", {"1111-AAAA", "2222-BBBB", "3333-CCCC", "5555-EEEE"}},
      {"a new disk first, then disk 2", {"3333-CCCC", "2222-BBBB", "5555-EEEE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Disk 1 takes A and B, disk 2 C, then D and E a disk each.
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) source->AddFile(name, Content(name[0], 350000));
    for (const char* name : {"D.DAT", "E.DAT"}) source->AddFile(name, Content(name[0], 500000));
    disks->AddDisk().SetDiskVolume("1111-AAAA");
    disks->AddDisk().SetDiskVolume("2222-BBBB");
    disks->Disk(1).SetBeforeCall([this](const std::string& call, const std::string& name) {
      if (call == "create" && name == "C.DAT") machine.RaiseStopSignal(SIGTERM);
    });
    ASSERT_EQ(Run("NO DELETE", false), "signal " + std::to_string(SIGTERM));
    // The same disks (as copies with their serials), put in by hand.
    std::map<std::string, plat::MemDrive*> earlier = {{"1111-AAAA", &disks->Disk(0)},
                                                      {"2222-BBBB", &disks->Disk(1)}};
    auto fed = std::make_unique<FedByHand>(*plat::FindDisketteFormat("720K"));
    FedByHand* hand = fed.get();
    for (const std::string& volume : c.volumes) {
      plat::MemDrive& disk = hand->AddDisk().SetDiskVolume(volume);
      if (earlier.count(volume))
        for (const std::string& name : earlier[volume]->Names()) disk.AddFile(name, earlier[volume]->FileData(name));
    }
    Changer(std::move(fed));
    EXPECT_EQ(Run("NO DELETE", true), "end 0");
    EXPECT_EQ(machine.Beeps().size() - beeps, 1u);
    EXPECT_EQ(Lines(), (Names{"A.DAT 1 copied", "B.DAT 1 copied", "C.DAT 2 copied", "D.DAT 3 copied", "E.DAT 4 copied"}));
    for (const std::string& d : Dialogs()) EXPECT_EQ(d, "insert");
    for (size_t k = 0; k < hand->DiskCount(); ++k) {
      if (hand->Disk(k).DiskVolume() == "2222-BBBB") {
        EXPECT_EQ(hand->Disk(k).Names(), Names{"C.DAT"});
      }
    }
    TearDown();
  }
}

// A file in pieces moved part way: the pieces on the disks are passed
// over, the rest copied, and the source goes once all are on disks, as
// long as it is what the pieces passed over were checked against. Changed
// since, it gives no more pieces: they are listed, and the source stays.
TEST_F(ResumeTest, AMoveInPiecesResumedDeletesItsSourceOnlyWhenUnchanged) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed after the check" : "unchanged");
    SetUp();
    WholeSetOptions.split = true;
    DriveFormats[0] = *plat::FindDisketteFormat("720K");
    source->AddFile("BIG.DAT", Content('g', 2000000));
    disks->AddDisk().SetDiskVolume("1111-AAAA");
    StopAfter("BIG.001", "DELETE");
    // Once the pieces passed over have been checked, before any other
    // piece is read: only that check can see the change.
    if (changed)
      disks->Disk(0).SetBeforeCall([this](const std::string& call, const std::string&) {
        if (call == "free space" && source->FileDate("BIG.DAT") != 0x5A21) source->SetFileStamp("BIG.DAT", 0x5A21, 0x6000);
      });
    EXPECT_EQ(Run("DELETE", true), changed ? "end 1" : "end 0");
    const std::string between = "BIG.DAT 0 not copied, its file changed between its pieces";
    EXPECT_EQ(Lines(), changed ? (Names{"BIG.DAT 1 copied", between, between})
                               : (Names{"BIG.DAT 1 copied", "BIG.DAT 2 copied", "BIG.DAT 3 moved"}));
    EXPECT_EQ(source->Exists("BIG.DAT"), changed);
    TearDown();
  }
}

// A move in pieces cut off between a piece's copy and its line: the
// resumed run takes that piece over from its disk, and its settle is a
// piece's like any other: the source stays until its last piece is
// settled, so the pieces after it are still copied from it. (Pieces cut
// for 360K disks: three of them and a file before them share a 1.44M disk.)
TEST_F(ResumeTest, APieceTakenOverUnderAMoveLeavesItsSourceForThePiecesAfterIt) {
  for (const char* last : {"BIG.001", "BIG.002"}) {
    SCOPED_TRACE(last);
    SetUp();
    WholeSetOptions.split = true;
    DriveFormats[0] = *plat::FindDisketteFormat("360K");
    const std::string big = Content('g', 1000000);
    source->AddFile("A.DAT", Content('a', 1000));
    source->AddFile("BIG.DAT", big);
    Changer(std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("1.44M")));
    disks->AddDisk().SetDiskVolume("1111-AAAA");
    disks->Disk(0).SetBeforeCall([this, last](const std::string& call, const std::string& name) {
      if (call == "create" && name == last) machine.RaiseStopSignal(SIGTERM);
    });
    ASSERT_EQ(Run("DELETE", false), "signal " + std::to_string(SIGTERM));
    disks->Disk(0).SetBeforeCall(nullptr);
    LoseTheLastLine();
    EXPECT_EQ(Run("DELETE", true), "end 0");
    EXPECT_EQ(Lines(), (Names{"A.DAT 1 moved", "BIG.DAT 1 copied", "BIG.DAT 1 copied", "BIG.DAT 1 moved"}));
    EXPECT_EQ(disks->Disk(0).Names(), (Names{"A.DAT", "BIG.001", "BIG.002", "BIG.003", "BIG.BAT"}));
    EXPECT_FALSE(source->Exists("BIG.DAT"));
    const std::string joined =
        disks->Disk(0).FileData("BIG.001") + disks->Disk(0).FileData("BIG.002") + disks->Disk(0).FileData("BIG.003");
    EXPECT_TRUE(joined == big) << "the pieces join to the file";
    TearDown();
  }
}

// A move killed between a file's "moved" line and the delete of its
// source leaves the source behind (here: the move went through, then the
// source is put back and the record's end taken away, as the kill left
// them). Resumed, a source still of its line's bytes is deleted, not copied
// again; a file in pieces as well, once every piece is as recorded. One
// changed since is a file to copy anew; one that cannot be deleted stays,
// listed, with a line on its disk that says so.
TEST_F(ResumeTest, AMovesSourceLeftBehindByAKillIsDeletedByTheResume) {
  struct Case {
    const char* what;
    std::string put_back;  // the source as it is put back
    uint8_t attributes;
    std::string ended;
    Names lines_added;  // by the resumed run
    bool source_stays;
  } cases[] = {
      {"as it was moved", Content('c', 200000), 0, "end 0", {}, false},
      {"changed since", Content('C', 200000), 0, "end 0", {"C.DAT 3 moved"}, false},
      {"read-only", Content('c', 200000), dos::kAttrReadOnly, "end 1",
       {"C.DAT 1 copied, source not deleted, error 75 (access denied)"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    AddFiles();
    disks->AddDisk().SetDiskVolume("1111-AAAA");
    disks->AddDisk().SetDiskVolume("2222-BBBB");
    ASSERT_EQ(Run("DELETE", false), "end 0");
    ASSERT_TRUE(source->Names().empty());
    source->AddFile("C.DAT", c.put_back, c.attributes);
    LoseTheEndLine();
    const Names before = Lines();
    disks->StartAt("DISK001");
    EXPECT_EQ(Run("DELETE", true), c.ended);
    const Names after = Lines();
    Names added(after.begin() + static_cast<long>(before.size()), after.end());
    EXPECT_EQ(added, c.lines_added);
    EXPECT_EQ(source->Exists("C.DAT"), c.source_stays);
    EXPECT_TRUE(disks->Disk(0).FileData("C.DAT") == Content('c', 200000)) << "its copy stays as it was moved";
    TearDown();
  }
}

// The same for a file in pieces: deleted once every piece of it is as its
// line says, the last one moved.
TEST_F(ResumeTest, AMovedFileInPiecesLeftBehindIsDeletedOnceEveryPieceIsAsRecorded) {
  WholeSetOptions.split = true;
  DriveFormats[0] = *plat::FindDisketteFormat("720K");
  source->AddFile("BIG.DAT", Content('g', 2000000));
  ASSERT_EQ(Run("DELETE", false), "end 0");
  ASSERT_FALSE(source->Exists("BIG.DAT"));
  source->AddFile("BIG.DAT", Content('g', 2000000));
  LoseTheEndLine();
  const size_t before = Lines().size();
  disks->StartAt("DISK001");
  EXPECT_EQ(Run("DELETE", true), "end 0");
  EXPECT_EQ(Lines().size(), before);
  EXPECT_FALSE(source->Exists("BIG.DAT"));
  EXPECT_EQ(disks->DiskCount(), 3u);
}

// A move cut off and resumed as the program resumes it (--manifest FILE
// --resume, then item 8): the menu shows the run's own settings, a move
// among them, says it is a resume and which disk goes in first, and the
// resumed run moves the rest.
TEST_F(ResumeTest, AResumedMoveStaysAMoveAndTheMenuSaysWhichDiskGoesInFirst) {
  AddFiles();
  disks->AddDisk().SetDiskVolume("1111-AAAA");
  disks->AddDisk().SetDiskVolume("2222-BBBB");
  StopAfter("C.DAT", "DELETE");
  ASSERT_EQ(source->Names(), (Names{"B.DAT", "D.DAT"}));

  CommandLine line;
  ASSERT_EQ(ParseCommandLine({"--manifest", path, "--resume"}, line), "");
  ASSERT_EQ(TakeTheRecord(line), "");
  WholeSetOptions = line.set;
  plat::ManifestFile manifest;
  ASSERT_EQ(manifest.Open(path), "");
  plat::SetActiveManifest(&manifest);
  MousePresent = 0;
  machine.pictures.clear();
  machine.Type("8");
  for (int k = 0; k < 4; ++k) machine.Key(13);
  EXPECT_EQ(RunProgram(), 0);
  plat::SetActiveManifest(nullptr);
  ResumedSettings.reset();

  const ScreenPicture menu = machine.KeyReads().at(0);
  EXPECT_EQ(menu.Text(13, 14, 40), "[5] Copy Options               DELETE   ");
  const std::string resume = menu.Text(24, 1, 80);
  const std::string wanted = "disk 1 (1111-AAAA) goes in first";
  EXPECT_EQ(resume.find("Resuming the run of "), resume.find_first_not_of(' ')) << resume;
  EXPECT_NE(resume.find(wanted), std::string::npos) << resume;
  EXPECT_TRUE(source->Names().empty());
  EXPECT_EQ(Lines(), (Names{"A.DAT 1 moved", "C.DAT 1 moved", "B.DAT 2 moved", "D.DAT 2 moved"}));
}

// A record without the run's settings (written before they were kept) is
// gone on with only by the set it was made of: a set that lacks the run's
// subfolders or pieces, a file the run has not copied yet whose source is
// still there, or every file of the run, is refused before any disk is
// asked for (status 2, the line under the screen says why); a file of the
// run that has gone from the source since is no reason to refuse.
TEST_F(ResumeTest, AnOlderRecordIsGoneOnWithOnlyByTheSetOfItsRun) {
  const std::string header = "run,disk,medium,dos_name,source_name,bytes,crc32,result\r\n";
  const std::string a = "R,1,DISK001,A.DAT,A.DAT,400000,00000001,copied\r\n";
  struct Case {
    const char* what;
    std::string lines;
    const char* pattern;
    std::string refusal;  // "" when it runs
  } cases[] = {
      {"subfolders", a + "R,1,DISK001,DOCS\\X.DAT,DOCS/X.DAT,5,00000002,copied\r\n", "*.*",
       "the run resumed took subfolders: give -r as that run had it"},
      {"pieces", a + "R,1,DISK001,BIG.001,BIG.DAT,5,00000002,copied,1/2\r\n", "*.*",
       "the run resumed stored files in pieces: give --split as that run had it"},
      {"a file not copied yet that the set lacks", a + "R,1,DISK001,B.DAT,B.DAT,400000,,\"not copied, error 61\"\r\n",
       "A*.*", "the run resumed holds B.DAT, which the set found does not: it is not that run's set"},
      {"another set", "R,1,DISK001,X.DAT,X.DAT,5,00000002,copied\r\n", "*.*",
       "the set found holds none of the run's files: it is another set's record"},
      {"a file gone from the source since", a + "R,1,DISK001,GONE.DAT,GONE.DAT,5,,\"not copied, error 61\"\r\n",
       "*.*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    AddFiles();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header << c.lines;
    pattern = c.pattern;
    machine.SetClosingLine("");
    const std::string ended = Run("NO DELETE", true);
    pattern = "*.*";
    EXPECT_EQ(ended, c.refusal.empty() ? "end 0" : "end 2");
    EXPECT_EQ(machine.ClosingLine(), c.refusal.empty() ? "" : "--resume: " + c.refusal);
    EXPECT_EQ(disks->Inserted(), c.refusal.empty() ? 1 : -1) << "no disk asked for when refused";
    TearDown();
  }
}

// A resume that finds nothing left to do (every file on its disk, or moved)
// says the run is complete, status 0, without asking for a disk; its record
// then ends.
TEST_F(ResumeTest, AResumeWithNothingLeftSaysTheRunIsComplete) {
  for (const char* option : {"NO DELETE", "DELETE"}) {
    SCOPED_TRACE(option);
    SetUp();
    AddFiles();
    ASSERT_EQ(Run(option, false), "end 0");
    EXPECT_EQ(Run(option, true), "end 0");
    EXPECT_NE(machine.RowText(8).find("Spanlet found the run complete: nothing was left to copy."), std::string::npos)
        << machine.RowText(8);
    EXPECT_TRUE(Dialogs().empty()) << "no disk asked for";
    const std::string text = ReadAll(path);
    EXPECT_NE(text.rfind(",run ended: completed,"), std::string::npos);
    EXPECT_GT(text.rfind(",run ended: completed,"), text.rfind(",run resumed,"));
    TearDown();
  }
}

// A run cut off leaves on its disk what no name reaches: on a folder disk
// its temporary files (in the folder it was writing to, not only the root,
// which every new disk has swept), on an image the clusters of a copy that
// had no entry yet. The resume sweeps them from the disk it goes on with
// (a temporary of a program still running stays), and the disk comes out
// of the run clean.
TEST_F(ResumeTest, AResumeSweepsWhatTheCutLeftOnTheDiskItGoesOnWith) {
  for (bool images : {false, true}) {
    SCOPED_TRACE(images ? "images" : "folders");
    SetUp();
    WholeSetOptions.recursive = true;
    const std::string disks_dir = dir + "/disks";
    const plat::DisketteFormat& format = *plat::FindDisketteFormat("720K");
    if (images)
      machine.Dos().Mount(0, plat::MakeImageChanger(disks_dir, format));
    else
      machine.Dos().Mount(0, std::make_unique<plat::FolderChanger>(disks_dir, format));
    source->AddFile("DOCS\\A.DAT", Content('a', 300000));
    source->AddFile("DOCS\\B.DAT", Content('b', 300000));
    // Stopped once A is on disk 1.
    source->SetBeforeCall([this](const std::string& call, const std::string& name) {
      if (call == "open" && name == "DOCS\\A.DAT") machine.RaiseStopSignal(SIGTERM);
    });
    ASSERT_EQ(Run("NO DELETE", false), "signal " + std::to_string(SIGTERM));
    source->SetBeforeCall(nullptr);
    const std::string dead = ".spanlet-999999-7.tmp", running = ".spanlet-1-7.tmp";
    if (images) {
      // Clusters 300 to 302 chained, as a copy killed before its entry leaves them.
      std::vector<uint8_t> image = ReadHostFile(disks_dir + "/DISK001.IMG");
      for (uint32_t c : {300u, 301u, 302u}) {
        const uint16_t value = c < 302 ? static_cast<uint16_t>(c + 1) : 0xFFF;
        for (uint32_t copy = 0; copy < 2; ++copy) {
          uint8_t* fat = image.data() + 512 * (1 + 3 * copy);
          const uint32_t at = c * 3 / 2;
          if (c % 2 == 0) {
            fat[at] = static_cast<uint8_t>(value);
            fat[at + 1] = static_cast<uint8_t>((fat[at + 1] & 0xF0) | (value >> 8));
          } else {
            fat[at] = static_cast<uint8_t>((fat[at] & 0x0F) | ((value & 0x0F) << 4));
            fat[at + 1] = static_cast<uint8_t>(value >> 4);
          }
        }
      }
      WriteHostFile(disks_dir + "/DISK001.IMG", image);
      ASSERT_NE(Sh("fsck.fat -n '" + disks_dir + "/DISK001.IMG'").out.find("Reclaimed"), std::string::npos);
    } else {
      WriteHostFile(disks_dir + "/DISK001/DOCS/" + dead, std::string(5000, 'x'));
      WriteHostFile(disks_dir + "/DISK001/DOCS/" + running, std::string(5000, 'y'));
    }
    EXPECT_EQ(Run("NO DELETE", true), "end 0");
    EXPECT_EQ(Lines(), (Names{"DOCS/A.DAT 1 copied", "DOCS/B.DAT 1 copied"}));
    if (images) {
      Shell fsck = Sh("fsck.fat -n '" + disks_dir + "/DISK001.IMG'");
      EXPECT_EQ(fsck.out.find("Reclaimed"), std::string::npos) << fsck.out;
    } else {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(disks_dir + "/DISK001/DOCS"))
        names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (Names{running, "A.DAT", "B.DAT"}));
    }
    TearDown();
  }
}

}  // namespace
