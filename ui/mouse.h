// The mouse driver services the dialogs use: show, hide, read, click tests
// and moving the pointer, in text rows and columns.
#pragma once

#include <cstdint>

void MouseShow();
void MouseHide();
// Sets the flags by the button status (never clears them) and always sets
// row and column.
void MouseRead(int16_t& rightFlag, int16_t& leftFlag, int16_t& row, int16_t& col);
int16_t MouseLeftClick();
int16_t MouseRightClick();
void MouseMoveTo(int16_t row, int16_t col);
