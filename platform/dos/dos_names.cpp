#include "platform/dos/dos_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/dos/cp437.h"

namespace dos {
namespace {

// DOS's capitals for 80h to A5h; letters without a capital in the code page
// lose their accent.
constexpr uint8_t kUpperHigh[0xA6 - 0x80] = {
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5};

bool IsCp437Letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0x80 && c <= 0x9A) || c == 0xA5 ||
         c == 0xE1 || (c >= 0xA0 && c <= 0xA4);
}

// Decodes one UTF-8 sequence at text[i]; advances i. Returns -1 for a
// malformed byte (i then moves by one).
int32_t NextCodePoint(std::string_view text, size_t& i) {
  auto b = static_cast<uint8_t>(text[i]);
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + extra >= text.size()) {
    ++i;
    return -1;
  }
  int32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<uint8_t>(text[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// The alias characters of a piece of a host name: capitals, accepted
// characters kept, spaces and dots dropped, everything else "_"; no more
// than `most` of them.
std::string AliasChars(std::string_view piece, size_t most) {
  std::string out;
  out.reserve(std::min(piece.size(), most));
  for (size_t i = 0; i < piece.size() && out.size() < most;) {
    if (auto b = static_cast<uint8_t>(piece[i]); b < 0x80) {
      ++i;
      if (b == ' ' || b == '.') continue;
      const uint8_t c = DosUpper(b);
      out += IsDosNameChar(c) ? static_cast<char>(c) : '_';
      continue;
    }
    int32_t cp = NextCodePoint(piece, i);
    if (cp == ' ' || cp == '.') continue;
    if (cp >= 0 && cp < 0x80) {
      auto c = DosUpper(static_cast<uint8_t>(cp));
      out += IsDosNameChar(c) ? static_cast<char>(c) : '_';
      continue;
    }
    int byte = cp < 0 ? -1 : plat::UnicodeToCp437(static_cast<char32_t>(cp));
    uint8_t mapped = byte < 0 ? 0 : DosUpper(static_cast<uint8_t>(byte));
    out += mapped != 0 && IsCp437Letter(mapped) ? static_cast<char>(mapped) : '_';
  }
  return out;
}

// The names DOS gives its character devices. A file name whose name part is
// one of them opens the device, whatever its extension: DOS can neither
// create nor open a file of that name.
bool IsDeviceName(std::string_view base) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* device : kDevices)
    if (base == device) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

uint8_t DosUpper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (c >= 0x80 && c < 0xA6) return kUpperHigh[c - 0x80];
  return c;
}

std::string DosUpper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(DosUpper(static_cast<uint8_t>(c)));
  return out;
}

namespace {

// Which bytes a DOS name may hold, looked up once per character of every
// name a listing gives.
constexpr std::array<bool, 256> NameChars() {
  std::array<bool, 256> ok{};
  for (int c = 0x21; c < 0x100; ++c) ok[c] = c != 0x7F;
  for (const char* c = "\"*+,./:;<=>?[\\]|"; *c != '\0'; ++c) ok[static_cast<uint8_t>(*c)] = false;
  return ok;
}
constexpr std::array<bool, 256> kNameChars = NameChars();

}  // namespace

bool IsDosNameChar(uint8_t c) { return kNameChars[c]; }

bool IsValidShortName(const std::string& name) {
  size_t dot = name.find('.');
  std::string_view base = std::string_view(name).substr(0, dot);
  std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;  // "README." is no 8.3 name
  if (IsDeviceName(base)) return false;
  for (std::string_view part : {base, ext})
    for (char c : part)
      if (!IsDosNameChar(static_cast<uint8_t>(c)) || DosUpper(static_cast<uint8_t>(c)) != static_cast<uint8_t>(c))
        return false;
  return true;
}

