/*
 * Turns the text of a drive argument into a DriveSpec, a DriveSpec back into text, and a DriveSpec
 * into the drive itself. The parsers return "" for success or a line to show the user; the one
 * that takes L=SPEC strips the letter and leaves the rest to the other. Fixed directories and
 * devices are checked on the machine while parsing, whereas the directories of the other forms are
 * taken as written. The format pointer is set for the changer forms alone, and MakeDrive relies on
 * it there.
 */
#include "platform/drives/drive_spec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/drives/device_drive.h"
#include "platform/drives/folder_changer.h"
#include "platform/drives/gotek_changer.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_changer.h"
#include "platform/terminal/shown_text.h"

namespace plat {
namespace {

// Expects an index from 0 to 25: 0 gives "A", 2 gives "C".
std::string Letter(int drive) { return std::string(1, static_cast<char>('A' + drive)); }

// "" when the device may be a diskette drive, else why not.
std::string DeviceProblem(const std::string& path) {
  const std::string name = "\"" + ShownText(path) + "\"";
  DeviceCheck check = CheckDevice(path);
  switch (check.problem) {
    case DeviceCheck::kNone: return "";
    case DeviceCheck::kMissing: return "device " + name + " does not exist";
    case DeviceCheck::kNotBlock: return name + " is not a block device (use images: for image files)";
    case DeviceCheck::kMounted:
      return "device " + name + " is mounted; unmount it first (for example udisksctl unmount -b " + ShownText(path) + ")";
    case DeviceCheck::kBusy: return "device " + name + " is in use by another program";
    case DeviceCheck::kNoPermission:
      return "no permission to open device " + name + " (join its group, often disk, or add a udev rule)";
    case DeviceCheck::kTooLarge:
      return "device " + name + " holds " + std::to_string(check.size_bytes) +
             " bytes, more than a diskette (2949120): it is not written";
  }
  return "";
}

// Splits "DIR[:FORMAT]"; a ":" followed by a slash belongs to the directory.
std::string SplitFormat(const std::string& rest, DriveSpec& spec) {
  // The whole text as directory and 1.44M as format are put in first, so the returns that find no
  // format suffix need no more work.
  spec.directory = rest;
  spec.format = FindDisketteFormat("1.44M");
  // The last colon is the one that counts: "/a:b:720K" splits into the directory "/a:b" and the
  // format 720K.
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return "";
  std::string tail = rest.substr(colon + 1);
  if (const DisketteFormat* f = FindDisketteFormat(tail)) {
    spec.directory = rest.substr(0, colon);
    spec.format = f;
    return "";
  }
  // A tail without a slash is taken for a mistyped format, so "disks:900K" is an error. In
  // "/mnt/a:b/disks" the tail is "b/disks", and the text stays a directory as a whole.
  if (tail.find('/') == std::string::npos)
    return "unknown diskette format \"" + tail + "\" (use 360K, 720K, 1.2M, 1.44M or 2.88M)";
  return "";
}

}  // namespace

std::string ParseDriveSpec(int drive, const std::string& text, DriveSpec& spec) {
  // Resets the form to kFixed, which is what remains when none of the prefixes below matches.
  spec = {};
  spec.drive = drive;
  struct Prefix {
    const char* text;
    DriveSpec::Form form;
  };
  const Prefix prefixes[] = {{"mount:", DriveSpec::Form::kMount},
                             {"folders:", DriveSpec::Form::kFolders},
                             {"images:", DriveSpec::Form::kImages},
                             {"gotek:", DriveSpec::Form::kGotek},
                             {"device:", DriveSpec::Form::kDevice}};
  std::string rest = text;
  for (const Prefix& p : prefixes) {
    // rfind from position 0 can match at the start only, so this asks whether the text begins with
    // the prefix. "images:floppies/A:720K" leaves "floppies/A:720K" for SplitFormat.
    if (text.rfind(p.text, 0) == 0) {
      spec.form = p.form;
      rest = text.substr(std::string(p.text).size());
    }
  }
  if (rest.empty() && spec.form == DriveSpec::Form::kDevice)
    return "drive " + Letter(drive) + ": no device in \"" + ShownText(text) + "\"";
  if (rest.empty()) return "drive " + Letter(drive) + ": no directory in \"" + text + "\"";
  if (spec.form == DriveSpec::Form::kFolders || spec.form == DriveSpec::Form::kImages ||
      spec.form == DriveSpec::Form::kGotek) {
    std::string error = SplitFormat(rest, spec);
    if (!error.empty()) return "drive " + Letter(drive) + ": " + error;
    // The directory can become empty only through the split: "images::720K" has the rest ":720K",
    // which passes the first test and leaves nothing before the format.
    if (spec.directory.empty()) return "drive " + Letter(drive) + ": no directory in \"" + text + "\"";
    return "";
  }
  // The remaining forms take no format, so a colon in a mount directory or a device path stays
  // part of it.
  spec.directory = rest;
  if (spec.form == DriveSpec::Form::kDevice) {
    std::string problem = DeviceProblem(rest);
    return problem.empty() ? "" : "drive " + Letter(drive) + ": " + problem;
  }
  if (spec.form == DriveSpec::Form::kFixed) {
    size_t colon = rest.find(':');
    // A colon before the first slash marks a form that is not known: "floppy:/x" is refused,
    // "./a:b" is a directory. With no slash at all, find gives npos, which is larger than any
    // position, so "floppy:x" is refused too. Testing this before stat gives a mistyped form its
    // own message.
    if (colon != std::string::npos && rest.find('/') > colon)
      return "drive " + Letter(drive) + ": unknown drive form \"" + rest.substr(0, colon + 1) + "\"";
    struct stat st{};
    // stat follows links, so a link to a directory will do for a fixed drive.
    if (stat(rest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return "drive " + Letter(drive) + ": directory \"" + rest + "\" does not exist";
  }
  return "";
}

std::string ParseDriveSpec(const std::string& argument, DriveSpec& spec) {
  spec = {};
  // The size is tested first so that argument[1] exists. "C=" gets past here and is then refused
  // for its empty directory.
  if (argument.size() < 2 || argument[1] != '=')
    return "bad drive \"" + argument + "\" (use L=SPEC, L a drive letter A to Z)";
  char letter = argument[0];
  // Lower and upper case letters lie 32 apart in ASCII, so "a=" and "A=" both give drive 0.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return "bad drive letter \"" + argument.substr(0, 1) + "\" (use A to Z)";
  return ParseDriveSpec(letter - 'A', argument.substr(2), spec);
}

std::string DriveSpecText(const DriveSpec& spec) {
  std::string directory = spec.directory;
  char resolved[PATH_MAX];
  // A device is named as given: a link to it may be moved to another
  // device when the diskette is changed.
  if (spec.form != DriveSpec::Form::kDevice && realpath(directory.c_str(), resolved) != nullptr) {
    // The resolved path is absolute and free of links. When realpath fails, as for a directory not
    // made yet, the branch below only puts the current directory in front: "floppies/A" in /srv
    // becomes "/srv/floppies/A".
    directory = resolved;
  } else if (!directory.empty() && directory[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) directory = std::string(here) + "/" + directory;
  }
  // The format is written out even when it is the default, so the text does not depend on what the
  // default is when it is read back.
  const std::string format = spec.format != nullptr ? std::string(":") + spec.format->name : "";
  switch (spec.form) {
    // Once absolute, the path begins with a slash, so ParseDriveSpec does not take a colon in it
    // for an unknown form.
    case DriveSpec::Form::kFixed: return directory;
    case DriveSpec::Form::kMount: return "mount:" + directory;
    case DriveSpec::Form::kFolders: return "folders:" + directory + format;
    case DriveSpec::Form::kImages: return "images:" + directory + format;
    case DriveSpec::Form::kGotek: return "gotek:" + directory + format;
    case DriveSpec::Form::kDevice: return "device:" + directory;
  }
  return directory;
}

std::vector<DriveSpec> DefaultDriveSpecs() {
  std::vector<DriveSpec> specs(3);
  // Filled in directly in the order drive, form, directory, format, without ParseDriveSpec, so
  // nothing here looks at whether the folders exist.
  specs[0] = {0, DriveSpec::Form::kImages, "floppies/A", FindDisketteFormat("1.44M")};
  specs[1] = {1, DriveSpec::Form::kImages, "floppies/B", FindDisketteFormat("720K")};
  specs[2] = {2, DriveSpec::Form::kFixed, ".", nullptr};
  return specs;
}

// The spec is not checked again. The three changer forms dereference spec.format, so a spec built
// by hand must set it for them.
std::unique_ptr<dos::Drive> MakeDrive(const DriveSpec& spec) {
  switch (spec.form) {
    case DriveSpec::Form::kFixed: return HostDrive::Fixed(spec.directory);
    case DriveSpec::Form::kMount: return HostDrive::Mount(spec.directory);
    case DriveSpec::Form::kFolders: return std::make_unique<FolderChanger>(spec.directory, *spec.format);
    case DriveSpec::Form::kImages: return MakeImageChanger(spec.directory, *spec.format);
    case DriveSpec::Form::kGotek: return MakeGotekChanger(spec.directory, *spec.format);
    case DriveSpec::Form::kDevice: return std::make_unique<DeviceDrive>(HostMedium(spec.directory), spec.directory);
  }
  return nullptr;
}

}  // namespace plat
