// A diskette with faults, for the tests: a FUSE file system that serves a
// diskette image as one file, MOUNTPOINT/disk, which a loop device attached
// to it turns into a drive the program can open as device:/dev/loopN.
//
//   diskette_server IMAGE MOUNTPOINT [--stats FILE] [--log FILE] [--slow]
//                   [--no-host-time] [--do COMMAND]...
//   diskette_server --limit IMAGE
//
// Every read and write of the disk file reaches this server: the file is
// opened for direct I/O (no page cache of FUSE's holds its bytes), and a
// program that opens the loop device with O_DIRECT leaves nothing in the
// loop device's own cache either. A fault is therefore seen by the request
// for its sector, a write's at the write, not at a later flush.
//
// MOUNTPOINT/control takes commands (faults.h), one or more lines a write:
//   echo "bad write 300-307" >MOUNTPOINT/control
// --do gives commands before the first request. The drive model
// (drive_model.h) passes each request; its counts go to the stats file as
// "name value" lines after every request, so they survive a crash of the
// server. --slow sleeps what the drive would spend; --no-host-time leaves
// the host's time between requests out of the model (the medium then turns
// only while the drive works), which makes its figures the same on every
// run. --log writes a line for each request.
//
// --limit prints the medium's limit (drive_model.h) of a FAT12 image: its
// used data sectors and its FAT and root.
//
// SIGTERM, SIGINT or SIGHUP end the server as a user's stop would: the
// loop devices attached to its disk file are let go (at once, or once
// their last user closes them), then the file system is unmounted, so
// nothing is left behind that names a file no one can reach.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rigs/diskette/drive_model.h"
#include "tests/rigs/diskette/faults.h"
#include "tests/rigs/diskette/image_sectors.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDisk = "/disk";
constexpr const char* kControl = "/control";
// The exit status of a server that died at a sector (die-at).
constexpr int kDiedStatus = 3;

struct Options {
  std::string image, mount, stats, log;
  bool slow = false, host_time = true;
  std::vector<std::string> commands;
};

class Server {
 public:
  explicit Server(Options options) : options_(std::move(options)) {}
  ~Server() {
    if (fd_ >= 0) close(fd_);
    if (log_ != nullptr) fclose(log_);
  }

  // Opens the image and carries out the --do commands.
  bool Start(std::string& why) {
    if (!OpenMedium(options_.image, why)) return false;
    if (!options_.log.empty() && (log_ = fopen(options_.log.c_str(), "we")) == nullptr) {
      why = options_.log + ": " + strerror(errno);
      return false;
    }
    slow_ = options_.slow;
    for (const std::string& line : options_.commands)
      if (!Execute(line, why)) return false;
    WriteStats();
    last_reply_ = Clock::now();
    return true;
  }

  uint64_t SizeBytes() const { return size_bytes_; }

