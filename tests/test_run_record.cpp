// The record of whole runs (--manifest FILE) on the emulated machine: a
// line for every file as soon as it is handled, with its disk, the disk's
// name, its size, the CRC-32 of the bytes the disk took and the outcome in
// the completion screen's words; the lines of a run cut short; a record
// that cannot be written ending the run once the disk is safe.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/set/catalogue.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/drives/folder_changer.h"
#include "platform/drives/host/host_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/doubles/changer_doubles.h"
#include "platform/machine/emulated.h"
#include "platform/record/manifest.h"
#include "platform/record/manifest_reader.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/dialog_keys.h"
#include "tests/fixtures/enter_at_prompts.h"
#include "tests/fixtures/recording_machine.h"
#include "ui/console.h"

namespace {

const std::string kHeader =
    "run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified,bad_clusters\r\n";

// The last four fields of a line of a whole file: no piece, no volume
// yet, the source's time as ISO 8601 local time, and no bad cluster on its
// disk (none for a line without a disk).
bool WholeFileTail(const std::string& tail) {
  static const std::regex kTail(
      ",,,[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2},0?");
  return std::regex_match(tail, kTail);
}

std::string Content(char seed, size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 4099);
  return s;
}

// The CRC-32 by zlib of the whole file at once, in the record's spelling.
std::string CrcOf(const std::string& data) {
  char text[12];
  std::snprintf(text, sizeof text, "%08lx",
                ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines after the header, each without its run field and CR LF.
std::vector<std::string> Lines(const std::string& text, std::string& run) {
  std::vector<std::string> lines;
  EXPECT_EQ(text.substr(0, kHeader.size()), kHeader);
  std::string rest = text.size() >= kHeader.size() ? text.substr(kHeader.size()) : "";
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = rest.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without its CR LF";
    if (end == std::string::npos) break;
    std::string line = rest.substr(at, end - at);
    at = end + 2;
    size_t comma = line.find(',');
    // The run's own lines (no disk, medium or DOS name) are not a file's.
    if (line.compare(comma, 4, ",,,,") == 0) continue;
    std::string this_run = line.substr(0, comma);
    if (run.empty()) run = this_run;
    EXPECT_EQ(this_run, run) << "one run, one time stamp";
    // The eight fields of old, then those of pieces, volumes, times and
    // bad clusters.
    size_t tail = line.rfind(',', line.rfind(',', line.rfind(',', line.rfind(',') - 1) - 1) - 1);
    EXPECT_TRUE(WholeFileTail(line.substr(tail))) << line;
    lines.push_back(line.substr(comma + 1, tail - comma - 1));
  }
  return lines;
}

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    MousePresent = 0;
    auto source = std::make_unique<plat::MemDrive>();
    src = source.get();
    machine.Dos().Mount(2, std::move(source));
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("720K"));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    machine.Dos().SelectDrive(2);
    SetDefaultSettings();
    SourceDirectory = "\\";
    DiskOption = "STANDARD";
    char name[] = "/tmp/run_record_test_XXXXXX";
    dir = mkdtemp(name);
    path = dir + "/manifest.csv";
    ASSERT_EQ(manifest.Open(path), "");
    plat::SetActiveManifest(&manifest);
  }
  void TearDown() override {
    plat::SetActiveManifest(nullptr);
    plat::SetMachine(nullptr);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // A 720K disk takes 730,112 bytes: A and C (and the small BAD) go on the
  // first disk, B on the second; BIG is larger than any diskette.
  void AddFiles() {
    src->AddFile("A.DAT", Content('a', 400000));
    src->AddFile("B.DAT", Content('b', 400000));
    src->AddFile("BIG.DAT", Content('g', 1500000));
    src->AddFile("C.DAT", Content('c', 200000));
    src->AddFile("BAD.DAT", Content('x', 1000));
    src->SetReadError("BAD.DAT");
  }

  // Runs menu item 8; what ended it.
  std::string Run() {
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      return "end " + std::to_string(end.exit_status);
    } catch (const FatalErrorReport& report) {
      return "fatal " + std::to_string(report.error_number);
    } catch (const plat::StopSignal& stop) {
      return "signal " + std::to_string(stop.signal_number);
    }
    return "returned";
  }

  EnterAtEachPrompt machine;
  plat::MemDrive* src = nullptr;
  plat::MemDiskChanger* disks = nullptr;
  std::string dir, path;
  plat::ManifestFile manifest;
};

