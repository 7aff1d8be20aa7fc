// The manifest file: its CSV fields and lines, the time stamp of a run, the
// CRC-32, and what Open does with a new, an empty, an existing and an
// unusable file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/record/manifest.h"

namespace {

const std::string kHeader =
    "run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified,bad_clusters\r\n";
const std::string kOlderHeader = "run,disk,medium,dos_name,source_name,bytes,crc32,result\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class ManifestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/manifest_test_XXXXXX";
    dir_ = mkdtemp(name);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static plat::ManifestLine Line(const std::string& dos_name) {
    plat::ManifestLine line;
    line.disk = 1;
    line.medium = "DISK001.IMG";
    line.dos_name = dos_name;
    line.source_name = "x";
    line.bytes = 3;
    line.crc32 = 0x352441c2;  // "abc"
    line.result = "copied";
    return line;
  }
  std::string dir_;
};

TEST(ManifestCsv, FieldsAreQuotedOnlyWhenTheyHoldACommaAQuoteOrALineEnd) {
  struct Case {
    std::string text, field;
  };
  const Case cases[] = {
      {"", ""},
      {"plain.txt", "plain.txt"},
      {"My holiday.jpeg", "My holiday.jpeg"},                  // blanks alone need no quotes
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 goes as it is
      {"not copied, error 61 (disk full)", "\"not copied, error 61 (disk full)\""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::CsvField(c.text), c.field) << c.text;
}

TEST(ManifestCsv, HostNamesAreUtf8TextWithStrayBytesSpelledOut) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"readme.txt", "readme.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                    // é
      {"\xE2\x82\xAC \xF0\x9F\x93\xB7", "\xE2\x82\xAC \xF0\x9F\x93\xB7"},  // € and a four-byte one
      {"caf\xE9.txt", "caf\\xE9.txt"},                   // Latin-1
      {"\xC3", "\\xC3"},                                 // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                        // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // beyond U+10FFFF
      {"\x80ok", "\\x80ok"},                             // a stray continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(plat::Utf8Text(c.bytes), c.text) << c.text;
  plat::ManifestLine line;
  line.source_name = "caf\xE9, \"x\"";
  EXPECT_EQ(plat::ManifestRow("R", line), "R,,,,\"caf\\xE9, \"\"x\"\"\",0,,,,,,\r\n");
}

// The DOS name is code page 437: the field holds its letters in UTF-8, as
// mdir shows them, whatever its bytes would be read as.
TEST(ManifestCsv, TheDosNameIsItsCodePage437LettersInUtf8) {
  struct Case {
    std::string dos_name, field;
  };
  const Case cases[] = {
      {"README.TXT", "README.TXT"},
      {"\x8ERGER.TXT", "\xC3\x84RGER.TXT"},                        // ÄRGER.TXT
      {"\xE1\x80\x80.TXT", "\xC3\x9F\xC3\x87\xC3\x87.TXT"},  // ßÇÇ.TXT, not the UTF-8 "က"
      {"\x9A~1.\x84", "\xC3\x9C~1.\xC3\xA4"},                     // Ü~1.ä
      {"CAF\x90.DOC", "CAF\xC3\x89.DOC"},                          // CAFÉ.DOC
  };
  for (const Case& c : cases) {
    plat::ManifestLine line;
    line.dos_name = c.dos_name;
    line.source_name = "x";
    EXPECT_EQ(plat::ManifestRow("R", line), "R,,," + c.field + ",x,0,,,,,,\r\n") << c.field;
  }
}

