// The program's folders depend on one another in one direction only:
// shell on engine, engine on ui, ui on platform, and only platform talks to
// Linux. A source file that includes against that direction shows here with
// its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rank of a folder: a file may include only its own folder's headers
// and those of folders of a lower rank.
const std::map<std::string, int> kRank = {{"shell", 3}, {"engine", 2}, {"ui", 1}, {"platform", 0}};

// System headers that mean a Linux call rather than standard C++.
const std::regex kLinuxHeader(R"(#\s*include\s*<(unistd\.h|fcntl\.h|poll\.h|termios\.h|dirent\.h|sys/[^>]+|linux/[^>]+)>)");
const std::regex kOwnHeader(R"(#\s*include\s*"([a-z_]+)/)");

struct Include {
  std::string file;
  int line;
  std::string text;
};

std::vector<Include> WrongWay() {
  std::vector<Include> found;
  const fs::path root = SPANLET_TEST_SOURCE_DIR;
  for (const auto& [folder, rank] : kRank) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::smatch m;
        bool wrong = folder != "platform" && std::regex_search(text, kLinuxHeader);
        if (std::regex_search(text, m, kOwnHeader)) {
          auto to = kRank.find(m[1].str());
          wrong = wrong || (to != kRank.end() && to->second > rank);
        }
        if (wrong) found.push_back({fs::relative(entry.path(), root).string(), line, text});
      }
    }
  }
  return found;
}

TEST(LayersTest, EveryIncludePointsDownAndOnlyPlatformIncludesLinuxHeaders) {
  for (const Include& i : WrongWay()) ADD_FAILURE() << i.file << ":" << i.line << ": " << i.text;
}

}  // namespace