TEST_F(RunRecordTest, EveryFileHasItsLineWithItsDiskAndTheCrcOfItsCopy) {
  AddFiles();
  EXPECT_EQ(Run(), "end 1");
  ASSERT_EQ(disks->DiskCount(), 2u);
  ASSERT_EQ(disks->Disk(1).Names(), std::vector<std::string>{"B.DAT"});
  std::string run;
  std::vector<std::string> lines = Lines(ReadAll(path), run);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       ",,BIG.DAT,BIG.DAT,1500000,,\"not copied, larger than a diskette\"",
                       "1,DISK001,A.DAT,A.DAT,400000," + CrcOf(disks->Disk(0).FileData("A.DAT")) + ",copied",
                       "1,DISK001,C.DAT,C.DAT,200000," + CrcOf(disks->Disk(0).FileData("C.DAT")) + ",copied",
                       "1,DISK001,BAD.DAT,BAD.DAT,1000,,\"not copied, error 72 (disk-media error)\"",
                       "2,DISK002,B.DAT,B.DAT,400000," + CrcOf(disks->Disk(1).FileData("B.DAT")) + ",copied",
                   }));
  // The check sums are those of the sources: the disks hold the same bytes.
  EXPECT_EQ(CrcOf(disks->Disk(0).FileData("A.DAT")), CrcOf(Content('a', 400000)));
  EXPECT_EQ(CrcOf(disks->Disk(1).FileData("B.DAT")), CrcOf(Content('b', 400000)));
  EXPECT_EQ(run, manifest.Run());
  EXPECT_EQ(run.size(), std::string("2026-12-22T09:27:20+01:00").size()) << run;
}

// A file larger than an empty 720K disk: its line has the completion
// screen's words, with no disk, and no second disk was taken for it.
TEST_F(RunRecordTest, AFileLargerThanAnEmptyDiskHasItsLineInTheCompletionsWords) {
  src->AddFile("MID.DAT", Content('m', 800000));
  src->AddFile("SMALL.DAT", Content('s', 1000));
  EXPECT_EQ(Run(), "end 1");
  EXPECT_EQ(disks->DiskCount(), 1u);
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run),
            (std::vector<std::string>{
                "1,DISK001,SMALL.DAT,SMALL.DAT,1000," + CrcOf(Content('s', 1000)) + ",copied",
                ",,MID.DAT,MID.DAT,800000,,\"not copied, larger than a 720K diskette\""}));
}

// A source cut short while it was read leaves no copy: its line has no
// check sum. One deleted meanwhile was read whole: its copy stays, with the
// check sum of the file as it was.
TEST_F(RunRecordTest, ASourceCutShortHasNoCheckSumAndOneDeletedHasItsCopys) {
  src->AddFile("CUT.DAT", Content('c', 70000));
  src->AddFile("GONE.DAT", Content('g', 70000));
  std::map<std::string, int> reads;
  src->SetBeforeCall([&](const std::string& call, const std::string& name) {
    if (call != "read" || ++reads[name] != 2) return;
    if (name == "CUT.DAT") src->TruncateFile("CUT.DAT", 100);
    if (name == "GONE.DAT") src->Delete({"GONE.DAT"});
  });
  CopyOption = "DELETE";
  EXPECT_EQ(Run(), "end 1");
  EXPECT_EQ(disks->Disk(0).Names(), std::vector<std::string>{"GONE.DAT"});
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run),
            (std::vector<std::string>{
                "1,DISK001,CUT.DAT,CUT.DAT,70000,,\"not copied, its source was cut short while it was copied\"",
                "1,DISK001,GONE.DAT,GONE.DAT,70000," + CrcOf(Content('g', 70000)) +
                    ",\"copied, source gone: deleted or moved while it was copied\""}));
}

