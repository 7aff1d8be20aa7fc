// The menu actions of the keys 1 to 7 and the start-up view, run as whole
// programs on the emulated machine: what each leaves in its setting and what
// the menu shows afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/dos/cp437.h"
#include "platform/dos/dos_names.h"
#include "platform/fat12/diskette_formats.h"
#include "platform/machine/emulated.h"
#include "tests/doubles/mem_drive.h"
#include "shell/data_files.h"
#include "shell/menu.h"
#include "shell/settings.h"
#include "tests/fixtures/recording_machine.h"

namespace {

constexpr uint8_t kEsc = 27, kEnter = 13;
constexpr uint8_t kScanEsc = 1, kScanEnter = 0x1C, kScanDown = 80, kScanPgDn = 81;

class MenuActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetMachine(&machine);
    MousePresent = 0;
    SetDataDrive(-1);
    auto fixed = std::make_unique<plat::MemDrive>();
    c_drive = fixed.get();
    machine.Dos().Mount(0, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("1.44M")));
    machine.Dos().Mount(1, std::make_unique<plat::MemDrive>(*plat::FindDisketteFormat("720K")));
    machine.Dos().Mount(2, std::move(fixed));
    machine.Dos().SelectDrive(2);
    machine.SetMousePresent(false);
  }
  void TearDown() override { plat::SetMachine(nullptr); }

  void Esc() { machine.Key(kEsc, kScanEsc); }
  void Enter() { machine.Key(kEnter, kScanEnter); }
  // Ends the program at the menu and checks that it ended there.
  void RunToMenuEnd() {
    machine.Type("x");
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(LastKey, "X");
    EXPECT_EQ(machine.KeysLeft(), 0u);
  }
  // The first key-read picture whose screen shows `text` at (row, col).
  const ScreenPicture* PictureShowing(int row, int col, const std::string& text) {
    for (const ScreenPicture& p : machine.pictures)
      if (p.kind == ScreenPicture::kKeyRead && p.Text(row, col, static_cast<int>(text.size())) == text)
        return &p;
    return nullptr;
  }

  RecordingMachine machine;
  plat::MemDrive* c_drive = nullptr;
};

struct EmptyCase {
  char key;
  std::string* setting;
  int menu_row;
};

TEST_F(MenuActionsTest, EscBeforeTypingLeavesTheSettingEmpty) {
  const EmptyCase cases[] = {
      {'1', &SourceDrive, 5}, {'2', &SourceDirectory, 7}, {'3', &DestinationDrive, 9}, {'4', &FilePattern, 11}};
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(std::string("item ") + c.key);
    machine.Key(c.key);
    Esc();
    RunToMenuEnd();
    EXPECT_EQ(*c.setting, "");
    // Nothing follows the label: the frame's blank interior.
    EXPECT_EQ(machine.Text(c.menu_row, 45, 25), std::string(25, ' '));
    EXPECT_EQ(machine.AttrAt(c.menu_row, 45), 31);
  }
}

struct TypedCase {
  const char* what;
  char key;
  std::string typed;
  std::string* setting;
  std::string expected;
  int menu_row;
};

TEST_F(MenuActionsTest, TypedTextBecomesTheSetting) {
  const TypedCase cases[] = {
      {"small c enters C", '1', "c", &SourceDrive, "C", 5},
      {"a letter no drive has cannot be typed", '1', "d", &SourceDrive, "", 5},
      {"a drive that exists", '1', "b", &SourceDrive, "B", 5},
      {"directory in capitals", '2', "games\\old~1", &SourceDirectory, "GAMES\\OLD~1", 7},
      {"a dot cannot be typed in a directory", '2', "a.b", &SourceDirectory, "AB", 7},
      {"thirty characters fill the field", '2', std::string(31, 'q'), &SourceDirectory,
       std::string(30, 'Q'), 7},
      // Values start at column 45, so the 26th character covers the frame line.
      {"twenty-six characters reach the frame's right edge", '2', std::string(26, 'r'),
       &SourceDirectory, std::string(26, 'R'), 7},
      {"destination B", '3', "b", &DestinationDrive, "B", 9},
      {"destination C refused", '3', "c", &DestinationDrive, "", 9},
      {"a sixth pattern character is refused", '4', "*.txtx", &FilePattern, "*.TXT", 11},
      {"pattern with ?", '4', "a?.*", &FilePattern, "A?.*", 11},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Key(c.key);
    machine.Type(c.typed);
    Enter();
    RunToMenuEnd();
    EXPECT_EQ(*c.setting, c.expected);
    EXPECT_EQ(machine.Text(c.menu_row, 45, static_cast<int>(c.expected.size()) + 1), c.expected + " ");
    EXPECT_EQ(machine.AttrAt(c.menu_row, 45), c.expected.empty() ? 31 : 30);
  }
}