TEST(ManifestCsv, ARowHoldsEveryColumnAndEmptyFieldsForWhatIsNotThere) {
  plat::ManifestLine copied;
  copied.disk = 3;
  copied.medium = "DISK003.IMG";
  copied.dos_name = "MYHOLI~1.JPE";
  copied.source_name = "My holiday, \"best\".jpeg";
  copied.bytes = 1440000;
  copied.crc32 = 0x00abcdef;  // leading zeros kept
  copied.result = "moved";
  EXPECT_EQ(plat::ManifestRow("2026-12-22T09:27:20+01:00", copied),
            "2026-12-22T09:27:20+01:00,3,DISK003.IMG,MYHOLI~1.JPE,\"My holiday, \"\"best\"\".jpeg\",1440000,"
            "00abcdef,moved,,,,\r\n");

  // With folders and pieces: the DOS path on the disk, the host path below
  // the source, the piece, the disk's volume, the source's time and the
  // clusters of the disk marked bad.
  plat::ManifestLine piece;
  piece.disk = 2;
  piece.medium = "DISK002.IMG";
  piece.dos_name = "DOCS\\BIG.002";
  piece.source_name = "docs/big.iso";
  piece.bytes = 1456640;
  piece.crc32 = 0x12345678;
  piece.result = "copied";
  piece.piece = "2/4";
  piece.volume = "5D98-9938";
  piece.modified = 1797928040;
  piece.bad_clusters = 8;
  EXPECT_EQ(plat::ManifestRow("R", piece), "R,2,DISK002.IMG,DOCS\\BIG.002,docs/big.iso,1456640,12345678,copied,2/4,"
                                           "5D98-9938," + plat::IsoLocalTime(1797928040) + ",8\r\n");

  plat::ManifestLine left_out;
  left_out.dos_name = "BIG.BIN";
  left_out.source_name = "big.bin";
  left_out.bytes = 2000000;
  left_out.result = "not copied, larger than a diskette";
  EXPECT_EQ(plat::ManifestRow("R", left_out),
            "R,,,BIG.BIN,big.bin,2000000,,\"not copied, larger than a diskette\",,,,\r\n");
}

TEST(ManifestCsv, TheCrcIsThatOfZlibInEightLowercaseDigits) {
  const std::string check = "123456789";
  auto bytes = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(plat::Crc32(0, bytes, check.size()), 0xcbf43926u);
  // In pieces as in one go.
  EXPECT_EQ(plat::Crc32(plat::Crc32(0, bytes, 4), bytes + 4, 5), 0xcbf43926u);
  EXPECT_EQ(plat::Crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(plat::Crc32Text(0xcbf43926u), "cbf43926");
  EXPECT_EQ(plat::Crc32Text(0x1u), "00000001");
}

TEST(ManifestCsv, TheRunIsIsoLocalTimeWithItsOffset) {
  const char* old = getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  struct Case {
    const char* tz;
    const char* text;
  };
  // 2026-12-22 08:27:20 UTC
  const std::time_t when = 1797928040;
  const Case cases[] = {
      {"UTC0", "2026-12-22T08:27:20+00:00"},
      {"IST-5:30", "2026-12-22T13:57:20+05:30"},
      {"EST5", "2026-12-22T03:27:20-05:00"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(plat::IsoLocalTime(when), c.text) << c.tz;
  }
  if (old != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(ManifestFileTest, ANewFileStartsWithTheHeaderAndTakesOneLinePerFile) {
  const std::string path = Path("new.csv");
  {
    plat::ManifestFile manifest;
    ASSERT_EQ(manifest.Open(path), "");
    // The header is there before any file is handled.
    EXPECT_EQ(ReadAll(path), kHeader);
    manifest.BeginRun(1797928040);
    ASSERT_EQ(manifest.Add(Line("A.TXT")), 0);
    // Each line is in the file as soon as it is added.
    EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(manifest.Run(), Line("A.TXT")));
    ASSERT_EQ(manifest.Add(Line("B.TXT")), 0);
    EXPECT_EQ(manifest.Sync(), 0);
    EXPECT_EQ(manifest.FailureText(), "");
  }
  std::string run = plat::IsoLocalTime(1797928040);
  EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(run, Line("A.TXT")) + plat::ManifestRow(run, Line("B.TXT")));
}

TEST_F(ManifestFileTest, HeldLinesWaitForTheReleaseAndKeepTheOrder) {
  const std::string path = Path("held.csv");
  std::string run;
  {
    plat::ManifestFile manifest;
    ASSERT_EQ(manifest.Open(path), "");
    manifest.BeginRun(1797928040);
    run = manifest.Run();
    ASSERT_EQ(manifest.Add(Line("A.TXT")), 0);
    manifest.Hold(Line("B.TXT"));
    ASSERT_EQ(manifest.Add(Line("C.TXT")), 0);  // behind the held one
    EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(run, Line("A.TXT")));
    ASSERT_EQ(manifest.Release(), 0);
    EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(run, Line("A.TXT")) + plat::ManifestRow(run, Line("B.TXT")) +
                                 plat::ManifestRow(run, Line("C.TXT")));
    ASSERT_EQ(manifest.Add(Line("D.TXT")), 0);  // nothing held: out at once
    manifest.Hold(Line("E.TXT"));
  }
  // The close lets out what is still held.
  EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(run, Line("A.TXT")) + plat::ManifestRow(run, Line("B.TXT")) +
                               plat::ManifestRow(run, Line("C.TXT")) + plat::ManifestRow(run, Line("D.TXT")) +
                               plat::ManifestRow(run, Line("E.TXT")));
}

