// The screens of a run while it copies: the status screen for the file at
// hand, and the end a Ctrl+X makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A path shown in at most width characters: a longer one keeps its end,
// after "...".
std::string PathShownIn(const std::string& path, size_t width);

// The status screen for the file being copied: the clock and file count on
// row 2, the figures in the program window, the percentage bar. A file
// named by a path too long for the window shows the end of it. Drawn file
// after file: while nothing else has drawn on the screen since its last
// file, only the figures are written again over the frame it kept, and the
// screen comes out cell for cell as a whole drawing would leave it.
class StatusScreen {
 public:
  void Draw(int64_t fileCount, const std::string& fileName, int32_t fileSize, int64_t bytesFree,
            int16_t filesLeft, int16_t filesCopied, const std::string& destinationPath,
            const std::string& copyOption);

 private:
  std::string frame_;  // the cells with the windows drawn, before the figures
  std::string drawn_;  // the cells as the last file left it
  std::string copy_option_, title_;
};

// "Spanlet aborted by user!" and the end of the program (exit status 3).
[[noreturn]] void ShowAbortScreen();
