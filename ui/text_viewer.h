// A read-only view of a text file in a framed window, scrolled by line, page
// and column with the keyboard or the arrow boxes on the frame.
#pragma once

#include <cstdint>
#include <string>

// Shows the first 32000 bytes of fileName (a normal file found by a
// directory search) until Esc, a click on the close box or outside the
// window; the screen is put back afterwards. A file that is not found, or
// cannot be opened or read, shows nothing and returns at once.
void ViewTextFile(std::string fileName, int16_t mousePresent, int16_t textColour, int16_t topRow,
                  int16_t leftCol, int16_t bottomRow, int16_t rightCol, int16_t windowAttr,
                  int16_t shadow, int16_t frameStyle);

// directory: path up to and including its last "\" or ":"; name: the rest.
void SplitPath(const std::string& path, std::string& directory, std::string& name);