std::string PlainShortName(std::string_view host_name) {
  // The host name is UTF-8; its characters must all be in code page 437, so
  // that a name the program created (its DOS name in UTF-8) reads back as
  // itself.
  // Most names are plain ASCII: their bytes are their code page bytes.
  if (std::all_of(host_name.begin(), host_name.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    // No 8.3 name is longer than "NAMENAME.EXT".
    if (host_name.size() > 12) return "";
    std::string upper(host_name);
    for (char& c : upper) c = static_cast<char>(DosUpper(static_cast<uint8_t>(c)));
    return IsValidShortName(upper) ? upper : "";
  }
  std::string text;
  for (size_t i = 0; i < host_name.size();) {
    int32_t cp = NextCodePoint(host_name, i);
    int byte = cp < 0 ? -1 : cp < 0x80 ? cp : plat::UnicodeToCp437(static_cast<char32_t>(cp));
    if (byte < 0) return "";
    // A letter whose capital loses its accent would name a different file.
    if (byte >= 0x80 && DosUpper(static_cast<uint8_t>(byte)) < 0x80) return "";
    text += static_cast<char>(byte);
  }
  std::string upper = DosUpper(text);
  return IsValidShortName(upper) ? upper : "";
}

namespace {

// The two parts of a host name's aliases: the valid characters of its name
// and of its last extension; the number goes between.
struct AliasParts {
  std::string base, ext;
  explicit AliasParts(std::string_view host_name) {
    size_t first = host_name.find_first_not_of('.');
    size_t dot = host_name.rfind('.');
    if (first == std::string::npos || dot < first) dot = std::string::npos;
    // An alias keeps at most six characters of the name (its number takes
    // two at least) and three of the extension.
    base = AliasChars(host_name.substr(0, dot), 6);
    ext = dot == std::string::npos ? "" : AliasChars(host_name.substr(dot + 1), 3);
    if (base.empty()) base.push_back('_');
  }
  std::string With(int n) const {
    char digits[16];
    const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    const size_t keep = std::min(base.size(), 8 - std::min<size_t>(8, count + 1));
    std::string alias;
    alias.reserve(keep + 1 + count + 1 + ext.size());
    alias.append(base, 0, keep).append(1, '~').append(digits, count);
    if (!ext.empty()) alias.append(1, '.').append(ext);
    return alias;
  }
};

}  // namespace

std::string MakeAlias(const std::string& host_name, int n) { return AliasParts(host_name).With(n); }

std::string Cp437ToUtf8(const std::string& text) {
  // ASCII bytes, control bytes included, stay themselves in a host name; the
  // screen's pictures for 01h-1Fh are no part of a file name.
  std::string out;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x80)
      out += ch;
    else
      out += plat::Cp437ToUtf8(c);
  }
  return out;
}

bool VolumeLabelOf(std::string_view text, size_t most, std::string& label) {
  label.clear();
  const std::string bytes = Utf8ToCp437(text, '?');
  if (bytes.empty() || bytes.size() > most || bytes[0] == ' ') return false;
  std::string capitals;
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    const bool refused = ch == '?' || std::strchr("()&^", ch) != nullptr || (c != ' ' && !IsDosNameChar(c));
    if (refused) return false;
    capitals += static_cast<char>(DosUpper(c));
  }
  label = capitals;
  return true;
}

std::string Utf8ToCp437(std::string_view text, char missing) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    int32_t cp = NextCodePoint(text, i);
    int byte = cp < 0 ? -1 : cp < 0x80 ? cp : plat::UnicodeToCp437(static_cast<char32_t>(cp));
    out += byte < 0 ? missing : static_cast<char>(byte);
  }
  return out;
}

namespace {

// The slot a name starts its search at: eight bytes at a time, mixed so
// that the low bits depend on every byte.
size_t NameHash(std::string_view name) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ name.size();
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  for (size_t k = 0; i + k < name.size(); ++k) tail |= uint64_t{static_cast<uint8_t>(name[i + k])} << (8 * k);
  h = (h ^ tail) * 0x94D049BB133111EBULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

}  // namespace

void NameTable::Assign(const std::vector<std::string>& host_names) {
  std::vector<std::string_view> names(host_names.begin(), host_names.end());
  Assign(names);
}

