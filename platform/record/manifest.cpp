#include "platform/record/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/dos/dos_names.h"
#include "platform/terminal/shown_text.h"

namespace plat {

const char* const kManifestColumns[12] = {"run",   "disk",   "medium", "dos_name", "source_name", "bytes",
                                          "crc32", "result", "piece",  "volume",   "modified", "bad_clusters"};
const std::string kManifestHeader = [] {
  std::string header;
  for (const char* column : kManifestColumns) header += (header.empty() ? "" : ",") + std::string(column);
  return header + "\r\n";
}();

const char kRunBegun[] = "run begun";
const char kRunResumed[] = "run resumed";
const char kRunEnded[] = "run ended: ";

namespace {

ManifestFile* g_active = nullptr;

// A key or value with "%", ";" and "=" escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%25";
    else if (c == ';') out += "%3B";
    else if (c == '=') out += "%3D";
    else out += c;
  }
  return out;
}

bool Unescaped(const std::string& text, std::string& out) {
  out.clear();
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      out += text[k];
      continue;
    }
    const std::string code = text.substr(k + 1, 2);
    if (code == "25") out += '%';
    else if (code == "3B" || code == "3b") out += ';';
    else if (code == "3D" || code == "3d") out += '=';
    else return false;
    k += 2;
  }
  return true;
}

}  // namespace

bool IsRunLine(const ManifestLine& line) {
  if (!line.dos_name.empty()) return false;
  return line.result == kRunBegun || line.result == kRunResumed || line.result.rfind(kRunEnded, 0) == 0;
}

std::string SettingsText(const RunSettingPairs& settings) {
  std::string text;
  for (const auto& [key, value] : settings) text += (text.empty() ? "" : "; ") + Escaped(key) + "=" + Escaped(value);
  return text;
}

bool ParseSettingsText(const std::string& text, RunSettingPairs& settings) {
  settings.clear();
  if (text.empty()) return true;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    if (!part.empty() && part[0] == ' ' && at > 0) part.erase(0, 1);
    size_t equals = part.find('=');
    std::string key, value;
    if (equals == std::string::npos || !Unescaped(part.substr(0, equals), key) ||
        !Unescaped(part.substr(equals + 1), value))
      return false;
    settings.emplace_back(std::move(key), std::move(value));
    at = end + 1;
  }
  return true;
}

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// beyond U+10FFFF).
size_t Utf8Sequence(const std::string& text, size_t at) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
  unsigned char second = byte(at + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // a surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
  return length;
}

}  // namespace

std::string Utf8Text(const std::string& bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    size_t length = Utf8Sequence(bytes, at);
    if (length == 0) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(bytes[at]));
      out += code;
      ++at;
    } else {
      out.append(bytes, at, length);
      at += length;
    }
  }
  return out;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ManifestRow(const std::string& run, const ManifestLine& line) {
  // One field for each of kManifestColumns, in its order.
  const std::string fields[] = {
      CsvField(run),
      line.disk > 0 ? std::to_string(line.disk) : "",
      CsvField(Utf8Text(line.medium)),
      // The disk's name is code page 437: its letters, as a DOS directory
      // listing shows them, not its bytes (8Eh is Ä).
      CsvField(dos::Cp437ToUtf8(line.dos_name)),
      CsvField(Utf8Text(line.source_name)),
      std::to_string(line.bytes),
      line.crc32 ? Crc32Text(*line.crc32) : "",
      CsvField(line.result),
      CsvField(line.piece),
      CsvField(Utf8Text(line.volume)),
      line.modified ? IsoLocalTime(*line.modified) : "",
      line.bad_clusters ? std::to_string(*line.bad_clusters) : "",
  };
  static_assert(std::size(fields) == std::size(kManifestColumns));
  std::string row = fields[0];
  for (size_t k = 1; k < std::size(fields); ++k) row += "," + fields[k];
  return row + "\r\n";
}

std::string IsoLocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff / 60;  // minutes east of UTC
  long minutes = (offset < 0 ? -offset : offset) % (24 * 60);
  char zone[24];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return std::string(text) + zone;
}

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t count) {
  while (count > 0) {
    uInt part = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
    crc = static_cast<uint32_t>(::crc32(crc, data, part));
    data += part;
    count -= part;
  }
  return crc;
}

std::string Crc32Text(uint32_t crc) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return text;
}

ManifestFile::~ManifestFile() {
  if (g_active == this) g_active = nullptr;
  if (fd_ < 0) return;
  Release();
  Sync();
  close(fd_);
}

