// Reading a manifest back: by column name, both headers, quoting, lines cut
// short by a killed run, the last run and its lines in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/record/manifest.h"
#include "platform/record/manifest_reader.h"
#include "tests/fixtures/host_files.h"

namespace {

// A row that leaves piece, volume and modified empty ends in three commas after its result, one
// for each of the three columns this header has beyond the eight-column one.
const std::string kHeader11 = "run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified\r\n";
const std::string kHeader8 = "run,disk,medium,dos_name,source_name,bytes,crc32,result\r\n";

std::vector<std::string> SourceNames(const plat::ManifestRun& run) {
  std::vector<std::string> names;
  for (const plat::ManifestEntry& e : run.lines) names.push_back(e.source_name);
  return names;
}

// The rows of run R1 must be absent from the result, because a row with another run id follows
// them. The fields are then checked on the C.TXT row, where none is empty but piece, and the empty
// ones on the D.TXT row.
TEST(ManifestReader, TheLastRunItsLinesInOrder) {
  std::string text = kHeader11 +
                     "R1,1,DISK001.IMG,A.TXT,a.txt,5,00000001,copied,,,\r\n"
                     "R2,1,DISK001.IMG,B.TXT,b.txt,6,00000002,copied,,1234-ABCD,\r\n"
                     "R2,2,DISK002.IMG,C.TXT,c.txt,7,0000000a,moved,,5678-9ABC,2026-12-22T09:27:20+01:00\r\n"
                     "R2,,,D.TXT,d.txt,9,,too large for a diskette,,,\r\n";
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(text, run), "");
  EXPECT_EQ(run.run, "R2");
  EXPECT_EQ(SourceNames(run), (std::vector<std::string>{"b.txt", "c.txt", "d.txt"}));
  const plat::ManifestEntry& c = run.lines[1];
  EXPECT_EQ(c.disk, 2);
  EXPECT_EQ(c.medium, "DISK002.IMG");
  EXPECT_EQ(c.dos_name, "C.TXT");
  EXPECT_EQ(c.bytes, 7u);
  ASSERT_TRUE(c.crc32.has_value());
  // The checksum column is hexadecimal without a prefix, so 0000000a reads as 10.
  EXPECT_EQ(*c.crc32, 0xAu);
  EXPECT_EQ(c.result, "moved");
  EXPECT_EQ(c.volume, "5678-9ABC");
  ASSERT_TRUE(c.modified.has_value());
  EXPECT_EQ(*c.modified, 1797928040);  // 2026-12-22 08:27:20 UTC
  // Lines are counted from 1 with the header included: header 1, the R1 row 2, B.TXT 3, C.TXT 4.
  EXPECT_EQ(c.line_number, 4);
  // An empty disk field reads as 0, while an empty checksum stays without a value, so a file that
  // has none can be told from one whose checksum is 0.
  EXPECT_EQ(run.lines[2].disk, 0);
  EXPECT_FALSE(run.lines[2].crc32.has_value());
}

// A line read back is the line the writer was given, field for field: its
// DOS name in code page 437 bytes, host names, medium and volume in the
// bytes they were, not in the text the file holds them as.
TEST(ManifestReader, ALineReadBackIsTheLineWritten) {
  plat::ManifestLine line;
  line.disk = 3;
  line.medium = "/media/caf\xE9";
  line.dos_name = "DOCS\\\x8eRGER.TXT";  // \x8E is Ä in code page 437
  line.source_name = "docs/\xC4rger caf\xE9.txt";
  line.bytes = 4096;
  line.crc32 = 0x1234ABCD;
  line.result = "copied, source kept: it changed while it was copied";
  line.piece = "2/3";
  line.volume = "/srv/disks/caf\xE9";
  line.modified = 1700000000;
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(plat::kManifestHeader + plat::ManifestRow("R", line), run), "");
  ASSERT_EQ(run.lines.size(), 1u);
  const plat::ManifestEntry& e = run.lines[0];
  EXPECT_EQ(e.run, "R");
  EXPECT_EQ(e.disk, line.disk);
  EXPECT_EQ(e.medium, line.medium);
  EXPECT_EQ(e.dos_name, line.dos_name);
  EXPECT_EQ(e.source_name, line.source_name);
  EXPECT_EQ(e.bytes, line.bytes);
  EXPECT_EQ(e.crc32, line.crc32);
  EXPECT_EQ(e.result, line.result);
  EXPECT_EQ(e.piece, line.piece);
  EXPECT_EQ(e.volume, line.volume);
  EXPECT_EQ(e.modified, line.modified);
}

