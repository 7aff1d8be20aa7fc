#include "shell/menu.h"

#include <utility>

#include "engine/record/resume.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "shell/menu_actions.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "ui/console.h"
#include "ui/window.h"

namespace {

struct MenuLine {
  int16_t row;
  const char* label;
  const std::string* value;  // nullptr: the line has no value
};

const MenuLine kMenuLines[] = {
    {5, "[1] Source Drive               ", &SourceDrive},
    {7, "[2] Source Directory           ", &SourceDirectory},
    {9, "[3] Destination Drive          ", &DestinationDrive},
    {11, "[4] File Pattern               ", &FilePattern},
    {13, "[5] Copy Options               ", &CopyOption},
    {15, "[6] Disk Options               ", &DiskOption},
    {17, "[7] Help                       ", nullptr},
    {19, "[8] Execute Routine            ", nullptr},
    {21, "[9] Quit Program               ", nullptr},
};

char UpperCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

void StartUp() {
  SetColours(15, 7);
  ClearScreen();
  if (MouseReset() != 0) MousePresent = 1;
  StartUpView();
  SetColours(15, 7);
  ClearScreen();
  SetDefaultSettings();
  // A run resumed goes on with the settings of its record.
  if (ResumedSettings) SetRecordedSettings(*ResumedSettings);
  DriveLetters = ListDrives();
}

// One pass of the menu; false when the key read ends the program here.
bool MenuPass() {
  DrawMainMenu();
  WaitKey();
  if (LastKey == "9") {
    ClearScreen();
    return false;
  }
  if (LastKey.size() == 1 && LastKey[0] >= '1' && LastKey[0] <= '7') {
    MenuAction(LastKey[0] - '0');
    return true;
  }
  if (LastKey == "8") {
    ExecuteRoutine();
    return false;
  }
  return false;
}

}  // namespace

int16_t MouseReset() {
  int16_t answer = plat::M().MouseReset();
  plat::M().MouseHidePointer();
  return answer;
}

std::string ListDrives() {
  dos::Services& dos = plat::M().Dos();
  std::string buffer(26, ' ');
  size_t used = 0;
  int remembered = dos.CurrentDrive();
  int offered = dos.SelectDrive(remembered);
  for (int d = 0; d < offered && used < 26; ++d) {
    dos.SelectDrive(d);
    int current = dos.CurrentDrive();
    // A drive that does not exist leaves the selection on an earlier one.
    if (current >= d) buffer[used++] = static_cast<char>('A' + current);
  }
  dos.SelectDrive(remembered);
  buffer.erase(buffer.find_last_not_of(' ') + 1);
  return buffer;
}

void WaitKey() {
  // A busy loop on the keyboard; the poll that finds no key is where the
  // host idles.
  while (!KeyWaiting()) {
  }
  std::string key = ReadKey();
  for (char& ch : key) ch = UpperCase(ch);
  LastKey = key;
}

namespace {

// Under the menu, for a run resumed: which run, and the disk it wants
// first.
void DrawResumeLine() {
  if (ResumedRun.run.empty()) return;
  std::string when = ResumedRun.run.substr(0, 19);
  if (when.size() == 19) when[10] = ' ';
  const FirstDisk first = FirstDiskOfResume(ResumedRun);
  std::string text = "Resuming the run of " + when;
  if (first.number > 0) {
    std::string disk = "disk " + std::to_string(first.number);
    if (!first.known_by.empty()) disk += " (" + first.known_by + ")";
    text += ": " + disk + " goes in first";
  }
  // A long medium name gives up its start.
  if (text.size() > 78) text = "..." + text.substr(text.size() - 75);
  SetColours(0, 7);
  PrintCentered(text, 24);
}

}  // namespace

void DrawMainMenu() {
  // A copy: the frame pads its title in place, and the menu is redrawn after
  // every action, so the global itself would grow by two blanks each time.
  std::string title = ProgramTitle;
  DrawWindow(title, 4, 12, 22, 70, 31, 1, 1);
  SetColours(14, 1);
  for (const MenuLine& line : kMenuLines) {
    MoveCursor(line.row, 14);
    ShowCursor(0);
    std::string text = line.label;
    if (line.value != nullptr) text += *line.value;
    WriteText(text, true);
  }
  DrawResumeLine();
}

int RunProgram() {
  int status = kExitDone;
  try {
    StartUp();
    while (MenuPass()) {
    }
  } catch (const ProgramEnd& end) {
    status = end.exit_status;
  } catch (const FatalErrorReport& report) {
    WriteFatalErrorReport(report.error_number);
    status = kExitFatal;
  } catch (const plat::StopSignal& stop) {
    status = 128 + stop.signal_number;
  }
  plat::M().Flush();
  return status;
}
