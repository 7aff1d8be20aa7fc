// 8.3 names and aliases of host names, and the per-directory name table.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "platform/dos/dos_names.h"

namespace {

// The cast matters: tolower is undefined for a negative char, which code page 437 letters above 7F
// would be where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(DosNames, PlainShortNames) {
  struct Case {
    // Host names are UTF-8.
    const char* host;
    // In code page 437, or empty if the name is not 8.3 as it stands and so needs an alias. Some
    // literals are split in two because a hex escape would otherwise swallow a following letter
    // such as B as another digit.
    const char* plain;
  } cases[] = {
      {"readme.txt", "README.TXT"}, {"NOEXT", "NOEXT"},        {"A~1.TXT", "A~1.TXT"},
      {"a b.txt", ""},              {"a.b.c", ""},             {"toolongname", ""},
      {"x.jpeg", ""},               {"readme.", ""},           {".profile", ""},
      {"\xC3\xBC" "ber.txt", "\x9A" "BER.TXT"}, {"a+b.txt", ""},  {"(1)!#$.%&'", "(1)!#$.%&'"},
      {"CAF\xC3\x89~1.TXT", "CAF\x90~1.TXT"},      // a name the program created: É
      {"voil\xC3\xA0.txt", ""},                     // à has no capital of its own
      {"\xE6\x97\xA5.txt", ""},                     // not in code page 437
      {"bad\xFF.txt", ""},                           // not UTF-8
      {"\xC3\xA9t\xC3\xA9.txt", "\x90T\x90.TXT"},  // été
      // Device names, with or without an extension, are no file names;
      // their neighbours are.
      {"con.txt", ""}, {"NUL", ""}, {"prn", ""}, {"Aux.c", ""}, {"com1.txt", ""}, {"COM9", ""},
      {"lpt1", ""}, {"lpt9.doc", ""}, {"clock$", ""}, {"com10.txt", "COM10.TXT"},
      {"con1.txt", "CON1.TXT"}, {"lpt0", "LPT0"}, {"clock", "CLOCK"}, {"conf.sys", "CONF.SYS"},
  };
  // A mere change to capitals is allowed, as in readme.txt, but nothing may be dropped or
  // replaced: a space, a plus sign, a second dot or a trailing dot each give the empty result.
  for (const Case& c : cases) EXPECT_EQ(dos::PlainShortName(c.host), c.plain) << c.host;
}

