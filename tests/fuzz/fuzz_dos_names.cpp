// Gives DOS names to the host names of one directory (the input split at
// newlines, two listings: the first half, then all of it, as a folder that
// grew between two looks). Every name given must be a valid 8.3 name, name
// one host name only, lead back to it, and stay the same in the second look.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else if (data[i] != 0 && data[i] != '/') {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) names.push_back(current);
  if (names.size() > 400) names.resize(400);

  std::vector<std::string> first(names.begin(), names.begin() + names.size() / 2);
  std::sort(first.begin(), first.end());
  first.erase(std::unique(first.begin(), first.end()), first.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  dos::NameTable table;
  table.Assign(first);
  std::vector<std::string> given;
  for (const std::string& host : first) given.push_back(table.DosName(host));
  table.Assign(names);

  for (size_t i = 0; i < first.size(); ++i)
    if (table.DosName(first[i]) != given[i]) __builtin_trap();
  std::set<std::string> seen;
  for (const std::string& host : names) {
    const std::string dos_name = table.DosName(host);
    if (dos_name.empty()) continue;
    if (!dos::IsValidShortName(dos_name)) __builtin_trap();
    if (!seen.insert(dos_name).second) __builtin_trap();
    if (table.HostName(dos_name) != host) __builtin_trap();
  }
  return 0;
}
