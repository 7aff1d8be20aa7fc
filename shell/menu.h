// The program's start-up, its main menu and the whole program run.
#pragma once

#include <cstdint>
#include <string>

// Mouse driver function 0: -1 when a driver answers, else 0. The pointer is
// hidden afterwards.
int16_t MouseReset();

// The capital letters of the drives the machine offers, in drive order.
std::string ListDrives();

// Reads keys until one arrives and keeps it, upper-cased, in LastKey.
void WaitKey();

// Draws the menu frame and its nine lines with the current settings.
void DrawMainMenu();

// Start-up and the menu loop on the machine that is set; returns the exit
// status however the program ends (item 9, another key, the run, a fatal
// error or a stop signal).
int RunProgram();
