// Drives for the engine tests that stand for host arrangements the emulated
// drives alone do not make.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/mem_drive.h"

// A destination drive that is a part of the source drive: its root is the
// source's folder `root` (a folder disk that is the source folder, a medium
// mounted on it), as the host would have it.
class SourceFolderDisk : public dos::Drive {
 public:
  SourceFolderDisk(plat::MemDrive& source, dos::Path root) : source_(source), root_(std::move(root)) {}
  int List(const dos::Path& d, std::vector<dos::DirEntry>& e) override { return source_.List(In(d), e); }
  int Open(const dos::Path& p, int access, std::unique_ptr<dos::File>& f) override { return source_.Open(In(p), access, f); }
  int Create(const dos::Path& p, std::unique_ptr<dos::File>& f) override { return source_.Create(In(p), f); }
  int Delete(const dos::Path& p) override { return source_.Delete(In(p)); }
  int GetFreeSpace(dos::FreeSpace& space) override {
    space = {1, 2844, 512, 2847};  // a 1.44M diskette whose files take a few clusters
    return dos::kOk;
  }
  int GetDriveData(dos::DriveData& data) override {
    data = {2847, 0xF0};
    return dos::kOk;
  }
  int VerifySector() override { return dos::kOk; }
  int Stamp(const dos::Path& p, dos::HostStamp& s) override { return source_.Stamp(In(p), s); }
  void MediumStamps(std::vector<dos::HostStamp>& media) override {
    media.resize(1);
    if (source_.Stamp(root_, media[0]) != dos::kOk) media.clear();
  }

 private:
  dos::Path In(const dos::Path& p) const {
    dos::Path full = root_;
    full.insert(full.end(), p.begin(), p.end());
    return full;
  }
  plat::MemDrive& source_;
  dos::Path root_;
};
