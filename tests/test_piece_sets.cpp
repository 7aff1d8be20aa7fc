// The sets of pieces a restore without a manifest finds: the names a batch
// file joins, read leniently and safely from what comes from outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/restore/piece_sets.h"
#include "engine/set/copy_set.h"

namespace {

// A batch file comes from outside: only the plain 8.3 names its COPY lines
// join are taken, whatever else it holds.
TEST(PieceSets, TheNamesABatchFileJoins) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {JoinBatchText("BIG", 3, "BIG.ISO"), {"BIG.001", "BIG.002", "BIG.003"}},
      {"@ECHO OFF\r\nREM Plage \x85 Nice.jpg\r\nCOPY /B PLAGEN~1.001+PLAGEN~1.002 PLAGEN~1.JPG\r\n"
       "COPY /B PLAGEN~1.JPG+PLAGEN~1.003 PLAGEN~1.JPG\r\n",
       {"PLAGEN~1.001", "PLAGEN~1.002", "PLAGEN~1.003"}},
      {"copy   /b\tbig.001/b+big.002  big.iso\nCOPY BIG.ISO+BIG.003 BIG.ISO", {"BIG.001", "BIG.002", "BIG.003"}},
      {"@copy /B A.001+A.002 A.DAT\r\n", {"A.001", "A.002"}},
      {"REM COPY /B X.001+X.002 X.DAT\r\nECHO COPY /B Y.001 Y.DAT\r\n", {}},
      {"COPY /B ..\\X.001+C:X.002+\\X.003+DOCS\\X.004+X.005 X.DAT\r\n", {"X.005"}},
      {"COPY /B X.001\r\nCOPY\r\nDEL X.001\r\n", {}},
      {std::string("COPY /B X.001+\0X.002 X.DAT", 26), {"X.001"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BatchPieceNames(c.text), c.names);
  }
}

TEST(PieceSets, APieceNameIsALongNameAndANumber) {
  struct Case {
    std::string name, base;
    int piece;  // 0: no piece name
  } cases[] = {
      {"Plage \xC3\xA0 Nice.jpg.001", "Plage \xC3\xA0 Nice.jpg", 1},
      {"big.bin.012", "big.bin", 12},
      {"BIG.001", "BIG", 1},
      {"notes.000", "", 0},
      {"notes.01", "", 0},
      {"notes.0a1", "", 0},
      {".001", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base;
    int piece = 0;
    EXPECT_EQ(SplitPieceName(c.name, base, piece), c.piece != 0);
    if (c.piece == 0) continue;
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(piece, c.piece);
  }
}

}  // namespace
