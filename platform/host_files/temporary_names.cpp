#include "platform/host_files/temporary_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {

constexpr char kTemporarySuffix[] = ".tmp";

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string MakeTemporaryName(const std::string& prefix, unsigned long long n) {
  return prefix + std::to_string(getpid()) + "-" + std::to_string(n) + kTemporarySuffix;
}

long TemporaryNameOwner(const std::string& name, const std::string& prefix) {
  const size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
    return 0;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix);
  const size_t dash = middle.find('-');
  if (dash == std::string::npos || !AllDigits(middle.substr(0, dash)) || !AllDigits(middle.substr(dash + 1))) return 0;
  return std::stol(middle.substr(0, dash));
}

int RenameNoReplaceAt(int dir_fd, const std::string& from, const std::string& to) {
  if (renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st{};
  if (fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(dir_fd, from.c_str(), dir_fd, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace plat