// The writer's own lines come back as they went out, odd names and all.
TEST(ManifestReader, ReadsWhatTheWriterWrites) {
  // These names need quoting for a comma, doubled quotes and a line break inside the field, and
  // one holds a byte above 7Fh that is not valid UTF-8.
  const std::vector<std::string> names = {"plain.txt", "a,comma", "say \"hi\"", "two\r\nlines", "Latin-1 caf\xE9",
                                          "docs/My holiday.jpeg"};
  std::string text = plat::kManifestHeader;
  for (size_t k = 0; k < names.size(); ++k) {
    plat::ManifestLine line;
    line.disk = static_cast<int>(k + 1);
    line.medium = "DISK001.IMG";
    line.dos_name = "X" + std::to_string(k) + ".TXT";
    line.source_name = names[k];
    line.bytes = 100 + k;
    line.crc32 = 0xDEADBEEF;
    line.result = "copied";
    // The piece is set on one row alone, the last, so the check at the end also shows that it
    // stays with its own row.
    line.piece = k == 5 ? "2/3" : "";
    // Times one second apart, like the sizes one byte apart, make a row read in the wrong place
    // show up as a wrong value.
    line.modified = 1700000000 + static_cast<std::time_t>(k);
    text += plat::ManifestRow("2026-01-02T03:04:05+00:00", line);
  }
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(text, run), "");
  // This has to stop the test on a mismatch, because the loop below indexes run.lines by the count
  // of names.
  ASSERT_EQ(run.lines.size(), names.size());
  for (size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    // source_name holds the text as the manifest has it, so it is turned back into the host's
    // bytes before it is compared with the name that went in.
    EXPECT_EQ(plat::HostNameOfText(run.lines[k].source_name), names[k]);
    EXPECT_EQ(run.lines[k].bytes, 100 + k);
    EXPECT_EQ(run.lines[k].modified.value_or(0), 1700000000 + static_cast<std::time_t>(k));
  }
  EXPECT_EQ(run.lines[5].piece, "2/3");
}

// Besides the shuffled order, the header leaves out medium, piece, volume and modified, and the
// lines end in a bare LF. The reader has to accept all three, finding bytes in the second column
// and disk in the last.
TEST(ManifestReader, ColumnsByNameInAnyOrder) {
  std::string text =
      "result,bytes,source_name,run,crc32,dos_name,disk\n"
      "copied,12,notes.txt,R,0badf00d,NOTES.TXT,3\n";
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(text, run), "");
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].disk, 3);
  EXPECT_EQ(run.lines[0].dos_name, "NOTES.TXT");
  EXPECT_EQ(run.lines[0].bytes, 12u);
  EXPECT_EQ(run.lines[0].crc32.value_or(0), 0x0badf00du);
  // A column the header does not name reads as an empty field, not as an error.
  EXPECT_EQ(run.lines[0].piece, "");
}

// An older file keeps its header; lines of both widths follow it.
TEST(ManifestReader, EightColumnHeaderWithElevenColumnLines) {
  // The second row has three fields more than the header names. They must be taken as piece,
  // volume and modified in that order, while the short row above it leaves them empty.
  std::string text = kHeader8 +
                     "R,1,DISK001.IMG,OLD.TXT,old.txt,3,00000003,copied\r\n"
                     "R,2,DISK002.IMG,BIG.001,big.bin,4,00000004,copied,1/2,0A0B-0C0D,2020-01-01T00:00:00Z\r\n";
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(text, run), "");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0].piece, "");
  EXPECT_EQ(run.lines[0].volume, "");
  EXPECT_EQ(run.lines[1].piece, "1/2");
  EXPECT_EQ(run.lines[1].volume, "0A0B-0C0D");
  EXPECT_EQ(run.lines[1].modified.value_or(0), 1577836800);
}

