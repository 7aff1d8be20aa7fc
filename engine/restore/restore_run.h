// The restore: the disks of one drive read back into a host folder, the
// other way round from a run. With a manifest the last run's files are put
// together again under their host names, each piece checked by its size and
// CRC-32 and the files dated as the manifest says; without one every file
// of the disks lands under the name and in the folders the disk gives it.
//
// A changer's disks are read one after another, as far as they exist; any
// other drive asks for each disk on the terminal, and a disk put in out of
// order is restored all the same (with a manifest, recognised by its
// volume, or by the files it holds). Nothing in the folder is ever
// replaced: a file there with the same bytes counts as restored, one that
// differs stays and the restored one is listed as a conflict.
#pragma once

#include <string>

#include "platform/dos/dos.h"
#include "platform/host_files/restore_folder.h"
#include "platform/terminal/line_console.h"
#include "engine/restore/restore_set.h"

struct RestoreRequest {
  std::string folder;             // DIR as the user gave it, for the totals
  char drive = 'A';               // the letter read from
  bool changer = false;           // the drive puts its disks in itself
  const RestoreSet* set = nullptr;  // the manifest's last run; nullptr without a manifest
  // The highest DISKnnn a changer holds (0: none, or not a changer): its
  // disks are read that far, past any gap.
  int last_disk = 0;
};

struct RestoreOutcome {
  // 0 every file restored; 1 some missing, damaged, refused or in conflict;
  // 3 the user stopped; 4 a fatal error; 128 + n after signal n.
  int status = 0;
  std::string report;  // for standard output: a line per file not restored, then the totals
  std::string error;   // for standard error: what the fatal error was ("" for none)
};

RestoreOutcome RunRestore(const RestoreRequest& request, dos::Drive& drive, plat::RestoreFolder& folder,
                          plat::LineConsole& console);
