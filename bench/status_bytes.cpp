// Bytes the terminal renderer sends for each status-screen update of a run
// of 2,000 small files, against a full repaint of the same screens. The host
// updates the terminal when the program polls the keyboard and finds no key,
// which the copy loop does once per file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/copy_loop.h"
#include "engine/set/catalogue.h"
#include "platform/machine/emulated.h"
#include "platform/terminal/host_terminal.h"
#include "tests/doubles/mem_drive.h"
#include "shell/settings.h"
#include "ui/console.h"

namespace {

class MeasuringMachine : public plat::EmulatedMachine {
 public:
  // The copy loop looks at the keyboard once per file; that is where the
  // host brings the terminal up to date.
  bool KeyReady() override {
    bool waiting = EmulatedMachine::KeyReady();
    if (!waiting) Update();
    return waiting;
  }
  void Update() {
    plat::CursorState cursor{CursorRow(), CursorCol(), CursorVisible(), CursorFirstLine(), CursorLastLine()};
    incremental_bytes += incremental.Update(ScreenMemory(), cursor).size();
    full.Invalidate(false);
    full_bytes += full.Update(ScreenMemory(), cursor).size();
    ++updates;
  }
  plat::TerminalRenderer incremental{plat::ColourMode::kAnsi16};
  plat::TerminalRenderer full{plat::ColourMode::kAnsi16};
  size_t incremental_bytes = 0, full_bytes = 0;
  int updates = 0;
};

}  // namespace

int main() {
  constexpr int kFiles = 2000;
  MeasuringMachine machine;
  machine.SetIdlePollLimit(1 << 30);
  plat::SetMachine(&machine);
  MousePresent = 0;
  SetDefaultSettings();

  auto source = std::make_unique<plat::MemDrive>();
  FileNames.assign(1, "");
  FileSizes.assign(1, 0);
  FileCopied.assign(1, 0);
  for (int i = 1; i <= kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "N%04d.TXT", i);
    int32_t size = 200 + (i * 37) % 900;
    source->AddFile(name, std::string(static_cast<size_t>(size), 'x'));
    FileNames.push_back(name);
    FileSizes.push_back(size);
    FileCopied.push_back(0);
  }
  FileCount = kFiles;
  machine.Dos().Mount(2, std::move(source));
  machine.Dos().Mount(0, std::make_unique<plat::MemDrive>());
  SourcePath = "C:\\";
  DestinationPath = "A:";

  // The screen the run starts from, sent once before the loop.
  SetColours(15, 7);
  ClearScreen();
  machine.Update();
  size_t first_incremental = machine.incremental_bytes, first_full = machine.full_bytes;
  machine.incremental_bytes = machine.full_bytes = 0;
  machine.updates = 0;

  std::vector<FileProblem> problems;
  RunCopyLoop(FileCount, FileNames, FileSizes, FileCopied, SourcePath, DestinationPath, CopyOption,
              DiskOption, problems);
  double per_update = static_cast<double>(machine.incremental_bytes) / machine.updates;
  double per_repaint = static_cast<double>(machine.full_bytes) / machine.updates;
  std::printf("first paint: %zu bytes (a full repaint %zu)\n", first_incremental, first_full);
  std::printf("%d updates: %.0f bytes per update, %.0f per full repaint, ratio %.3f (goal < 0.25)\n",
              machine.updates, per_update, per_repaint, per_update / per_repaint);
  plat::SetMachine(nullptr);
  return per_update < 0.25 * per_repaint ? 0 : 1;
}
