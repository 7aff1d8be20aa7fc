// The 50-cell percentage bar of the copy status screen, with its scale.
#pragma once

#include <cstdint>

// Draws the scale on `row` and the bar on row + 1 from `column`, filled to
// `percent` (0 to 100): two percentage points per cell, an odd percentage
// ending in a left-half block. What is on the screen is the bar's memory: a
// full block already there is never written again, and the scale and empty
// bar are drawn only for 0 or when the scale's "0" is missing.
void DrawPercentBar(const int16_t& percent, const int16_t& row, const int16_t& column,
                    const int16_t& barAttr, const int16_t& scaleAttr);
