/*
 * Writes text straight into the machine's screen memory and wraps its keyboard, sound and clock
 * for the user interface. The cursor position and the attribute are kept here and shared by the
 * output functions, so SetColours and MoveCursor have to come before the text they are meant for.
 * Rows and columns count from 1. Other functions turn times, dates and numbers into text, and the
 * two ways of ending the program are thrown as exceptions.
 */
#include "ui/console.h"

#include <cstdio>

#include "platform/machine/machine.h"

int16_t MousePresent = 0;
std::string ProgramTitle = "Spanlet 2.1s \xFE the diskette spanner";

using plat::M;

namespace {
int16_t cursor_row = 1;
// May stand at 81 after a full row; WriteText wraps when the next character comes.
int16_t cursor_col = 1;
uint8_t attribute = 0x07;

// The beep: an 800 Hz tone of about a quarter second, then the rest of a
// pause of 8 timer ticks (8 x 55 ms).
constexpr int kBeepFrequencyHz = 800;
constexpr int kBeepToneMs = 250;
constexpr int kBeepHoldMs = 440;

// Uses the current attribute and leaves the cursor alone. It does not check the range, so callers
// must pass a cell on the screen. Row 2, column 3 is at offset kRowBytes + 4.
void PutCell(int row, int col, uint8_t ch) {
  uint8_t* cell = M().ScreenMemory() + (row - 1) * plat::kRowBytes + (col - 1) * 2;
  cell[0] = ch;
  cell[1] = attribute;
}

// As "%02d" would print it; the clock's fields are all within 0-99, and
// the status screen asks for them on every file.
std::string TwoDigits(int n) {
  if (n < 0 || n > 99) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
  }
  return std::string{char('0' + n / 10), char('0' + n % 10)};
}
}  // namespace

// Cells already on the screen keep their colours; the new attribute counts for what is written
// afterwards.
void SetColours(int16_t foreground, int16_t background) {
  // Backgrounds 8-15 show as the colour 8 lower: nothing blinks.
  attribute = static_cast<uint8_t>((foreground & 15) + 16 * (background & 7));
}

// The blanks take the current attribute, so the colours set before the call become the screen's
// background.
void ClearScreen() {
  for (int row = 1; row <= plat::kScreenRows; ++row)
    for (int col = 1; col <= plat::kScreenCols; ++col) PutCell(row, col, ' ');
  MoveCursor(1, 1);
}

// Positions are stored unchecked. WriteText skips cells that lie off the screen.
void MoveCursor(int16_t row, int16_t col) {
  cursor_row = row;
  cursor_col = col;
  M().SetCursorPosition(row, col);
}

void ShowCursor(int16_t visible) { M().SetCursorVisible(visible != 0); }

void ShowCursor(int16_t visible, int16_t first_line, int16_t last_line) {
  M().SetCursorShape(first_line, last_line);
  M().SetCursorVisible(visible != 0);
}

// The wrap is delayed until another character arrives. Eighty characters from column 1 leave the
// cursor at 81, and line_end then moves down one row instead of two. On the last row, further text
// starts again at column 1 and overwrites that row.
void WriteText(const std::string& text, bool line_end) {
  uint8_t* screen = M().ScreenMemory();
  for (unsigned char ch : text) {
    if (cursor_col > plat::kScreenCols) {
      // Past the last column the console goes on at the next row; the last
      // row does not scroll.
      cursor_col = 1;
      if (cursor_row < plat::kScreenRows) ++cursor_row;
    }
    if (cursor_row >= 1 && cursor_row <= plat::kScreenRows && cursor_col >= 1) {
      uint8_t* cell = screen + (cursor_row - 1) * plat::kRowBytes + (cursor_col - 1) * 2;
      cell[0] = ch;
      cell[1] = attribute;
    }
    ++cursor_col;
  }
  if (line_end) {
    cursor_col = 1;
    if (cursor_row < plat::kScreenRows) ++cursor_row;
  }
  // The visible cursor is held at the last column while cursor_col keeps 81, so that the next call
  // still knows it has to wrap.
  M().SetCursorPosition(cursor_row, cursor_col > plat::kScreenCols ? plat::kScreenCols : cursor_col);
}

int CellCharacter(int16_t row, int16_t col) {
  return M().ScreenMemory()[(row - 1) * plat::kRowBytes + (col - 1) * 2];
}