// A disk that has gone before its flush holds none of the files whose lines
// waited for it: those lines are dropped; the lines queued behind them say
// what is true without the disk, and go out at the release.
TEST_F(ManifestFileTest, DroppedHeldLinesNeverReachTheFileAndTheOnesBehindThemDo) {
  const std::string path = Path("dropped.csv");
  std::string run;
  {
    plat::ManifestFile manifest;
    ASSERT_EQ(manifest.Open(path), "");
    manifest.BeginRun(1797928040);
    run = manifest.Run();
    manifest.Hold(Line("A.TXT"));
    ASSERT_EQ(manifest.Add(Line("B.TXT")), 0);  // behind the held one
    manifest.Hold(Line("C.TXT"));
    manifest.DropHeld();
    EXPECT_EQ(ReadAll(path), kHeader);
    ASSERT_EQ(manifest.Release(), 0);
    EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(run, Line("B.TXT")));
    ASSERT_EQ(manifest.Add(Line("D.TXT")), 0);
  }
  EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(run, Line("B.TXT")) + plat::ManifestRow(run, Line("D.TXT")));
}

TEST_F(ManifestFileTest, AnExistingFileIsAppendedToAndAnEmptyOneGetsTheHeader) {
  struct Case {
    const char* name;
    std::string before;  // what the file holds; "-" for no file
    std::string lead;    // what comes before the new line
  };
  const std::string earlier = kHeader + "R0,1,DISK001,A.TXT,a.txt,3,352441c2,copied,,,\r\n";
  // A manifest of eight (or eleven) columns takes lines of twelve: readers
  // go by the names in the header.
  const std::string older = kOlderHeader + "R0,1,DISK001,A.TXT,a.txt,3,352441c2,copied\r\n";
  const Case cases[] = {
      {"missing.csv", "-", kHeader},
      {"empty.csv", "", kHeader},
      {"earlier.csv", earlier, earlier},
      {"older.csv", older, older},
      // A file whose last line was cut short gets a line end first, so the
      // new line is a line of its own.
      {"cut.csv", kHeader + "R0,1,DISK0", kHeader + "R0,1,DISK0\r\n"},
      // A file a user saved with LF line ends keeps them as they are.
      {"lf.csv", "run,disk,medium,dos_name,source_name,bytes,crc32,result\nR0,1,DISK001,A.TXT,a.txt,3,,copied\n",
       "run,disk,medium,dos_name,source_name,bytes,crc32,result\nR0,1,DISK001,A.TXT,a.txt,3,,copied\n"},
      // The eleven columns of a later header: still a manifest.
      {"eleven.csv", "run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified\r\n",
       "run,disk,medium,dos_name,source_name,bytes,crc32,result,piece,volume,modified\r\n"},
      {"twelve.csv", kHeader, kHeader},
  };
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    if (c.before != "-") WriteAll(path, c.before);
    {
      plat::ManifestFile manifest;
      ASSERT_EQ(manifest.Open(path), "") << c.name;
      manifest.BeginRun(1797928040);
      ASSERT_EQ(manifest.Add(Line("NEW.TXT")), 0) << c.name;
    }
    EXPECT_EQ(ReadAll(path), c.lead + plat::ManifestRow(plat::IsoLocalTime(1797928040), Line("NEW.TXT")))
        << c.name;
  }
}

TEST_F(ManifestFileTest, AFileThatCannotBeCreatedOrWrittenIsRefusedWithOneLine) {
  const std::string ctl = Path("bad\x1b[2Jname/m.csv");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0777), 0);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {Path("none/m.csv"), "cannot open the manifest \"" + Path("none/m.csv") + "\": No such file or directory"},
      {Path("folder"), "cannot open the manifest \"" + Path("folder") + "\": Is a directory"},
      // A device is no manifest, whatever it would take.
      {"/dev/full", "cannot use the manifest \"/dev/full\": it is a character device, not a file"},
      // The name is shown, never sent raw to the terminal.
      {ctl, "cannot open the manifest \"" + Path("bad\\x1b[2Jname/m.csv") + "\": No such file or directory"},
      {"", "--manifest wants a file name"},
  };
  for (const Case& c : cases) {
    plat::ManifestFile manifest;
    EXPECT_EQ(manifest.Open(c.path), c.error);
    EXPECT_FALSE(manifest.IsOpen());
  }
  // A read-only file system: a file that cannot be made there.
  struct stat st{};
  if (stat("/proc/self", &st) == 0) {
    plat::ManifestFile manifest;
    EXPECT_NE(manifest.Open("/proc/self/spanlet.csv"), "");
  }
}

