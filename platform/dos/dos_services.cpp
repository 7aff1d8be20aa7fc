// The DOS file services over the table of drive providers.
#include <cstring>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"

namespace dos {
namespace {

// Handles index Impl::handles directly, so its first five slots stay unused and real files begin
// at slot 5.
constexpr int kFirstHandle = 5;  // 0 to 4 are the standard devices

// A component of a path: 1-8 name and 0-3 extension characters DOS accepts;
// with wildcards "?" and "*" are accepted too (the last part of a search).
bool IsValidComponent(const std::string& part, bool wildcards) {
  // "." and ".." are refused outright, so a parsed path can't climb and consists of plain names
  // below the root.
  if (part.empty() || part == "." || part == "..") return false;
  size_t dot = part.find('.');
  std::string base = part.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : part.substr(dot + 1);
  // Lengths aren't checked for a pattern, because ToFields later cuts the base to 8 and the
  // extension to 3 characters. A pattern such as ".TXT" is still refused, since its base is empty.
  if (wildcards) {
    // A search pattern is only cut into fields; a second dot simply
    // matches nothing.
    for (char c : part)
      if (c == '\0' || c == '/' || c == '\\') return false;
    return !base.empty();
  }
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (char c : base + ext)
    if (!IsDosNameChar(static_cast<uint8_t>(c))) return false;
  return true;
}

// Splits a DOS path into uppercased components and a zero-based drive index. With current drive 2,
// "a:\games\x.dat" gives drive 0 and {GAMES, X.DAT}. A path without a letter takes current_drive.
// A root gives kOk with an empty path, so callers that need a name must check for that. After an
// error, path may hold the components read so far.
int ParsePathImpl(const std::string& dos_path, int current_drive, bool last_is_pattern, int& drive,
                  Path& path) {
  path.clear();
  // A NUL would cut the name short for code that reads it as a C string, and "/" isn't accepted as
  // a separator here.
  if (dos_path.find('\0') != std::string::npos || dos_path.find('/') != std::string::npos)
    return kPathNotFound;
  std::string rest = dos_path;
  drive = current_drive;
  if (rest.size() >= 2 && rest[1] == ':') {
    // The letter is checked only for being A to Z; whether a provider sits behind it is for the
    // caller to find out through Reach or DriveAt.
    auto letter = DosUpper(static_cast<uint8_t>(rest[0]));
    if (letter < 'A' || letter > 'Z') return kInvalidDrive;
    drive = letter - 'A';
    rest = rest.substr(2);
  }
  // The current directory of every drive is its root.
  if (!rest.empty() && rest[0] == '\\') rest = rest.substr(1);
  if (rest.empty()) return kOk;
  size_t start = 0;
  while (true) {
    size_t end = rest.find('\\', start);
    std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // One trailing backslash ends the path instead of starting an empty component: "GAMES\" parses
    // as {GAMES}. A doubled one, as in "GAMES\\X", yields an empty part, which IsValidComponent
    // refuses.
    bool last = end == std::string::npos || end + 1 == rest.size();
    // Wildcards are allowed in the final component alone, so "A?\B.TXT" fails even in a search.
    if (!IsValidComponent(part, last && last_is_pattern)) return kPathNotFound;
    path.push_back(DosUpper(part));
    if (last) break;
    start = end + 1;
  }
  return kOk;
}

// Pattern or name as the kernel's 11-character name and extension fields.
bool ToFields(std::string_view text, char fields[11]) {
  // Blank padding comes first, so positions that fill doesn't reach compare as spaces.
  std::memset(fields, ' ', 11);
  size_t dot = text.find('.');
  std::string_view base = text.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // A second dot has no place in the two fields; the caller then treats the text as matching
  // nothing.
  if (ext.find('.') != std::string_view::npos) return false;
  auto fill = [](std::string_view part, char* field, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        std::memset(field + i, '?', width - i);
        return;
      }
      field[i] = static_cast<char>(DosUpper(static_cast<uint8_t>(part[i])));
    }
  };
  fill(base, fields, 8);
  fill(ext, fields + 8, 3);
  return true;
}

// The name whose fields these are ("FOO     TXT" is FOO.TXT).
std::string NameOfFields(const char fields[11]) {
  std::string base(fields, 8), ext(fields + 8, 3);
  // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased as intended.
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

// "?" also matches the blank padding, so the pattern "FOO?.TXT" finds FOO.TXT as well as FOO1.TXT.
// The pattern must already be in uppercase fields, as ToFields makes them.
bool FieldsMatch(const char pattern[11], const std::string& name) {
  char n[11];
  if (!ToFields(name, n)) return false;
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != n[i]) return false;
  return true;
}

