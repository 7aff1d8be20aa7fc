// Folders, long names and dates through the DOS services, on every kind of
// drive: a diskette image, a folder disk, the emulated drive and a fixed
// host folder. The three diskettes must count their room alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/fat12/fat12.h"
#include "platform/drives/host/host_drive.h"
#include "platform/drives/image_drive.h"
#include "tests/doubles/mem_drive.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;

namespace {

// The pointer from the lookup is dereferenced at once, so the name must be one the format table
// holds.
const plat::DisketteFormat& Format(const char* name) { return *plat::FindDisketteFormat(name); }

// A constant stamp keeps the image drive's dates the same on every run, whatever the host's clock
// says.
plat::fat12::Stamp FixedClock() { return {dos::PackDosDate(1999, 12, 31), dos::PackDosTime(23, 0, 0), 0}; }

// One kind of drive, made fresh as drive A.
struct DriveKind {
  // Shown through SCOPED_TRACE, so a failure inside the shared loops tells which kind of drive it
  // belongs to.
  const char* name;
  // Gives an empty drive at each call. The directory passed in need not exist yet: the makers that
  // need a host folder create it, and the image and emulated ones ignore it.
  std::function<std::unique_ptr<dos::Drive>(const std::string& dir)> make;
  bool counted;     // its directories are counted as a diskette's
  bool host_names;  // a long name becomes the host file's name
};

// The order matters: the comparison at the end of TheDiskettesCountTheirRoomAlike takes index 0 as
// the image, 1 as the folder disk and 2 as the emulated drive.
const DriveKind kDiskettes[] = {
    {"image",
     [](const std::string&) {
       std::unique_ptr<plat::ImageDrive> drive;
       auto device = std::make_unique<plat::fat12::MemoryDevice>(plat::fat12::FormatImage(Format("1.44M"), 1));
       // EXPECT rather than ASSERT, since a fatal assertion returns nothing and cannot stand in a
       // lambda that returns a drive.
       EXPECT_EQ(plat::ImageDrive::OnDevice(std::move(device), FixedClock, drive), dos::kOk);
       return std::unique_ptr<dos::Drive>(std::move(drive));
     },
     true, false},
    {"folder disk",
     [](const std::string& dir) {
       // create_directories makes the missing parent as well. The host-name checks below look for
       // their files under this same DISK001.
       fs::create_directories(dir + "/DISK001");
       return std::unique_ptr<dos::Drive>(plat::HostDrive::FolderDisk(dir + "/DISK001", Format("1.44M")));
     },
     true, true},
    {"emulated", [](const std::string&) { return std::unique_ptr<dos::Drive>(new plat::MemDrive(Format("1.44M"))); },
     true, false},
};

const DriveKind kFixed = {"fixed host folder",
                          [](const std::string& dir) {
                            fs::create_directories(dir + "/root");
                            return std::unique_ptr<dos::Drive>(plat::HostDrive::Fixed(dir + "/root"));
                          },
                          false, true};

// Creates a file by its long name, fills it and closes it; dos_name receives the 8.3 alias. The
// result is the first failure of CreateLong or else the code of Close, which must not be dropped:
// a drive may report a name clash only there. The count is narrowed to 16 bits, so bytes must stay
// below 65536.
int WriteLong(dos::Services& dos, const std::string& dir, const std::string& long_name, size_t bytes,
              std::string& dos_name) {
  int h = 0;
  int rc = dos.CreateLong(dir, long_name, dos_name, h);
  if (rc != dos::kOk) return rc;
  std::string data(bytes, 'x');
  uint16_t put = 0;
  // Zero bytes means no Write call at all, because a write of nothing is itself an operation: it
  // cuts the file at the current position.
  if (bytes > 0) {
    EXPECT_EQ(dos.Write(h, data.data(), static_cast<uint16_t>(bytes), put), dos::kOk);
  }
  return dos.Close(h);
}

// The counterpart of WriteLong for a plain 8.3 path. Create empties a file that is already there,
// where CreateLong refuses with kFileExists, so this helper can overwrite. The same 16-bit limit
// on bytes holds.
int WritePlain(dos::Services& dos, const std::string& path, size_t bytes) {
  int h = 0;
  int rc = dos.Create(path, h);
  if (rc != dos::kOk) return rc;
  std::string data(bytes, 'y');
  uint16_t put = 0;
  if (bytes > 0) {
    EXPECT_EQ(dos.Write(h, data.data(), static_cast<uint16_t>(bytes), put), dos::kOk);
  }
  return dos.Close(h);
}

struct Found {
  std::string name, long_name;
  uint8_t attributes;
  uint16_t date, time;
};

// Runs a search to its end and copies each record out, since the next call reuses the same
// transfer area. A nonzero code of whatever kind ends the loop, so a bad path gives an empty list
// just as a search without matches does.
std::vector<Found> Search(dos::Services& dos, const std::string& spec, uint8_t attributes) {
  std::vector<Found> found;
  for (int rc = dos.FindFirst(spec, attributes); rc == dos::kOk; rc = dos.FindNext()) {
    const uint8_t* dta = dos.Dta();
    // Date and time lie low byte first. 9 November 1989 packs to 0x1369, so 0x69 stands at
    // kDtaDate and 0x13 after it, and 0x69 | 0x13 << 8 gives the value back; the shift binds
    // tighter than the or.
    found.push_back({reinterpret_cast<const char*>(dta + dos::kDtaName), dos.FoundLongName(), dta[dos::kDtaAttribute],
                     uint16_t(dta[dos::kDtaDate] | dta[dos::kDtaDate + 1] << 8),
                     uint16_t(dta[dos::kDtaTime] | dta[dos::kDtaTime + 1] << 8)});
  }
  return found;
}

uint16_t FreeClusters(dos::Services& dos) {
  dos::FreeSpace space;
  // Drives count from 1 in this call, 0 being the current one, so 1 is the drive that Mount knows
  // as 0.
  EXPECT_EQ(dos.GetFreeSpace(1, space), dos::kOk);
  return space.available_clusters;
}

}  // namespace

