// What the record of --manifest FILE lets a run about to start do, before
// the screen is touched: a new run on a record whose last run did not
// finish does not start; a run that may start is told the disks earlier
// runs moved files to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(RecordStart, ANewRunWaitsForTheLastRunToFinishAndKeepsOffTheDisksOfMoves) {
  struct Case {
    const char* what;
    std::string text;  // "" for no file at all
    bool resume;
    std::string refusal;  // "FILE" stands for the record's name
    std::vector<std::string> moved;
    std::string resumed;
  } cases[] = {
      {"no record yet", "", false, "", {}, ""},
      {"a record without runs", kHeader, false, "", {}, ""},
      {"the last run cut off", kHeader + kMove, false, "the last run in FILE did not finish: --resume goes on with it",
       {}, ""},
      {"the last run cut off, resumed", kHeader + kMove, true, "", {}, "R1"},
      {"the last run aborted", kHeader + kMove + kEnd, false, "", {"a.txt"}, ""},
      {"a later run cut off, resumed", kHeader + kMove + kEnd + kLater, true, "", {"a.txt"}, "R2"},
      {"a later run done", kHeader + kMove + kEnd + kLater + "R2,,,,,0,,run ended: completed,,,\r\n", false, "",
       {"a.txt", "c.txt"}, ""},
      {"written before runs had lines of their own", kHeader + "R0,1,DISK001.IMG,A.TXT,a.txt,5,00000001,moved,,,\r\n",
       false, "", {"a.txt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir / "set.csv";
    if (!c.text.empty()) WriteHostFile(file, c.text);
    CommandLine line;
    line.manifest = file;
    line.resume = c.resume;
    std::string refusal = c.refusal;
    if (size_t at = refusal.find("FILE"); at != std::string::npos) refusal.replace(at, 4, file);
    EXPECT_EQ(TakeTheRecord(line), refusal);
    if (!refusal.empty()) continue;
    EXPECT_EQ(Moved(), c.moved);
    EXPECT_EQ(ResumedRun.run, c.resumed);
  }
  ResumedRun = {};
  EarlierMoves.clear();
}

}  // namespace
