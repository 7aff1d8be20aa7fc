/*
 * Carries out menu items 1 to 7 and shows the start-up text. The item number picks a table entry,
 * whose pointer leads to the global setting, so an answer is stored there directly and the menu
 * shows it at its next drawing. Dialogs and lists exchange their texts through the globals below,
 * which each use overwrites.
 */
#include "shell/menu_actions.h"

#include <cstdint>

#include "shell/data_files.h"
#include "shell/settings.h"
#include "ui/input_dialog.h"
#include "ui/pick_list.h"
#include "ui/text_viewer.h"

std::string DialogPrompt;
std::string DialogText;
std::string DialogAllowedSet;
std::string PickResult;
std::vector<std::string> ChoiceList;

namespace {

const char kUpperCaseMarker[] = "\x18";

struct TextItem {
  std::string* setting;
  const char* prompt;
  int width;
  const char* allowed;  // nullptr: the drive letters of the machine
};

// In menu order, since MenuAction indexes with item - 1: item 3 takes entry 2, the destination
// drive.
const TextItem kTextItems[] = {
    {&SourceDrive, "Select Source Drive:", 1, nullptr},
    {&SourceDirectory, "Enter SOURCE Directory:", 30,
     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\\~"},
    {&DestinationDrive, "Select Destination Drive:", 1, "AB"},
    {&FilePattern, "Select File Pattern:", 5,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*.?"},
};

struct ChoiceItem {
  std::string* setting;
  const char* first;
  const char* second;
  int16_t max_rows;
};

// Item 5 takes entry 0 and item 6 entry 1.
const ChoiceItem kChoiceItems[] = {
    {&CopyOption, "DELETE", "NO DELETE", 9},
    {&DiskOption, "STANDARD", "EXPERT", 8},
};

// For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so everything
// is erased.
std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void ShowTextFile(const std::string& fileName) {
  ViewTextFile(DataFilePath(fileName), MousePresent, 15, 1, 1, 23, 79, 48, 0, 3);
}

// Items 1 to 4: the field starts blank, not with the setting, and whatever
// the dialog leaves there becomes the setting, a cancel included.
void EditSetting(const TextItem& item) {
  DialogPrompt = item.prompt;
  DialogText = std::string(item.width, ' ');
  // DriveLetters is read at each call because StartUp fills it only after the table exists.
  DialogAllowedSet = std::string(kUpperCaseMarker) + (item.allowed ? item.allowed : DriveLetters);
  InputDialog(DialogPrompt, DialogText, DialogAllowedSet, MousePresent, 176, 6, 79, 14, 112, 1, 1);
  *item.setting = WithoutTrailingBlanks(DialogText);
}

// Items 5 and 6: an empty answer is a cancel and keeps the setting.
void ChooseSetting(const ChoiceItem& item) {
  ChoiceList.assign(4, std::string());  // entries 1 to 3; 0 is not used
  ChoiceList[1] = item.first;
  ChoiceList[2] = item.second;
  std::string title;
  int16_t mousePresent = MousePresent, maxRows = item.max_rows, markChar = 0, centre = 0,
          initialItem = 8, highlightAttr = 14, windowAttr = 79, topRow = 8, leftCol = 40,
          shadow = 1, frameStyle = 1;
  PickList(ChoiceList, PickResult, title, mousePresent, maxRows, markChar, centre, initialItem,
           highlightAttr, windowAttr, topRow, leftCol, shadow, frameStyle);
  if (!PickResult.empty()) *item.setting = WithoutTrailingBlanks(PickResult);
}

}  // namespace

void StartUpView() { ShowTextFile("license.txt"); }

// Other numbers do nothing; MenuPass handles 8 and 9 itself.
void MenuAction(int item) {
  if (item >= 1 && item <= 4) {
    EditSetting(kTextItems[item - 1]);
  } else if (item == 5 || item == 6) {
    ChooseSetting(kChoiceItems[item - 5]);
  } else if (item == 7) {
    ShowTextFile("SPANLET.HLP");
  }
}
