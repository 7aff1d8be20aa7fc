// What the main menu does for the keys 1 to 7, and the licence view shown at
// start-up.
#pragma once

#include <string>
#include <vector>

// The texts of the input dialogs of items 1 to 4 and the pick list's
// answer, handed to the dialogs by reference.
extern std::string DialogPrompt;
extern std::string DialogText;
extern std::string DialogAllowedSet;
extern std::string PickResult;
// The entries of the pick list of items 5 and 6 (1 and 2 used, 3 empty).
extern std::vector<std::string> ChoiceList;

// Shows license.txt in the text viewer; returns at once when there is none.
void StartUpView();

// The action of menu item 1 to 7.
void MenuAction(int item);