TEST(DosFolders, FoldersLongNamesAndDatesOnEveryDriveKind) {
  std::vector<DriveKind> kinds(std::begin(kDiskettes), std::end(kDiskettes));
  // The fixed folder joins the diskettes in this test alone. It has no counted directories, so it
  // has no place in the comparison of room.
  kinds.push_back(kFixed);
  for (const DriveKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    dos::Services dos;
    // The drive passes into the ownership of the services, which are made anew for each kind along
    // with the temporary directory, so nothing carries over from one kind to the next.
    dos.Mount(0, kind.make(dir / "a"));
    ASSERT_EQ(dos.MakeDirectory("A:\\DOCS"), dos::kOk);
    EXPECT_EQ(dos.MakeDirectory("A:\\DOCS"), dos::kAccessDenied);
    EXPECT_EQ(dos.MakeDirectory("A:\\NOPE\\SUB"), dos::kPathNotFound);
    ASSERT_EQ(dos.MakeDirectory("A:\\DOCS\\SUB"), dos::kOk);
    std::string folder;
    ASSERT_EQ(dos.MakeDirectoryLong("A:", "My Docs", folder), dos::kOk);
    // The alias drops the space, turns to capitals, and keeps up to six characters before the
    // tail: "My Docs" gives MYDOCS and then ~1.
    EXPECT_EQ(folder, "MYDOCS~1");
    // A diskette holds no two names that differ in case alone; a host
    // folder may.
    if (kind.counted) {
      EXPECT_EQ(dos.MakeDirectoryLong("A:", "my docs", folder), dos::kAccessDenied);
    }

    std::string name;
    ASSERT_EQ(WriteLong(dos, "A:\\DOCS", "My holiday.jpeg", 700, name), dos::kOk);
    // MYHOLIDAY is cut to MYHOLI and the extension jpeg to its first three letters. The second
    // holiday name below shortens to the same stem, so it moves on to ~2.
    EXPECT_EQ(name, "MYHOLI~1.JPE");
    EXPECT_EQ(WriteLong(dos, "A:\\DOCS", "My holiday.jpeg", 10, name), dos::kFileExists);  // never replaced
    ASSERT_EQ(WriteLong(dos, "A:\\DOCS", "My holiday 2.jpeg", 10, name), dos::kOk);
    EXPECT_EQ(name, "MYHOLI~2.JPE");
    ASSERT_EQ(WriteLong(dos, "A:\\DOCS\\SUB", "readme.txt", 3, name), dos::kOk);
    // A name that fits 8.3 is put in capitals and gets no numbered tail.
    EXPECT_EQ(name, "README.TXT");
    ASSERT_EQ(WritePlain(dos, "A:\\DOCS\\PLAIN.DAT", 5), dos::kOk);

    // A date set on the open file stays after its close.
    int h = 0;
    ASSERT_EQ(dos.CreateLong("A:\\MYDOCS~1", "old letter.txt", name, h), dos::kOk);
    uint16_t put = 0;
    ASSERT_EQ(dos.Write(h, "abc", 3, put), dos::kOk);
    // The stamp goes on after the last write and before the close, so the test shows that neither
    // the write nor Close puts another date over it. DOS keeps seconds in steps of two; 30 is even
    // and comes back exactly.
    ASSERT_EQ(dos.SetFileDateTime(h, dos::PackDosDate(1989, 11, 9), dos::PackDosTime(18, 57, 30)), dos::kOk);
    ASSERT_EQ(dos.Close(h), dos::kOk);

    // A search with the directory bit walks the tree.
    std::vector<Found> root = Search(dos, "A:\\*.*", dos::kAttrDirectory);
    // DOCS and MYDOCS~1 are the whole root: SUB lies inside DOCS, and a search does not descend by
    // itself.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].name, "DOCS");
    EXPECT_EQ(root[0].attributes & dos::kAttrDirectory, dos::kAttrDirectory);
    EXPECT_EQ(root[1].name, "MYDOCS~1");
    EXPECT_EQ(root[1].long_name, "My Docs");
    EXPECT_TRUE(Search(dos, "A:\\*.*", 0).empty());  // no file in the root
    std::vector<Found> docs = Search(dos, "A:\\DOCS\\*.*", 0);
    // The two holiday files and PLAIN.DAT. SUB is left out because the search did not ask for
    // directories.
    ASSERT_EQ(docs.size(), 3u);
    // Looked up by name, since the order of a listing differs between the kinds of drive.
    auto holiday = std::find_if(docs.begin(), docs.end(), [](const Found& f) { return f.name == "MYHOLI~1.JPE"; });
    ASSERT_NE(holiday, docs.end());
    EXPECT_EQ(holiday->long_name, "My holiday.jpeg");
    std::vector<Found> letter = Search(dos, "A:\\MYDOCS~1\\*.*", 0);
    ASSERT_EQ(letter.size(), 1u);
    EXPECT_EQ(letter[0].date, dos::PackDosDate(1989, 11, 9));
    EXPECT_EQ(letter[0].time, dos::PackDosTime(18, 57, 30));

    dos::DirEntry entry;
    // The long name is matched without regard to case, and the entry returned carries the 8.3
    // alias.
    ASSERT_EQ(dos.FindLong("A:\\DOCS", "MY HOLIDAY 2.JPEG", entry), dos::kOk);
    EXPECT_EQ(entry.name, "MYHOLI~2.JPE");
    EXPECT_EQ(dos.FindLong("A:\\DOCS", "nothing.txt", entry), dos::kFileNotFound);
    std::string stored;
    ASSERT_EQ(dos.DiskShortPath("A:\\DOCS\\MYHOLI~1.JPE", stored), dos::kOk);
    // The stored path has neither the drive letter nor the leading backslash.
    EXPECT_EQ(stored, "DOCS\\MYHOLI~1.JPE");

    dos::DirRoom room;
    ASSERT_EQ(dos.DirectoryRoom("A:", room), dos::kOk);
    EXPECT_EQ(room.counted, kind.counted);
    if (kind.counted) {
      EXPECT_EQ(room.longest_run, 224u - 1 - 2);  // DOCS; "My Docs" with one long-name entry
      // Zero marks a directory of fixed size: the root of a diskette cannot grow by a cluster as a
      // subdirectory can.
      EXPECT_EQ(room.entries_per_cluster, 0u);
      ASSERT_EQ(dos.DirectoryRoom("A:\\DOCS", room), dos::kOk);
      // ".", "..", SUB, two names of three entries each, PLAIN.DAT.
      EXPECT_EQ(room.longest_run, 16u - 10);
      // A 512-byte cluster holds sixteen directory entries of 32 bytes. Ten are in use, 1 + 1 + 1
      // + 3 + 3 + 1, which leaves the six checked above.
      EXPECT_EQ(room.entries_per_cluster, 16u);
    }
    if (kind.host_names) {
      // The disk kind keeps its files one level down in DISK001, the fixed kind directly in its
      // root folder.
      std::string base = kind.counted ? dir / "a/DISK001" : dir / "a/root";
      EXPECT_TRUE(fs::is_regular_file(base + "/DOCS/My holiday.jpeg"));
      EXPECT_TRUE(fs::is_regular_file(base + "/DOCS/SUB/readme.txt"));
      EXPECT_TRUE(fs::is_directory(base + "/My Docs"));
    }
  }
}

