// spanlet --restore DIR [--from L] [--manifest FILE [--run N]] [--drive L=SPEC]...:
// the disks of drive L read back into DIR, in line mode (no 80 x 25
// screen); what was not restored and the totals on standard output.
#pragma once

#include "shell/command_line.h"

// The exit status: 0, 1, 2 for what cannot start (a drive, a manifest or a
// folder that cannot be used, no terminal to ask on), 3, 4 or 128 + n.
int RunRestoreCommand(const CommandLine& line);