TEST_F(MenuActionsTest, TheFieldStartsBlankNotWithTheSetting) {
  machine.Type("4");
  Enter();
  RunToMenuEnd();
  // The pattern dialog's field, columns 48 to 52 of row 7, shows five fill
  // characters, not *.*; Enter on it leaves the pattern empty.
  const ScreenPicture* dialog = PictureShowing(7, 27, "Select File Pattern:");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Text(7, 48, 5), std::string(5, '\xB0'));
  EXPECT_EQ(FilePattern, "");
}

struct PickCase {
  const char* what;
  char key;
  int downs;
  bool cancel;
  std::string* setting;
  std::string expected;
  int menu_row;
};

TEST_F(MenuActionsTest, PickListsChooseTheOptions) {
  const PickCase cases[] = {
      {"DELETE chosen", '5', 0, false, &CopyOption, "DELETE", 13},
      {"NO DELETE chosen", '5', 1, false, &CopyOption, "NO DELETE", 13},
      {"cancel keeps the copy option", '5', 0, true, &CopyOption, "NO DELETE", 13},
      {"STANDARD chosen", '6', 0, false, &DiskOption, "STANDARD", 15},
      {"EXPERT chosen", '6', 1, false, &DiskOption, "EXPERT", 15},
      {"cancel keeps the disk option", '6', 1, true, &DiskOption, "EXPERT", 15},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.what);
    machine.Key(c.key);
    for (int i = 0; i < c.downs; ++i) machine.ExtendedKey(kScanDown);
    if (c.cancel) Esc(); else Enter();
    RunToMenuEnd();
    EXPECT_EQ(*c.setting, c.expected);
    // The value, then the blank interior: nothing of a longer old value.
    EXPECT_EQ(machine.Text(c.menu_row, 45, static_cast<int>(c.expected.size()) + 3), c.expected + "   ");
  }
}

TEST_F(MenuActionsTest, ThePickListOpensBesideTheMenu) {
  machine.Key('5');
  Esc();
  RunToMenuEnd();
  const ScreenPicture* list = PictureShowing(9, 41, " DELETE    ");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Text(10, 41, 11), " NO DELETE ");
  EXPECT_EQ(list->Attr(9, 41), 14);   // the highlight, yellow on black
  EXPECT_EQ(list->Attr(10, 41), 79);  // bright white on red
  EXPECT_EQ(list->Char(8, 40), 0xDA);
  EXPECT_EQ(list->Char(11, 52), 0xD9);
}

TEST_F(MenuActionsTest, AMouseClickOnTheSecondItemChoosesIt) {
  machine.SetMousePresent(true);
  // DELETE by keyboard first, then the second list is answered by the mouse:
  // the pointer rests on NO DELETE and clicks there.
  machine.Key('5');
  Enter();
  machine.Key('5');
  machine.MouseAt(0, 0, 10, 45);
  machine.MouseClick(500, 10, 45);
  // The menu keys come before the mouse's time, so the program ends waiting
  // at the menu once the script is used up.
  EXPECT_THROW(RunProgram(), plat::ScriptExhausted);
  EXPECT_EQ(CopyOption, "NO DELETE");
  EXPECT_EQ(machine.Text(13, 45, 9), "NO DELETE");
}

TEST_F(MenuActionsTest, WithoutAHelpFileSevenReturnsAtOnce) {
  machine.Key('7');
  RunToMenuEnd();
  // Had a viewer opened, it would have taken the "x" and the script would
  // have run out; and no window ever covered the menu.
  for (const ScreenPicture& p : machine.KeyReads()) EXPECT_NE(p.Char(1, 1), 0xD5);
}

TEST_F(MenuActionsTest, SevenShowsTheHelpFileOfTheCurrentDirectory) {
  c_drive->AddFile("SPANLET.HLP", "Help line one\r\nHelp line two\r\n");
  machine.Key('7');
  Esc();
  RunToMenuEnd();
  const ScreenPicture* viewer = PictureShowing(2, 3, "Help line one");
  ASSERT_NE(viewer, nullptr);
  EXPECT_NE(viewer->Text(1, 1, 79).find(" SPANLET.HLP "), std::string::npos);
  EXPECT_EQ(viewer->Text(3, 3, 13), "Help line two");
  EXPECT_EQ(viewer->Attr(2, 3), 0x3F);  // bright white on cyan
  EXPECT_EQ(machine.Text(17, 14, 8), "[7] Help");
}