TEST(DosFolders, TheDiskettesCountTheirRoomAlike) {
  // The same steps on an image, a folder disk and the emulated diskette
  // leave the same free clusters and the same room in each directory,
  // refuse the same step for want of room, and give the same names.
  struct Step {
    const char* what;
    std::function<int(dos::Services&)> run;
  };
  const Step steps[] = {
      {"a folder", [](dos::Services& d) { return d.MakeDirectory("A:\\F"); }},
      {"fourteen entries in it",
       [](dos::Services& d) {
         // Fourteen, because "." and ".." already use two of the sixteen entries in the folder's
         // first cluster. At 100 bytes, each file also takes one cluster of its own.
         for (int i = 0; i < 14; ++i)
           if (int rc = WritePlain(d, "A:\\F\\E" + std::to_string(i), 100)) return rc;
         return 0;
       }},
      {"the fifteenth grows it", [](dos::Services& d) { return WritePlain(d, "A:\\F\\E14", 0); }},
      {"a long name in it",
       [](dos::Services& d) {
         std::string n;
         return WriteLong(d, "A:\\F", "a name of twenty-seven chars", 1000, n);
       }},
      {"long-named folders fill the root",
       [](dos::Services& d) {
         std::string n;
         // The loop has no bound and ends through the refusal, so this step is expected to fail.
         // Of 224 root entries, F uses one; 74 folders of three use 222 more, and the 75th finds a
         // single entry left.
         for (int i = 0;; ++i)  // three entries each: 74 of them leave one
           if (int rc = d.MakeDirectoryLong("A:", "Folder number " + std::to_string(i), n)) return rc;
       }},
      {"the root has one entry left for a long name that needs two",
       [](dos::Services& d) {
         std::string n;
         return WriteLong(d, "A:", "Needs two.entries", 1, n);
       }},
      {"but takes a plain one", [](dos::Services& d) { return WritePlain(d, "A:\\LAST", 0); }},
      {"and then none", [](dos::Services& d) { return WritePlain(d, "A:\\NOMORE", 0); }},
      {"a file that fills the disk",
       [](dos::Services& d) {
         int h = 0;
         if (int rc = d.Create("A:\\F\\BIG", h)) return rc;
         std::string chunk(32768, 'z');
         uint16_t put = 0;
         // The result of Write is passed over because the count ends the loop: a full disk shows
         // as less than 32768 bytes written. By the steps before, 2755 clusters are free here; 43
         // full writes of 64 clusters take 2752, and the next one comes up short.
         do d.Write(h, chunk.data(), 32768, put);
         while (put == 32768);
         return d.Close(h);
       }},
      {"no cluster for a folder", [](dos::Services& d) { return d.MakeDirectory("A:\\F\\NEW"); }},
      {"nor for a full folder to grow",
       [](dos::Services& d) {
         // The folder's two clusters hold 32 entries. Two dot entries, E0 to E14, four for the
         // long name and one for BIG make 22, so ten more files fit. E25 would need a third
         // cluster, and the disk has none left.
         for (int i = 15; i < 30; ++i)
           if (int rc = WritePlain(d, "A:\\F\\E" + std::to_string(i), 0)) return rc;
         return 0;
       }},
  };
  // Runs parallel to steps, one code for each in the same order; a step added above needs its code
  // here at the same position.
  const int expected_rc[] = {0, 0, 0, 0, dos::kCannotMakeEntry, dos::kCannotMakeEntry, 0, dos::kCannotMakeEntry, 0,
                             dos::kCannotMakeEntry, dos::kCannotMakeEntry};
  // Indexed by step first and then by kind of diskette, so that the states to compare lie side by
  // side.
  std::vector<std::vector<std::string>> seen(std::size(steps));
  for (const DriveKind& kind : kDiskettes) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    dos::Services dos;
    dos.Mount(0, kind.make(dir / "a"));
    for (size_t k = 0; k < std::size(steps); ++k) {
      SCOPED_TRACE(steps[k].what);
      // EXPECT lets the remaining steps run after a wrong code. The steps build on one another, so
      // the first failure is the one to look at.
      EXPECT_EQ(steps[k].run(dos), expected_rc[k]);
      dos::DirRoom root, folder;
      ASSERT_EQ(dos.DirectoryRoom("A:", root), dos::kOk);
      ASSERT_EQ(dos.DirectoryRoom("A:\\F", folder), dos::kOk);
      // After the first step this reads "free 2846, root 223, folder 14": F took one of 2847
      // clusters and one root entry, and its own two dot entries leave fourteen of sixteen.
      std::string state = "free " + std::to_string(FreeClusters(dos)) + ", root " + std::to_string(root.longest_run) +
                          ", folder " + std::to_string(folder.longest_run);
      // (A folder disk lists in the order of its host names.)
      std::vector<std::string> names;
      for (const Found& f : Search(dos, "A:\\F\\*.*", 0)) names.push_back(f.name);
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) state += " " + name;
      seen[k].push_back(state);
    }
  }
  // Compared after the kinds have run, with the image as the yardstick for the other two.
  for (size_t k = 0; k < std::size(steps); ++k) {
    SCOPED_TRACE(steps[k].what);
    ASSERT_EQ(seen[k].size(), std::size(kDiskettes));
    EXPECT_EQ(seen[k][1], seen[k][0]) << "folder disk against image";
    EXPECT_EQ(seen[k][2], seen[k][0]) << "emulated against image";
  }
}