// Stores the low byte first whatever the host's byte order, and needs no alignment of the target:
// 0x1234 becomes 34 12.
void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// The low word goes first, so 0x12345678 is stored as 78 56 34 12.
void Put32(uint8_t* at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v));
  Put16(at + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

// Reads the files one after another into one reused buffer. A failed read keeps its own code;
// kCrcError means the read worked but the contents differ. written must have an entry for each
// path, in the same order.
void Drive::ReadBackAndCompare(const std::vector<Path>& paths, const std::vector<std::span<const uint8_t>>& written,
                               std::vector<int>& results) {
  results.assign(paths.size(), kOk);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < paths.size(); ++i) {
    results[i] = ReadBack(paths[i], bytes);
    // The four-iterator form of std::equal also compares lengths, so a file that came back shorter
    // or longer counts as different instead of being read past its end.
    if (results[i] == kOk && !std::equal(bytes.begin(), bytes.end(), written[i].begin(), written[i].end()))
      results[i] = kCrcError;
  }
}

int Drive::HostName(const Path& path, std::string& name) {
  name = path.empty() ? std::string() : path.back();
  return path.empty() ? kFileNotFound : kOk;
}

// Checks existence and size from the directory listing alone, without reading contents. A wrong
// size, a directory of that name and a missing parent all give kFileNotFound; other listing errors
// are passed on.
int Drive::Confirm(const Path& path, uint32_t size_bytes) {
  if (path.empty()) return kFileNotFound;
  Path directory(path.begin(), path.end() - 1);
  std::vector<DirEntry> entries;
  int rc = List(directory, entries);
  if (rc != kOk) return rc == kFileNotFound || rc == kPathNotFound ? kFileNotFound : rc;
  for (const DirEntry& e : entries)
    if (e.name == path.back())
      return (e.attributes & kAttrDirectory) == 0 && e.size_bytes == size_bytes ? kOk : kFileNotFound;
  return kFileNotFound;
}