// What a name holds that is no manifest is refused at once and left as it
// was, its bytes and its modification time: a device, a FIFO nobody reads
// (which would hold an open or a write for good), an image, a source file,
// a manifest's header with more after it on its line, and links to them.
// A link to a manifest is the user's own and is appended to.
TEST_F(ManifestFileTest, WhatIsNoManifestIsRefusedAndLeftAsItWas) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  std::string image(1474560, '\0');
  image.replace(0, 11, "\xEB\x3C\x90MSWIN4.1");
  WriteAll(Path("DISK001.IMG"), image);
  WriteAll(Path("notes.txt"), "run,disk and other words\r\n");
  WriteAll(Path("longer.csv"), "run,disk,medium,dos_name,source_name,bytes,crc32,result,extra\r\nx\r\n");
  WriteAll(Path("one-line.txt"), "hello");
  for (const char* target : {"fifo", "notes.txt", "/dev/null"})
    ASSERT_EQ(symlink((target[0] == '/' ? std::string(target) : Path(target)).c_str(),
                      Path((std::string("link-to-") + (target[0] == '/' ? "null" : target)).c_str()).c_str()),
              0);
  struct Case {
    std::string name, why;
  };
  const Case cases[] = {
      {Path("fifo"), "it is a FIFO, not a file"},
      {Path("link-to-fifo"), "it is a FIFO, not a file"},
      {"/dev/null", "it is a character device, not a file"},
      {Path("link-to-null"), "it is a character device, not a file"},
      {Path("DISK001.IMG"), "it is not empty and does not start with a manifest's header"},
      {Path("notes.txt"), "it is not empty and does not start with a manifest's header"},
      {Path("link-to-notes.txt"), "it is not empty and does not start with a manifest's header"},
      {Path("longer.csv"), "it is not empty and does not start with a manifest's header"},
      {Path("one-line.txt"), "it is not empty and does not start with a manifest's header"},
  };
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat kind{};
    ASSERT_EQ(stat(c.name.c_str(), &kind), 0);
    bool regular = S_ISREG(kind.st_mode);
    std::string before = regular ? ReadAll(c.name) : "";
    if (regular) {
      ASSERT_EQ(utimensat(AT_FDCWD, c.name.c_str(), past, 0), 0);
    }
    alarm(10);  // an open or a write that waits for a reader fails the test, never hangs it
    plat::ManifestFile manifest;
    EXPECT_EQ(manifest.Open(c.name), "cannot use the manifest \"" + c.name + "\": " + c.why);
    alarm(0);
    EXPECT_FALSE(manifest.IsOpen());
    if (!regular) continue;
    EXPECT_EQ(ReadAll(c.name), before);
    struct stat st{};
    ASSERT_EQ(stat(c.name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
  }
  // A link to a manifest: appended to through the link, which stays a link.
  WriteAll(Path("disks.csv"), kHeader);
  ASSERT_EQ(symlink(Path("disks.csv").c_str(), Path("link.csv").c_str()), 0);
  {
    plat::ManifestFile manifest;
    ASSERT_EQ(manifest.Open(Path("link.csv")), "");
    manifest.BeginRun(1797928040);
    ASSERT_EQ(manifest.Add(Line("A.TXT")), 0);
  }
  EXPECT_EQ(ReadAll(Path("disks.csv")), kHeader + plat::ManifestRow(plat::IsoLocalTime(1797928040), Line("A.TXT")));
  struct stat link{};
  ASSERT_EQ(lstat(Path("link.csv").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

TEST_F(ManifestFileTest, AWriteThatFailsIsReportedAndNamed) {
  const std::string path = Path("limited.csv");
  WriteAll(path, kHeader);
  plat::ManifestFile manifest;
  ASSERT_EQ(manifest.Open(path), "");
  manifest.BeginRun(1797928040);
  // The file may grow by one line and no more.
  const size_t limit = kHeader.size() + plat::ManifestRow(manifest.Run(), Line("A.TXT")).size();
  struct rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit cap = before;
  cap.rlim_cur = limit;
  sighandler_t old = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
  int first = manifest.Add(Line("A.TXT"));
  int second = manifest.Add(Line("B.TXT"));
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, EFBIG);
  EXPECT_EQ(manifest.FailureText(), "cannot write the manifest \"" + path + "\": File too large");
  EXPECT_EQ(ReadAll(path), kHeader + plat::ManifestRow(manifest.Run(), Line("A.TXT")));
}

}  // namespace
