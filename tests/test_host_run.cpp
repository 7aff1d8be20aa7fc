// A whole run on the host machine in a pseudo-terminal, over emulated drives
// whose calls the test holds: what the terminal shows while a drive works.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/doubles/mem_drive.h"
#include "platform/machine/host_machine.h"
#include "shell/run.h"
#include "shell/settings.h"
#include "tests/fixtures/pty_session.h"
#include "tests/fixtures/vterm_screen.h"
#include "ui/console.h"

#ifdef SPANLET_HAVE_VTERM
namespace {

const std::string kInsert = "Insert disk into DESTINATION drive and hit <Enter>";
const std::string kHasFiles = "This disk has files on it! Do you want to use it anyway?";

// How often a text has been sent to the terminal so far.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Answers each dialog with Enter once it has been sent to the terminal, as
// a user who reads the screen before typing.
class Responder {
 public:
  explicit Responder(PtySession& pty) : pty_(pty), thread_([this] { Run(); }) {}
  ~Responder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    size_t answered = 0;
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string sent = pty_.Transcript();
      size_t shown = Count(sent, "hit <Enter>") + Count(sent, "use it anyway?");
      if (shown > answered) {
        pty_.WaitQuiet(30, 500);
        pty_.Type("\r");
        answered = shown;
      }
    }
  }
  PtySession& pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the terminal shows, rows 1 to 25.
std::string ScreenOf(const std::string& sent) {
  VirtualTerminal term;
  term.Feed(sent);
  std::string rows;
  for (int row = 1; row <= 25; ++row) rows += term.RowText(row) + "\n";
  return rows;
}

// The status screen names the file while it is being copied, the erase
// screen shows while files are erased, and the insert prompt (and the
// has-files warning) are gone once the first copy starts: the terminal is
// brought up to date before each drive call, not only at the next look at
// the keyboard.
TEST(HostRunTest, TheTerminalShowsWhatTheRunDoesWhileADriveWorks) {
  PtySession pty(80, 25);
  ASSERT_TRUE(pty.ok());
  plat::HostMachine host({.mouse = false});
  auto fixed = std::make_unique<plat::MemDrive>();
  fixed->AddFile("ONE.DAT", std::string(70000, '1')).AddFile("TWO.DAT", std::string(70000, '2'));
  host.Dos().Mount(2, std::move(fixed));
  auto changer = std::make_unique<plat::MemDiskChanger>(*plat::FindDisketteFormat("1.44M"));
  plat::MemDrive& disk = changer->AddDisk();
  disk.AddFile("OLD.TXT", "last week's set");
  host.Dos().Mount(0, std::move(changer));
  host.Dos().SelectDrive(2);

  // While the drive holds these calls, the test reads what the terminal
  // was sent before them.
  std::map<std::string, std::string> during;
  disk.SetBeforeCall([&](const std::string& call, const std::string& path) {
    std::string moment = call + " " + path;
    if ((moment == "delete OLD.TXT" || moment == "create ONE.DAT" || moment == "create TWO.DAT") && !during.count(moment)) {
      pty.WaitQuiet();
      during[moment] = ScreenOf(pty.Transcript());
    }
  });

  std::string error = host.Start();
  ASSERT_EQ(error, "");
  plat::SetMachine(&host);
  SetDefaultSettings();
  MousePresent = 0;
  int status = -1;
  {
    Responder responder(pty);
    try {
      ExecuteRoutine();
    } catch (const ProgramEnd& end) {
      status = end.exit_status;
    }
  }
  host.Stop();
  plat::SetMachine(nullptr);
  pty.Close();

  EXPECT_EQ(status, 0);
  ASSERT_EQ(during.size(), 3u);
  const std::string& erase = during["delete OLD.TXT"];
  EXPECT_NE(erase.find("Please wait, Erasing files..."), std::string::npos) << erase;
  EXPECT_EQ(erase.find(kHasFiles), std::string::npos) << erase;
  const std::string& first = during["create ONE.DAT"];
  EXPECT_NE(first.find("Working on file - ONE.DAT"), std::string::npos) << first;
  EXPECT_EQ(first.find(kInsert), std::string::npos) << first;
  EXPECT_EQ(first.find(kHasFiles), std::string::npos) << first;
  const std::string& second = during["create TWO.DAT"];
  EXPECT_NE(second.find("Working on file - TWO.DAT"), std::string::npos) << second;
  EXPECT_NE(second.find("Files left to copy -  1"), std::string::npos) << second;
}

}  // namespace
#endif