  // A read or a write of the disk file; the byte count or -errno.
  int Transfer(bool writing, char* bytes, size_t size, off_t offset) {
    if (offset < 0 || static_cast<uint64_t>(offset) >= size_bytes_) return writing ? -ENOSPC : 0;
    size = static_cast<size_t>(std::min<uint64_t>(size, size_bytes_ - static_cast<uint64_t>(offset)));
    if (size == 0) return 0;
    const uint64_t from = static_cast<uint64_t>(offset);
    const uint32_t first = static_cast<uint32_t>(from / rig::kSectorBytes);
    const uint32_t count = static_cast<uint32_t>((from + size + rig::kSectorBytes - 1) / rig::kSectorBytes - first);
    if (die_at_ && *die_at_ >= first && *die_at_ - first < count) Die(writing, first, count);

    const Clock::time_point arrived = Clock::now();
    if (options_.host_time) model_.Idle(std::chrono::duration<double, std::milli>(arrived - last_reply_).count());
    const std::optional<uint32_t> bad = faults_.FirstFailing(writing, first, count);
    const double spent = model_.Transfer(writing, first, bad ? *bad - first + 1 : count);
    int result = writing ? Write(bytes, size, from, bad) : Read(bytes, size, from, bad);
    if (slow_) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(spent));
    if (log_ != nullptr) {
      fprintf(log_, "%.3f %s %u %u %s %.3f\n", model_.ClockMs(), writing ? "write" : "read", first, count,
              result < 0 ? "EIO" : "ok", spent);
      fflush(log_);
    }
    WriteStats();
    last_reply_ = Clock::now();
    return result;
  }

  int Flush() {
    model_.Flush();
    WriteStats();
    return 0;
  }

  // The lines of one write to the control file.
  int Control(const char* bytes, size_t size) {
    std::istringstream lines(std::string(bytes, size));
    std::string line, why;
    while (std::getline(lines, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (!Execute(line, why)) {
        fprintf(stderr, "diskette_server: %s\n", why.c_str());
        return -EINVAL;
      }
    }
    WriteStats();
    return static_cast<int>(size);
  }

 private:
  int Read(char* bytes, size_t size, uint64_t from, std::optional<uint32_t> bad) {
    if (bad) {
      ++failed_reads_;
      return -EIO;
    }
    return PreadAll(bytes, size, from) ? static_cast<int>(size) : -EIO;
  }

  // A write that fails at a sector has written the sectors before it, as a
  // drive does; a sector that reads back other bytes keeps its first byte
  // inverted.
  int Write(const char* bytes, size_t size, uint64_t from, std::optional<uint32_t> bad) {
    size_t good = size;
    if (bad) good = static_cast<size_t>(std::max<uint64_t>(uint64_t{*bad} * rig::kSectorBytes, from) - from);
    std::vector<char> stored(bytes, bytes + good);
    for (uint64_t at = from; at < from + good;) {
      const uint32_t sector = static_cast<uint32_t>(at / rig::kSectorBytes);
      if (faults_.Differs(sector)) {
        stored[at - from] = static_cast<char>(~stored[at - from]);
        ++altered_sectors_;
      }
      at = uint64_t{sector + 1} * rig::kSectorBytes;
    }
    if (!PwriteAll(stored.data(), good, from)) return -EIO;
    if (bad) {
      ++failed_writes_;
      return -EIO;
    }
    return static_cast<int>(size);
  }

  bool PreadAll(char* p, size_t size, uint64_t at) {
    while (size > 0) {
      ssize_t n = pread(fd_, p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n, at += static_cast<uint64_t>(n), size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool PwriteAll(const char* p, size_t size, uint64_t at) {
    while (size > 0) {
      ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n, at += static_cast<uint64_t>(n), size -= static_cast<size_t>(n);
    }
    return true;
  }

  bool OpenMedium(const std::string& path, std::string& why) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0) {
      why = path + ": " + strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0 || size % rig::kSectorBytes != 0 || size / rig::kSectorBytes > rig::kSectorLimit ||
        (fd_ >= 0 && size != size_bytes_)) {
      why = path + ": " + std::to_string(size) + " bytes is no diskette" +
            (fd_ >= 0 ? " of the size in the drive (" + std::to_string(size_bytes_) + ")" : "");
      close(fd);
      return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    size_bytes_ = size;
    medium_ = path;
    faults_ = {};
    return true;
  }

  bool Execute(const std::string& line, std::string& why) {
    rig::Command command;
    if (!rig::ParseCommand(line, command, why)) return false;
    for (uint32_t s : command.sectors)
      if (uint64_t{s} * rig::kSectorBytes >= size_bytes_) {
        why = "sector " + std::to_string(s) + " is past the medium's end";
        return false;
      }
    switch (command.verb) {
      case rig::Command::kBad:
      case rig::Command::kGood: rig::ApplyFaults(command, faults_); break;
      case rig::Command::kMedium: return OpenMedium(command.path, why);
      case rig::Command::kDieAt: die_at_ = command.sectors[0]; break;
      case rig::Command::kSlow: slow_ = command.on; break;
      case rig::Command::kResetCounts:
        model_.ResetCounts();
        failed_reads_ = failed_writes_ = altered_sectors_ = 0;
        break;
    }
    if (log_ != nullptr) {
      fprintf(log_, "%.3f command %s\n", model_.ClockMs(), line.c_str());
      fflush(log_);
    }
    return true;
  }

  // As a crash: the server ends at once, with nothing unmounted or let
  // go, and the kernel fails every request the file system gets from now
  // on. Its exit status is kDiedStatus.
  [[noreturn]] void Die(bool writing, uint32_t first, uint32_t count) {
    if (log_ != nullptr) {
      fprintf(log_, "%.3f %s %u %u dies\n", model_.ClockMs(), writing ? "write" : "read", first, count);
      fflush(log_);
    }
    WriteStats();
    _exit(kDiedStatus);
  }

  // Whole, or not at all: written beside the stats file, then renamed.
  void WriteStats() const {
    if (options_.stats.empty()) return;
    const rig::DriveCounts& c = model_.Counts();
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(3);
    out << "requests " << c.requests << "\nreads " << c.reads << "\nwrites " << c.writes << "\nflushes " << c.flushes
        << "\nsectors_read " << c.sectors_read << "\nsectors_written " << c.sectors_written << "\nseeks " << c.seeks
        << "\ncylinders_stepped " << c.cylinders_stepped << "\nrevolutions " << c.Revolutions() << "\nbusy_ms "
        << c.BusyMs() << "\nseek_ms " << c.seek_ms << "\nwait_ms " << c.wait_ms << "\ndata_ms " << c.data_ms
        << "\nclock_ms " << model_.ClockMs() << "\ncylinder " << model_.Cylinder() << "\nfailed_reads "
        << failed_reads_ << "\nfailed_writes " << failed_writes_ << "\naltered_sectors " << altered_sectors_
        << "\nmedium " << medium_ << "\n";
    const std::string text = out.str(), part = options_.stats + ".part";
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (whole) rename(part.c_str(), options_.stats.c_str());
  }

  Options options_;
  int fd_ = -1;
  uint64_t size_bytes_ = 0;
  std::string medium_;
  FILE* log_ = nullptr;
  rig::SectorFaults faults_;
  rig::DriveModel model_;
  std::optional<uint32_t> die_at_;
  bool slow_ = false;
  uint64_t failed_reads_ = 0, failed_writes_ = 0, altered_sectors_ = 0;
  Clock::time_point last_reply_;
};

// --- the file system --------------------------------------------------------------

Server& TheServer() { return *static_cast<Server*>(fuse_get_context()->private_data); }

void* Init(fuse_conn_info* conn, fuse_config* config) {
  // No page cache of the kernel's keeps a byte of the disk, and nothing
  // is written back later: every request comes here as it is made.
  config->direct_io = 1;
  config->kernel_cache = 0;
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  *st = {};
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_nlink = 1;
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (strcmp(path, kDisk) == 0) {
    st->st_mode = S_IFREG | 0600;
    st->st_size = static_cast<off_t>(TheServer().SizeBytes());
  } else if (strcmp(path, kControl) == 0) {
    st->st_mode = S_IFREG | 0200;
  } else {
    return -ENOENT;
  }
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (strcmp(path, "/") != 0) return -ENOTDIR;
  for (const char* name : {".", "..", kDisk + 1, kControl + 1}) fill(buffer, name, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (strcmp(path, kDisk) != 0 && strcmp(path, kControl) != 0) return -ENOENT;
  if (strcmp(path, kControl) == 0 && (fi->flags & O_ACCMODE) == O_RDONLY) return -EACCES;
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* bytes, size_t size, off_t offset, fuse_file_info*) {
  if (strcmp(path, kDisk) != 0) return -EACCES;
  return TheServer().Transfer(false, bytes, size, offset);
}

int Write(const char* path, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
  if (strcmp(path, kControl) == 0) return TheServer().Control(bytes, size);
  return TheServer().Transfer(true, const_cast<char*>(bytes), size, offset);
}

// "echo ... >control" truncates it first; the disk keeps its size.
int Truncate(const char* path, off_t size, fuse_file_info*) {
  if (strcmp(path, kControl) == 0) return 0;
  return static_cast<uint64_t>(size) == TheServer().SizeBytes() ? 0 : -EPERM;
}

int Fsync(const char* path, int, fuse_file_info*) { return strcmp(path, kDisk) == 0 ? TheServer().Flush() : 0; }

// --- stopping ---------------------------------------------------------------------

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The loop devices whose backing file is the disk file.
std::vector<std::string> LoopsOn(const std::string& disk) {
  std::vector<std::string> loops;
  DIR* dir = opendir("/sys/block");
  if (dir == nullptr) return loops;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    // A file the kernel no longer reaches by its name is "... (deleted)".
    std::string file = FirstLine("/sys/block/" + name + "/loop/backing_file");
    if (file == disk || file == disk + " (deleted)") loops.push_back("/dev/" + name);
  }
  closedir(dir);
  return loops;
}

// Lets go of the disk's loop devices (one still open goes when its last
// user closes it), waits for them to go, and unmounts: a busy file system
// is unmounted lazily only once the wait is over.
void Stop(const std::string& mount) {
  const std::string disk = mount + kDisk;
  for (const std::string& loop : LoopsOn(disk)) {
    int fd = open(loop.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ioctl(fd, LOOP_CLR_FD, 0);
    close(fd);
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2500);
  while (!LoopsOn(disk).empty() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (umount2(mount.c_str(), 0) != 0) {
    if (errno != EBUSY || Clock::now() >= deadline) {
      umount2(mount.c_str(), MNT_DETACH);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Usage() {
  fprintf(stderr,
          "usage: diskette_server IMAGE MOUNTPOINT [--stats FILE] [--log FILE] [--slow] [--no-host-time] "
          "[--do COMMAND]...\n       diskette_server --limit IMAGE\n");
  return 2;
}

int PrintLimit(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> used;
  if (!in.is_open() || !rig::UsedDataSectors(image, used)) {
    fprintf(stderr, "diskette_server: %s is no FAT12 image\n", path.c_str());
    return 1;
  }
  printf("used_data_sectors %zu\nlimit_ms %.3f\n", used.size(), rig::MediumLimitMs(used));
  return 0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--stats" && has_value) options.stats = argv[++i];
    else if (arg == "--log" && has_value) options.log = argv[++i];
    else if (arg == "--do" && has_value) options.commands.push_back(argv[++i]);
    else if (arg == "--slow") options.slow = true;
    else if (arg == "--no-host-time") options.host_time = false;
    else if (arg.rfind("--", 0) == 0) return false;
    else places.push_back(arg);
  }
  if (places.size() != 2) return false;
  options.image = places[0];
  char* mount = realpath(places[1].c_str(), nullptr);
  if (mount == nullptr) return false;
  options.mount = mount;
  free(mount);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--limit") == 0) return PrintLimit(argv[2]);
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  Server server(options);
  std::string why;
  if (!server.Start(why)) {
    fprintf(stderr, "diskette_server: %s\n", why.c_str());
    return 1;
  }

  // The signals that stop the server go to a thread of their own, which
  // stops it while the file system goes on serving the loop devices'
  // last requests. SIGUSR1 wakes it when the file system went first.
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  ops.fsync = Fsync;
  char name[] = "diskette_server", fsname[] = "-ofsname=spanlet_diskette_rig";
  char* fuse_argv[] = {name, fsname, nullptr};
  fuse_args args = FUSE_ARGS_INIT(2, fuse_argv);
  fuse* fs = fuse_new(&args, &ops, sizeof ops, &server);
  if (fs == nullptr) return 1;
  if (fuse_mount(fs, options.mount.c_str()) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stops, &sig);
    if (sig != SIGUSR1) Stop(options.mount);
    fuse_exit(fs);
  });
  int rc = fuse_loop(fs);
  pthread_kill(stopper.native_handle(), SIGUSR1);
  stopper.join();
  fuse_unmount(fs);
  fuse_destroy(fs);
  fuse_opt_free_args(&args);
  return rc == 0 ? 0 : 1;
}
