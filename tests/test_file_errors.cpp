/*
 * Checks the table that turns DOS error codes into the program's numbered errors, and that
 * FailOnDosError throws a report carrying that number for a failing code and returns quietly for
 * 0.
 */
#include <gtest/gtest.h>

#include "engine/run/file_errors.h"
#include "ui/console.h"

namespace {

struct Case {
  int dosCode;
  int number;
};

TEST(DosErrorNumber, MapsEveryCodeToItsNumberedError) {
  // Several codes share a number: 2 and 18 both give 53. High codes such as 255 give 75, a
  // negative one 51.
  const Case cases[] = {
      {0, 0},    {1, 51},   {2, 53},   {3, 76},   {4, 67},   {5, 75},   {6, 51},   {7, 241},
      {8, 7},    {9, 241},  {10, 241}, {11, 51},  {12, 51},  {13, 51},  {14, 68},  {15, 68},
      {16, 75},  {17, 74},  {18, 53},  {19, 70},  {20, 68},  {21, 71},  {22, 51},  {23, 72},
      {24, 51},  {25, 72},  {26, 72},  {27, 72},  {28, 27},  {29, 72},  {30, 72},  {31, 57},
      {32, 70},  {33, 70},  {34, 75},  {80, 75},  {255, 75}, {-1, 51},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorNumber(c.dosCode), c.number) << "DOS code " << c.dosCode;
}

TEST(FailOnDosError, EndsTheProgramWithTheNumberOfAFailingCall) {
  const Case cases[] = {{2, 53}, {19, 70}, {21, 71}, {5, 75}};
  for (const Case& c : cases) {
    try {
      FailOnDosError(c.dosCode);
      // Reached only if the call returned instead of throwing.
      ADD_FAILURE() << "DOS code " << c.dosCode << " did not end the program";
    } catch (const FatalErrorReport& report) {
      EXPECT_EQ(report.error_number, c.number) << "DOS code " << c.dosCode;
    }
  }
}

TEST(FailOnDosError, LetsASuccessfulCallPass) { EXPECT_NO_THROW(FailOnDosError(0)); }

}  // namespace