TEST_F(RunRecordTest, AMoveSaysMovedAndASecondRunAppendsItsOwnLines) {
  src->AddFile("ONE.DAT", Content('1', 3000));
  src->AddFile("TWO.DAT", Content('2', 5000));
  CopyOption = "DELETE";
  EXPECT_EQ(Run(), "end 0");
  EXPECT_TRUE(src->Names().empty());
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run),
            (std::vector<std::string>{"1,DISK001,ONE.DAT,ONE.DAT,3000," + CrcOf(Content('1', 3000)) + ",moved",
                                      "1,DISK001,TWO.DAT,TWO.DAT,5000," + CrcOf(Content('2', 5000)) + ",moved"}));

  // The next run (a program run of its own) counts its disks from 1 again.
  std::string first = ReadAll(path);
  src->AddFile("NEW.DAT", Content('n', 100));
  CopyOption = "NO DELETE";
  EXPECT_EQ(Run(), "end 0");
  std::string both = ReadAll(path);
  ASSERT_EQ(both.substr(0, first.size()), first);
  std::string added = both.substr(first.size());
  EXPECT_EQ(added.find("run,"), std::string::npos) << "no second header";
  EXPECT_NE(added.find(",1,DISK002,NEW.DAT,NEW.DAT,100," + CrcOf(Content('n', 100)) + ",copied,,,"),
            std::string::npos)
      << added;
}

// A verified move whose copy reads back wrong: the line says so, with no
// check sum (no copy stays on the disk), and the good file's line says moved.
TEST_F(RunRecordTest, AVerifiedCopyThatReadsBackWrongHasItsFailureAndNoCrc) {
  src->AddFile("BAD.DAT", Content('b', 5000));
  src->AddFile("GOOD.DAT", Content('g', 700));
  CopyOption = "DELETE";
  VerifyCopies = true;
  disks->Disk(0).SetReadBackFlip("BAD.DAT", 4999);
  std::string ended = Run();
  VerifyCopies = false;
  EXPECT_EQ(ended, "end 1");
  EXPECT_EQ(src->Names(), std::vector<std::string>{"BAD.DAT"});
  EXPECT_EQ(disks->Disk(0).Names(), std::vector<std::string>{"GOOD.DAT"});
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run),
            (std::vector<std::string>{
                "1,DISK001,BAD.DAT,BAD.DAT,5000,,\"not copied, error 72 (disk-media error)\"",
                "1,DISK001,GOOD.DAT,GOOD.DAT,700," + CrcOf(Content('g', 700)) + ",moved"}));
}

// Without a move a verified run commits each disk once and reads all its
// copies back before the next disk goes in: a copy found bad there is
// deleted from its disk and listed as not copied with error 72, and its
// line that said copied is followed by one that corrects it, on stable
// storage before the copy goes.
TEST_F(RunRecordTest, AVerifiedDiskIsReadBackBeforeTheNextOneAndABadCopysLineIsCorrected) {
  src->AddFile("A.DAT", Content('a', 400000));
  src->AddFile("B.DAT", Content('b', 400000));
  src->AddFile("C.DAT", Content('c', 200000));
  VerifyCopies = true;
  std::vector<std::string> events;
  plat::MemDrive& first = disks->AddDisk();
  plat::MemDrive& second = disks->AddDisk();
  first.SetReadBackFlip("C.DAT", 123);
  first.SetBeforeCall([&](const std::string& call, const std::string& name) {
    if (call == "flush" || call == "read back" || call == "delete") {
      std::string run;
      std::vector<std::string> lines = Lines(ReadAll(path), run);
      events.push_back("1 " + call + " " + name + (call == "delete" ? " after: " + lines.back() : ""));
    }
  });
  second.SetBeforeCall([&](const std::string&, const std::string&) {
    if (events.empty() || events.back() != "2 in") events.push_back("2 in");
  });
  std::string ended = Run();
  VerifyCopies = false;
  EXPECT_EQ(ended, "end 1");
  EXPECT_EQ(first.Names(), std::vector<std::string>{"A.DAT"});
  EXPECT_EQ(second.Names(), std::vector<std::string>{"B.DAT"});
  const std::string a = "1,DISK001,A.DAT,A.DAT,400000," + CrcOf(Content('a', 400000)) + ",copied";
  const std::string c = "1,DISK001,C.DAT,C.DAT,200000," + CrcOf(Content('c', 200000)) + ",copied";
  const std::string bad = "1,DISK001,C.DAT,C.DAT,200000,,\"not copied, error 72 (disk-media error)\"";
  const std::string b = "2,DISK002,B.DAT,B.DAT,400000," + CrcOf(Content('b', 400000)) + ",copied";
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 6),
            (std::vector<std::string>{"1 flush ", "1 read back A.DAT", "1 read back C.DAT",
                                      "1 delete C.DAT after: " + bad, "1 flush ", "2 in"}));
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run), (std::vector<std::string>{a, c, bad, b}));
}

