// What the record of --manifest FILE lets a run about to start do, before
// the screen is touched: a new run on a record whose last run did not
// finish does not start; a run that may start is told the disks earlier
// runs moved files to; a run resumed takes its record's options, drives
// and settings, and an option given that disagrees ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/record/run_settings.h"
#include "platform/record/manifest.h"
#include "shell/command_line.h"
#include "shell/record_start.h"
#include "shell/settings.h"
#include "tests/fixtures/host_files.h"

namespace {

const std::string kHeader = "run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified\r\n";
const std::string kMove = "R1,,,,copy=DELETE,0,,run begun,,,\r\n"
                          "R1,1,DISK001.IMG,A.TXT,a.txt,5,00000001,moved,,1111-AAAA,\r\n"
                          "R1,1,DISK001.IMG,B.TXT,b.txt,6,00000002,copied,,1111-AAAA,\r\n";
const std::string kEnd = "R1,,,,,0,,run ended: aborted,,,\r\n";
const std::string kLater = "R2,,,,copy=DELETE,0,,run begun,,,\r\n"
                           "R2,1,DISK001.IMG,C.TXT,c.txt,7,00000003,moved,,2222-BBBB,\r\n";

std::vector<std::string> Moved() {
  std::vector<std::string> names;
  for (const plat::ManifestEntry& e : EarlierMoves) names.push_back(e.source_name);
  return names;
}

// The record's text with the refusal's FILE made the record's name.
std::string Named(std::string text, const std::string& file) {
  if (size_t at = text.find("FILE"); at != std::string::npos) text.replace(at, 4, file);
  return text;
}

// Settings lines other than a run's own are passed over by these cases: a
// resume of a record with only "copy=DELETE" reads no settings of it.
TEST(RecordStart, ANewRunWaitsForTheLastRunToFinishAndKeepsOffTheDisksOfMoves) {
  struct Case {
    const char* what;
    std::string text;  // "" for no file at all
    std::string refusal;
    std::vector<std::string> moved;
  } cases[] = {
      {"no record yet", "", "", {}},
      {"a record without runs", kHeader, "", {}},
      {"the last run cut off", kHeader + kMove, "the last run in FILE did not finish: --resume goes on with it", {}},
      {"the last run aborted", kHeader + kMove + kEnd, "", {"a.txt"}},
      {"a later run done", kHeader + kMove + kEnd + kLater + "R2,,,,,0,,run ended: completed,,,\r\n", "",
       {"a.txt", "c.txt"}},
      {"written before runs had lines of their own", kHeader + "R0,1,DISK001.IMG,A.TXT,a.txt,5,00000001,moved,,,\r\n",
       "", {"a.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir / "set.csv";
    if (!c.text.empty()) WriteHostFile(file, c.text);
    CommandLine line;
    line.manifest = file;
    EXPECT_EQ(TakeTheRecord(line), Named(c.refusal, file));
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(Moved(), c.moved);
    EXPECT_TRUE(ResumedRun.run.empty());
  }
  EarlierMoves.clear();
}

// A run resumed goes on with its record's options and drives: those not
// given are the record's, one given that the run did not have ends the
// program there, naming it; the moves of the runs before it are kept off.
TEST(RecordStart, AResumeTakesTheRunsOwnOptionsAndDrives) {
  TempDir dir;
  const std::string source = dir / "";
  RunSettings recorded;
  recorded.source = "C:\\PHOTOS\\";
  recorded.source_form = source.substr(0, source.size() - 1);
  recorded.pattern = "*.JPG";
  recorded.copy_option = "DELETE";
  recorded.disk_option = "STANDARD";
  recorded.set.recursive = true;
  recorded.set.split = true;
  recorded.set.label = "PHOTOS";
  recorded.destination = "A";
  recorded.destination_form = "images:" + (dir / "disks") + ":720K";
  recorded.format = "720K";
  plat::ManifestLine begun;
  begun.source_name = plat::SettingsText(SettingsPairs(recorded));
  begun.result = plat::kRunBegun;
  const std::string record = kHeader + kMove + kEnd + plat::ManifestRow("R2", begun) +
                             "R2,1,DISK001.IMG,D.TXT,d.txt,7,00000004,copied,,3333-CCCC,\r\n";
  const std::string file = dir / "set.csv";
  WriteHostFile(file, record);

  struct Case {
    const char* what;
    std::vector<std::string> args;  // after --manifest FILE --resume
    std::string refusal;
  } cases[] = {
      {"nothing given", {}, ""},
      {"its own options given", {"-r", "--split"}, ""},
      {"the drive it wrote to given", {"--drive", "A=images:" + (dir / "disks") + ":720K"}, ""},
      {"its own label given", {"--label", "photos"}, ""},
      {"an option it did not have", {"--long-names"},
       "--resume: the run resumed was made without --long-names: leave it out (a resume takes the run's own options)"},
      {"--deep-paths it did not have", {"--deep-paths"},
       "--resume: the run resumed was made without --deep-paths: leave it out (a resume takes the run's own options)"},
      {"another label", {"-r", "--label", "OTHER"},
       "--resume: the run resumed was made with --label \"PHOTOS\", not \"OTHER\": leave it out (a resume takes the "
       "run's own options)"},
      {"--verify it did not have", {"-r", "--verify"},
       "--resume: the run resumed was made without --verify: leave it out (a resume takes the run's own options)"},
      {"another destination", {"--drive", "A=images:" + (dir / "others") + ":720K"},
       "--resume: --drive A=images:" + (dir / "others") + ":720K is not the drive the run resumed used, images:" +
           (dir / "disks") + ":720K: leave it out, or name that one"},
      {"another format", {"--drive", "A=images:" + (dir / "disks") + ":1.44M"},
       "--resume: --drive A=images:" + (dir / "disks") + ":1.44M is not the drive the run resumed used, images:" +
           (dir / "disks") + ":720K: leave it out, or name that one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--manifest", file, "--resume"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(args, line), "");
    EXPECT_EQ(TakeTheRecord(line), c.refusal);
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(ResumedRun.run, "R2");
    EXPECT_EQ(Moved(), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(line.set.recursive && line.set.split && !line.set.long_names && !line.set.deep_paths && !line.verify);
    EXPECT_EQ(line.set.label, "PHOTOS");
    ASSERT_TRUE(ResumedSettings.has_value());
    EXPECT_EQ(ResumedSettings->copy_option, "DELETE");
    std::vector<std::string> forms;
    for (const plat::DriveSpec& spec : DriveTable(line))
      if (spec.drive == 0 || spec.drive == 2) forms.push_back(plat::DriveSpecText(spec));
    EXPECT_EQ(forms, (std::vector<std::string>{recorded.destination_form, recorded.source_form}));
  }
  // The menu starts with the run's settings.
  SetDefaultSettings();
  SetRecordedSettings(recorded);
  EXPECT_EQ(SourceDrive + ":" + SourceDirectory, "C:\\PHOTOS");
  EXPECT_EQ(FilePattern + " " + CopyOption + " " + DiskOption + " " + DestinationDrive, "*.JPG DELETE STANDARD A");
  ResumedRun = {};
  ResumedSettings.reset();
  EarlierMoves.clear();
}

// What a run's record keeps of its options comes back as it was, and an
// option given to a resume is held against it: one the run did not have,
// or another label than its own.
TEST(RunSettingsText, OptionsAndLabelComeBackAndAreHeldAgainstTheRecord) {
  RunSettings run;
  run.source = "C:\\";
  run.pattern = "*.*";
  run.copy_option = "NO DELETE";
  run.disk_option = "EXPERT";
  run.destination = "A";
  run.set.deep_paths = true;
  run.set.label = "SET \x99";  // SET Ö in code page 437
  RunSettings back;
  ASSERT_EQ(SettingsFromPairs(SettingsPairs(run), back), "");
  EXPECT_TRUE(back.set.deep_paths);
  EXPECT_EQ(back.set.label, run.set.label);
  EXPECT_NE(plat::SettingsText(SettingsPairs(run)).find("; split=no; deep-paths=yes; label=SET Ö; verify=no; "),
            std::string::npos);
  RunSettings unlabelled = run;
  unlabelled.set.label.clear();
  struct Case {
    const char* what;
    const RunSettings& recorded;
    std::string label;  // given
    std::string against;
  } cases[] = {
      {"the run's own label", run, "SET \x99", ""},
      {"none given", run, "", ""},
      {"another label", run, "SET", "with --label \"SET Ö\", not \"SET\""},
      {"a label where the run had none", unlabelled, "SET", "without --label"},
      {"none, where the run had none", unlabelled, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetOptions given;
    given.label = c.label;
    EXPECT_EQ(OptionAgainstRecord(given, false, c.recorded), c.against);
  }
  plat::RunSettingPairs pairs = SettingsPairs(run);
  for (auto& [key, value] : pairs)
    if (key == "label") value = "(odd)";
  EXPECT_EQ(SettingsFromPairs(pairs, back), "label is (odd)");
}

}  // namespace
