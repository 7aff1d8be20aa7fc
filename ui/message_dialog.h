// A one-line message in a framed window with three push buttons: accept
// ("<────┘"), "No" and "CANCEL".
#pragma once

#include <cstdint>
#include <string>

// Answers left in `answer`: the accept button keeps the caller's preset (1).
constexpr int16_t kAnswerNo = 0;
constexpr int16_t kAnswerCancel = 2;

// Shows `message`, waits for the keyboard (and the mouse when mousePresent is
// non-zero), plays the chosen button, restores the screen and leaves the
// choice in `answer`: unchanged for the accept button, 0 for "No", 2 for
// "CANCEL", Esc or the right mouse button.
void MessageDialog(const std::string& message, int16_t mousePresent, int16_t& answer, int16_t topRow,
                   int16_t buttonColour, int16_t pressedColour, int16_t windowAttr, int16_t shadow,
                   int16_t frameStyle);
