// Framed windows with an optional title and shadow, and colour attributes.
#pragma once

#include <cstdint>
#include <string>

void DrawWindow(std::string& title, int16_t topRow, int16_t leftCol, int16_t bottomRow,
                int16_t rightCol, int16_t windowAttr, int16_t shadow, int16_t frameStyle);
// Overload for callers that pass a title they do not keep.
void DrawWindow(const char* title, int16_t topRow, int16_t leftCol, int16_t bottomRow,
                int16_t rightCol, int16_t windowAttr, int16_t shadow, int16_t frameStyle);
void SplitAttribute(int16_t attribute, int16_t& foreground, int16_t& background);
int16_t MakeAttribute(int16_t foreground, int16_t background, int16_t intensity, int16_t blink);
