// The run of menu item 8: the paths, the catalogue, the first disk, the copy
// loop and the completion screen. A run always ends the program.
#pragma once

#include <string>
#include <vector>

#include "engine/run/file_problem.h"

// The source drive and directory as one path ending in "\": drive C with
// GAMES, \GAMES, \GAMES\ or GAMES\ all give C:\GAMES\ .
std::string ComposeSourcePath(const std::string& sourceDrive, const std::string& sourceDirectory);

// The screen the program ends on once every file has been handled: the
// success message (exit status 0), or the errors message with one line per
// file that went wrong (exit status 1).
[[noreturn]] void ShowCompletionScreen(const std::vector<FileProblem>& problems);
// The same with a headline of its own in the error colours in place of the
// errors message (a run that found nothing to copy); exit status 1.
[[noreturn]] void ShowCompletionScreen(const std::vector<FileProblem>& problems, const std::string& headline);

// Runs a whole copy with the current settings and ends the program.
[[noreturn]] void ExecuteRoutine();
