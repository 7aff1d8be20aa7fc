/*
 * Turns the program's arguments into one CommandLine, decides which options may stand together,
 * and supplies the drive table and the usage and version texts. Parsing has two stages: a loop
 * takes the arguments one by one and fills the fields, then the combinations are checked, so the
 * order of the options does not matter. The helpers and the parser share one convention: an empty
 * string means success, anything else is the error line, and the first error ends the parse.
 * Several fields double as their own "was it given" mark, empty or 0 for no, so the parser must
 * refuse those values when a user types them. DriveTable relies on the drives having passed the
 * parser, which lets no letter in twice.
 */
#include "shell/command_line.h"

#include <cctype>
#include <utility>

#include "platform/dos/dos_names.h"
#include "platform/terminal/shown_text.h"

namespace {

// One string: the compiler joins the adjacent literals, so each line needs its own \n and a
// backslash meant for the reader is doubled. The defaults and limits told here (drives C, A and B,
// --from A, labels of 1 to 7 characters) are plain text, not taken from the code. A change to
// plat::DefaultDriveSpecs, SetOptions::kMostLabelChars or the checks below has to be repeated here
// by hand.
const char kUsage[] =
    "Usage: spanlet [--drive L=SPEC]... [-r] [--long-names] [--keep-dates] [--split]\n"
    "               [--deep-paths] [--label TEXT] [--verify]\n"
    "               [--manifest FILE [--resume]] [--no-mouse] [-h|--help] [--version]\n"
    "       spanlet --plan [--drive L=SPEC]... [-r] [--long-names] [--split]\n"
    "               [--deep-paths] [--label TEXT]\n"
    "       spanlet --restore DIR [--from L] [--manifest FILE [--run N]]\n"
    "               [--drive L=SPEC]...\n"
    "\n"
    "Copies the files of a directory onto as many diskettes as they need, and\n"
    "reads them back.\n"
    "\n"
    "Options:\n"
    "  --drive L=SPEC  what drive letter L (A to Z) is; may be repeated\n"
    "  -r, --recursive the subfolders too, depth first: each file keeps its\n"
    "                  folder path on the disk (A:\\DOCS\\MANUAL.TXT), and the\n"
    "                  folders are made on each disk that takes a file of theirs\n"
    "  --long-names    keep each host name (\"My holiday.jpeg\") beside the 8.3\n"
    "                  name DOS sees (MYHOLI~1.JPE): long-name entries on images\n"
    "                  and device: disks, the host name itself on folder disks\n"
    "  --keep-dates    date each copy (its creation too, which DOS lists) as its\n"
    "                  source was last written, and each folder as its source\n"
    "                  folder\n"
    "  --split         store a file larger than an empty disk as pieces\n"
    "                  NAME.001, NAME.002, ..., with a batch file NAME.BAT\n"
    "                  beside the last one that joins them (COPY /B) once they\n"
    "                  are copied into one folder; a file that changes between\n"
    "                  its pieces gives no more of them, and its source stays\n"
    "                  under DELETE too\n"
    "  --deep-paths    copy also a file whose DOS path after the drive\n"
    "                  (\\DOCS\\...\\NAME.EXT) is longer than the 64 characters\n"
    "                  DOS reaches; without it such a file is left out, \"not\n"
    "                  copied, deeper than DOS reaches\"\n"
    "  --label TEXT    label each disk \"TEXT nnn\" (nnn its number in the run) in\n"
    "                  its root directory and boot sector, where the disk keeps\n"
    "                  a label (images, device: disks); TEXT: 1 to 7 characters\n"
    "                  DOS takes in a label\n"
    "  --plan          print what a run with the default settings and these\n"
    "                  options would put on each disk, without touching any disk;\n"
    "                  status 1 when files would be left out\n"
    "  --verify        read every copy back from the disk, past the host's caches,\n"
    "                  and compare it with its source; a copy that differs is\n"
    "                  deleted, its source kept, and it is listed as not copied\n"
    "                  (error 72)\n"
    "  --manifest FILE add a line to FILE (CSV) for every file of a run: which\n"
    "                  disk it went to and its name there, its own name, its\n"
    "                  size, CRC-32 and what became of it, the disk's volume\n"
    "                  (its serial, XXXX-XXXX; a folder disk's folder; none on a\n"
    "                  fixed disk or a mount: medium that is not FAT); FILE is\n"
    "                  appended to and must be a new or empty file or a\n"
    "                  manifest already\n"
    "  --resume        go on with the last run in the manifest: see Resuming below\n"
    "  --restore DIR   read the disks of a drive back into the folder DIR (made\n"
    "                  when missing), in line mode; see Restoring below\n"
    "  --from L        the drive --restore reads (default A)\n"
    "  --run N         the run of the manifest --restore reads: 1 the first in\n"
    "                  the file, 2 the next ...; the last without it\n"
    "  --no-mouse      do not use the mouse\n"
    "  -h, --help      show this text and end\n"
    "  --version       show the version and end\n"
    "\n"
    "SPEC is one of:\n"
    "  DIR                   a fixed disk whose root is the directory DIR\n"
    "  mount:DIR             removable media mounted at DIR\n"
    "  folders:DIR[:FORMAT]  disk changer of folders DIR/DISK001, DIR/DISK002, ...\n"
    "  images:DIR[:FORMAT]   disk changer of FAT12 images DIR/DISK001.IMG, ...\n"
    "  gotek:DIR[:FORMAT]    the same with the images named for a USB floppy\n"
    "                        emulator's indexed mode, DIR/DSKA0000.IMG,\n"
    "                        DSKA0001.IMG, ...: copy DIR to its stick as it is\n"
    "  device:PATH           a diskette drive seen as a block device (a USB floppy\n"
    "                        drive such as /dev/sdb, or /dev/fd0), written without\n"
    "                        mounting it and without root: the user needs read and\n"
    "                        write access to PATH (group disk, a udev rule, or\n"
    "                        sudo chown $USER PATH); read access alone makes the\n"
    "                        diskette write-protected. A device that is mounted,\n"
    "                        in use or larger than 2,949,120 bytes ends the\n"
    "                        program with status 2. Example, a USB floppy drive:\n"
    "                          spanlet --drive A=device:/dev/sdb\n"
    "FORMAT is 360K, 720K, 1.2M, 1.44M (the default) or 2.88M.\n"
    "\n"
    "Drives not named by --drive:\n"
    "  C  the current directory\n"
    "  A  images:floppies/A:1.44M\n"
    "  B  images:floppies/B:720K\n"
    "\n"
    "Which disk holds a file, from the manifest:\n"
    "  grep 'holiday' manifest.csv   # the disk is the second field\n"
    "\n"
    "A whole tree onto 1.44M images for an emulator, planned first:\n"
    "  spanlet --plan -r --long-names --split --drive C=~/game --drive A=images:~/fl\n"
    "  spanlet -r --long-names --split --keep-dates \\\n"
    "          --drive C=~/game --drive A=images:~/fl\n"
    "\n"
    "A disk of this run:\n"
    "  A disk that has taken files of this run, put in again by mistake, is\n"
    "  not ready (a beep, the prompt again): never erased, never asked about,\n"
    "  never written. It is known by its volume serial (a folder disk by its\n"
    "  folder; one without a serial by its medium and a file of the run on\n"
    "  it). Two diskettes that share a serial (one copied from the other with\n"
    "  dd) are one disk: the second is refused too (mlabel of mtools gives a\n"
    "  copy a serial of its own).\n"
    "\n"
    "Resuming:\n"
    "  --manifest FILE --resume goes on with the last run in FILE (cut off by\n"
    "  a signal, a crash, kill -9), with the settings, options and drives its\n"
    "  record holds (the menu shows them; an option given that the run did not\n"
    "  have: status 2): a file or piece whose last line says copied\n"
    "  or moved, its source still of that size and CRC-32, is passed over;\n"
    "  every other file is taken as usual (one changed since anew: its old\n"
    "  copy stays on its disk). The disks count on from that run's last one,\n"
    "  whose lines' run value the new lines carry. Put that last disk in\n"
    "  first (a changer starts at it itself): it is filled further without\n"
    "  the has-files question, and a copy on it that the run made but had no\n"
    "  line for yet is recorded, not copied to a second disk. Any other disk\n"
    "  of the run is refused. Without a manifest, or with one that holds no\n"
    "  run: status 2.\n"
    "  spanlet --manifest set.csv --resume\n"
    "\n"
    "Restoring:\n"
    "  With --manifest FILE the last run in FILE (or run N, --run N) says what\n"
    "  to restore; which run it is is said when FILE holds several. Each\n"
    "  file lands under its own name and path below DIR, its pieces joined\n"
    "  when they are of one version, its size and CRC-32 checked, its date set\n"
    "  as the manifest has it; a manifest line that cannot be read is named.\n"
    "  Without a manifest every file of the disks is restored under its long\n"
    "  name (else its 8.3 name) in the disk's folders, dated as on the disk; a\n"
    "  complete set of pieces that carry a long name is joined under it, and\n"
    "  pieces without long names stay pieces (BIG.001, BIG.002, ...) beside\n"
    "  the batch file that joins them (BIG.BAT; or cat BIG.0* >big.iso).\n"
    "  A changer's disks (images:, folders:) are read one after another, as\n"
    "  far as the last one there (a gap is named); any other drive asks for\n"
    "  each disk on the terminal (Enter reads it, s skips it, q stops), and a\n"
    "  disk put in out of order is restored all the same, known by its volume\n"
    "  or by its files. A damaged disk is read for what it holds; a link on a\n"
    "  folder disk is named, never followed.\n"
    "  Nothing in DIR is ever replaced: a file there with the same bytes\n"
    "  counts as restored, one that differs stays and is listed as a conflict.\n"
    "  A file not restored is listed with its disk and why. Exit status: 0\n"
    "  every file is in DIR, 1 some are missing, damaged or in conflict (or a\n"
    "  disk, folder or manifest line could not be read), 2 a usage error, 3\n"
    "  stopped with q, 4 a fatal error, 128+n signal n.\n"
    "  A tree moved to images on a stick (copy option DELETE), then restored\n"
    "  on another machine:\n"
    "    spanlet -r --long-names --keep-dates --split --drive C=~/photos \\\n"
    "            --drive A=images:/media/stick/set --manifest /media/stick/set.csv\n"
    "    spanlet --restore ~/photos --drive A=images:/media/stick/set \\\n"
    "            --manifest /media/stick/set.csv\n";

// "L=SPEC" into its drive and spec; the empty string or the error line.
std::string SplitDriveArgument(const std::string& value, DriveOption& option) {
  // The size test comes first because the others read value[0] and value[1]. The casts matter too:
  // std::isalpha is undefined for a negative char, which a byte of a UTF-8 name can be.
  if (value.size() < 2 || value[1] != '=' ||
      !std::isalpha(static_cast<unsigned char>(value[0])))
    return "--drive wants L=SPEC with a drive letter A to Z, not \"" + value + "\"";
  // Either case will do: "c=/tmp" and "C=/tmp" both give drive 2.
  option.drive = std::toupper(static_cast<unsigned char>(value[0])) - 'A';
  // Everything after the first "=" belongs to the spec, further "=" signs and colons included:
  // "A=images:x=y" leaves "images:x=y".
  option.spec = value.substr(2);
  if (option.spec.empty()) return "--drive " + value + ": no drive form after the \"=\"";
  // The parser's string goes back unchanged, so a spec it turns down becomes the error line of the
  // whole command line.
  return plat::ParseDriveSpec(option.drive, option.spec, option.parsed);
}

// "A" or "A:" as a drive index.
std::string ParseFrom(const std::string& value, CommandLine& line) {
  // The length is tested before value[0] is read, so an empty value, as "--from=" gives, is
  // refused here. "b" and "b:" both pass and become drive 1; "b:\" is too long.
  bool letter = (value.size() == 1 || (value.size() == 2 && value[1] == ':')) &&
                std::isalpha(static_cast<unsigned char>(value[0]));
  if (!letter) return "--from wants a drive letter A to Z, not \"" + value + "\"";
  // A flag of its own is needed because line.from cannot tell: 0 is both the default and a typed
  // A.
  if (line.from_given) return "--from is given twice";
  line.from = std::toupper(static_cast<unsigned char>(value[0])) - 'A';
  line.from_given = true;
  return "";
}

// "N" of --run: a run's number, 1 or more.
std::string ParseRun(const std::string& value, CommandLine& line) {
  // Since 0 is never accepted as a run number, a value other than 0 proves that --run was seen
  // before.
  if (line.run != 0) return "--run is given twice";
  // At most six digits keeps the number at 999999 or below, so std::stoi cannot overflow, and the
  // digits-only test means it has no sign, blank or letter to throw on.
  bool digits = !value.empty() && value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos;
  // std::stoi runs only when the digit test has passed. "007" is taken as 7, while "0" and "000"
  // are refused because 0 stands for the last run.
  if (!digits || std::stoi(value) == 0) return "--run wants the number of a run, 1 for the first, not \"" + value + "\"";
  line.run = std::stoi(value);
  return "";
}

// The TEXT of --label: what DOS takes in a label, at most 7 characters.
std::string ParseLabel(const std::string& value, CommandLine& line) {
  // The label field is its own mark of having been given; VolumeLabelOf below writes the accepted
  // text straight into it.
  if (!line.set.label.empty()) return "--label is given twice";
  // The refused text is shown through ShownText, since what makes it unfit for a label may be a
  // control byte, which would otherwise act on the terminal that prints the message.
  if (!dos::VolumeLabelOf(value, SetOptions::kMostLabelChars, line.set.label))
    return "--label wants 1 to 7 characters DOS takes in a volume label (letters, digits, blanks between them, "
           "! # $ % ' - @ _ ` { } ~), not \"" + plat::ShownText(value) + "\"";
  return "";
}

// What a restore does not take: the options of a run.
std::string RestoreProblem(const CommandLine& line) {
  // Tested apart from the table below, as a plan is a mode of its own and gets a message that
  // names both.
  if (line.plan) return "--plan and --restore do not go together";
  // Each row pairs "was it given" with the name to show. The first row that is set decides the
  // message, so "--resume --verify" is answered with --verify, whatever order was typed. A new
  // option that only a copy run understands needs a row here, or a restore would accept it and say
  // nothing.
  const std::pair<bool, const char*> run_only[] = {
      {line.verify, "--verify"},         {line.set.recursive, "-r"},    {line.set.long_names, "--long-names"},
      {line.set.keep_dates, "--keep-dates"}, {line.set.split, "--split"}, {line.set.deep_paths, "--deep-paths"},
      {!line.set.label.empty(), "--label"}, {line.no_mouse, "--no-mouse"},
      {line.resume, "--resume"}};
  for (const auto& [given, option] : run_only)
    if (given) return std::string("--restore reads disks back: ") + option + " does not go with it";
  // The number counts runs within a manifest, so without one there is nothing to count. --from
  // needs no such test: a restore without it reads drive A.
  if (line.run != 0 && line.manifest.empty()) return "--run picks a run of the manifest: it wants --manifest FILE";
  return "";
}

// Adds a drive only when its spec parses and its letter is new; on an error line.drives stays as
// it was. The spec is parsed before the letter is compared, so a second drive that is both
// malformed and repeated is reported as malformed.
std::string AddDrive(const std::string& value, CommandLine& line) {
  DriveOption option;
  std::string error = SplitDriveArgument(value, option);
  if (!error.empty()) return error;
  // Indexes are compared, not the typed letters, so "a=..." after "A=..." counts as the same
  // drive.
  for (const DriveOption& earlier : line.drives)
    if (earlier.drive == option.drive)
      return std::string("drive ") + static_cast<char>('A' + option.drive) + ": is given twice";
  line.drives.push_back(option);
  return "";
}

}  // namespace

