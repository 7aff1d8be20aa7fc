// DOS 8.3 names: the characters DOS accepts, upper-casing through the code
// page 437 capitalisation table, the aliases host names get, and the table
// of one host directory that keeps every alias for the whole run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The capital DOS makes of a code page 437 byte (accented letters without a
// capital in the code page become their plain letter, as DOS's table does).
uint8_t DosUpper(uint8_t c);
std::string DosUpper(const std::string& text);

// True for a byte DOS accepts in a file name.
bool IsDosNameChar(uint8_t c);

// "NAME.EXT" with 1-8 name and 0-3 extension characters, all accepted
// ones, already in capitals, and a name part that is no device's name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CLOCK$): DOS opens the device
// under those names, so host files called con.txt or nul get aliases.
bool IsValidShortName(const std::string& name);

// The host name upper-cased when that is a valid 8.3 name, else "".
std::string PlainShortName(std::string_view host_name);

// The n-th alias of a host name: its first valid characters, "~n" and up to
// three valid characters of its last extension ("My holiday.jpeg", 1 gives
// "MYHOLI~1.JPE").
std::string MakeAlias(const std::string& host_name, int n);

// A volume label as DOS's LABEL takes it, from text in UTF-8: the
// characters of a file name but ( ) & ^, and blanks between them, in
// capitals, in code page 437 (at most `most` of them). False for an empty
// text, a blank first, or a character DOS refuses in a label.
bool VolumeLabelOf(std::string_view text, size_t most, std::string& label);

// Code page 437 and UTF-8: a host name of a created file is the DOS name in
// UTF-8; an alias takes non-ASCII letters through code page 437.
std::string Cp437ToUtf8(const std::string& text);
// The other way: each character that code page 437 has as its byte, any
// other (or a byte that is no UTF-8) as `missing`.
std::string Utf8ToCp437(std::string_view text, char missing = '?');

// The DOS names of the entries of one host directory. A name once given
// names the same host name until the table is dropped, and no other host
// name ever gets it.
class NameTable {
 public:
  // Gives names to the host names not seen before (host_names in byte
  // order, the whole current listing).
  void Assign(const std::vector<std::string>& host_names);
  void Assign(std::span<const std::string_view> host_names);
  // The DOS name of a host name, "" when it has none yet.
  std::string DosName(const std::string& host_name) const;
  // The same without a copy; nullptr when it has none yet. Valid until the
  // next Assign or Bind.
  const std::string* FindDosName(std::string_view host_name) const;
  // The host name behind a DOS name (compared in capitals), "" if none.
  std::string HostName(const std::string& dos_name) const;
  // Records the host name a created file gets for its DOS name.
  void Bind(const std::string& dos_name, const std::string& host_name);

 private:
  // Every binding in the order it was made. A directory holds a few names
  // or tens of thousands, and every one of them is looked up both ways, so
  // the two indexes are open-addressed slots over this one list (a
  // binding's index + 1, 0 for a free slot), each key naming its latest
  // binding.
  struct Binding {
    std::string host, dos;
  };
  std::vector<Binding> bindings_;
  std::vector<uint32_t> by_host_, by_dos_;

  // hash: the key's hash, worked out once by the caller.
  void Add(std::string_view dos_name, std::string_view host_name, size_t dos_hash, size_t host_hash);
  const Binding* Find(std::string_view key, bool by_host, size_t hash) const;
  void Index(uint32_t binding, bool by_host, size_t hash);
  // Room in the indexes for `names` bindings at most half full.
  void Reserve(size_t names);
};

}  // namespace dos