void NameTable::Assign(std::span<const std::string_view> host_names) {
  // A listing of names already known changes nothing; only new names need
  // the counts of the whole listing.
  bool any_new = false;
  for (std::string_view h : host_names)
    if (Find(h, true, NameHash(h)) == nullptr) {
      any_new = true;
      break;
    }
  if (!any_new) return;
  Reserve(bindings_.size() + host_names.size());
  bindings_.reserve(bindings_.size() + host_names.size());
  std::vector<std::string> plains(host_names.size());
  for (size_t i = 0; i < host_names.size(); ++i) plains[i] = PlainShortName(host_names[i]);
  // The listing's plain names in order: which of them it holds more than
  // once, and, as every alias has a "~", whether an alias can be one.
  std::vector<uint32_t> order;
  order.reserve(plains.size());
  for (uint32_t i = 0; i < plains.size(); ++i)
    if (!plains[i].empty()) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return plains[a] < plains[b]; });
  std::vector<bool> shared(plains.size());
  for (size_t k = 1; k < order.size(); ++k)
    if (plains[order[k]] == plains[order[k - 1]]) shared[order[k]] = shared[order[k - 1]] = true;
  const bool any_tilde = std::any_of(order.begin(), order.end(),
                                     [&](uint32_t i) { return plains[i].find('~') != std::string::npos; });
  auto listed = [&](std::string_view name) {
    auto it = std::lower_bound(order.begin(), order.end(), name,
                               [&](uint32_t i, std::string_view n) { return std::string_view(plains[i]) < n; });
    return it != order.end() && plains[*it] == name;
  };
  for (size_t i = 0; i < host_names.size(); ++i) {
    const std::string_view h = host_names[i];
    const size_t host_hash = NameHash(h);
    if (Find(h, true, host_hash) != nullptr) continue;
    const std::string& plain = plains[i];
    if (!plain.empty() && !shared[i]) {
      const size_t plain_hash = NameHash(plain);
      if (Find(plain, false, plain_hash) == nullptr) {
        Add(plain, h, plain_hash, host_hash);
        continue;
      }
    }
    // An alias must not take the name a listed file shows as itself.
    AliasParts parts(h);
    for (int n = 1;; ++n) {
      std::string alias = parts.With(n);
      const size_t alias_hash = NameHash(alias);
      if (Find(alias, false, alias_hash) == nullptr && !(any_tilde && listed(alias))) {
        Add(alias, h, alias_hash, host_hash);
        break;
      }
    }
  }
}

std::string NameTable::DosName(const std::string& host_name) const {
  const std::string* name = FindDosName(host_name);
  return name == nullptr ? "" : *name;
}

const std::string* NameTable::FindDosName(std::string_view host_name) const {
  const Binding* b = Find(host_name, true, NameHash(host_name));
  return b == nullptr ? nullptr : &b->dos;
}

std::string NameTable::HostName(const std::string& dos_name) const {
  const std::string key = DosUpper(dos_name);
  const Binding* b = Find(key, false, NameHash(key));
  return b == nullptr ? "" : b->host;
}

void NameTable::Bind(const std::string& dos_name, const std::string& host_name) {
  Add(dos_name, host_name, NameHash(dos_name), NameHash(host_name));
}

void NameTable::Add(std::string_view dos_name, std::string_view host_name, size_t dos_hash, size_t host_hash) {
  Reserve(bindings_.size() + 1);
  bindings_.push_back({std::string(host_name), std::string(dos_name)});
  const auto last = static_cast<uint32_t>(bindings_.size() - 1);
  Index(last, true, host_hash);
  Index(last, false, dos_hash);
}


const NameTable::Binding* NameTable::Find(std::string_view key, bool by_host, size_t hash) const {
  const std::vector<uint32_t>& slots = by_host ? by_host_ : by_dos_;
  if (slots.empty()) return nullptr;
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
    const Binding& b = bindings_[slots[i] - 1];
    if ((by_host ? b.host : b.dos) == key) return &b;
  }
  return nullptr;
}

void NameTable::Index(uint32_t binding, bool by_host, size_t hash) {
  std::vector<uint32_t>& slots = by_host ? by_host_ : by_dos_;
  std::string_view key = by_host ? bindings_[binding].host : bindings_[binding].dos;
  const size_t mask = slots.size() - 1;
  size_t i = hash & mask;
  // A key bound again names its latest binding.
  while (slots[i] != 0) {
    const Binding& b = bindings_[slots[i] - 1];
    if ((by_host ? b.host : b.dos) == key) break;
    i = (i + 1) & mask;
  }
  slots[i] = binding + 1;
}

void NameTable::Reserve(size_t names) {
  if (names * 2 <= by_host_.size()) return;
  size_t size = 16;
  while (size < names * 2) size *= 2;
  by_host_.assign(size, 0);
  by_dos_.assign(size, 0);
  // In the order they were made, so that each key ends on its latest.
  for (uint32_t b = 0; b < bindings_.size(); ++b) {
    Index(b, true, NameHash(bindings_[b].host));
    Index(b, false, NameHash(bindings_[b].dos));
  }
}

}  // namespace dos