// On an error the line keeps whatever the arguments before it set, so its fields mean something
// only when the result is empty.
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line) {
  // Starts from the defaults, because the "given twice" tests look at the fields themselves: a
  // value left from an earlier call would be taken for a first use of the option.
  line = CommandLine{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    if (arg == "--drive") {
      // Returns at once, as there is no next argument for args[++i] to read. The options below
      // that take a value do the same.
      if (i + 1 == args.size()) return "--drive wants L=SPEC after it";
      // The increment makes the loop skip the value. The next argument is taken whatever it looks
      // like, so one that starts with a dash is read as the value and not as an option.
      error = AddDrive(args[++i], line);
    } else if (arg.rfind("--drive=", 0) == 0) {
      // rfind with position 0 is a test for a prefix, and 8 is the length of "--drive=":
      // "--drive=A=images:x" hands on "A=images:x". The numbers in the substr calls below are the
      // lengths of their own prefixes and must change with them.
      error = AddDrive(arg.substr(8), line);
    } else if (arg == "--verify") {
      line.verify = true;
    } else if (arg == "-r" || arg == "--recursive") {
      // Switches without a value may be repeated: "-r --recursive" is the same as "-r". Only
      // options that carry a value are refused a second time.
      line.set.recursive = true;
    } else if (arg == "--long-names") {
      line.set.long_names = true;
    } else if (arg == "--keep-dates") {
      line.set.keep_dates = true;
    } else if (arg == "--split") {
      line.set.split = true;
    } else if (arg == "--deep-paths") {
      line.set.deep_paths = true;
    } else if (arg == "--label" || arg.rfind("--label=", 0) == 0) {
      if (arg == "--label" && i + 1 == args.size()) return "--label wants a text after it";
      error = ParseLabel(arg == "--label" ? args[++i] : arg.substr(8), line);
    } else if (arg == "--plan") {
      line.plan = true;
    } else if (arg == "--manifest" || arg.rfind("--manifest=", 0) == 0) {
      if (arg == "--manifest" && i + 1 == args.size()) return "--manifest wants a file name after it";
      std::string file = arg == "--manifest" ? args[++i] : arg.substr(11);
      // An empty name has to be an error, because "" in line.manifest means no manifest:
      // "--manifest=" would otherwise start a run that keeps no record. The test for a second use
      // relies on this as well.
      if (file.empty()) return "--manifest wants a file name";
      if (!line.manifest.empty()) return "--manifest is given twice";
      line.manifest = file;
    } else if (arg == "--restore" || arg.rfind("--restore=", 0) == 0) {
      if (arg == "--restore" && i + 1 == args.size()) return "--restore wants a folder after it";
      std::string folder = arg == "--restore" ? args[++i] : arg.substr(10);
      // An empty folder would leave line.restore at "", which stands for a copy run, so a restore
      // asked for with an empty name would turn into a copy.
      if (folder.empty()) return "--restore wants a folder";
      if (!line.restore.empty()) return "--restore is given twice";
      line.restore = folder;
    } else if (arg == "--from" || arg.rfind("--from=", 0) == 0) {
      if (arg == "--from" && i + 1 == args.size()) return "--from wants a drive letter after it";
      error = ParseFrom(arg == "--from" ? args[++i] : arg.substr(7), line);
    } else if (arg == "--run" || arg.rfind("--run=", 0) == 0) {
      if (arg == "--run" && i + 1 == args.size()) return "--run wants the number of a run after it";
      error = ParseRun(arg == "--run" ? args[++i] : arg.substr(6), line);
    } else if (arg == "--resume") {
      line.resume = true;
    } else if (arg == "--no-mouse") {
      line.no_mouse = true;
    } else if (arg == "--help" || arg == "-h") {
      // Only noted: the loop goes on and the checks after it still apply, so "--help --from B"
      // returns the --from error. --version is treated the same way.
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else {
      // Plain words without a dash end here too, as do joined forms such as "--verify=1" or "-rh":
      // the program takes no bare arguments and no bundled letters.
      error = "unknown option \"" + arg + "\" (see spanlet --help)";
    }
    if (!error.empty()) return error;
  }
  // A restore has its own rules and leaves here, so everything below concerns copy runs and plans
  // only.
  if (!line.restore.empty()) return RestoreProblem(line);
  if (line.from_given) return "--from names the drive a restore reads: it goes with --restore only";
  if (line.run != 0) return "--run picks the run of the manifest a restore reads: it goes with --restore only";
  // Stands before the plan checks, and together they rule out every plan with --resume: without a
  // manifest it fails here, with one it fails at the --manifest test below.
  if (line.resume && line.manifest.empty())
    return "--resume goes on with the run a manifest holds: it wants --manifest FILE";
  // A plan is for the default settings on empty disks: nothing it prints
  // depends on what is read back, recorded or dated.
  if (line.plan) {
    if (line.verify) return "--plan reads no copy back: --verify does not go with it";
    if (!line.manifest.empty()) return "--plan writes no record: --manifest does not go with it";
    if (line.set.keep_dates) return "--plan dates no copy: --keep-dates does not go with it";
  }
  return "";
}

// Leaves out each default whose letter the line names and puts the named drives at the end, in the
// order given. With "--drive A=images:x" the default A is gone and the new A follows the remaining
// defaults, so a letter's place in the table says nothing about its index; look at the drive
// field.
std::vector<plat::DriveSpec> DriveTable(const CommandLine& line) {
  std::vector<plat::DriveSpec> table;
  for (const plat::DriveSpec& spec : plat::DefaultDriveSpecs()) {
    bool named = false;
    for (const DriveOption& option : line.drives) named = named || option.drive == spec.drive;
    if (!named) table.push_back(spec);
  }
  // No test for repeats is needed here, since AddDrive has already refused a second drive with the
  // same letter.
  for (const DriveOption& option : line.drives) table.push_back(option.parsed);
  return table;
}

std::string UsageText() { return kUsage; }

// SPANLET_BUILD_VERSION is joined with +, so it has to be text, such as a string literal; a bare
// number would not compile. The line end is part of the result, unlike in the error lines of
// ParseCommandLine.
std::string VersionText() { return std::string("Spanlet 2.1s (build ") + SPANLET_BUILD_VERSION + ")\n"; }
