/*
 * Checks the parsing of the program's arguments, the drive table made from them, and the help and
 * version texts. Most tests run a table of argument lists through ParseCommandLine, which fills a
 * CommandLine and returns an error text, empty when the line is accepted. The fields are compared
 * after an accepted line; for a refused one the error is what counts. Some tests look for a piece
 * of the error and others compare it whole, so a change of wording can break one test and not
 * another. The usage text is checked by searching it for fixed pieces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_line.h"

namespace {

// Brackets around each argument keep the borders visible in a failure message: an empty argument
// after --manifest shows as [--manifest][], which would be lost if the words were only joined by
// spaces.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

// A directory that exists wherever the tests run.
const std::string kDir = SPANLET_TEST_SOURCE_DIR;

// The expected outcome of an accepted line. The drives are flattened into one string so that a
// single comparison covers their number, order, letters and specs.
struct GoodCase {
  std::vector<std::string> args;
  std::string drives;  // "A=spec;B=spec;" in the order given
  bool no_mouse, help, version;
};

// Covers both ways to give a value, as the next word or after an equals sign, and lower-case drive
// letters, which come back as capitals. A bare directory has to exist when the line is parsed,
// which is why those cases use kDir.
TEST(CommandLine, AcceptedLines) {
  const GoodCase cases[] = {
      {{}, "", false, false, false},
      {{"--no-mouse"}, "", true, false, false},
      {{"--help"}, "", false, true, false},
      {{"-h"}, "", false, true, false},
      {{"--version"}, "", false, false, true},
      {{"--drive", "A=images:/tmp/fl:720K"}, "A=images:/tmp/fl:720K;", false, false, false},
      {{"--drive=b=mount:/media/floppy"}, "B=mount:/media/floppy;", false, false, false},
      {{"--drive", "D=" + kDir, "--no-mouse", "--drive", "A=folders:x"},
       "D=" + kDir + ";A=folders:x;", true, false, false},
      {{"--drive", "c=" + kDir}, "C=" + kDir + ";", false, false, false},
  };
  for (const GoodCase& c : cases) {
    // A fresh line for each case, so that nothing set by an earlier one can make a later one pass.
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(c.args, line), "") << Joined(c.args);
    std::string drives;
    // The drive is stored as a number from 0, so 3 is added to 'A' and gives D. The spec keeps its
    // text as typed, prefix and format included.
    for (const DriveOption& d : line.drives) drives += std::string(1, 'A' + d.drive) + "=" + d.spec + ";";
    EXPECT_EQ(drives, c.drives) << Joined(c.args);
    EXPECT_EQ(line.no_mouse, c.no_mouse) << Joined(c.args);
    EXPECT_EQ(line.help, c.help) << Joined(c.args);
    EXPECT_EQ(line.version, c.version) << Joined(c.args);
  }
}

// How the text is matched depends on the test that uses the case: some search the error for it,
// while the restore test wants the error to equal it.
struct BadCase {
  std::vector<std::string> args;
  std::string says;  // a piece of the one error line
};

// The letter must be exactly one, A to Z: a digit, two letters or none are refused alike. Letters
// are compared after they are made capitals, so a= followed by A= names the same drive twice. The
// file system is consulted too: /dev/null exists but is a character device, so the device form
// refuses it.
TEST(CommandLine, RefusedLinesGiveOneClearLine) {
  const BadCase cases[] = {
      {{"--mouse"}, "unknown option \"--mouse\""},
      {{"-H"}, "unknown option \"-H\""},
      {{"extra"}, "unknown option \"extra\""},
      {{"--drive"}, "--drive wants L=SPEC"},
      {{"--drive", "1=/tmp"}, "drive letter A to Z"},
      {{"--drive", "AB=/tmp"}, "drive letter A to Z"},
      {{"--drive", "=/tmp"}, "drive letter A to Z"},
      {{"--drive", "A"}, "drive letter A to Z"},
      {{"--drive", "A="}, "no drive form after"},
      {{"--drive", "a=/", "--drive", "A=/"}, "drive A: is given twice"},
      {{"--drive", "C=/no/such/directory"}, "does not exist"},
      {{"--drive", "A=folders:/tmp/x:9K"}, "drive A:"},
      {{"--drive", "A=images:"}, "no directory"},
      {{"--drive", "A=tape:/dev/st0"}, "unknown drive form"},
      {{"--drive", "A=device:/dev/null"}, "drive A: \"/dev/null\" is not a block device"},
  };
  for (const BadCase& c : cases) {
    CommandLine line;
    std::string error = ParseCommandLine(c.args, line);
    // Only a piece is searched for, so the rest of the message may be reworded without touching
    // the cases.
    EXPECT_NE(error.find(c.says), std::string::npos) << Joined(c.args) << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << Joined(c.args);
  }
}

// Writes the table the way the tests spell it, with the format left out when the drive has none.
// The kind of drive is not shown: folders:/tmp/b:360K for B comes out as B=/tmp/b:360K, so this
// string cannot tell folders from images.
std::string Table(const CommandLine& line) {
  std::string out;
  for (const plat::DriveSpec& spec : DriveTable(line)) {
    out += static_cast<char>('A' + spec.drive);
    out += "=" + spec.directory;
    if (spec.format != nullptr) out += ":" + std::string(spec.format->name);
    out += ";";
  }
  return out;
}

TEST(CommandLine, DrivesNamedReplaceTheDefaults) {
  CommandLine line;
  ASSERT_EQ(ParseCommandLine({}, line), "");
  EXPECT_EQ(Table(line), "A=floppies/A:1.44M;B=floppies/B:720K;C=.;");
  // Naming B drops only the default B. The defaults left, A and C, come first, and the named
  // drives follow in the order given, which puts B behind C although its letter is lower.
  ASSERT_EQ(ParseCommandLine({"--drive", "B=folders:/tmp/b:360K", "--drive", "E=" + kDir}, line), "");
  EXPECT_EQ(Table(line), "A=floppies/A:1.44M;C=.;B=/tmp/b:360K;E=" + kDir + ";");
}

// The pieces are matched byte for byte. One of them spans a line break with its indentation, so
// wrapping the usage text anew at that place fails the test even when the words stay.
TEST(CommandLine, HelpNamesTheDriveFormsAndTheDefaults) {
  std::string usage = UsageText();
  for (const char* piece : {"--drive L=SPEC", "--no-mouse", "mount:DIR", "folders:DIR[:FORMAT]",
                            "images:DIR[:FORMAT]", "gotek:DIR[:FORMAT]", "DSKA0000.IMG", "device:PATH",
                            "images:floppies/A:1.44M",
                            "images:floppies/B:720K", "current directory", "--drive A=device:/dev/sdb",
                            "read and\n                        write access to PATH", "2,949,120 bytes"})
    EXPECT_NE(usage.find(piece), std::string::npos) << piece;
}

// --verify stands anywhere on the line and says nothing about the drives;
// without it no copy is read back.
TEST(CommandLine, VerifyIsAnOptionOfItsOwn) {
  const struct {
    std::vector<std::string> args;
    bool verify;
  } cases[] = {
      {{}, false},
      {{"--verify"}, true},
      {{"--drive", "A=images:/tmp/fl", "--verify", "--no-mouse"}, true},
      {{"--no-mouse"}, false},
  };
  for (const auto& c : cases) {
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(c.args, line), "") << Joined(c.args);
    EXPECT_EQ(line.verify, c.verify) << Joined(c.args);
  }
  CommandLine line;
  // The option takes no value: with one attached, the whole word is unknown, and the error quotes
  // it complete instead of taking it as --verify.
  EXPECT_NE(ParseCommandLine({"--verify=yes"}, line).find("unknown option \"--verify=yes\""), std::string::npos);
  std::string usage = UsageText();
  EXPECT_NE(usage.find("[--verify]"), std::string::npos);
  EXPECT_NE(usage.find("  --verify        read every copy back"), std::string::npos);
  EXPECT_NE(usage.find("(error 72)"), std::string::npos);
}

// The word after --manifest is taken as it stands, even when it looks like an option, and a comma
// or space in the name is kept. A missing word and an empty one are both refused, with slightly
// different texts.
TEST(CommandLine, ManifestNamesTheRecordFile) {
  struct Case {
    std::vector<std::string> args;
    std::string manifest, error;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"--manifest", "disks.csv"}, "disks.csv", ""},
      {{"--manifest=/tmp/a, b.csv", "--no-mouse"}, "/tmp/a, b.csv", ""},
      {{"--manifest", "--no-mouse"}, "--no-mouse", ""},  // the word after it is the file
      {{"--manifest"}, "", "--manifest wants a file name after it"},
      {{"--manifest="}, "", "--manifest wants a file name"},
      {{"--manifest", ""}, "", "--manifest wants a file name"},
      {{"--manifest", "a.csv", "--manifest=b.csv"}, "", "--manifest is given twice"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    EXPECT_EQ(ParseCommandLine(c.args, line), c.error) << Joined(c.args);
    // After a refusal the manifest field is not looked at, so a case that expects an error leaves
    // its manifest empty.
    if (c.error.empty()) {
      EXPECT_EQ(line.manifest, c.manifest) << Joined(c.args);
    }
  }
  std::string usage = UsageText();
  EXPECT_NE(usage.find("[--manifest FILE [--run N]]"), std::string::npos);
  EXPECT_NE(usage.find("  --manifest FILE "), std::string::npos);
  EXPECT_NE(usage.find("grep"), std::string::npos);
}

TEST(CommandLine, VersionNamesTheProgramAndTheBuild) {
  // A search backwards from position 0 can match only at the start, so this tests that the text
  // begins with the name and version.
  EXPECT_EQ(VersionText().rfind("Spanlet 2.1s", 0), 0u);
  EXPECT_NE(VersionText().find("(build "), std::string::npos);
}

}  // namespace

namespace {

// The drive to read is a number from 0 for A, which is also the value when --from is left out.
// Both b and C: are understood, giving 1 and 2: case does not matter and a colon may follow.
TEST(CommandLine, RestoreNamesTheFolderAndTheDrive) {
  struct Case {
    std::vector<std::string> args;
    std::string folder, manifest;
    int from;
  } cases[] = {
      {{"--restore", "out"}, "out", "", 0},
      {{"--restore=out", "--from", "b"}, "out", "", 1},
      {{"--from=C:", "--restore", "-r"}, "-r", "", 2},  // a folder may look like an option
      {{"--restore", "out", "--manifest", "m.csv", "--drive", "A=device:/dev/null"}, "out", "m.csv", 0},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string error = ParseCommandLine(c.args, line);
    // Word count picks out the last case, which has six words while the others have three at most.
    // A new case of five or more words would land here as well and be expected to fail on its
    // device.
    if (c.args.size() > 4) {
      // /dev/null is no block device: the drive's own check speaks first.
      EXPECT_NE(error.find("is not a block device"), std::string::npos) << Joined(c.args);
      continue;
    }
    EXPECT_EQ(error, "") << Joined(c.args);
    EXPECT_EQ(line.restore, c.folder) << Joined(c.args);
    EXPECT_EQ(line.manifest, c.manifest) << Joined(c.args);
    EXPECT_EQ(line.from, c.from) << Joined(c.args);
  }
}

TEST(CommandLine, ARestoreReadsTheRunItIsGiven) {
  // One object serves all three parses, and the run number goes from 0 to 3 to 12. The last line
  // puts --run first: it may stand before the --restore and --manifest it depends on.
  CommandLine line;
  EXPECT_EQ(ParseCommandLine({"--restore", "a", "--manifest", "m"}, line), "");
  EXPECT_EQ(line.run, 0);  // the last
  EXPECT_EQ(ParseCommandLine({"--restore", "a", "--manifest", "m", "--run", "3"}, line), "");
  EXPECT_EQ(line.run, 3);
  EXPECT_EQ(ParseCommandLine({"--run=12", "--restore", "a", "--manifest", "m"}, line), "");
  EXPECT_EQ(line.run, 12);
}

// Each case breaks one rule, and the whole error is compared. Options that belong to writing disks
// are refused by name. Dependencies run both ways: --from and --run want --restore, and --run
// wants --manifest too. Runs are numbered from 1, so 0 is refused as an argument although the
// field holds 0 when no run was picked.
TEST(CommandLine, WhatDoesNotGoWithARestore) {
  const BadCase cases[] = {
      {{"--restore"}, "--restore wants a folder after it"},
      {{"--restore="}, "--restore wants a folder"},
      {{"--restore", "a", "--restore", "b"}, "--restore is given twice"},
      {{"--from", "A"}, "--from names the drive a restore reads: it goes with --restore only"},
      {{"--restore", "a", "--from", "AB"}, "--from wants a drive letter A to Z, not \"AB\""},
      {{"--restore", "a", "--from", "1"}, "--from wants a drive letter A to Z, not \"1\""},
      {{"--restore", "a", "--from", "a", "--from", "b"}, "--from is given twice"},
      {{"--restore", "a", "--from"}, "--from wants a drive letter after it"},
      {{"--restore", "a", "--plan"}, "--plan and --restore do not go together"},
      {{"--restore", "a", "--verify"}, "--restore reads disks back: --verify does not go with it"},
      {{"--restore", "a", "-r"}, "--restore reads disks back: -r does not go with it"},
      {{"--restore", "a", "--split"}, "--restore reads disks back: --split does not go with it"},
      {{"--restore", "a", "--keep-dates"}, "--restore reads disks back: --keep-dates does not go with it"},
      {{"--restore", "a", "--long-names"}, "--restore reads disks back: --long-names does not go with it"},
      {{"--restore", "a", "--deep-paths"}, "--restore reads disks back: --deep-paths does not go with it"},
      {{"--restore", "a", "--manifest", "m", "--resume"}, "--restore reads disks back: --resume does not go with it"},
      {{"--restore", "a", "--run", "2"}, "--run picks a run of the manifest: it wants --manifest FILE"},
      {{"--run", "2", "--manifest", "m"}, "--run picks the run of the manifest a restore reads: it goes with --restore only"},
      {{"--restore", "a", "--manifest", "m", "--run", "0"}, "--run wants the number of a run, 1 for the first, not \"0\""},
      {{"--restore", "a", "--manifest", "m", "--run", "-1"}, "--run wants the number of a run, 1 for the first, not \"-1\""},
      {{"--restore", "a", "--manifest", "m", "--run=x"}, "--run wants the number of a run, 1 for the first, not \"x\""},
      {{"--restore", "a", "--manifest", "m", "--run"}, "--run wants the number of a run after it"},
      {{"--restore", "a", "--manifest", "m", "--run", "1", "--run", "2"}, "--run is given twice"},
  };
  for (const BadCase& c : cases) {
    CommandLine line;
    // Equality instead of a search: any change to one of these messages has to be made here too.
    EXPECT_EQ(ParseCommandLine(c.args, line), c.says) << Joined(c.args);
  }
}

}  // namespace

namespace {

// --resume goes on with the run a manifest holds: it needs one.
TEST(CommandLine, AResumeWantsItsManifest) {
  CommandLine line;
  EXPECT_EQ(ParseCommandLine({"--resume"}, line), "--resume goes on with the run a manifest holds: it wants --manifest FILE");
  // A second option beside --resume does not hide the missing manifest: the error is the same as
  // for --resume alone.
  EXPECT_EQ(ParseCommandLine({"--resume", "-r"}, line), "--resume goes on with the run a manifest holds: it wants --manifest FILE");
  EXPECT_EQ(ParseCommandLine({"--resume", "--manifest", "m.csv", "-r"}, line), "");
  EXPECT_TRUE(line.resume);
  EXPECT_EQ(line.manifest, "m.csv");
  // The same object still holds resume as true from the parse before. The next check passes only
  // if ParseCommandLine clears what an earlier line had set.
  EXPECT_EQ(ParseCommandLine({"--manifest=m.csv"}, line), "");
  EXPECT_FALSE(line.resume);
}

// Some pieces are fragments of sentences, cut so that they lie within one line of the usage text.
// Rewrapping it can split such a piece and fail the test.
TEST(CommandLine, HelpDescribesTheResumeAndTheDisksOfARun) {
  std::string usage = UsageText();
  for (const char* piece : {"[--manifest FILE [--resume]]", "--resume        go on with the last run in the manifest",
                            "Resuming:", "Put that last disk in", "A disk of this run:",
                            "dd) are one disk: the second is refused too", "the disk's volume",
                            "the settings, options and drives its", "spanlet --manifest set.csv --resume"})
    EXPECT_NE(usage.find(piece), std::string::npos) << piece;
}

TEST(CommandLine, HelpDescribesTheRestore) {
  std::string usage = UsageText();
  for (const char* piece : {"spanlet --restore DIR [--from L] [--manifest FILE [--run N]]",
                            "--from L        the drive --restore reads (default A)",
                            "--run N         the run of the manifest --restore reads",
                            "pieces without long names stay pieces", "s skips it, q stops",
                            "a link on a", "(a gap is named)",
                            "spanlet --restore ~/photos --drive A=images:/media/stick/set"})
    EXPECT_NE(usage.find(piece), std::string::npos) << piece;
  // Walks the whole usage text line by line and holds each to 80 bytes, the line break not
  // counted. The text has to end with a line break, since a line is measured up to the next one.
  size_t start = 0;
  while (start < usage.size()) {
    size_t end = usage.find('\n', start);
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

}  // namespace

namespace {

// The options that widen a run, and --plan with the ones it takes.
TEST(CommandLine, WholeSetOptions) {
  // Each row gives every flag it expects, so an option that switched on another one would be
  // noticed. deep_paths comes last with a default, which lets rows that do not concern it leave it
  // out.
  struct Case {
    std::vector<std::string> args;
    bool recursive, long_names, keep_dates, split, plan;
    bool deep_paths = false;
  };
  const Case cases[] = {
      {{"-r"}, true, false, false, false, false},
      {{"--recursive"}, true, false, false, false, false},
      {{"--long-names", "--keep-dates"}, false, true, true, false, false},
      {{"--split", "-r", "--verify"}, true, false, false, true, false},
      {{"--plan"}, false, false, false, false, true},
      {{"--plan", "-r", "--long-names", "--split", "--drive", "A=images:/tmp/fl"}, true, true, false, true, true},
      {{"-r", "--deep-paths"}, true, false, false, false, false, true},
      {{"--plan", "-r", "--deep-paths"}, true, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    CommandLine line;
    // The test stops at a refused line, since comparing its fields would say nothing about the
    // options.
    ASSERT_EQ(ParseCommandLine(c.args, line), "") << Joined(c.args);
    EXPECT_EQ(line.set.recursive, c.recursive) << Joined(c.args);
    EXPECT_EQ(line.set.long_names, c.long_names) << Joined(c.args);
    EXPECT_EQ(line.set.keep_dates, c.keep_dates) << Joined(c.args);
    EXPECT_EQ(line.set.split, c.split) << Joined(c.args);
    EXPECT_EQ(line.plan, c.plan) << Joined(c.args);
    EXPECT_EQ(line.set.deep_paths, c.deep_paths) << Joined(c.args);
  }
  // A plan reads nothing back, records nothing and dates nothing.
  const BadCase refused[] = {
      {{"--plan", "--verify"}, "--verify does not go with it"},
      {{"--plan", "--manifest", "/tmp/m.csv"}, "--manifest does not go with it"},
      {{"--keep-dates", "--plan"}, "--keep-dates does not go with it"},
      {{"-R"}, "unknown option \"-R\""},
  };
  // The options that do not go with --plan are refused on either side of it: --keep-dates stands
  // before it here, the others after. Option letters are case-sensitive, so -R is unknown although
  // -r is not.
  for (const BadCase& c : refused) {
    CommandLine line;
    std::string error = ParseCommandLine(c.args, line);
    EXPECT_NE(error.find(c.says), std::string::npos) << Joined(c.args) << " gave: " << error;
  }
  // The usage names each option.
  for (const char* option : {"-r, --recursive", "--long-names", "--keep-dates", "--split", "--deep-paths", "--plan"})
    EXPECT_NE(UsageText().find(option), std::string::npos) << option;
}

}  // namespace

namespace {

// --label TEXT: up to 7 characters DOS takes in a volume label, in its
// capitals; anything else is a usage error, and so is --label with a
// restore. A plan takes it: its disks' roots hold the label too.
TEST(CommandLine, LabelTakesWhatDosTakesInALabel) {
  // The length limit counts characters: the name with the umlaut is six bytes of UTF-8 but five
  // characters, and is stored as five bytes of code page 437. A space is taken inside a label, as
  // in MY SET, but not at its start.
  const struct {
    std::vector<std::string> args;
    const char* label;  // "" when refused
  } cases[] = {
      {{"--label", "photos"}, "PHOTOS"},
      {{"--label=My Set"}, "MY SET"},
      {{"--label", "SET-1_{}"}, ""},          // 8 characters
      {{"--label", "1234567"}, "1234567"},
      {{"--label", "\xC3\xA4rger"}, "\x8ERGER"},  // ärger, its capital in code page 437
      {{"--label", "a.b"}, ""},
      {{"--label", "a(b"}, ""},
      {{"--label", "a+b"}, ""},
      {{"--label", " ab"}, ""},
      {{"--label", ""}, ""},
      {{"--label", "\xE2\x82\xAC"}, ""},  // €: no such letter in code page 437
      {{"--label"}, ""},
      {{"--label", "a", "--label", "b"}, ""},
      {{"--plan", "-r", "--label", "plan"}, "PLAN"},
  };
  for (const auto& c : cases) {
    CommandLine line;
    std::string error = ParseCommandLine(c.args, line);
    // An empty expected label stands for a refusal, so exactly one of the two may be empty: the
    // error for an accepted label, or the label for a refused one.
    EXPECT_EQ(error.empty(), *c.label != 0) << Joined(c.args) << " gave: " << error;
    if (!error.empty()) continue;
    EXPECT_EQ(line.set.label, c.label) << Joined(c.args);
    // A label given alone is enough for the set options to count as used.
    EXPECT_TRUE(line.set.Any()) << Joined(c.args);
  }
  CommandLine line;
  // The label is a good one, so the refusal comes from the restore and not from the text.
  EXPECT_EQ(ParseCommandLine({"--restore", "a", "--label", "x"}, line),
            "--restore reads disks back: --label does not go with it");
  // A control byte of the text is shown escaped, never sent raw.
  const std::string error = ParseCommandLine({"--label", "a\x01" "b"}, line);
  // The control byte has to come back as four printable characters, a backslash, x, 0 and 1. The
  // argument is split into two literals because a b straight after \x01 would be read as part of
  // the escape and give the single byte 0x1B.
  EXPECT_NE(error.find("a\\x01b"), std::string::npos) << error;
  EXPECT_EQ(error.find('\x01'), std::string::npos) << error;
}

}  // namespace
