// A user's text (a file name, an argument) as it may go to the terminal.
#pragma once

#include <string>

namespace plat {

// Control bytes as \xNN, so that a name can never move the cursor, change
// colours or clear the screen; everything else as it is. Escaping twice
// changes nothing more.
std::string ShownText(const std::string& text);

}  // namespace plat