TEST_F(MenuActionsTest, DataFilesComeFromTheDataDriveWhenTheCurrentDirectoryLacksThem) {
  auto data = std::make_unique<plat::MemDrive>();
  data->AddFile("SPANLET.HLP", "From the data directory\r\n");
  data->AddFile("LICENSE.TXT", "Licence from the data directory\r\n");
  machine.Dos().MountHidden(25, std::move(data));
  SetDataDrive(25);
  Esc();  // the start-up view of license.txt
  machine.Key('7');
  Esc();
  RunToMenuEnd();
  const ScreenPicture* licence = PictureShowing(2, 3, "Licence from the data directory");
  ASSERT_NE(licence, nullptr);
  // The title is the file name alone, without the drive.
  EXPECT_NE(licence->Text(1, 1, 79).find(" license.txt "), std::string::npos);
  EXPECT_EQ(licence->Text(1, 1, 79).find("Z:"), std::string::npos);
  const ScreenPicture* help = PictureShowing(2, 3, "From the data directory");
  ASSERT_NE(help, nullptr);
  EXPECT_NE(help->Text(1, 1, 79).find(" SPANLET.HLP "), std::string::npos);
  // The hidden drive is no drive the user is offered.
  EXPECT_EQ(DriveLetters, "ABC");
}

TEST_F(MenuActionsTest, TheCurrentDirectoryComesBeforeTheDataDrive) {
  auto data = std::make_unique<plat::MemDrive>();
  data->AddFile("SPANLET.HLP", "From the data directory\r\n");
  machine.Dos().MountHidden(25, std::move(data));
  SetDataDrive(25);
  c_drive->AddFile("SPANLET.HLP", "From the current directory\r\n");
  machine.Key('7');
  Esc();
  RunToMenuEnd();
  EXPECT_NE(PictureShowing(2, 3, "From the current directory"), nullptr);
  EXPECT_EQ(PictureShowing(2, 3, "From the data directory"), nullptr);
}

TEST_F(MenuActionsTest, TheStartUpShowsTheLicenceUntilEscThenTheMenu) {
  c_drive->AddFile("LICENSE.TXT", "The licence\r\n");
  machine.ExtendedKey(kScanPgDn);  // a key the viewer takes, not the menu
  Esc();
  RunToMenuEnd();
  const ScreenPicture* licence = PictureShowing(2, 3, "The licence");
  ASSERT_NE(licence, nullptr);
  EXPECT_NE(licence->Text(1, 1, 79).find(" license.txt "), std::string::npos);
  // Below the viewer lies the cleared start-up screen.
  EXPECT_EQ(licence->Text(24, 1, 80), std::string(80, ' '));
  EXPECT_EQ(licence->Attr(24, 1), 0x7F);
  EXPECT_EQ(machine.Text(5, 14, 16), "[1] Source Drive");
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The help the program ships is its UTF-8 source in code page 437 with CR LF
// line ends, and the names it shows as examples are the ones files get.
TEST(ShippedHelp, IsMadeFromItsSourceAndItsNameExamplesHold) {
  const std::string dir = std::string(SPANLET_TEST_SOURCE_DIR) + "/data/";
  const std::string shipped = FileText(dir + "SPANLET.HLP");
  const std::string source = FileText(dir + "text/SPANLET.HLP.txt");
  ASSERT_FALSE(shipped.empty());
  std::string decoded;
  for (size_t i = 0; i < shipped.size(); ++i) {
    auto c = static_cast<uint8_t>(shipped[i]);
    if (c == '\r' && i + 1 < shipped.size() && shipped[i + 1] == '\n') continue;
    decoded += c == '\n' ? std::string("\n") : plat::Cp437ToUtf8(c);
  }
  EXPECT_TRUE(decoded == source) << "data/SPANLET.HLP is not made from data/text/SPANLET.HLP.txt: "
                                    "run scripts/make-data-files";

  dos::NameTable names;
  names.Assign({"con.txt", "nul", "readme.txt"});
  const struct {
    std::string shown, given;
  } examples[] = {
      {"README.TXT", names.DosName("readme.txt")},
      {"MYHOLI~1.JPE", dos::MakeAlias("My holiday.jpeg", 1)},
      {"MYHOLI~2.JPE", dos::MakeAlias("My holiday.jpeg", 2)},
      {"MYHOL~10.JPE", dos::MakeAlias("My holiday.jpeg", 10)},
      {"CON~1.TXT", names.DosName("con.txt")},
      {"NUL~1", names.DosName("nul")},
  };
  for (const auto& e : examples) {
    EXPECT_EQ(e.given, e.shown);
    EXPECT_NE(shipped.find(e.shown), std::string::npos) << e.shown;
  }
}

}  // namespace
