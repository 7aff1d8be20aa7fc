// Direct access to the cells of the text screen, and the save and restore of
// a rectangle of cells that every dialog does around its window.
#pragma once

#include <cstdint>
#include <string>

// The saved cells: three header bytes (top row, left column, bytes per row)
// and the cell bytes row by row. Empty means nothing is saved.
using SavedScreen = std::string;

// B000h for a monochrome adapter (controller port 3B4h), else B800h.
uint16_t VideoSegment();
void SaveScreenRect(SavedScreen& saved, int16_t topRow, int16_t leftCol, int16_t bottomRow,
                    int16_t rightCol, int16_t shadow);
void RestoreScreenRect(SavedScreen& saved);

// Fills a whole row with the text (code page 437, cut at the last column,
// blanks after it) in one attribute; the cursor and colours stay.
void WriteRowCells(int16_t row, const std::string& text, uint8_t attribute);

// All the cells of the screen (its spare rows as well) as bytes, whether
// the screen holds these now, and putting them back.
void CopyScreenCells(std::string& into);
bool ScreenCellsAre(const std::string& cells);
void SetScreenCells(const std::string& cells);
