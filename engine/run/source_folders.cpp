#include "engine/run/source_folders.h"

#include <map>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

std::vector<bool> FoldersTheMoveEmpties(const CopySet& set, const std::vector<std::string>& movedBefore) {
  std::vector<bool> emptied(set.folders.size(), false);
  // A folder, and every folder above it.
  auto mark = [&](int folder) {
    for (int f = folder; f >= 0 && !emptied[static_cast<size_t>(f)]; f = set.folders[static_cast<size_t>(f)].parent)
      emptied[static_cast<size_t>(f)] = true;
  };
  for (int64_t i = 1; i <= set.Count(); ++i) mark(set.items[i].folder);
  std::map<std::string, int> byHostPath;
  for (size_t f = 0; f < set.folders.size(); ++f) byHostPath[set.folders[f].host_path] = static_cast<int>(f);
  for (const std::string& path : movedBefore) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    auto it = byHostPath.find(path.substr(0, slash));
    if (it != byHostPath.end()) mark(it->second);
  }
  return emptied;
}

void RemoveEmptiedFolders(const CopySet& set, const std::vector<bool>& emptied, const std::string& sourcePath) {
  // A tree is walked depth first: a folder's folders come after it.
  for (size_t f = set.folders.size(); f-- > 0;)
    if (emptied[f]) plat::M().Dos().RemoveDirectory(sourcePath + set.folders[f].source_path);
}