// A killed run's last line has no line end, or stops inside a quoted name;
// a later run appended after it starts on a line of its own.
TEST(ManifestReader, LinesCutShortArePassedOver) {
  // The hard case is the open quote in the middle. A line break inside quotes is legal, as the
  // writer's test shows, yet here the quote must not swallow the rows of run S that follow. The
  // row cut between fields does end in a line break, but has seven fields and so no result.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"cut at the end", kHeader11 + "R,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\nR,1,D1,B.TXT,b.t", {"a.txt"}},
      {"cut in a quote at the end", kHeader11 + "R,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\nR,1,D1,B.TXT,\"b,", {"a.txt"}},
      {"cut in the middle, then a new run",
       kHeader11 + "R,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\nR,1,D1,B.TXT,\"b,t\r\n"
                   "S,1,D1,C.TXT,c.txt,1,00000001,copied,,,\r\nS,1,D1,E.TXT,\"e,\"\"x\"\"\",1,00000001,copied,,,\r\n",
       {"c.txt", "e,\"x\""}},
      {"cut between fields, then more",
       kHeader11 + "R,1,D1,A.TXT,a.txt,1,000\r\nR,1,D1,F.TXT,f.txt,2,00000002,copied,,,\r\n", {"f.txt"}},
      {"a blank line", kHeader11 + "\r\nR,1,D1,G.TXT,g.txt,2,00000002,copied,,,\r\n", {"g.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::ManifestRun run;
    // Damaged rows are not reported: the parse succeeds as long as a whole row is left.
    ASSERT_EQ(plat::ParseLastRun(c.text, run), "");
    EXPECT_EQ(SourceNames(run), c.names);
  }
}

// A line that cannot be read is passed over and kept with its number and
// what is wrong, so that a restore can name it: the file it told of may
// be on no disk the restore knows of. One of another run is not this
// run's affair; one whose run cannot be read may be anybody's.
TEST(ManifestReader, LinesThatCannotBeReadAreKeptWithWhy) {
  const std::string good = "R,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\n";
  struct Case {
    std::string line;
    std::string why;  // "" when the line is read
  } cases[] = {
      {"R,1,D1,B.TXT,b.txt,1,0000000g,copied,,,\r\n", "its crc32 \"0000000g\" is no CRC-32 (8 hex digits)"},
      {"R,1,D1,B.TXT,b.txt,1,1234,copied,,,\r\n", "its crc32 \"1234\" is no CRC-32 (8 hex digits)"},
      {"R,1,D1,B.TXT,b.txt,12345678901234567890,00000001,copied,,,\r\n",
       "its bytes \"12345678901234567890\" is no size"},
      {"R,1,D1,B.TXT,b.txt,,00000001,copied,,,\r\n", "its bytes \"\" is no size"},
      {"R,-2,D1,B.TXT,b.txt,1,00000001,copied,,,\r\n", "its disk \"-2\" is no disk number"},
      {"R,1234567,D1,B.TXT,b.txt,1,00000001,copied,,,\r\n", "its disk \"1234567\" is no disk number"},
      {",1,D1,B.TXT,b.txt,1,00000001,copied,,,\r\n", "it names no run"},
      {"R,1,D1,B.TXT,b.txt,1,00000001\r\n", "it ends after 7 of its 11 columns"},
      {"R,1,D1,B.TXT,b.txt,1,00000001,copied,,,,x\r\n", "its bad_clusters \"x\" is no count of clusters"},
      {"R,1,D1,B.TXT,b.txt,1,00000001,copied,,,,0,x\r\n", "it has 13 columns, the header 11"},
      {"R,1,D1,B.TXT,b.txt,1,00000001,cop", "the file ends inside it (cut short)"},  // the last line
      {"S,1,D1,B.TXT,b.txt,1,0000000g,copied,,,\r\n", ""},  // another run's: not named
      {"R,,,,\"source=/home/u/photos; pattern=*.*\",0,,run begun,,,\r\n", ""},  // a record line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const bool last = c.line.back() != '\n';
    plat::ManifestRun run;
    ASSERT_EQ(plat::ParseLastRun(kHeader11 + good + c.line + (last ? "" : good), run), "");
    EXPECT_EQ(run.run, "R");
    if (c.why.empty()) {
      EXPECT_TRUE(run.unreadable.empty());
      continue;
    }
    EXPECT_EQ(SourceNames(run), std::vector<std::string>(last ? 1 : 2, "a.txt"));
    ASSERT_EQ(run.unreadable.size(), 1u);
    EXPECT_EQ(run.unreadable[0].line_number, 3);
    EXPECT_EQ(run.unreadable[0].why, c.why);
  }
  plat::ManifestRun run;
  EXPECT_EQ(plat::ParseLastRun(kHeader11 + "R,1,D1,B.TXT,b.txt,1,xyz,copied,,,\r\n", run),
            "no line of it can be read (line 2: its crc32 \"xyz\" is no CRC-32 (8 hex digits))");
}

// A record line (a run's start or end: no DOS name, and a result that
// says which) is no file's: what it says is the run's. A line without a
// DOS name that is none of those cannot be read as a file's either.
TEST(ManifestReader, RecordLinesAreNoFiles) {
  std::string text = kHeader11 + "R,,,,\"source=/home/u; split=yes\",0,,run begun,,,\r\n" +
                     "R,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\n" + "R,1,D1,,b.txt,1,00000001,copied,,,\r\n" +
                     "R,,,,,,,run ended: completed,,,\r\n";
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(text, run), "");
  EXPECT_EQ(SourceNames(run), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(run.begun);
  EXPECT_EQ(plat::RunSetting(run, "source"), "/home/u");
  EXPECT_EQ(plat::RunSetting(run, "split"), "yes");
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.ended, "completed");
  ASSERT_EQ(run.unreadable.size(), 1u);
  EXPECT_EQ(run.unreadable[0].line_number, 4);
  EXPECT_EQ(run.unreadable[0].why, "it names no DOS name, and is no line of its run's own");
}