// A move whose copy stays on the disk with a problem (its source changed
// while it was copied, or could not be deleted) has the CRC-32 of that copy
// in its line, so the record still proves it; a copy gone from the disk
// has none.
TEST_F(RunRecordTest, ACopyThatStaysWithAProblemKeepsItsCrc) {
  src->AddFile("CHANGED.LOG", Content('c', 6000));
  src->AddFile("LOCKED.DAT", Content('l', 4000), dos::kAttrReadOnly);
  src->AddFile("GONE.DAT", Content('g', 3000));
  src->SetBeforeCall([this](const std::string& call, const std::string& name) {
    if (call == "close" && name == "CHANGED.LOG" && src->FileData(name).size() == 6000)
      src->AppendToFile(name, "one more line\n");
  });
  plat::MemDrive& disk = disks->AddDisk();
  disk.SetBeforeCall([&disk](const std::string& call, const std::string& name) {
    if (call == "confirm" && name == "GONE.DAT") disk.Delete({"GONE.DAT"});
  });
  CopyOption = "DELETE";
  EXPECT_EQ(Run(), "end 1");
  EXPECT_EQ(disk.Names(), (std::vector<std::string>{"CHANGED.LOG", "LOCKED.DAT"}));
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run),
            (std::vector<std::string>{
                "1,DISK001,CHANGED.LOG,CHANGED.LOG,6000," + CrcOf(Content('c', 6000)) +
                    ",\"copied, source kept: it changed while it was copied\"",
                // The move's line goes out before the delete; the delete's
                // failure follows it.
                "1,DISK001,LOCKED.DAT,LOCKED.DAT,4000," + CrcOf(Content('l', 4000)) + ",moved",
                "1,DISK001,LOCKED.DAT,LOCKED.DAT,4000," + CrcOf(Content('l', 4000)) +
                    ",\"copied, source not deleted, error 75 (access denied)\"",
                "1,DISK001,GONE.DAT,GONE.DAT,3000,,\"copy gone, source kept, error 53 (file not found)\"",
            }));
  EXPECT_EQ(CrcOf(disk.FileData("CHANGED.LOG")), CrcOf(Content('c', 6000)));
}

// Each line names the volume of its disk, as the disk itself gives it, a
// move's line as a copy's; a line of a file on no disk names none. A folder
// disk is known by its folder.
TEST_F(RunRecordTest, EachLineNamesTheVolumeOfItsDisk) {
  // A record of its own for each run, so that the last run in it is that one.
  auto volumes_of_a_run = [this](const char* option) {
    ASSERT_EQ(system(("rm -f '" + path + "'").c_str()), 0);
    plat::ManifestFile fresh;
    ASSERT_EQ(fresh.Open(path), "");
    plat::SetActiveManifest(&fresh);
    CopyOption = option;
    EXPECT_EQ(Run(), "end 1");
    plat::SetActiveManifest(&manifest);
  };
  auto volumes = [this] {
    plat::ManifestRun run;
    EXPECT_EQ(plat::ReadLastRun(path, run), "");
    std::vector<std::string> seen;
    for (const plat::ManifestEntry& line : run.lines) seen.push_back(line.source_name + " " + line.volume);
    return seen;
  };
  for (const char* option : {"NO DELETE", "DELETE"}) {
    SCOPED_TRACE(option);
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("720K"));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    disks->AddDisk().SetDiskVolume("5D98-9938");
    disks->AddDisk().SetDiskVolume("0BAD-F00D");
    src->AddFile("A.DAT", Content('a', 400000));
    src->AddFile("B.DAT", Content('b', 400000));
    src->AddFile("BIG.DAT", Content('g', 1500000));
    volumes_of_a_run(option);
    EXPECT_EQ(volumes(), (std::vector<std::string>{"BIG.DAT ", "A.DAT 5D98-9938", "B.DAT 0BAD-F00D"}));
  }

  char name[] = "/tmp/run_record_folders_XXXXXX";
  const std::string folders = mkdtemp(name);
  machine.Dos().Mount(0, std::make_unique<plat::FolderChanger>(folders, *plat::FindDisketteFormat("720K")));
  src->AddFile("ONE.DAT", Content('1', 3000));
  volumes_of_a_run("NO DELETE");
  EXPECT_EQ(volumes(), (std::vector<std::string>{"BIG.DAT ", "ONE.DAT " + folders + "/DISK001"}));
  ASSERT_EQ(system(("rm -rf '" + folders + "'").c_str()), 0);
}

