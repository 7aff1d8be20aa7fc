#include "shell/record_start.h"

#include "engine/record/run_settings.h"
#include "platform/drives/drive_spec.h"
#include "platform/record/manifest_reader.h"
#include "shell/settings.h"

namespace {

// Whether a drive given on the command line is the one the record names:
// of the same form, and for a changer or a fixed disk the same folder and
// format. A device or a mount point may have another name next time (the
// USB floppy drive that comes back as /dev/sdc).
bool SameDrive(const plat::DriveSpec& given, const plat::DriveSpec& recorded) {
  if (given.form != recorded.form) return false;
  if (given.form == plat::DriveSpec::Form::kDevice || given.form == plat::DriveSpec::Form::kMount) return true;
  return plat::DriveSpecText(given) == plat::DriveSpecText(recorded);
}

// The drive letter (as "A") a run's record names keeps the form it had:
// the command line's own must be the same, and one not given is the
// record's. "" or why not.
std::string TakeRecordedDrive(const std::string& letter, const std::string& form, CommandLine& line) {
  if (letter.size() != 1 || form.empty()) return "";
  const int drive = letter[0] - 'A';
  plat::DriveSpec recorded;
  std::string problem = plat::ParseDriveSpec(drive, form, recorded);
  if (!problem.empty()) return "--resume: the run's " + problem;
  for (const DriveOption& given : line.drives) {
    if (given.drive != drive) continue;
    if (SameDrive(given.parsed, recorded)) return "";
    return "--resume: --drive " + letter + "=" + given.spec + " is not the drive the run resumed used, " + form +
           ": leave it out, or name that one";
  }
  line.drives.push_back({drive, form, recorded});
  return "";
}

// A run resumed goes on with its record's settings: the options given
// must agree with them, and those not given are the record's.
std::string TakeRecordedSettings(const plat::ManifestRun& run, CommandLine& line) {
  RunSettings settings;
  std::string problem = SettingsFromPairs(run.settings, settings);
  if (!problem.empty()) return "--resume: the settings of the last run in " + line.manifest + " cannot be read: " + problem;
  const std::string option = OptionAgainstRecord(line.set, line.verify, settings);
  if (!option.empty())
    return "--resume: the run resumed was made " + option + ": leave it out (a resume takes the run's own options)";
  line.set = settings.set;
  line.verify = settings.verify;
  for (const auto& [letter, form] :
       {std::pair{settings.destination, settings.destination_form}, std::pair{settings.source.substr(0, 1), settings.source_form}})
    if (std::string refusal = TakeRecordedDrive(letter, form, line); !refusal.empty()) return refusal;
  ResumedSettings = settings;
  return "";
}

}  // namespace

std::string TakeTheRecord(CommandLine& line) {
  plat::ManifestRun recorded;
  ResumedRun = {};
  ResumedSettings.reset();
  EarlierMoves.clear();
  if (line.resume) {
    std::string error = plat::ReadLastRun(line.manifest, recorded);
    if (!error.empty()) return "--resume: " + error;
    if (recorded.has_settings)
      if (std::string refusal = TakeRecordedSettings(recorded, line); !refusal.empty()) return refusal;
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