void PutCharacter(int16_t row, int16_t col, char ch) {
  if (row >= 1 && row <= plat::kScreenRows && col >= 1 && col <= plat::kScreenCols)
    PutCell(row, col, static_cast<uint8_t>(ch));
}

bool KeyWaiting() { return M().KeyWaiting(); }

// Returns an empty string when no key is ready, one character for an ordinary key, and a zero byte
// followed by the scan code for an extended key.
std::string ReadKey() {
  if (!M().KeyReady()) return "";
  plat::KeyPair key = M().ReadKey();
  // The separate cursor keys of an enhanced keyboard (E0h, scan) read like
  // their keypad twins.
  if (key.ascii == 0 || (key.ascii == 0xE0 && key.scan != 0)) {
    return std::string(1, '\0') + static_cast<char>(key.scan);
  }
  return std::string(1, static_cast<char>(key.ascii));
}

// Turns ReadKey's string into one number: 0 for no key, the character code for an ordinary key,
// and the negative scan code for an extended one. Cursor up, scan code 72, becomes -72.
int KeyCodeOf(const std::string& key) {
  if (key.empty()) return 0;
  if (key.size() >= 2 && key[0] == '\0') return -static_cast<int>(static_cast<unsigned char>(key[1]));
  return static_cast<unsigned char>(key[0]);
}

void Beep() {
  M().Sound(kBeepFrequencyHz, kBeepToneMs);
  M().Wait(kBeepHoldMs);
}

// Adding 0.5 rounds to the nearest millisecond, where the cast alone would cut off the fraction.
void Pause(double seconds) { M().Wait(static_cast<int>(seconds * 1000.0 + 0.5)); }

std::string TimeText() {
  plat::ClockTime t = M().TimeOfDay();
  int total = (t.hour * 60 + t.minute) * 60 + t.second;
  // Rounds to the nearest second. The remainder keeps the last half second of the day valid:
  // 23:59:59.50 becomes 86400 and then 00:00:00.
  if (t.hundredths >= 50) total = (total + 1) % (24 * 3600);
  return TwoDigits(total / 3600) + ":" + TwoDigits(total / 60 % 60) + ":" + TwoDigits(total % 60);
}

std::string DateText() {
  plat::ClockDate d = M().Today();
  std::string year;
  if (d.year >= 0 && d.year <= 9999) {
    year = TwoDigits(d.year / 100) + TwoDigits(d.year % 100);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", d.year);
    year = buf;
  }
  return TwoDigits(d.month) + "-" + TwoDigits(d.day) + "-" + year;
}

std::string NumberText(int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number);
  // A blank stands where the minus sign would be: 5 gives " 5" and -5 gives "-5".
  return (number < 0 ? "-" : " ") + digits;
}

void WriteNumber(int64_t number) { WriteText(NumberText(number) + " "); }

std::string GroupedThousands(int64_t number) {
  std::string digits = std::to_string(number < 0 ? -number : number), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For 1234567 that is
    // at i = 1 and i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return number < 0 ? "-" + grouped : grouped;
}

std::string FormatThousands(int64_t number) {
  std::string grouped = GroupedThousands(number);
  // Aligns to the right in nine columns, so 12345 gets three blanks before "12,345". Longer
  // results are left uncut.
  if (grouped.size() < 9) grouped.insert(0, 9 - grouped.size(), ' ');
  return grouped;
}

void PrintCentered(const std::string& text, int16_t row) {
  int col = (80 - static_cast<int>(text.size())) / 2;
  // Twenty characters start in column 30. From 79 characters on the division gives 0 or less, and
  // the text starts in column 1.
  MoveCursor(row, static_cast<int16_t>(col < 1 ? 1 : col));
  WriteText(text, true);
}

// Does not return to the caller: the exception unwinds the stack, so destructors on the way still
// run.
void EndProgram(int exit_status) { throw ProgramEnd{exit_status}; }

void FatalError(int error_number) { throw FatalErrorReport{error_number}; }

void WriteFatalErrorReport(int error_number) {
  SetColours(7, 0);
  // Starts a new row if the cursor is in the middle of one, so that the report does not run on
  // from earlier text.
  if (cursor_col != 1) WriteText("", true);
  WriteText("Error " + std::to_string(error_number), true);
}

int16_t CursorRow() { return cursor_row; }
int16_t CursorCol() { return cursor_col; }
uint8_t CurrentAttribute() { return attribute; }
