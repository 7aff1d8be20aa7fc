// What the record of --manifest FILE says of a run about to start, before
// the screen is touched: a resumed run goes on with the last run there, with
// its settings, options and drives (an option given must agree with them);
// a new run waits while that run has not finished; and the disks the runs
// there moved files to are kept from this one.
#pragma once

#include <string>

#include "shell/command_line.h"

// Reads the record line.manifest names (a run's command line with
// --manifest). "" when the run may start (ResumedRun, ResumedSettings and
// EarlierMoves then hold what the record says, and line the options and
// drives of the run resumed), else the line that says why not.
std::string TakeTheRecord(CommandLine& line);
