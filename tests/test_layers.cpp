// The program's folders depend on one another in one direction only:
// shell on engine, engine on ui, ui on platform, and only platform talks to
// Linux; above platform, only the diskette formats of the FAT12 library
// are seen. Inside platform each room has directions of its own (kRooms), and
// nothing of the program includes the tests' doubles or fixtures. A source
// file that includes against them shows here with its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rank of a folder: a file may include only its own folder's headers
// and those of folders of a lower rank.
const std::map<std::string, int> kRank = {{"shell", 3}, {"engine", 2}, {"ui", 1}, {"platform", 0}};

// The rooms of platform/: the other rooms each may include, and whether it
// may call Linux. A folder of platform/ that is no room here fails, so a new
// one is placed among them when it is made.
struct Room {
  std::set<std::string> includes;
  bool calls_linux;
};
const std::map<std::string, Room> kRooms = {
    // The DOS services, names and code page every room speaks.
    {"platform/dos", {{}, false}},
    // The FAT12 library: the diskette's records over any block device.
    {"platform/fat12", {{"platform/dos"}, false}},
    // Writing host files: temporary names, the rename that never replaces,
    // stamps, the process probe; and the restore's folder.
    {"platform/host_files", {{"platform/dos", "platform/terminal"}, true}},
    // The host-folder drive (fixed disk, mount:, a changer's folder disk).
    {"platform/drives/host", {{"platform/dos", "platform/fat12", "platform/host_files"}, true}},
    // The drive kinds and changers, and the drive forms of the command line.
    {"platform/drives",
     {{"platform/dos", "platform/fat12", "platform/host_files", "platform/drives/host", "platform/machine",
       "platform/terminal"},
      true}},
    // The manifest, written and read.
    {"platform/record", {{"platform/dos", "platform/terminal"}, true}},
    // The machine (its interface, the host's, the emulated one) and the
    // terminal the host machine draws on: each uses the other.
    {"platform/machine", {{"platform/dos", "platform/terminal"}, true}},
    {"platform/terminal", {{"platform/dos", "platform/machine"}, true}},
};

// System headers that mean a Linux call rather than standard C++.
const std::regex kLinuxHeader(R"(#\s*include\s*<(unistd\.h|fcntl\.h|poll\.h|termios\.h|dirent\.h|sys/[^>]+|linux/[^>]+)>)");
const std::regex kOwnHeader(R"(#\s*include\s*"([a-z_]+)/)");
const std::regex kPlatformHeader(R"(#\s*include\s*"(platform/[a-z0-9_/]+)/[a-z0-9_]+\.h")");

struct Include {
  std::string file;
  int line;
  std::string text;
};

// What the program above platform/ may include of the FAT12 library: the
// diskette formats a drive form names. What a name costs a directory is
// platform/dos's (directory_geometry.h, long_names.h), so the set, the
// room of a disk and the plan never reach into the library for it.
const std::regex kFat12Header(R"re(#\s*include\s*"platform/fat12/([a-z0-9_]+\.h)")re");
const std::set<std::string> kFat12AboveThePlatform = {"diskette_formats.h"};

// Whether a line of a file in that folder includes against the rules.
bool Wrong(int rank, const std::string& folder, const std::string& text) {
  std::smatch m;
  if (rank > 0 && std::regex_search(text, m, kFat12Header) && !kFat12AboveThePlatform.count(m[1].str())) return true;
  const auto room = kRooms.find(folder);
  const bool calls_linux = room != kRooms.end() && room->second.calls_linux;
  if (std::regex_search(text, kLinuxHeader) && !calls_linux) return true;
  if (std::regex_search(text, m, kOwnHeader)) {
    if (m[1] == "tests") return true;
    auto to = kRank.find(m[1].str());
    if (to != kRank.end() && to->second > rank) return true;
  }
  if (room != kRooms.end() && std::regex_search(text, m, kPlatformHeader)) {
    const std::string to = m[1].str();
    if (to != folder && !room->second.includes.count(to)) return true;
  }
  return false;
}

std::vector<Include> WrongWay() {
  std::vector<Include> found;
  const fs::path root = SPANLET_TEST_SOURCE_DIR;
  for (const auto& [top, rank] : kRank) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      const std::string file = fs::relative(entry.path(), root).string();
      const std::string folder = fs::relative(entry.path().parent_path(), root).string();
      if (entry.is_directory() && top == "platform" && !kRooms.count(file))
        found.push_back({file, 0, "a folder of platform/ that is no room of the layer test"});
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line)
        if (Wrong(rank, folder, text)) found.push_back({file, line, text});
    }
  }
  return found;
}

TEST(LayersTest, EveryIncludePointsDownAndOnlyPlatformIncludesLinuxHeaders) {
  for (const Include& i : WrongWay()) ADD_FAILURE() << i.file << ":" << i.line << ": " << i.text;
}

}  // namespace
