// Host files for tests that work in real temporary directories and check
// their results with the host's own tools (dosfstools, mtools).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/host/host_drive.h"

// What a shell command printed (stdout and stderr) and its wait status.
struct Shell {
  int status;
  std::string out;
};

// Runs a command in the shell; mtools is told not to refuse odd images.
inline Shell Sh(const std::string& command) {
  std::string full = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  Shell r{-1, ""};
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  r.status = pclose(p);
  return r;
}

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/spanlet_test_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { Sh("rm -rf '" + path_ + "'"); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadHostText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names mdir lists in the root of an image, as "NAME.EXT", in its order.
inline std::vector<std::string> MdirNames(const std::string& image) {
  Shell r = Sh("mdir -b -i '" + image + "' ::");
  std::vector<std::string> names;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

// Drive C is the empty host directory root, inside a fresh directory base
// that is removed after the test.
class HostRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/spanlet-host-XXXXXX";
    base = mkdtemp(tmpl);
    root = base / "root";
    std::filesystem::create_directory(root);
    dos.Mount(2, plat::HostDrive::Fixed(root));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  std::filesystem::path base, root;
  dos::Services dos;
};
