// Console operations: colours, the cursor, text output into the 80 x 25 cell
// buffer, reading back a cell, the keyboard, the beep, pauses, the clock and
// the few number formats the screens use.
#pragma once

#include <cstdint>
#include <string>

// How the program ends: EndProgram and the fatal-error report unwind to the
// program entry with one of these, so the entry restores the terminal (and a
// test can run a whole program).
struct ProgramEnd {
  int exit_status;
};
struct FatalErrorReport {
  int error_number;
};

// Exit statuses.
constexpr int kExitDone = 0;
constexpr int kExitWithErrors = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUserEnded = 3;
constexpr int kExitFatal = 4;

// The two program-wide values every screen may need; set at start-up by the
// program shell.
extern int16_t MousePresent;      // 1 when a mouse driver answered at start-up
extern std::string ProgramTitle;  // "Spanlet 2.1s " + character 254 + a credit text

// Key codes of the extended keys (minus the scan code).
constexpr int kKeyHome = -71, kKeyUp = -72, kKeyPgUp = -73, kKeyLeft = -75, kKeyRight = -77,
              kKeyEnd = -79, kKeyDown = -80, kKeyPgDn = -81, kKeyIns = -82, kKeyDel = -83;
constexpr int kKeyMouseClick = -255;  // a left click, in the field editor

void SetColours(int16_t foreground, int16_t background);
void ClearScreen();
void MoveCursor(int16_t row, int16_t col);
void ShowCursor(int16_t visible);
void ShowCursor(int16_t visible, int16_t first_line, int16_t last_line);
void WriteText(const std::string& text, bool line_end = false);
int CellCharacter(int16_t row, int16_t col);
// Writes one character in the current colours, the cursor left where it is.
void PutCharacter(int16_t row, int16_t col, char ch);
bool KeyWaiting();
std::string ReadKey();
void Beep();
void Pause(double seconds);
std::string TimeText();
std::string DateText();
std::string NumberText(int64_t number);
void WriteNumber(int64_t number);
// The number with its thousands marked: "1,440,000".
std::string GroupedThousands(int64_t number);
// The same, right-aligned in nine columns as the status screen shows bytes.
std::string FormatThousands(int64_t number);
void PrintCentered(const std::string& text, int16_t row);
[[noreturn]] void EndProgram(int exit_status = kExitDone);
// An error outside an error trap: the program ends with the report.
[[noreturn]] void FatalError(int error_number);
// Writes the report ("Error" and the number on a new line, light grey on
// black); the program entry calls it when a FatalErrorReport arrives.
void WriteFatalErrorReport(int error_number);

// The KeyCode of a key string from ReadKey: the character code, or minus the
// scan code of an extended key; 0 for the empty string.
int KeyCodeOf(const std::string& key);

// The console state, for the operations that draw directly into the cells.
int16_t CursorRow();
int16_t CursorCol();
uint8_t CurrentAttribute();
