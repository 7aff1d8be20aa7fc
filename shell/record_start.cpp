#include "shell/record_start.h"

#include "platform/record/manifest_reader.h"
#include "shell/settings.h"

std::string TakeTheRecord(CommandLine& line) {
  plat::ManifestRun recorded;
  ResumedRun = {};
  EarlierMoves.clear();
  if (line.resume) {
    std::string error = plat::ReadLastRun(line.manifest, recorded);
    if (!error.empty()) return "--resume: " + error;
    EarlierMoves = recorded.moved_before;
    ResumedRun = std::move(recorded);
    return "";
  }
  // A file that is new, empty or no manifest at all holds no run.
  if (!plat::ReadLastRun(line.manifest, recorded).empty()) return "";
  if (recorded.begun && !recorded.finished)
    return "the last run in " + line.manifest + " did not finish: --resume goes on with it";
  EarlierMoves = recorded.moved_before;
  for (const plat::ManifestEntry& entry : recorded.lines)
    if (entry.result == "moved") EarlierMoves.push_back(entry);
  return "";
}