TEST(DosFolders, AHostFileNamedLikeTheAliasIsNeverTaken) {
  TempDir dir;
  fs::create_directories(dir / "root");
  // The host file bears exactly the alias that the long name below would get first, so the
  // numbering has to count names on the host as taken too.
  WriteHostFile(dir / "root/MYHOLI~1.JPE", "someone else's");
  dos::Services dos;
  dos.Mount(0, plat::HostDrive::Fixed(dir / "root"));
  std::string name;
  ASSERT_EQ(WriteLong(dos, "A:", "My holiday.jpeg", 4, name), dos::kOk);
  EXPECT_EQ(name, "MYHOLI~2.JPE");
  EXPECT_EQ(ReadHostText(dir / "root/MYHOLI~1.JPE"), "someone else's");
  EXPECT_EQ(ReadHostText(dir / "root/My holiday.jpeg"), "xxxx");
}

// On a mounted medium the kernel's own long-name support writes the names;
// the 8.3 path recorded is the one the medium holds. A medium that is no
// FAT one (this tmpfs: the kernel here has no vfat) keeps the drive's own
// alias. A name taken in the meantime is never replaced.
TEST(DosFolders, AMountedMediumTakesHostNamesAndTellsItsShortNames) {
  TempDir dir;
  const std::string mnt = dir / "mnt";
  fs::create_directory(mnt);
  // Mounting needs rights that many test runs lack, so a refusal skips the test instead of failing
  // it.
  if (Sh("mount -t tmpfs spanlet-test '" + mnt + "'").status != 0) GTEST_SKIP() << "cannot mount here";
  // Declared after the temporary directory and before the services, so destruction runs in the
  // right order: the services let go of their drive, then the medium is unmounted, and last the
  // directory is removed. The struct also unmounts when an ASSERT leaves the test early.
  struct Unmount {
    std::string at;
    ~Unmount() { Sh("umount -l '" + at + "'"); }
  } unmount{mnt};
  dos::Services dos;
  dos.Mount(0, plat::HostDrive::Mount(mnt));
  std::string folder, name;
  ASSERT_EQ(dos.MakeDirectoryLong("A:", "Holiday photos", folder), dos::kOk);
  ASSERT_EQ(WriteLong(dos, "A:\\" + folder, "My holiday.jpeg", 5, name), dos::kOk);
  EXPECT_TRUE(fs::is_regular_file(mnt + "/Holiday photos/My holiday.jpeg"));
  std::string stored;
  ASSERT_EQ(dos.DiskShortPath("A:\\" + folder + "\\" + name, stored), dos::kOk);
  EXPECT_EQ(stored, "HOLIDA~1\\MYHOLI~1.JPE");

  int h = 0;
  // The name is still free at this point, so the create succeeds; the clash comes about
  // afterwards.
  ASSERT_EQ(dos.CreateLong("A:", "late.txt", name, h), dos::kOk);
  WriteHostFile(mnt + "/late.txt", "another program's");  // takes the name while the copy is written
  uint16_t put = 0;
  ASSERT_EQ(dos.Write(h, "ours", 4, put), dos::kOk);
  // The write above succeeds and the clash comes out only here, so a caller who ignores the code
  // of Close would take the file for saved.
  EXPECT_EQ(dos.Close(h), dos::kFileExists);
  EXPECT_EQ(ReadHostText(mnt + "/late.txt"), "another program's");
}