TEST_F(RunRecordTest, ARunStoppedBetweenFilesHasTheLinesOfTheFilesItHandled) {
  AddFiles();
  // The signal comes while C.DAT is being copied: C.DAT is finished, and
  // the run stops before the next file.
  disks->AddDisk().SetBeforeCall([this](const std::string& call, const std::string& name) {
    if (call == "create" && name == "C.DAT") machine.RaiseStopSignal(SIGTERM);
  });
  EXPECT_EQ(Run(), "signal " + std::to_string(SIGTERM));
  std::string run;
  std::vector<std::string> lines = Lines(ReadAll(path), run);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 16), "1,DISK001,A.DAT,");
  EXPECT_EQ(lines[2], "1,DISK001,C.DAT,C.DAT,200000," + CrcOf(Content('c', 200000)) + ",copied");
  EXPECT_EQ(disks->Disk(0).Names(), (std::vector<std::string>{"A.DAT", "C.DAT"}));
}

TEST_F(RunRecordTest, ARecordThatCannotBeWrittenEndsTheRunOnceTheDiskIsFlushed) {
  src->AddFile("ONE.DAT", Content('1', 3000));
  src->AddFile("TWO.DAT", Content('2', 5000));
  src->AddFile("THREE.DAT", Content('3', 7000));
  // Once the first file's line is out the record may grow no more: the
  // second file's line fails.
  struct rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  sighandler_t old = signal(SIGXFSZ, SIG_IGN);
  disks->AddDisk().SetBeforeCall([&](const std::string& call, const std::string& name) {
    if (call != "create" || name != "TWO.DAT") return;
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    struct rlimit cap = before;
    cap.rlim_cur = static_cast<rlim_t>(st.st_size);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
  });
  std::string ended = Run();
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old);
  // A file too large for the host's limit: access denied, as DOS says it.
  EXPECT_EQ(ended, "fatal 75");
  // The file whose line failed is on the disk, and the disk was flushed
  // after it; no file came after it.
  EXPECT_EQ(disks->Disk(0).Names(), (std::vector<std::string>{"ONE.DAT", "TWO.DAT"}));
  EXPECT_EQ(disks->Disk(0).Flushes(), 1);
  std::string run;
  std::vector<std::string> lines = Lines(ReadAll(path), run);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 18), "1,DISK001,ONE.DAT,");
  EXPECT_EQ(manifest.FailureText(), "cannot write the manifest \"" + path + "\": File too large");
}