namespace {

// Long names as their readers compare them: ASCII letters without case.
bool SameLongName(const std::string& a, const std::string& b) {
  // Lengths are compared in UTF-8 bytes. Only a to z are folded, so accented letters must agree
  // byte for byte in case.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<uint8_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<uint8_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

int Drive::FindLong(const Path& directory, const std::string& long_name, DirEntry& entry) {
  std::vector<DirEntry> entries;
  int rc = List(directory, entries);
  if (rc != kOk) return rc;
  for (DirEntry& e : entries) {
    // The directory's links to itself and its parent are no names a search should find.
    if (e.name == "." || e.name == "..") continue;
    // An entry without a long name is compared by its 8.3 name converted to UTF-8, so "readme.txt"
    // finds README.TXT.
    if (SameLongName(e.long_name.empty() ? Cp437ToUtf8(e.name) : e.long_name, long_name)) {
      // The entry is moved out of the local listing, which is dropped on return. On failure the
      // caller's entry isn't touched here.
      entry = std::move(e);
      return kOk;
    }
  }
  return kFileNotFound;
}

// Gives a default-constructed room whatever the directory holds; List is called only so that its
// error code shows whether the directory can be listed.
int Drive::DirectoryRoom(const Path& directory, DirRoom& room) {
  room = DirRoom{};
  std::vector<DirEntry> entries;
  return List(directory, entries);
}

int Drive::DiskShortPath(const Path& path, std::string& dos_path) {
  dos_path.clear();
  // Joins without a drive letter or leading backslash: {GAMES, SAVE} becomes "GAMES\SAVE", and the
  // root becomes an empty string.
  for (const std::string& part : path) dos_path += (dos_path.empty() ? "" : "\\") + part;
  return kOk;
}

// Lists the parent first, because the outcome must be kFileExists when the name is taken, by a
// file or a directory alike. A missing parent is reported as kPathNotFound, which keeps it apart
// from a missing file.
int Drive::CreateNew(const Path& path, std::unique_ptr<File>& file) {
  if (path.empty()) return kPathNotFound;
  std::vector<DirEntry> entries;
  int rc = List(Path(path.begin(), path.end() - 1), entries);
  if (rc != kOk) return rc == kFileNotFound ? static_cast<int>(kPathNotFound) : rc;
  for (const DirEntry& e : entries)
    if (e.name == path.back()) return kFileExists;
  return Create(path, file);
}

int ParsePath(const std::string& dos_path, int current_drive, int& drive, Path& path) {
  return ParsePathImpl(dos_path, current_drive, false, drive, path);
}

// Matches by fields, so both sides are cut to 8 and 3 characters and uppercased; text with a
// second dot on either side gives false.
bool MatchesPattern(const std::string& pattern, const std::string& name) {
  char p[11];
  return ToFields(pattern, p) && FieldsMatch(p, name);
}

// The state kept between calls. Names go through Resolve or ResolveDirectory, drive numbers
// through ByNumber and handles through At, so bad arguments are turned away before Before and the
// provider are reached.
struct Services::Impl {
  // A slot is in use exactly while file is set; At and FreeHandle both go by that, and resetting
  // the slot to {} frees it.
  struct Handle {
    std::unique_ptr<File> file;
    uint32_t position = 0;
    int access = kReadOnly;
    // Where the file is, for a discard the provider leaves to a delete.
    Drive* drive = nullptr;
    Path path;
  };
  // The listing is taken once by FindFirst and then walked by index, so FindNext never asks the
  // provider again and doesn't see files added after the search began.
  struct Search {
    std::vector<DirEntry> entries;
    size_t next = 0;
    std::string pattern;
    // The pattern as fields, made once per search; a pattern that has none
    // matches nothing.
    bool pattern_valid = false;
    char pattern_fields[11] = {};
    uint8_t attributes = 0;
  };

  // Keyed by zero-based index (0 is A). These are the drives that can be selected and that count
  // towards SelectDrive's result.
  std::map<int, std::unique_ptr<Drive>> drives;
  // Reached by paths and drive calls when drives has nothing at the same index, but not by
  // DriveAt, so such a drive can't become the current one.
  std::map<int, std::unique_ptr<Drive>> hidden;
  // Points into search.entries, so it's usable only as long as that vector keeps its contents.
  const std::string* found_long_name = nullptr;  // of the entry found last
  // Index 2 is C, the current drive at the start.
  int current = 2;
  uint8_t dta[kDtaSize] = {};
  Search search;
  // Declared after the drive maps on purpose of lifetime: members are destroyed in reverse order,
  // so files still open go before the drives they came from.
  Handle handles[kFirstHandle + kMaxOpenFiles];
  std::function<void()> before_drive_call;

  // Runs the caller's hook, if one is set. Methods call it after their argument checks and just
  // before they turn to a provider or an open file.
  void Before() {
    if (before_drive_call) before_drive_call();
  }

  // A visible drive hides a hidden one at the same index. The pointer is borrowed; the maps own
  // the provider.
  Drive* Reach(int drive) {
    auto it = drives.find(drive);
    if (it != drives.end()) return it->second.get();
    it = hidden.find(drive);
    return it == hidden.end() ? nullptr : it->second.get();
  }
  // Drive numbering of the drive calls: 0 = current, 1 = A ...
  Drive* ByNumber(int number) { return Reach(number == 0 ? current : number - 1); }
  // Null covers the standard devices, numbers out of range and slots not in use, so callers can
  // report them all as kInvalidHandle.
  Handle* At(int handle) {
    if (handle < kFirstHandle || handle >= kFirstHandle + kMaxOpenFiles) return nullptr;
    return handles[handle].file ? &handles[handle] : nullptr;
  }
  // The lowest free number is taken, as DOS programs expect. The slot isn't reserved until a file
  // is stored in it.
  int FreeHandle() {
    for (int h = kFirstHandle; h < kFirstHandle + kMaxOpenFiles; ++h)
      if (!handles[h].file) return h;
    return -1;
  }
  // Finds the drive and the path of a file name (no wildcards).
  int Resolve(const std::string& dos_path, Drive*& drive, Path& path) {
    int rc = ResolveDirectory(dos_path, drive, path);
    if (rc != kOk) return rc;
    // A path that parses to a root has no file name; kFileNotFound from here has that one cause,
    // which the directory calls turn into kPathNotFound.
    return path.empty() ? kFileNotFound : kOk;
  }
  // The same for a directory, which may be a root ("A:", "A:\\").
  int ResolveDirectory(const std::string& dos_path, Drive*& drive, Path& path) {
    int index = 0;
    int rc = ParsePath(dos_path, current, index, path);
    if (rc != kOk) return rc;
    drive = Reach(index);
    return drive == nullptr ? kInvalidDrive : kOk;
  }
  // Opens a file through the drive of its path (open_file says how) under a
  // free handle; handle is 0 unless that succeeds.
  template <typename OpenFile>
  int OpenHandle(const std::string& dos_path, int access, int& handle, OpenFile open_file) {
    handle = 0;
    Drive* drive = nullptr;
    Path parts;
    int rc = Resolve(dos_path, drive, parts);
    if (rc != kOk) return rc;
    // The slot is found before the provider is asked, so a full table can't leave behind a file
    // that was created but has no handle.
    int h = FreeHandle();
    if (h < 0) return kTooManyOpenFiles;
    std::unique_ptr<File> file;
    Before();
    rc = open_file(*drive, parts, file);
    if (rc != kOk) return rc;
    // The drive and path are stored with the file because Discard may have to delete it by name
    // later.
    handles[h] = {std::move(file), 0, access, drive, parts};
    handle = h;
    return kOk;
  }
  bool Wanted(const DirEntry& e) const {
    if (e.name == "." || e.name == "..") return false;
    // A volume label is returned only to a search for exactly that attribute, and then whatever
    // the pattern is.
    if ((e.attributes & kAttrVolume) != 0) return search.attributes == kAttrVolume;
    uint8_t special = e.attributes & (kAttrHidden | kAttrSystem | kAttrDirectory);
    // Hidden, system and directory entries must be asked for: each of those bits in the entry
    // needs the same bit in the search. A hidden directory needs both bits, while an entry with
    // none of them matches under any attributes. Asking for directories adds them to the files, it
    // doesn't replace them.
    return (special & ~search.attributes) == 0 && search.pattern_valid && FieldsMatch(search.pattern_fields, e.name);
  }
  int NextMatch() {
    // Only the result part is cleared. The reserved bytes before it hold the drive and pattern and
    // must last through the whole search. Clearing also leaves zeros behind a name shorter than
    // the last one.
    std::memset(dta + kDtaAttribute, 0, kDtaSize - kDtaAttribute);
    found_long_name = nullptr;
    while (search.next < search.entries.size()) {
      // next advances before the test, so a skipped entry isn't looked at again and the following
      // call resumes after the match.
      const DirEntry& e = search.entries[search.next++];
      if (!Wanted(e)) continue;
      dta[kDtaAttribute] = e.attributes;
      Put16(dta + kDtaTime, e.time);
      Put16(dta + kDtaDate, e.date);
      Put32(dta + kDtaSize32, e.size_bytes);
      // A DOS name has at most 8 + 1 + 3 = 12 characters; the limit keeps the terminating zero in
      // place.
      std::memcpy(dta + kDtaName, e.name.data(), std::min<size_t>(e.name.size(), 12));
      found_long_name = &e.long_name;
      return kOk;
    }
    return kNoMoreFiles;
  }
};

Services::Services() : impl_(std::make_unique<Impl>()) {}
Services::~Services() = default;

// Takes ownership. An earlier provider at this index is destroyed by the assignment, so no open
// handle may still refer to it.
void Services::Mount(int drive, std::unique_ptr<Drive> provider) { impl_->drives[drive] = std::move(provider); }

void Services::MountHidden(int drive, std::unique_ptr<Drive> provider) {
  impl_->hidden[drive] = std::move(provider);
}

Drive* Services::DriveAt(int drive) {
  auto it = impl_->drives.find(drive);
  return it == impl_->drives.end() ? nullptr : it->second.get();
}

int Services::CurrentDrive() const { return impl_->current; }

// An index without a visible drive is ignored and the current drive stays. The result is a drive
// count, not an error code: with C as the highest drive it is 5, with index 6 (G) mounted it is 7.
int Services::SelectDrive(int drive) {
  if (DriveAt(drive) != nullptr) impl_->current = drive;
  int last = 4;  // LASTDRIVE=E, DOS's default
  // The map is ordered by index, so its last key is the highest drive.
  if (!impl_->drives.empty()) last = std::max(last, impl_->drives.rbegin()->first);
  return last + 1;
}

int Services::FindFirst(const std::string& spec, uint8_t attributes) {
  Impl& s = *impl_;
  // The old search goes first, so after a failure FindNext has no entries left to return.
  s.search = {};
  std::memset(s.dta, 0, kDtaSize);
  std::string full = spec;
  // "C:" and "C:\GAMES\" name a directory, so they search for everything in it; an empty spec does
  // so for the current drive.
  if (full.empty() || full.back() == ':' || full.back() == '\\') full += "*.*";
  int index = 0;
  Path path;
  int rc = ParsePathImpl(full, s.current, true, index, path);
  // A bad path and a bad drive letter both come out as kPathNotFound here, unlike in the calls
  // that open files.
  if (rc != kOk || path.empty()) return kPathNotFound;
  Drive* drive = s.Reach(index);
  if (drive == nullptr) return kPathNotFound;
  s.search.pattern = path.back();
  // A pattern with two dots still lets the search start, since the directory is listed and its
  // errors matter, but no ordinary entry will match.
  s.search.pattern_valid = ToFields(s.search.pattern, s.search.pattern_fields);
  s.search.attributes = attributes;
  // What remains is the directory to list; it's empty for the root.
  path.pop_back();
  s.Before();
  // A pattern without wildcards names one file.
  bool one_name = s.search.pattern_valid && std::memchr(s.search.pattern_fields, '?', 11) == nullptr;
  // The name is rebuilt from the fields, so an overlong "LONGFILENAME.TXT" is asked for as
  // LONGFILE.TXT, the same name that NextMatch will compare. NextMatch still filters what
  // ListNamed gives.
  rc = one_name ? drive->ListNamed(path, NameOfFields(s.search.pattern_fields), s.search.entries)
                : drive->List(path, s.search.entries);
  if (rc != kOk) {
    s.search.entries.clear();
    // A directory that doesn't exist is a path error for a search; no match within an existing one
    // is kNoMoreFiles.
    return rc == kFileNotFound ? kPathNotFound : rc;
  }
  // The reserved part of the record keeps the drive and the pattern fields
  // as the kernel's does.
  s.dta[0] = static_cast<uint8_t>(index + 1);
  if (s.search.pattern_valid) std::memcpy(s.dta + 1, s.search.pattern_fields, 11);
  return s.NextMatch();
}

int Services::FindNext() { return impl_->NextMatch(); }

const uint8_t* Services::Dta() const { return impl_->dta; }

int Services::Delete(const std::string& path) {
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->Delete(parts);
}

// The access mode is the low three bits; values above kReadWrite are refused before the path is
// looked at.
int Services::Open(const std::string& path, int access, int& handle) {
  handle = 0;
  int mode = access & 7;  // the sharing bits are not modelled
  if (mode > kReadWrite) return kInvalidAccess;
  return impl_->OpenHandle(path, mode, handle, [mode](Drive& drive, const Path& parts, std::unique_ptr<File>& file) {
    return drive.Open(parts, mode, file);
  });
}

int Services::Create(const std::string& path, int& handle) {
  return impl_->OpenHandle(path, kReadWrite, handle, [](Drive& drive, const Path& parts, std::unique_ptr<File>& file) {
    return drive.Create(parts, file);
  });
}

// Differs from Create in going through the provider's CreateNew, whose Drive version returns
// kFileExists for a name already in the directory.
int Services::CreateNew(const std::string& path, int& handle) {
  return impl_->OpenHandle(path, kReadWrite, handle, [](Drive& drive, const Path& parts, std::unique_ptr<File>& file) {
    return drive.CreateNew(parts, file);
  });
}

int Services::Read(int handle, void* buffer, uint16_t count, uint16_t& got) {
  got = 0;
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  if (h->access == kWriteOnly) return kAccessDenied;
  impl_->Before();
  uint32_t n = 0;
  int rc = h->file->ReadAt(h->position, buffer, count, n);
  // Caps a count from the provider at what was asked for, so it fits 16 bits and the position
  // can't move beyond the request. The position moves even if rc is an error, to match the got
  // reported.
  n = std::min<uint32_t>(n, count);
  h->position += n;
  got = static_cast<uint16_t>(n);
  return rc;
}

int Services::Write(int handle, const void* buffer, uint16_t count, uint16_t& put) {
  put = 0;
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  if (h->access == kReadOnly) return kAccessDenied;
  impl_->Before();
  // In DOS a write of zero bytes sets the file's length to the current position, so this isn't a
  // call with nothing to do.
  if (count == 0) return h->file->Truncate(h->position);
  uint32_t n = 0;
  int rc = h->file->WriteAt(h->position, buffer, count, n);
  n = std::min<uint32_t>(n, count);
  h->position += n;
  // Bytes written before an error are reported together with the error code, so a caller should
  // look at both.
  put = static_cast<uint16_t>(n);
  return rc;
}

// Moves the pointer without running the hook. From the end of a 100-byte file, offset -10 gives
// 90. Positions past the end are accepted, and position is left as it was when the call fails.
int Services::Seek(int handle, int32_t offset, int whence, uint32_t& position) {
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  uint32_t base = 0;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = h->position; break;
    case 2: base = h->file->Size(); break;
    default: return kInvalidFunction;
  }
  // DOS keeps the pointer as an unsigned 32-bit value; a read before the
  // start then finds nothing.
  h->position = base + static_cast<uint32_t>(offset);
  position = h->position;
  return kOk;
}

int Services::Commit(int handle) {
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  impl_->Before();
  return h->file->Sync();
}

int Services::Close(int handle) {
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  impl_->Before();
  // The result is kept before the slot is reset. The handle is free afterwards even if closing
  // failed, so a second Close gives kInvalidHandle.
  int rc = h->file->Close();
  *h = {};
  return rc;
}

int Services::Discard(int handle) {
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  impl_->Before();
  int rc = h->file->Discard();
  // kInvalidFunction is how a file says it can't discard itself; any other code is final. The file
  // is closed before the delete so that it's no longer open when its name goes, and the delete's
  // result becomes the outcome.
  if (rc == kInvalidFunction) {
    h->file->Close();
    rc = h->drive->Delete(h->path);
  }
  *h = {};
  return rc;
}

// The length test keeps "C:\" whole, since its backslash marks the root. A root is allowed and
// reaches the provider as an empty path.
int Services::Stamp(const std::string& path, HostStamp& stamp) {
  stamp = {};
  std::string full = path;
  // A directory may be named with its trailing backslash (C:\GAMES\).
  if (full.size() > 3 && full.back() == '\\') full.pop_back();
  int index = 0;
  Path parts;
  int rc = ParsePath(full, impl_->current, index, parts);
  if (rc != kOk) return rc;
  Drive* drive = impl_->Reach(index);
  if (drive == nullptr) return kInvalidDrive;
  impl_->Before();
  return drive->Stamp(parts, stamp);
}

// Asks the open file itself instead of looking its path up again, and runs no hook.
int Services::StampOpen(int handle, HostStamp& stamp) {
  stamp = {};
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  return h->file->Stamp(stamp);
}

int Services::StampAtOpen(int handle, HostStamp& stamp) {
  stamp = {};
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  return h->file->StampAtOpen(stamp);
}

int Services::MediumStamps(int drive, std::vector<HostStamp>& media) {
  media.clear();
  Drive* d = impl_->ByNumber(drive);
  if (d == nullptr) return kInvalidDrive;
  d->MediumStamps(media);
  return kOk;
}

int Services::Confirm(const std::string& path, uint32_t size_bytes) {
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->Confirm(parts, size_bytes);
}

int Services::ReadBack(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->ReadBack(parts, bytes);
}

// Results keep the order of paths, and each path fails by itself. The first path that resolves
// decides which drive is handled as a batch.
void Services::ReadBackAndCompare(const std::vector<std::string>& paths,
                                  const std::vector<std::span<const uint8_t>>& written, std::vector<int>& results) {
  results.assign(paths.size(), kOk);
  // The files of one drive go to it together; any other is read alone.
  Drive* together = nullptr;
  std::vector<Path> parts;
  std::vector<std::span<const uint8_t>> theirs;
  // Maps batch positions back to the caller's. For C:\A, D:\B, C:\C it ends as {0, 2}, so back[1]
  // belongs to results[2], and D:\B is read on its own.
  std::vector<size_t> which;
  for (size_t i = 0; i < paths.size(); ++i) {
    Drive* drive = nullptr;
    Path path;
    results[i] = impl_->Resolve(paths[i], drive, path);
    if (results[i] != kOk) continue;
    if (together == nullptr) together = drive;
    if (drive != together) {
      std::vector<uint8_t> bytes;
      // ReadBack resolves the path again and runs the hook itself, so Before isn't called here.
      results[i] = ReadBack(paths[i], bytes);
      if (results[i] == kOk && !std::equal(bytes.begin(), bytes.end(), written[i].begin(), written[i].end()))
        results[i] = kCrcError;
      continue;
    }
    parts.push_back(std::move(path));
    theirs.push_back(written[i]);
    which.push_back(i);
  }
  // No path resolved, so there is no drive to ask and results already holds the errors.
  if (together == nullptr) return;
  impl_->Before();
  std::vector<int> back;
  together->ReadBackAndCompare(parts, theirs, back);
  for (size_t k = 0; k < which.size(); ++k) results[which[k]] = back[k];
}

std::string Services::MediumName(int drive) {
  Drive* d = impl_->ByNumber(drive);
  return d == nullptr ? std::string() : d->MediumName();
}

int Services::SetVolumeLabel(int drive, const std::string& label) {
  Drive* d = impl_->ByNumber(drive);
  if (d == nullptr) return kInvalidDrive;
  impl_->Before();
  return d->SetVolumeLabel(label);
}

int Services::StartAt(int drive, const std::string& medium) {
  Drive* d = impl_->ByNumber(drive);
  return d == nullptr ? kInvalidDrive : d->StartAt(medium);
}

std::string Services::DiskVolume(int drive) {
  Drive* d = impl_->ByNumber(drive);
  return d == nullptr ? std::string() : d->DiskVolume();
}

bool Services::ClosedFilesWaitForFlush(int drive) {
  Drive* d = impl_->ByNumber(drive);
  return d != nullptr && d->ClosedFilesWaitForFlush();
}

bool Services::RootFull(int drive) {
  Drive* d = impl_->ByNumber(drive);
  return d != nullptr && d->RootFull();
}

// 0 also stands for a drive that doesn't exist, so it alone doesn't prove there is a disk.
uint32_t Services::BadClusters(int drive) {
  Drive* d = impl_->ByNumber(drive);
  return d == nullptr ? 0 : d->BadClusters();
}

bool Services::DiskWriteProtected(int drive) {
  Drive* d = impl_->ByNumber(drive);
  return d != nullptr && d->DiskWriteProtected();
}

uint32_t Services::SweepLeftovers(int drive) {
  Drive* d = impl_->ByNumber(drive);
  if (d == nullptr) return 0;
  impl_->Before();
  return d->SweepLeftovers();
}

int Services::HostName(const std::string& path, std::string& name) {
  name.clear();
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->HostName(parts, name);
}

void Services::SetBeforeDriveCall(std::function<void()> hook) { impl_->before_drive_call = std::move(hook); }

// Returns a reference, so copy the text before starting another search. An entry without a long
// name gives an empty string too; the static one serves when no entry is current.
const std::string& Services::FoundLongName() const {
  static const std::string kNone;
  return impl_->found_long_name != nullptr ? *impl_->found_long_name : kNone;
}

int Services::MakeDirectory(const std::string& path) {
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  // Here kFileNotFound can only mean that the path is a root, which can't be made; DOS directory
  // calls report that as a path error.
  if (rc != kOk) return rc == kFileNotFound ? static_cast<int>(kPathNotFound) : rc;
  impl_->Before();
  return drive->MakeDirectory(parts);
}

int Services::RemoveDirectory(const std::string& path) {
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc == kFileNotFound ? static_cast<int>(kPathNotFound) : rc;
  if (parts.empty()) return kPathNotFound;  // a drive's root stays
  impl_->Before();
  return drive->RemoveDirectory(parts);
}

// Uses ResolveDirectory, so a drive's root is a valid argument.
int Services::HostPath(const std::string& path, std::string& absolute) {
  absolute.clear();
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->ResolveDirectory(path, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->HostPath(parts, absolute);
}

int Services::MakeDirectoryLong(const std::string& parent, const std::string& long_name, std::string& dos_name) {
  dos_name.clear();
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->ResolveDirectory(parent, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->MakeDirectoryLong(parts, long_name, dos_name);
}

int Services::CreateLong(const std::string& directory, const std::string& long_name, std::string& dos_name,
                         int& handle) {
  handle = 0;
  dos_name.clear();
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->ResolveDirectory(directory, drive, parts);
  if (rc != kOk) return rc;
  int h = impl_->FreeHandle();
  if (h < 0) return kTooManyOpenFiles;
  std::unique_ptr<File> file;
  impl_->Before();
  rc = drive->CreateLong(parts, long_name, dos_name, file);
  if (rc != kOk) return rc;
  // The provider chose the 8.3 name, so it's added only now; the handle needs the complete path
  // for a later Discard.
  parts.push_back(dos_name);
  impl_->handles[h] = {std::move(file), 0, kReadWrite, drive, parts};
  handle = h;
  return kOk;
}

// The caller fixes the 8.3 name through path and gives the long name separately, whereas
// CreateLong leaves the 8.3 name to the provider.
int Services::CreateLongAs(const std::string& path, const std::string& long_name, int& handle) {
  handle = 0;
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc == kFileNotFound ? static_cast<int>(kPathNotFound) : rc;
  if (parts.empty()) return kPathNotFound;
  int h = impl_->FreeHandle();
  if (h < 0) return kTooManyOpenFiles;
  std::unique_ptr<File> file;
  impl_->Before();
  rc = drive->CreateLongAs(parts, long_name, file);
  if (rc != kOk) return rc;
  impl_->handles[h] = {std::move(file), 0, kReadWrite, drive, parts};
  handle = h;
  return kOk;
}

int Services::SetFileDateTime(int handle, uint16_t date, uint16_t time) {
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  impl_->Before();
  return h->file->SetDateTime(date, time);
}

int Services::SetFileCreationDateTime(int handle, uint16_t date, uint16_t time) {
  Impl::Handle* h = impl_->At(handle);
  if (h == nullptr) return kInvalidHandle;
  impl_->Before();
  return h->file->SetCreationDateTime(date, time);
}

int Services::SetDirectoryDateTime(const std::string& path, uint16_t date, uint16_t time) {
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->Resolve(path, drive, parts);
  if (rc != kOk) return rc == kFileNotFound ? static_cast<int>(kPathNotFound) : rc;
  if (parts.empty()) return kPathNotFound;
  impl_->Before();
  return drive->SetDirectoryDateTime(parts, date, time);
}

int Services::FindLong(const std::string& directory, const std::string& long_name, DirEntry& entry) {
  entry = {};
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->ResolveDirectory(directory, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->FindLong(parts, long_name, entry);
}

int Services::DirectoryRoom(const std::string& directory, DirRoom& room) {
  room = {};
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->ResolveDirectory(directory, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->DirectoryRoom(parts, room);
}

int Services::DiskShortPath(const std::string& path, std::string& dos_path) {
  dos_path.clear();
  Drive* drive = nullptr;
  Path parts;
  int rc = impl_->ResolveDirectory(path, drive, parts);
  if (rc != kOk) return rc;
  impl_->Before();
  return drive->DiskShortPath(parts, dos_path);
}

int Services::GetDriveData(int drive, DriveData& data) {
  data = {};
  Drive* d = impl_->ByNumber(drive);
  if (d == nullptr) return kInvalidDrive;
  impl_->Before();
  return d->GetDriveData(data);
}

int Services::GetFreeSpace(int drive, FreeSpace& space) {
  space = {};
  Drive* d = impl_->ByNumber(drive);
  if (d == nullptr) return kInvalidDrive;
  impl_->Before();
  int rc = d->GetFreeSpace(space);
  // Cleared a second time because the provider may have filled in part of it before failing.
  if (rc != kOk) space = {};  // the 0FFFFh of a failed call
  return rc;
}

int Services::FlushDrive(int drive) {
  Drive* d = impl_->ByNumber(drive);
  if (d == nullptr) return kInvalidDrive;
  impl_->Before();
  return d->Flush();
}

void Services::LetGo() {
  for (auto& [letter, drive] : impl_->drives) drive->LetGo();
  for (auto& [letter, drive] : impl_->hidden) drive->LetGo();
}

// The unit counts from 0 with no value for the current drive, and an unmounted one gives
// kUnknownUnit, not kInvalidDrive. Hidden drives aren't reached.
int Services::ResetDisk(int unit) {
  Drive* d = DriveAt(unit);
  if (d == nullptr) return kUnknownUnit;
  impl_->Before();
  return d->ResetDisk();
}

int Services::VerifySector(int unit) {
  Drive* d = DriveAt(unit);
  if (d == nullptr) return kUnknownUnit;
  impl_->Before();
  return d->VerifySector();
}

NotReady Services::WhyNotReady(int unit) {
  Drive* d = DriveAt(unit);
  return d == nullptr ? NotReady{} : d->WhyNotReady();
}

}  // namespace dos
