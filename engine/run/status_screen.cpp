#include "engine/run/status_screen.h"

#include <algorithm>

#include "engine/run/percent_bar.h"
#include "ui/console.h"
#include "ui/screen.h"
#include "ui/window.h"

std::string PathShownIn(const std::string& path, size_t width) {
  if (path.size() <= width) return path;
  if (width <= 3) return path.substr(path.size() - width);
  return "..." + path.substr(path.size() - (width - 3));
}

namespace {

// "Working on file - " starts at column 12 and the window's frame is at 70.
constexpr size_t kLongestShownName = 40;

void WriteAt(int16_t row, int16_t col, const std::string& text) {
  MoveCursor(row, col);
  WriteText(text, true);
}

// The figures of the status screen for one file: row 2's clock and count,
// the four lines of the program window, the bar.
struct StatusFigures {
  std::string top;    // row 2, centred
  std::string lines[4];  // rows 7, 9, 11 and 13 from column 12
  int16_t percent = 0;
};

StatusFigures FiguresOf(int64_t fileCount, const std::string& fileName, int32_t fileSize, int64_t bytesFree,
                        int16_t filesLeft, int16_t filesCopied, const std::string& destinationPath) {
  StatusFigures f;
  f.top = TimeText() + "    There are a total of " + NumberText(fileCount) + " files to copy.    " + DateText();
  f.lines[0] = "Bytes free on " + destinationPath + " - " + FormatThousands(bytesFree);
  f.lines[1] = "Files left to copy - " + NumberText(filesLeft) + "  ";
  // The name stays inside the window (columns 12 to 69) with as many of
  // its eight trailing blanks as fit.
  const std::string shown = PathShownIn(fileName, kLongestShownName);
  f.lines[2] = "Working on file - " + shown + std::string(std::min<size_t>(8, kLongestShownName - shown.size()), ' ');
  f.lines[3] = "Bytes being transferred - " + FormatThousands(fileSize);
  f.percent = static_cast<int16_t>(fileCount > 0 ? 100 * static_cast<int64_t>(filesCopied) / fileCount : 0);
  return f;
}

// Whether every figure stays inside the window it is written in: then the
// frames beneath them, shadows included, come out the same on every file.
bool FiguresFitTheirWindows(const StatusFigures& f) {
  if (f.top.size() > 78) return false;
  for (const std::string& line : f.lines)
    if (line.size() > 58) return false;
  return true;
}

void DrawTopLine(const StatusFigures& f) {
  int16_t fg, bg;
  SplitAttribute(MakeAttribute(1, 14, 0, 0), fg, bg);
  SetColours(fg, bg);
  PrintCentered(f.top, 2);
}

void DrawWindowLines(const StatusFigures& f) {
  SetColours(14, 1);
  for (int k = 0; k < 4; ++k) WriteAt(static_cast<int16_t>(7 + 2 * k), 12, f.lines[k]);
}

void DrawTopWindow() { DrawWindow("", 1, 1, 3, 80, MakeAttribute(1, 14, 0, 0), 0, 1); }

void DrawProgramWindow() {
  // The window pads the title it is given; a copy keeps the program's title
  // the same on every file.
  std::string title = ProgramTitle;
  DrawWindow(title, 5, 10, 17, 70, MakeAttribute(14, 1, 0, 0), 1, 1);
}

void DrawOptionAndBarWindow(const std::string& copyOption) {
  SetColours(14, 1);
  MoveCursor(15, 12);
  if (copyOption == "NO DELETE") WriteText("Files are being copied only.", true);
  if (copyOption == "DELETE") WriteText("Files are being deleted as they are copied.", true);
  DrawWindow("Percentage Complete", 20, 10, 24, 70, 30, 1, 1);
}

void DrawBar(const StatusFigures& f) { DrawPercentBar(f.percent, 21, 15, MakeAttribute(10, 3, 0, 0), 10); }

// Each piece in the order of the screen's whole drawing, the figures
// between the windows; a figure that spills out of its window lands where
// it always did.
void DrawWholeStatus(const StatusFigures& f, const std::string& copyOption) {
  DrawTopWindow();
  DrawTopLine(f);
  DrawProgramWindow();
  DrawWindowLines(f);
  DrawOptionAndBarWindow(copyOption);
  DrawBar(f);
}

}  // namespace

void StatusScreen::Draw(int64_t fileCount, const std::string& fileName, int32_t fileSize, int64_t bytesFree,
                        int16_t filesLeft, int16_t filesCopied, const std::string& destinationPath,
                        const std::string& copyOption) {
  const StatusFigures figures =
      FiguresOf(fileCount, fileName, fileSize, bytesFree, filesLeft, filesCopied, destinationPath);
  if (!FiguresFitTheirWindows(figures)) {
    DrawWholeStatus(figures, copyOption);
    frame_.clear();
    return;
  }
  // Figures that stay inside their windows touch nothing drawn after them:
  // the frame can be drawn first and the figures over it. The screen as
  // the last file left it, with the same frame, is this file's frame too:
  // the windows cover what they covered and their shadows grey the same
  // characters. Anything drawn since draws the frame again.
  if (!frame_.empty() && copyOption == copy_option_ && ProgramTitle == title_ && ScreenCellsAre(drawn_)) {
    SetScreenCells(frame_);
  } else {
    DrawTopWindow();
    DrawProgramWindow();
    DrawOptionAndBarWindow(copyOption);
    CopyScreenCells(frame_);
    copy_option_ = copyOption;
    title_ = ProgramTitle;
  }
  DrawTopLine(figures);
  DrawWindowLines(figures);
  DrawBar(figures);
  CopyScreenCells(drawn_);
}

void ShowAbortScreen() {
  SetColours(7, 0);
  ClearScreen();
  SetColours(11, 0);
  PrintCentered("Spanlet aborted by user!", 8);
  MoveCursor(20, 1);
  WriteText("", true);
  EndProgram(kExitUserEnded);
}