// A disk that turns write-protected during the run is done with: the next
// one is asked for and the file that found it so waits for it, none listed
// as failed. On a drive whose copies reach the disk only at its flush
// (a diskette drive) the copies closed on it before never reached it: they
// wait too, their lines never written. A diskette that goes from such a
// drive as a copy is made (not ready) is done with in the same way.
TEST_F(RunRecordTest, ADiskThatTurnsWriteProtectedOrGoesIsDoneWithAndItsFilesWait) {
  struct Case {
    const char* what;
    bool at_flush;  // the drive's copies reach the disk at its flush
    const char* copy_option;
    std::vector<std::string> lines;  // "file disk result"
    bool gone = false;  // not ready at B's create, rather than write-protected
  } cases[] = {
      {"before B's copy", false, "NO DELETE", {"A.DAT 1 copied", "B.DAT 2 copied", "C.DAT 2 copied"}},
      {"before B's copy, in a move", false, "DELETE", {"A.DAT 1 moved", "B.DAT 2 moved", "C.DAT 2 moved"}},
      {"before the flush of A and B", true, "NO DELETE", {"A.DAT 2 copied", "B.DAT 2 copied", "C.DAT 3 copied"}},
      {"gone at B's copy", true, "NO DELETE", {"A.DAT 2 copied", "B.DAT 2 copied", "C.DAT 3 copied"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -f '" + path + "'").c_str()), 0);
    plat::ManifestFile fresh;
    ASSERT_EQ(fresh.Open(path), "");
    plat::SetActiveManifest(&fresh);
    std::unique_ptr<plat::MemDiskChanger> changer =
        c.at_flush ? std::make_unique<DisksWrittenAtTheFlush>(*plat::FindDisketteFormat("720K"))
                   : std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("720K"));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    auto source = std::make_unique<plat::MemDrive>();
    src = source.get();
    machine.Dos().Mount(2, std::move(source));
    // A and B share a disk; C needs the next.
    src->AddFile("A.DAT", Content('a', 400000));
    src->AddFile("B.DAT", Content('b', 300000));
    src->AddFile("C.DAT", Content('c', 200000));
    plat::MemDrive& first = disks->AddDisk();
    bool b_closed = false;
    first.SetBeforeCall([&](const std::string& call, const std::string& name) {
      if (c.gone && call == "create" && name == "B.DAT") first.SetNotReady(true);
      if (!c.at_flush && call == "create" && name == "B.DAT") first.SetWriteProtected(true);
      if (call == "close" && name == "B.DAT") b_closed = true;
      if (c.at_flush && !c.gone && call == "free space" && b_closed) first.SetWriteProtected(true);
    });
    CopyOption = c.copy_option;
    EXPECT_EQ(Run(), "end 0");
    plat::SetActiveManifest(&manifest);
    plat::ManifestRun run;
    ASSERT_EQ(plat::ReadLastRun(path, run), "");
    std::vector<std::string> lines;
    for (const plat::ManifestEntry& line : run.lines)
      lines.push_back(line.source_name + " " + std::to_string(line.disk) + " " + line.result);
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(disks->Disk(1).FileData("B.DAT") == Content('b', 300000)) << "B on the second disk";
  }
}

class FlushFirstTest : public RunRecordTest {
 protected:
  // A run over three files and two disks with that copy option; what the
  // record holds (lines of files) as each disk is flushed.
  std::vector<size_t> LinesAtEachFlush(const char* option) {
    auto changer = std::make_unique<DisksWrittenAtTheFlush>(*plat::FindDisketteFormat("720K"));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    src->AddFile("A.DAT", Content('a', 400000));
    src->AddFile("B.DAT", Content('b', 400000));
    src->AddFile("C.DAT", Content('c', 200000));
    CopyOption = option;
    std::vector<size_t> at_flush;
    for (int k = 0; k < 2; ++k)
      disks->AddDisk().SetBeforeCall([&](const std::string& call, const std::string&) {
        std::string run;
        if (call == "flush") at_flush.push_back(Lines(ReadAll(path), run).size());
      });
    EXPECT_EQ(Run(), "end 0");
    std::string run;
    std::vector<std::string> lines = Lines(ReadAll(path), run);
    EXPECT_EQ(lines.size(), 3u);
    if (lines.size() == 3) {
      EXPECT_EQ(lines[0].substr(0, 16), "1,DISK001,A.DAT,");
      EXPECT_EQ(lines[1].substr(0, 16), "1,DISK001,C.DAT,");
      EXPECT_EQ(lines[2].substr(0, 16), "2,DISK002,B.DAT,");
    }
    return at_flush;
  }
  void MovesLineBeforeDelete(bool at_flush);
};

// Under a move each source is deleted only once its "moved" line is in the
// record: a kill between the two then leaves a line for the file. A
// delete that fails (a read-only source) adds the line that corrects the
// one before, so each file's last line says what became of it.
// On a diskette drive, whose copies reach the disk at its flush, a move
// waits for its disk's commit: its line is out before the delete just the
// same.
TEST_F(FlushFirstTest, AMovesLineIsInTheRecordBeforeItsSourceGoes) { MovesLineBeforeDelete(false); }
TEST_F(FlushFirstTest, OnADisketteDriveAMovesLineIsInTheRecordBeforeItsSourceGoes) { MovesLineBeforeDelete(true); }

void FlushFirstTest::MovesLineBeforeDelete(bool at_flush) {
  if (at_flush) {
    auto changer = std::make_unique<DisksWrittenAtTheFlush>(*plat::FindDisketteFormat("720K"));
    disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
  }
  src->AddFile("ONE.DAT", Content('1', 3000));
  src->AddFile("LOCKED.DAT", Content('l', 4000), dos::kAttrReadOnly);
  src->AddFile("TWO.DAT", Content('2', 5000));
  std::vector<std::string> at_delete;  // the record's last line as each delete begins
  src->SetBeforeCall([&](const std::string& call, const std::string& name) {
    if (call != "delete") return;
    std::string run;
    std::vector<std::string> lines = Lines(ReadAll(path), run);
    at_delete.push_back(name + ": " + (lines.empty() ? "no line" : lines.back()));
  });
  CopyOption = "DELETE";
  EXPECT_EQ(Run(), "end 1");
  EXPECT_EQ(src->Names(), std::vector<std::string>{"LOCKED.DAT"});
  const std::string one = "1,DISK001,ONE.DAT,ONE.DAT,3000," + CrcOf(Content('1', 3000));
  const std::string locked = "1,DISK001,LOCKED.DAT,LOCKED.DAT,4000," + CrcOf(Content('l', 4000));
  const std::string two = "1,DISK001,TWO.DAT,TWO.DAT,5000," + CrcOf(Content('2', 5000));
  EXPECT_EQ(at_delete, (std::vector<std::string>{"ONE.DAT: " + one + ",moved", "LOCKED.DAT: " + locked + ",moved",
                                                 "TWO.DAT: " + two + ",moved"}));
  std::string run;
  EXPECT_EQ(Lines(ReadAll(path), run),
            (std::vector<std::string>{one + ",moved", locked + ",moved",
                                      locked + ",\"copied, source not deleted, error 75 (access denied)\"",
                                      two + ",moved"}));
}

// A copy is on its disk once the disk is flushed: its line comes after.
// (The last disk is flushed as the fill ends with it, which can still send
// its files to another disk, and once more, with nothing left to write,
// before the completion.)
TEST_F(FlushFirstTest, ACopysLineFollowsTheFlushOfItsDisk) {
  EXPECT_EQ(LinesAtEachFlush("NO DELETE"), (std::vector<size_t>{0, 2, 3}));
}

// On a diskette drive a move's copy goes to the disk with the disk's other
// copies, in one commit: its line follows that commit (and comes before
// its source goes, as the test above holds).
TEST_F(FlushFirstTest, AMovesLineFollowsTheCommitOfItsDisk) {
  EXPECT_EQ(LinesAtEachFlush("DELETE"), (std::vector<size_t>{0, 2, 3}));
}

TEST_F(RunRecordTest, TheRecordInTheSourceFolderIsLeftAloneAndHostNamesAreTheHostsOwn) {
  // The source is a host folder that also holds the record: a move must
  // not take the record away while it is still being written.
  machine.Dos().Mount(2, plat::HostDrive::Fixed(dir));
  const std::string odd = "My holiday, \"best\".jpeg";
  {
    std::ofstream(dir + "/" + odd, std::ios::binary) << Content('h', 2500);
    std::ofstream(dir + "/notes.txt", std::ios::binary) << Content('n', 700);
  }
  CopyOption = "DELETE";
  EXPECT_EQ(Run(), "end 1");
  std::string run;
  std::vector<std::string> lines = Lines(ReadAll(path), run);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1,DISK001,MYHOLI~1.JPE,\"My holiday, \"\"best\"\".jpeg\",2500," + CrcOf(Content('h', 2500)) +
                           ",moved",
                       ",,MANIFEST.CSV,manifest.csv," + std::to_string(kHeader.size()) +
                           ",,\"not copied, it is the manifest of this run\"",
                       "1,DISK001,NOTES.TXT,notes.txt,700," + CrcOf(Content('n', 700)) + ",moved",
                   }));
  EXPECT_EQ(disks->Disk(0).Names(), (std::vector<std::string>{"MYHOLI~1.JPE", "NOTES.TXT"}));
  struct stat st{};
  EXPECT_NE(stat((dir + "/" + odd).c_str(), &st), 0) << "moved";
}