// The rules these cases pin: spaces and all dots but the one before the extension are dropped,
// characters not allowed in 8.3 become underscores, and the extension is cut to three. A leading
// or trailing dot starts no extension, and a stem left empty becomes one underscore.
TEST(DosNames, AliasesPinned) {
  struct Case {
    const char* host;
    // The number also decides how much of the stem stays, since stem, tilde and digits share eight
    // characters: six letters for 1, five for 10, four for 123.
    int n;
    const char* alias;
  } cases[] = {
      {"My holiday.jpeg", 1, "MYHOLI~1.JPE"},
      {"My holiday.jpeg", 10, "MYHOL~10.JPE"},
      {"My holiday.jpeg", 123, "MYHO~123.JPE"},
      {"Read Me.txt", 1, "README~1.TXT"},
      {"[draft] notes.md", 1, "_DRAFT~1.MD"},
      {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
      {"a+b,c;d=e.txt", 1, "A_B_C_~1.TXT"},
      {".bashrc", 1, "BASHRC~1"},
      {"readme.", 1, "README~1"},
      {"toolongname", 2, "TOOLON~2"},
      {"x.jpeg", 1, "X~1.JPE"},
      {"\xC3\x9Cn\xC3\xAF" "code caf\xC3\xA9.txt", 1, "\x9A" "NICOD~1.TXT"},  // Ü ï é
      {"\xC3\xA9t\xC3\xA9.txt", 1, "\x90T\x90~1.TXT"},                       // été
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 1, "__~1.TXT"},                        // not in code page 437
      {"\xE2\x82\xACuro.txt", 1, "_URO~1.TXT"},                               // €
      {"bad\xFF" "byte", 1, "BAD_BY~1"},
      {"   .txt", 1, "_~1.TXT"},
      {"name.t x t", 1, "NAME~1.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::MakeAlias(c.host, c.n), c.alias) << c.host << " #" << c.n;
  // A second pass checks that the results themselves pass as short names, so an alias can be used
  // in a path again.
  for (const Case& c : cases) {
    EXPECT_TRUE(dos::IsValidShortName(dos::MakeAlias(c.host, c.n))) << c.host;
  }
}

TEST(NameTable, CollisionsPastNine) {
  std::vector<std::string> hosts;
  // The leading zero keeps the list in sorted order, so that the number in each alias equals the
  // number in the host name.
  for (int i = 1; i <= 11; ++i) hosts.push_back("My holiday " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpeg");
  dos::NameTable table;
  table.Assign(hosts);
  const char* expected[] = {"MYHOLI~1.JPE", "MYHOLI~2.JPE", "MYHOLI~3.JPE", "MYHOLI~4.JPE",
                            "MYHOLI~5.JPE", "MYHOLI~6.JPE", "MYHOLI~7.JPE", "MYHOLI~8.JPE",
                            "MYHOLI~9.JPE", "MYHOL~10.JPE", "MYHOL~11.JPE"};
  // Both directions must agree, also across the step from ~9 to ~10, where the stem loses a
  // letter.
  for (size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(table.DosName(hosts[i]), expected[i]) << hosts[i];
    EXPECT_EQ(table.HostName(expected[i]), hosts[i]);
  }
  EXPECT_EQ(table.HostName("myhol~10.jpe"), hosts[9]) << "lookups ignore case";
}

// A device name is refused as a file name even with an extension, so such host files are reached
// through a numbered alias. In con.txt.bak the part before the first dot decides nothing more: the
// inner dot is dropped and the stem becomes CONTXT.
TEST(NameTable, DeviceNamesGetAliases) {
  dos::NameTable table;
  const struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"AUX.TXT", "AUX~1.TXT"}, {"clock$", "CLOCK$~1"},  {"com1.txt", "COM1~1.TXT"},
      {"com9", "COM9~1"},       {"con.txt", "CON~1.TXT"}, {"con.txt.bak", "CONTXT~1.BAK"},
      {"lpt1", "LPT1~1"},       {"lpt9", "LPT9~1"},       {"nul", "NUL~1"},
      {"nul.tar", "NUL~1.TAR"}, {"prn", "PRN~1"},
  };
  std::vector<std::string> hosts;
  for (const auto& c : cases) hosts.push_back(c.host);
  // Numbers are counted per whole name, extension included: nul and nul.tar both get ~1, as NUL~1
  // and NUL~1.TAR do not clash.
  table.Assign(hosts);
  for (const auto& c : cases) {
    EXPECT_EQ(table.DosName(c.host), c.dos) << c.host;
    EXPECT_EQ(table.HostName(c.dos), c.host);
  }
  EXPECT_EQ(table.HostName("CON.TXT"), "") << "the device name itself names no file";
  EXPECT_EQ(table.HostName("NUL"), "");
}

TEST(NameTable, CaseTwinsAndTakenNames) {
  dos::NameTable table;
  // Sorted byte order, as a listing gives them.
  table.Assign({"My holiday.jpeg", "README.TXT", "myholi~1.jpe", "readme.txt", "unique.txt"});
  EXPECT_EQ(table.DosName("README.TXT"), "README~1.TXT");
  EXPECT_EQ(table.DosName("readme.txt"), "README~2.TXT");
  EXPECT_EQ(table.DosName("myholi~1.jpe"), "MYHOLI~1.JPE");
  EXPECT_EQ(table.DosName("My holiday.jpeg"), "MYHOLI~2.JPE");
  EXPECT_EQ(table.DosName("unique.txt"), "UNIQUE.TXT");
}

TEST(NameTable, AliasesStayAndAreNeverReused) {
  dos::NameTable table;
  table.Assign({"Long name one.txt"});
  EXPECT_EQ(table.DosName("Long name one.txt"), "LONGNA~1.TXT");
  // An empty listing does not clear the table. The alias stays tied to the deleted file's name, so
  // a program still holding the old DOS name cannot reach a different file by it.
  table.Assign(std::vector<std::string>{});  // the file was deleted
  table.Assign({"Long name two.txt"});
  EXPECT_EQ(table.DosName("Long name two.txt"), "LONGNA~2.TXT");
  EXPECT_EQ(table.HostName("LONGNA~1.TXT"), "Long name one.txt");
  // Here longna~1.txt is a plain name too, but an earlier listing gave LONGNA~1.TXT away. A name
  // already given outranks a plain one, so the newcomer gets the next free number, 3.
  table.Assign({"Long name one.txt", "Long name two.txt", "longna~1.txt"});
  EXPECT_EQ(table.DosName("Long name one.txt"), "LONGNA~1.TXT");
  EXPECT_EQ(table.DosName("Long name two.txt"), "LONGNA~2.TXT");
  EXPECT_EQ(table.DosName("longna~1.txt"), "LONGNA~3.TXT");
}

TEST(NameTable, CrowdedFolderKeepsEveryNameBothWays) {
  // One folder with 150 names on one alias stem, case twins, and a second
  // listing that brings more: each name as the alias rules make it, each
  // found again from its DOS name in any case, none given twice.
  std::vector<std::string> first = {"DATA.txt", "Data.TXT", "data.txt"};
  // The digits fall outside the six letters kept, so these 150 names share the stem REPORT and are
  // told apart by number alone.
  for (int i = 1; i <= 150; ++i) first.push_back("Report " + std::to_string(1000 + i) + ".txt");
  first.push_back("plain.txt");
  dos::NameTable table;
  table.Assign(first);
  EXPECT_EQ(table.DosName("DATA.txt"), "DATA~1.TXT");
  EXPECT_EQ(table.DosName("Data.TXT"), "DATA~2.TXT");
  EXPECT_EQ(table.DosName("data.txt"), "DATA~3.TXT");
  EXPECT_EQ(table.DosName("plain.txt"), "PLAIN.TXT");
  // Pins both sides of each change in length: 9 to 10 costs the stem its T, 99 to 100 its R.
  const struct {
    int report;
    const char* dos;
  } pinned[] = {{1, "REPORT~1.TXT"}, {9, "REPORT~9.TXT"}, {10, "REPOR~10.TXT"},
                {99, "REPOR~99.TXT"}, {100, "REPO~100.TXT"}, {150, "REPO~150.TXT"}};
  for (const auto& p : pinned) {
    const std::string host = "Report " + std::to_string(1000 + p.report) + ".txt";
    EXPECT_EQ(table.DosName(host), p.dos) << host;
  }
  // What the first listing gave, kept for comparison after the second.
  std::map<std::string, std::string> before;
  for (const std::string& host : first) before[host] = table.DosName(host);
  // The next listing lacks two files (deleted) and brings more names than
  // the first made room for.
  std::vector<std::string> second(first.begin() + 1, first.end());
  second.erase(second.begin() + 2);  // "Report 1001.txt"
  for (int i = 0; i < 400; ++i) second.push_back("zz" + std::to_string(i) + ".txt");
  // The small first letter makes no difference to the stem, so this name joins the REPORT row and
  // gets 151. Numbers 1 to 150 are still held, the deleted file's included.
  second.push_back("report 2000.txt");
  table.Assign(second);
  EXPECT_EQ(table.DosName("report 2000.txt"), "REPO~151.TXT");
  EXPECT_EQ(table.DosName("zz399.txt"), "ZZ399.TXT");
  std::set<std::string> given;
  // Covers the two deleted names as well: both must still translate in either direction. The DOS
  // name is looked up in small letters to show that case is ignored.
  for (const auto& [host, dos] : before) {
    EXPECT_EQ(table.DosName(host), dos) << host << " keeps its name";
    EXPECT_EQ(table.HostName(Lower(dos)), host) << dos;
    given.insert(dos);
  }
  for (const std::string& host : second) {
    // Names from the first listing were checked above; from here on come the new ones.
    if (before.count(host) != 0) continue;
    const std::string dos = table.DosName(host);
    ASSERT_FALSE(dos.empty()) << host;
    // insert reports false in second if the name was there already, so this catches a new file
    // that gets a name held by an old or deleted one.
    EXPECT_TRUE(given.insert(dos).second) << dos << " given twice";
    EXPECT_EQ(table.HostName(dos), host) << dos;
  }
  // One past the highest number given: an unknown DOS name gives an empty string, and so does a
  // host name that was in no listing.
  EXPECT_EQ(table.HostName("REPO~152.TXT"), "");
  EXPECT_EQ(table.DosName("Report 9999.txt"), "");
}

TEST(NameTable, BoundNameKeepsWhatItNamed) {
  dos::NameTable table;
  table.Assign({"a.txt", "b.txt"});
  // A created file's host name under a DOS name of its own.
  table.Bind("NEW.TXT", "a.txt");
  EXPECT_EQ(table.DosName("a.txt"), "NEW.TXT");
  EXPECT_EQ(table.HostName("new.txt"), "a.txt");
  EXPECT_EQ(table.HostName("A.TXT"), "a.txt") << "a name once given keeps naming its host name";
  // Here the DOS name was in use. Bind redirects it to c.txt, while b.txt keeps answering with
  // B.TXT, so after such a call the two directions no longer mirror each other.
  table.Bind("B.TXT", "c.txt");
  EXPECT_EQ(table.HostName("B.TXT"), "c.txt");
  EXPECT_EQ(table.DosName("b.txt"), "B.TXT");
}

TEST(DosNames, UpperAndUtf8) {
  // Works on code page 437 bytes: 81, 82, 87 and A4 have capitals of their own at 9A, 90, 80 and
  // A5, while A0 has none and falls back to a bare A.
  EXPECT_EQ(dos::DosUpper("abc\x81\x82\x87\xA0\xA4z"), "ABC\x9A\x90\x80" "A\xA5Z");
  // Each byte above 7F becomes a two-byte UTF-8 sequence here, and ASCII passes through unchanged.
  EXPECT_EQ(dos::Cp437ToUtf8("A\x9A\x90"), "A\xC3\x9C\xC3\x89");
}

}  // namespace
