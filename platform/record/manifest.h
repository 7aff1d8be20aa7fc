// The manifest of --manifest FILE: one CSV line (RFC 4180, UTF-8) for every
// file a run handles, saying which disk it went to, under which DOS name,
// with how many bytes and which CRC-32, and what became of it. A restore
// from a stack of diskettes starts here.
//
// Each line goes out with one write() as soon as the file's outcome is
// final, so a run cut short by a signal or kill -9 leaves the lines of the
// files it finished; the file is synced at each disk flush and at its
// close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// The names of the columns, in their order; the header line is made of
// them. Manifests written before have the first eight, or the first eleven
// (before bad_clusters came).
extern const char* const kManifestColumns[12];
constexpr int kOlderManifestColumns = 8;
constexpr int kElevenManifestColumns = 11;
// The header line, line end included.
extern const std::string kManifestHeader;

// One file (or one piece of a file) of a run.
struct ManifestLine {
  int disk = 0;              // 1 for the run's first disk; 0: never on a disk (the field stays empty)
  std::string medium;        // DISK001.IMG, DISK001, /dev/sdb, /media/floppy ...
  std::string dos_name;      // the 8.3 name, code page 437 bytes; with folders the DOS path on the disk (DOCS\\MANUAL.TXT)
  std::string source_name;   // the host file's own name; with folders its path below the source (docs/manual.txt)
  uint64_t bytes = 0;
  std::optional<uint32_t> crc32;  // of the bytes on the disk; none when nothing is there
  std::string result;        // "copied", "moved", or the failure in words
  std::string piece;         // "k/n" for piece k of a file's n pieces; "" for a whole file
  std::string volume;        // the disk's volume serial (XXXX-XXXX) or folder; "" when not known
  std::optional<std::time_t> modified;  // the source's time of last writing
  // The clusters of its disk marked bad when the line was made (a disk's
  // last line has its count); none for a line without a disk.
  std::optional<uint32_t> bad_clusters;
};

// A field as CSV holds it: in double quotes, with its quotes doubled, when
// it holds a comma, a quote, a CR or an LF; as it is otherwise.
std::string CsvField(const std::string& text);
// A host name as UTF-8 text: valid UTF-8 as it is, every byte that is not
// part of a valid sequence as \xNN (a name from a Latin-1 system, say).
std::string Utf8Text(const std::string& bytes);
// A run's own lines, beside those of its files: one before its first file
// line (or, going on with it under --resume, before the first of the
// resumed part) with the run's settings in source_name, and one when it
// ends, how in its result. They have the columns of a file line, with the
// run's value, no disk and no dos_name (which a file line always has),
// bytes 0 and no CRC-32.
extern const char kRunBegun[];    // "run begun"
extern const char kRunResumed[];  // "run resumed"
extern const char kRunEnded[];    // "run ended: ", then completed, with errors, aborted, fatal error, signal N
// Whether a line is one of a run's own rather than a file's.
bool IsRunLine(const ManifestLine& line);

// A run's settings, as key=value pairs in their order.
using RunSettingPairs = std::vector<std::pair<std::string, std::string>>;
// The pairs as one text: key=value joined by "; ". In keys and values "%",
// ";" and "=" are written %25, %3B and %3D, so that any text survives.
std::string SettingsText(const RunSettingPairs& settings);
// The pairs back from that text; false when a part holds no "=" or an
// escape that is none of the three.
bool ParseSettingsText(const std::string& text, RunSettingPairs& settings);

// The line of one file of the run begun at `run`, with its CR LF, its
// fields in the order of kManifestColumns. Host names go through Utf8Text;
// the DOS name becomes the UTF-8 of its code page 437 letters.
std::string ManifestRow(const std::string& run, const ManifestLine& line);
// A moment as ISO 8601 local time with the offset from UTC:
// 2026-12-22T09:27:20+01:00.
std::string IsoLocalTime(std::time_t when);
// zlib's CRC-32 (that of crc32(1)) of count more bytes after crc; 0 to start.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t count);
// Eight lowercase hex digits.
std::string Crc32Text(uint32_t crc);

class ManifestFile {
 public:
  ManifestFile() = default;
  ~ManifestFile();  // syncs and closes
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;

  // Opens FILE to append to it, creating it when missing; a new or empty
  // file gets the header line at once. Only a regular file that is new,
  // empty or starts with a manifest's header line is taken; anything else
  // (a device, a FIFO, an image or a text that is no manifest) is left as
  // it is, unwritten. "" or one line saying why the file cannot be used
  // (control bytes of the name shown as \xNN).
  std::string Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }

  // The run the lines that follow belong to begins now (or at `when`).
  void BeginRun();
  void BeginRun(std::time_t when);
  // The lines that follow go on with an earlier run (--resume): they carry
  // its run value.
  void ContinueRun(const std::string& run);
  const std::string& Run() const { return run_; }

  // Appends the line with one write. 0, or the errno of the failure (ENOSPC
  // for a short write).
  int Add(const ManifestLine& line);
  // Keeps the line back until Release, for a file that is on its disk only
  // once the drive is flushed; lines added while any is held wait behind
  // it, so the file keeps the order of the run.
  void Hold(const ManifestLine& line);
  // Writes the lines held back, each with one write. 0 or the errno. The
  // close releases what is still held: by then the program is ending and
  // its drives have been flushed or taken out.
  int Release();
  // The disk the lines held back wait for has gone before its flush:
  // those lines are dropped (what they name is not on it), and the lines
  // that only queued behind them stay for the next Release.
  void DropHeld();
  // Everything added so far reaches stable storage. 0 or the errno.
  int Sync();

  // Which host file the manifest is (device and inode numbers), so a run
  // can tell it from the files it copies.
  bool Identity(uint64_t& device, uint64_t& inode) const;

  // "" while every write and sync has worked; else one line that says how
  // the file failed, for standard error once the terminal is given back.
  std::string FailureText() const;

 private:
  int WriteAll(const std::string& bytes);
  int Failed(int error);

  int fd_ = -1;
  // Rows held back, line ends included; waiting: held for the flush of
  // their disk (Hold), else queued behind such a row (Add).
  struct HeldRow {
    std::string row;
    bool waiting = false;
  };
  std::vector<HeldRow> held_;
  std::string shown_name_;  // "the manifest \"FILE\""
  int failure_ = 0;         // the errno of the first failure
  std::string run_;
  // The file did not end in a line end when it was opened: the next line
  // starts one.
  bool needs_line_end_ = false;
};

// The manifest of this program run, or nullptr without --manifest.
ManifestFile* ActiveManifest();
void SetActiveManifest(ManifestFile* manifest);

}  // namespace plat