// The run's own lines: one with its settings before its first file line,
// one when it ends that says how; a run given up before any file line
// leaves none at all. Keys go to the dialogs only.
TEST(RunLinesTest, TheRunSaysItsSettingsBeforeItsFirstFileAndHowItEnded) {
  struct Case {
    const char* what;
    std::vector<uint8_t> keys;  // at the prompts
    bool bad_file, stop;
    std::string ended;  // "" for no line of the run's own at all
  } cases[] = {
      {"completed", {13, 13}, false, false, "completed"},
      {"with errors", {13, 13}, true, false, "with errors"},
      {"aborted at the second prompt", {13, 27}, false, false, "aborted"},
      {"signal", {13}, false, true, "signal 15"},
      {"given up at the first prompt", {27}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DialogKeys<RecordingMachine> machine;
    plat::SetMachine(&machine);
    MousePresent = 0;
    auto source = std::make_unique<plat::MemDrive>();
    plat::MemDrive* src = source.get();
    machine.Dos().Mount(2, std::move(source));
    auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("720K"));
    plat::MemDiskChanger* disks = changer.get();
    machine.Dos().Mount(0, std::move(changer));
    machine.Dos().SelectDrive(2);
    src->AddFile("A.DAT", Content('a', 400000));
    src->AddFile("B.DAT", Content('b', 400000));
    if (c.bad_file) src->SetReadError("B.DAT");
    if (c.stop)
      disks->AddDisk().SetBeforeCall([&machine](const std::string& call, const std::string& name) {
        if (call == "create" && name == "A.DAT") machine.RaiseStopSignal(SIGTERM);
      });
    SetDefaultSettings();
    CopyOption = "DELETE";
    DriveForms = {{0, "images:/srv/disks:720K"}, {2, "/home/alice/photos"}};
    DriveFormats[0] = *plat::FindDisketteFormat("720K");
    for (uint8_t key : c.keys) machine.Key(key);
    char name[] = "/tmp/run_lines_test_XXXXXX";
    const std::string dir = mkdtemp(name);
    plat::ManifestFile manifest;
    ASSERT_EQ(manifest.Open(dir + "/m.csv"), "");
    plat::SetActiveManifest(&manifest);
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd&) {
    } catch (const plat::StopSignal&) {
    }
    plat::SetActiveManifest(nullptr);
    manifest.Release();
    plat::SetMachine(nullptr);
    DriveForms.clear();
    DriveFormats.clear();
    std::string text = ReadAll(dir + "/m.csv");
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    plat::ManifestRun run;
    if (c.ended.empty()) {
      EXPECT_EQ(text, kHeader);
      continue;
    }
    ASSERT_EQ(plat::ParseLastRun(text, run), "");
    // The line of the settings comes first, the end last.
    const std::string first = text.substr(kHeader.size(), text.find("\r\n", kHeader.size()) - kHeader.size());
    EXPECT_EQ(first, run.run + ",,,,source=C:\\; source-form=/home/alice/photos; pattern=*.*; copy=DELETE; "
                     "disk=EXPERT; recursive=no; long-names=no; keep-dates=no; split=no; deep-paths=no; label=; verify=no; "
                     "destination=A; "
                     "destination-form=images:/srv/disks:720K; format=720K,0,,run begun,,,,");
    EXPECT_EQ(text.substr(text.rfind("\r\n", text.size() - 3) + 2), run.run + ",,,,,0,,run ended: " + c.ended + ",,,,\r\n");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.ended, c.ended);
    EXPECT_FALSE(run.lines.empty());
  }
}

}  // namespace
