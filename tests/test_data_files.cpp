/*
 * Checks which directories are offered, and in what order, as places for the data files, first for
 * program directories given as strings, then for the running test program's own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/program_location.h"
#include "shell/data_files.h"

namespace {

const std::string kSourceData = std::string(SPANLET_TEST_SOURCE_DIR) + "/data";

TEST(DataFiles, InstalledTextsSitBesideTheProgramsPrefixThenTheSourceTree) {
  struct Case {
    std::string program_directory;
    std::vector<std::string> candidates;
  };
  // The root is its own parent, so "/" gives /share/spanlet; an empty program directory leaves
  // only the source tree.
  const Case cases[] = {
      {"/usr/bin", {"/usr/share/spanlet", kSourceData}},
      {"/home/ann/.local/bin", {"/home/ann/.local/share/spanlet", kSourceData}},
      {"/opt/a b/bin", {"/opt/a b/share/spanlet", kSourceData}},
      {"/", {"/share/spanlet", kSourceData}},
      {"", {kSourceData}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataDirectoryCandidates(c.program_directory), c.candidates) << c.program_directory;
}

TEST(DataFiles, TheProgramDirectoryIsWhereTheExecutableLies) {
  // The test programs are built beside spanlet itself.
  std::filesystem::path spanlet = std::filesystem::canonical(SPANLET_BINARY);
  EXPECT_EQ(plat::ProgramDirectory(), spanlet.parent_path().string());
  // lexically_normal folds ".." as text, without the disk, so the share directory need not exist:
  // /b/bin/../share/spanlet becomes /b/share/spanlet.
  EXPECT_EQ(DataDirectoryCandidates().front(),
            (spanlet.parent_path() / "../share/spanlet").lexically_normal().string());
}

}  // namespace
