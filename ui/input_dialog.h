// A framed one-line question: a prompt, an edit field and the " Ok " and
// " Esc " push buttons.
#pragma once

#include <cstdint>
#include <string>

// Asks for `text` (its length is the field width). Afterwards `text` holds
// the committed edit after Enter or any click that ends the dialog (" Ok ",
// " Esc " or the close box), and its value on entry after the Esc key.
void InputDialog(const std::string& prompt, std::string& text, const std::string& allowedSet,
                 int16_t mousePresent, int16_t fillChar, int16_t topRow, int16_t buttonAttr,
                 int16_t fieldAttr, int16_t windowAttr, int16_t shadow, int16_t frameStyle);

// One push button with its half-block shadow; with pressed 1 the press is
// played first (label shifted right, shadow gone, for 0.2 seconds).
void DrawButton(const std::string& label, int16_t pressed, int16_t row, int16_t col,
                int16_t buttonAttr, int16_t windowAttr);