namespace {

// The header line of the first `columns` columns, without its line end.
std::string HeaderOf(size_t columns) {
  std::string header;
  for (size_t k = 0; k < columns; ++k) header += (k > 0 ? "," : "") + std::string(kManifestColumns[k]);
  return header;
}

// The header lines a manifest may start with: the eight columns written
// before, the eleven that add piece, volume and modified, and the twelve
// with bad_clusters. An older file stays appendable whichever it has.
const std::string kHeaderLines[] = {HeaderOf(kOlderManifestColumns), HeaderOf(kElevenManifestColumns),
                                    HeaderOf(std::size(kManifestColumns))};

// What a file that is not a regular file is, for the refusal.
const char* KindOf(mode_t mode);

// The refusal of a name that is no regular file.
std::string NotAFile(const std::string& name, mode_t mode) {
  if (S_ISDIR(mode)) return "cannot open " + name + ": " + std::strerror(EISDIR);
  return "cannot use " + name + ": it is " + KindOf(mode) + ", not a file";
}

const char* KindOf(mode_t mode) {
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Whether the file open at fd, size_bytes long, starts with a manifest's
// header line (CR LF or LF after it, or nothing). -1 when it cannot be read.
int StartsWithHeader(int fd, off_t size_bytes) {
  char head[128];
  ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 0) return -1;
  std::string first(head, static_cast<size_t>(got));
  size_t end = first.find('\n');
  if (end == std::string::npos && size_bytes > got) return 0;
  first.resize(end == std::string::npos ? first.size() : end);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  for (const std::string& header : kHeaderLines)
    if (first == header) return 1;
  return 0;
}

// Syncs the folder a new file was made in, so that its name survives a
// crash as its synced lines do. 0 or the errno.
int SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

}  // namespace

std::string ManifestFile::Open(const std::string& path) {
  const std::string name = "the manifest \"" + ShownText(path) + "\"";
  if (path.empty()) return "--manifest wants a file name";
  shown_name_ = name;
  // Only a regular file is a manifest. A device is never opened (an open
  // alone can start or rewind one), nor a FIFO, whose writes would wait
  // for a reader for good; a link to a regular file is the user's own.
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotAFile(name, st.st_mode);
  // Non-blocking, so that what the name has become since cannot hold the
  // open; the descriptor itself then decides. Read access where the file
  // allows it, to see how it begins and ends.
  constexpr int kFlags = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool created = true;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = open(path.c_str(), O_WRONLY | kFlags);
  }
  if (fd < 0) return "cannot open " + name + ": " + std::strerror(errno);
  std::string refusal;
  if (fstat(fd, &st) != 0) {
    refusal = "cannot open " + name + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refusal = NotAFile(name, st.st_mode);
  } else if (st.st_size > 0) {
    int header = StartsWithHeader(fd, st.st_size);
    if (header < 0) refusal = "cannot read " + name + " to see that it is one: " + std::strerror(errno);
    if (header == 0) refusal = "cannot use " + name + ": it is not empty and does not start with a manifest's header";
  }
  if (!refusal.empty()) {
    close(fd);
    return refusal;
  }
  fcntl(fd, F_SETFL, O_APPEND);
  fd_ = fd;
  needs_line_end_ = false;
  if (st.st_size > 0) {
    char last = '\n';
    if (pread(fd_, &last, 1, st.st_size - 1) == 1 && last != '\n') needs_line_end_ = true;
    return "";
  }
  // A new or empty file: the header now, which also shows the file takes
  // writes before any disk is asked for.
  int error = WriteAll(kManifestHeader);
  if (error == 0) error = Sync();
  if (error == 0 && created) error = SyncFolderOf(path);
  if (error != 0) {
    close(fd_);
    fd_ = -1;
    if (created) unlink(path.c_str());
    return "cannot write " + name + ": " + std::strerror(error);
  }
  return "";
}

void ManifestFile::BeginRun() { BeginRun(std::time(nullptr)); }
void ManifestFile::BeginRun(std::time_t when) { run_ = IsoLocalTime(when); }
void ManifestFile::ContinueRun(const std::string& run) { run_ = run; }

int ManifestFile::WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int ManifestFile::Add(const ManifestLine& line) {
  if (fd_ < 0) return EBADF;
  if (!held_.empty()) {
    held_.push_back({ManifestRow(run_, line), false});
    return 0;
  }
  std::string row = ManifestRow(run_, line);
  if (needs_line_end_) row.insert(0, "\r\n");
  int error = WriteAll(row);
  if (error == 0) needs_line_end_ = false;
  return Failed(error);
}

void ManifestFile::Hold(const ManifestLine& line) { held_.push_back({ManifestRow(run_, line), true}); }

void ManifestFile::DropHeld() {
  std::erase_if(held_, [](const HeldRow& held) { return held.waiting; });
}

int ManifestFile::Release() {
  if (fd_ < 0) return EBADF;
  while (!held_.empty()) {
    std::string row = held_.front().row;
    if (needs_line_end_) row.insert(0, "\r\n");
    int error = WriteAll(row);
    if (error != 0) return Failed(error);
    needs_line_end_ = false;
    held_.erase(held_.begin());
  }
  return 0;
}

int ManifestFile::Sync() {
  if (fd_ < 0) return EBADF;
  if (fdatasync(fd_) == 0) return 0;
  // A file system that cannot sync this file has nothing to sync.
  return Failed(errno == EINVAL || errno == EROFS ? 0 : errno);
}

bool ManifestFile::Identity(uint64_t& device, uint64_t& inode) const {
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

int ManifestFile::Failed(int error) {
  if (error != 0 && failure_ == 0) failure_ = error;
  return error;
}

std::string ManifestFile::FailureText() const {
  if (failure_ == 0) return "";
  return "cannot write " + shown_name_ + ": " + std::strerror(failure_);
}

ManifestFile* ActiveManifest() { return g_active; }
void SetActiveManifest(ManifestFile* manifest) { g_active = manifest; }

}  // namespace plat