// Runs count in the order they begin; 0 is the last.
TEST(ManifestReader, RunsByNumber) {
  std::string text = kHeader11 + "R1,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\n" +
                     "R2,1,D1,B.TXT,b.txt,1,00000001,copied,,,\r\n" + "R3,1,D1,C.TXT,c.txt,1,00000001,copied,,,\r\n";
  struct Case {
    int number;
    std::string run, problem;
  } cases[] = {{0, "R3", ""}, {1, "R1", ""}, {2, "R2", ""}, {3, "R3", ""}, {4, "", "it holds 3 runs, not a run 4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    plat::ManifestRun run;
    EXPECT_EQ(plat::ParseRun(text, c.number, run), c.problem);
    if (!c.problem.empty()) continue;
    EXPECT_EQ(run.run, c.run);
    EXPECT_EQ(run.runs, 3);
    EXPECT_EQ(run.number, c.number == 0 ? 3 : c.number);
    ASSERT_EQ(run.lines.size(), 1u);
  }
}

TEST(ManifestReader, WhatIsNoManifest) {
  struct Case {
    std::string text;
    std::string problem;
  } cases[] = {
      {"", "its first line is not a manifest's header"},
      {"name,size\r\nx,1\r\n", "its first line is not a manifest's header"},
      {"run,disk,medium,dos_name,source_name,bytes,crc32\r\n", "its first line is not a manifest's header"},
      {kHeader11, "it holds no run"},
      {kHeader11 + "R,1,D1,A.TXT,a.txt,1,00000001,copi",
       "no line of it can be read (line 2: the file ends inside it (cut short))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plat::ManifestRun run;
    EXPECT_EQ(plat::ParseLastRun(c.text, run), c.problem);
  }
}

TEST(ManifestReader, IsoTimes) {
  // The first four texts name the same instant: 09:27:20 less 1:00 and 03:57:20 plus 4:30 both
  // give 08:27:20 UTC. A space for the T, month 13, a one-digit offset hour and missing seconds
  // are refused.
  struct Case {
    const char* text;
    bool ok;
    std::time_t when;
  } cases[] = {
      {"2026-12-22T09:27:20+01:00", true, 1797928040},
      {"2026-12-22T08:27:20Z", true, 1797928040},
      {"2026-12-22T03:57:20-04:30", true, 1797928040},
      {"2026-12-22T09:27:20+0100", true, 1797928040},
      {"1980-01-01T00:00:00+00:00", true, 315532800},
      {"2026-12-22 09:27:20+01:00", false, 0},
      {"2026-13-22T09:27:20+01:00", false, 0},
      {"2026-12-22T09:27:20+1:00", false, 0},
      {"2026-12-22T09:27", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::time_t when = 0;
    EXPECT_EQ(plat::ParseIsoTime(c.text, when), c.ok);
    if (c.ok) {
      EXPECT_EQ(when, c.when);
    }
  }
}

TEST(ManifestReader, LocalTimeWithoutOffset) {
  const char* before = std::getenv("TZ");
  // The value is copied because setenv may invalidate the text getenv returned. After that, before
  // serves only to tell whether TZ was set.
  std::string saved = before ? before : "";
  // POSIX offsets count westward, so UTC+3 is three hours behind UTC and 05:27:20 local time is
  // 08:27:20 UTC.
  setenv("TZ", "UTC+3", 1);
  tzset();
  std::time_t when = 0;
  // An ASSERT here would return on failure and leave the changed time zone to the tests that
  // follow.
  EXPECT_TRUE(plat::ParseIsoTime("2026-12-22T05:27:20", when));
  EXPECT_EQ(when, 1797928040);
  if (before) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // An empty TZ is not the same as none, so a variable that was not set has to be removed again.
    unsetenv("TZ");
  }
  // The C library keeps the zone it last read, so restoring the variable needs a second tzset to
  // take effect.
  tzset();
}

TEST(ManifestReader, NamesFromTheirText) {
  // An escape is decoded when it has two hex digits and stands for a byte from 80h up; otherwise
  // its text stays. The host name keeps UTF-8 as it is, while the DOS name converts a character
  // that code page 437 has.
  struct Case {
    const char* text;
    std::string host, dos;
  } cases[] = {
      {"caf\\xE9.txt", "caf\xE9.txt", "caf\xE9.txt"},
      {"\\x41\\x7f", "\\x41\\x7f", "\\x41\\x7f"},  // never written for ASCII: stays as typed
      {"x\\xZZ", "x\\xZZ", "x\\xZZ"},
      {"end\\x8", "end\\x8", "end\\x8"},
      {"\xC3\x89T\xC3\x89.TXT", "\xC3\x89T\xC3\x89.TXT", "\x90T\x90.TXT"},  // ÉTÉ.TXT: É is 90h in code page 437
      {"\\x90X.TXT", "\x90X.TXT", "\x90X.TXT"},
      {"\xE2\x82\xAC.TXT", "\xE2\x82\xAC.TXT", "\xE2\x82\xAC.TXT"},  // no euro sign in code page 437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plat::HostNameOfText(c.text), c.host);
    EXPECT_EQ(plat::DosNameOfText(c.text), c.dos);
  }
}

TEST(ManifestReader, TheFileItself) {
  TempDir dir;
  plat::ManifestRun run;
  EXPECT_EQ(plat::ReadLastRun(dir / "none.csv", run),
            "cannot read the manifest \"" + (dir / "none.csv") + "\": No such file or directory");
  // Only the beginning of the message is compared, since find gives 0 when the text starts there.
  EXPECT_EQ(plat::ReadLastRun(dir / "", run).find("cannot read the manifest"), 0u);
  WriteHostFile(dir / "m.csv", kHeader11 + "R,1,D1,A.TXT,a.txt,1,00000001,copied,,,\r\n");
  EXPECT_EQ(plat::ReadLastRun(dir / "m.csv", run), "");
  EXPECT_EQ(SourceNames(run), std::vector<std::string>{"a.txt"});
  WriteHostFile(dir / "x.csv", std::string("hello\n"));
  // The file reader puts the parser's problem into a sentence with the path, so both wordings must
  // agree with the ones expected in WhatIsNoManifest.
  EXPECT_EQ(plat::ReadLastRun(dir / "x.csv", run),
            "the manifest \"" + (dir / "x.csv") + "\" cannot be used: its first line is not a manifest's header");
}

// A run's settings as one text and back: any key or value survives it,
// the separators and the escape itself included.
TEST(ManifestReader, SettingsTextAndBack) {
  struct Case {
    plat::RunSettingPairs pairs;
    std::string text;
  } cases[] = {
      {{{"source", "C:\\PHOTOS\\"}, {"copy", "NO DELETE"}}, "source=C:\\PHOTOS\\; copy=NO DELETE"},
      {{{"pattern", "a;b=c"}, {"form", "images:/srv/100%"}}, "pattern=a%3Bb%3Dc; form=images:/srv/100%25"},
      {{{"label", ""}, {"k", " lead"}}, "label=; k= lead"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plat::SettingsText(c.pairs), c.text);
    plat::RunSettingPairs back;
    ASSERT_TRUE(plat::ParseSettingsText(c.text, back));
    EXPECT_EQ(back, c.pairs);
  }
  plat::RunSettingPairs back;
  for (const char* bad : {"source", "a=1; b", "a=%41", "a=1;"}) EXPECT_FALSE(plat::ParseSettingsText(bad, back)) << bad;
}

// The run's own lines are no file lines: they say the run's settings and
// how it ended; a run whose last own line is no end line did not finish.
// The moved lines of the runs before the last are kept apart.
TEST(ManifestReader, TheRunsOwnLinesSayItsSettingsAndItsEnd) {
  const std::string r1 = "R1,,,,source=C:\\; copy=DELETE,0,,run begun,,,\r\n"
                         "R1,1,DISK001.IMG,A.TXT,a.txt,5,00000001,moved,,1111-AAAA,\r\n"
                         "R1,1,DISK001.IMG,B.TXT,b.txt,6,00000002,copied,,1111-AAAA,\r\n"
                         "R1,,,,,0,,run ended: completed,,,\r\n";
  const std::string r2 = "R2,,,,source=C:\\X\\; copy=NO DELETE,0,,run begun,,,\r\n"
                         "R2,1,DISK001.IMG,C.TXT,c.txt,7,00000003,copied,,2222-BBBB,\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string run;
    bool begun, finished;
    std::string ended, copy;
    std::vector<std::string> names, moved_before;
  } cases[] = {
      {"ended", kHeader11 + r1, "R1", true, true, "completed", "DELETE", {"a.txt", "b.txt"}, {}},
      {"a later run cut off", kHeader11 + r1 + r2, "R2", true, false, "", "NO DELETE", {"c.txt"}, {"a.txt"}},
      {"resumed and ended again",
       kHeader11 + r2 + "R2,,,,,0,,run ended: signal 15,,,\r\nR2,,,,source=C:\\X\\; copy=NO DELETE,0,,run resumed,,,\r\n"
                        "R2,2,DISK002.IMG,D.TXT,d.txt,7,00000004,copied,,3333-CCCC,\r\nR2,,,,,0,,run ended: with errors,,,\r\n",
       "R2", true, true, "with errors", "NO DELETE", {"c.txt", "d.txt"}, {}},
      {"resumed and cut off again",
       kHeader11 + r2 + "R2,,,,,0,,run ended: signal 15,,,\r\nR2,,,,source=C:\\X\\,0,,run resumed,,,\r\n",
       "R2", true, false, "signal 15", "NO DELETE", {"c.txt"}, {}},
      {"written before the run's own lines", kHeader8 + "R,1,D1,A.TXT,a.txt,1,00000001,moved\r\n", "R", false,
       false, "", "", {"a.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::ManifestRun run;
    ASSERT_EQ(plat::ParseLastRun(c.text, run), "");
    EXPECT_EQ(run.run, c.run);
    EXPECT_EQ(run.begun, c.begun);
    EXPECT_EQ(run.has_settings, c.begun);
    EXPECT_EQ(run.finished, c.finished);
    EXPECT_EQ(run.ended, c.ended);
    EXPECT_EQ(plat::RunSetting(run, "copy"), c.copy);
    EXPECT_EQ(SourceNames(run), c.names);
    std::vector<std::string> moved;
    for (const plat::ManifestEntry& e : run.moved_before) moved.push_back(e.source_name);
    EXPECT_EQ(moved, c.moved_before);
  }
}

// What the writer writes of a run's own is read back as such.
TEST(ManifestReader, ARunsOwnLineWrittenIsReadAsOne) {
  plat::ManifestLine own;
  own.source_name = plat::SettingsText({{"source", "C:\\caf\xE9\\"}, {"pattern", "*.*"}});
  own.result = plat::kRunBegun;
  EXPECT_TRUE(plat::IsRunLine(own));
  plat::ManifestRun run;
  ASSERT_EQ(plat::ParseLastRun(plat::kManifestHeader + plat::ManifestRow("R", own), run), "");
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(plat::RunSetting(run, "source"), "C:\\caf\xE9\\");
  own.dos_name = "RUN.TXT";  // a file's line, whatever its result says
  EXPECT_FALSE(plat::IsRunLine(own));
}

}  // namespace
