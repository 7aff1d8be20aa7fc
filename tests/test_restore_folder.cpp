// The folder a restore writes into: files appear under their names only
// at a commit, complete and dated; nothing there is replaced; nothing is
// written outside it, whatever the names or the links in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_files/restore_folder.h"
#include "platform/host_files/temporary_names.h"
#include "tests/fixtures/host_files.h"

namespace fs = std::filesystem;
using Folder = plat::RestoreFolder;

namespace {

// The names in a folder tree, folders with a trailing "/", in order.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().lexically_relative(root).string();
    // is_directory follows links, so a link to a folder would get the slash too; the second test
    // lists it as a bare name. The iterator does not descend into such links.
    names.push_back(e.is_directory() && !e.is_symlink() ? name + "/" : name);
  }
  // Directory iteration has no fixed order, so the expected lists can only be written down for
  // sorted names.
  std::sort(names.begin(), names.end());
  return names;
}

class RestoreFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(folder.Open(dir / "out"), ""); }

  // Writes one file through the whole way; the outcome of its commit.
  Folder::Outcome Restore(const std::vector<std::string>& path, const std::string& data,
                          std::optional<std::time_t> modified = std::nullopt) {
    // The order is Begin, Write, Finish, Commit. Finish takes over the Pending, and Commit reports
    // it under the id given to Begin, here 7. Exactly one result is expected, so nothing else may
    // be waiting in the folder when this is called.
    std::unique_ptr<Folder::Pending> file;
    std::string refusal, at_fault;
    EXPECT_EQ(folder.Begin(path, 7, file, refusal, at_fault), 0) << refusal << " " << at_fault;
    // EXPECT does not stop the function, so a refused Begin has to leave here before the null
    // pointer is used.
    if (!file) return Folder::Outcome::kFailed;
    EXPECT_EQ(folder.Write(*file, 0, data.data(), data.size()), 0);
    EXPECT_EQ(folder.Finish(std::move(file), modified), 0);
    std::vector<Folder::Committed> results;
    EXPECT_EQ(folder.Commit(results), 0);
    EXPECT_EQ(results.size(), 1u);
    if (results.size() != 1) return Folder::Outcome::kFailed;
    EXPECT_EQ(results[0].id, 7);
    return results[0].outcome;
  }

  TempDir dir;
  Folder folder;
};

TEST_F(RestoreFolderTest, AFileAppearsOnlyAtItsCommitCompleteAndDated) {
  std::unique_ptr<Folder::Pending> file;
  std::string refusal, at_fault;
  ASSERT_EQ(folder.Begin({"docs", "sub", "My holiday.jpeg"}, 1, file, refusal, at_fault), 0);
  // Pieces come in any order, each at its place.
  ASSERT_EQ(folder.Write(*file, 5, "world", 5), 0);
  ASSERT_EQ(folder.Write(*file, 0, "hello", 5), 0);
  EXPECT_FALSE(fs::exists(dir / "out/docs/sub/My holiday.jpeg"));
  ASSERT_EQ(folder.Finish(std::move(file), 1600000001), 0);
  EXPECT_FALSE(fs::exists(dir / "out/docs/sub/My holiday.jpeg"));
  // A finished file counts as waiting until the commit, which brings the count back to 0.
  EXPECT_EQ(folder.Waiting(), 1u);
  std::vector<Folder::Committed> results;
  ASSERT_EQ(folder.Commit(results), 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].outcome, Folder::Outcome::kWritten);
  EXPECT_EQ(ReadHostText(dir / "out/docs/sub/My holiday.jpeg"), "helloworld");
  struct stat st{};
  ASSERT_EQ(stat((dir / "out/docs/sub/My holiday.jpeg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000001);
  // The listing is exact, so it also shows that no temporary file stays behind after the commit.
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"docs/", "docs/sub/", "docs/sub/My holiday.jpeg"}));
  EXPECT_EQ(folder.Waiting(), 0u);
}

TEST_F(RestoreFolderTest, NothingThereIsReplaced) {
  fs::create_directories(dir / "out/d");
  WriteHostFile(dir / "out/same.txt", std::string("same bytes"));
  WriteHostFile(dir / "out/other.txt", std::string("the user's own"));
  WriteHostFile(dir / "elsewhere.txt", std::string("outside"));
  fs::create_symlink(dir / "elsewhere.txt", dir / "out/link.txt");
  struct stat before{};
  stat((dir / "out/same.txt").c_str(), &before);

  // The date 1000 is passed on purpose: if the existing file were dated although its bytes match,
  // the st_mtime check below would fail.
  EXPECT_EQ(Restore({"same.txt"}, "same bytes", 1000), Folder::Outcome::kSame);
  EXPECT_EQ(Restore({"other.txt"}, "restored bytes"), Folder::Outcome::kDiffers);
  EXPECT_EQ(Restore({"link.txt"}, "restored bytes"), Folder::Outcome::kLink);
  EXPECT_EQ(Restore({"d"}, "restored bytes"), Folder::Outcome::kDiffers);

  struct stat after{};
  stat((dir / "out/same.txt").c_str(), &after);
  // The same inode shows that the file was left in place, not swapped for a new one with equal
  // bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtime, before.st_mtime);  // kept as it was, not dated
  EXPECT_EQ(ReadHostText(dir / "out/other.txt"), "the user's own");
  EXPECT_EQ(ReadHostText(dir / "elsewhere.txt"), "outside");
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"d/", "link.txt", "other.txt", "same.txt"}));
}

TEST_F(RestoreFolderTest, PathsThatWouldLeaveTheFolderAreRefused) {
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", dir / "out/escape");
  WriteHostFile(dir / "out/plain", std::string("a file"));
  struct Case {
    std::vector<std::string> path;
    std::string refusal, at_fault;
  } cases[] = {
      {{"..", "x"}, "a name that would lead out of the folder", ".."},
      {{"a", "..", "..", "x"}, "a name that would lead out of the folder", "a/.."},
      {{"", "etc", "passwd"}, "a name that would lead out of the folder", ""},
      {{"a", "", "b"}, "a name that would lead out of the folder", "a/"},
      {{"."}, "a name that would lead out of the folder", "."},
      {{"a/../../x"}, "a name that would lead out of the folder", "a/../../x"},
      {{std::string("x\0y", 3)}, "a name that would lead out of the folder", std::string("x\0y", 3)},
      {{"escape", "x"}, "a link", "escape"},
      {{"escape", "deeper", "x"}, "a link", "escape"},
      {{"plain", "x"}, "not a folder", "plain"},
      {{}, "no name", ""},
      // A later restore or run would sweep such a file away.
      {{"docs", ".spanlet-restore-999999-1.tmp"}, "a temporary's name", "docs/.spanlet-restore-999999-1.tmp"},
      {{".spanlet-12-3.tmp"}, "a temporary's name", ".spanlet-12-3.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at_fault);
    std::unique_ptr<Folder::Pending> file;
    std::string refusal, at_fault;
    EXPECT_EQ(folder.Begin(c.path, 1, file, refusal, at_fault), -1);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(at_fault, c.at_fault);
    EXPECT_FALSE(file);
  }
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"escape", "plain"}));
}

TEST_F(RestoreFolderTest, WhatIsNotCommittedGoes) {
  std::unique_ptr<Folder::Pending> dropped, finished, open;
  std::string refusal, at_fault;
  ASSERT_EQ(folder.Begin({"a.txt"}, 1, dropped, refusal, at_fault), 0);
  ASSERT_EQ(folder.Write(*dropped, 0, "x", 1), 0);
  // Destroying a Pending that was not finished removes its temporary file, as the empty folder
  // shows.
  dropped.reset();  // a damaged piece: never written under its name
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  ASSERT_EQ(folder.Begin({"b", "b.txt"}, 2, finished, refusal, at_fault), 0);
  ASSERT_EQ(folder.Finish(std::move(finished), std::nullopt), 0);
  ASSERT_EQ(folder.Begin({"c.txt"}, 3, open, refusal, at_fault), 0);
  // Discard has to reach both kinds: b.txt, finished and waiting, and c.txt, still held open by
  // the test. The folder b, made on the way to b.txt, stays.
  folder.Discard();  // a signal: every file on its way goes
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"b/"}));
  // The Pending outlives the Discard that removed its file, so its destructor must cope with that
  // and leave the folder as it is.
  open.reset();
  std::vector<Folder::Committed> results;
  EXPECT_EQ(folder.Commit(results), 0);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"b/"}));
}

// A folder the restore made takes the date its disk records once its files
// are in; one that was there before keeps its own, and so does one that
// came to hold no restored file.
TEST_F(RestoreFolderTest, FoldersItMadeAreDatedOnceTheirFilesAreIn) {
  fs::create_directories(dir / "out/before");
  for (const std::vector<std::string>& path :
       {std::vector<std::string>{"a", "b", "f.txt"}, {"before", "g.txt"}, {"a", "h.txt"}}) {
    EXPECT_EQ(Restore(path, "data"), Folder::Outcome::kWritten);
  }
  std::unique_ptr<Folder::Pending> dropped;
  std::string refusal, at_fault;
  ASSERT_EQ(folder.Begin({"empty", "x.txt"}, 1, dropped, refusal, at_fault), 0);
  dropped.reset();  // a damaged file: never written, its folder holds nothing
  folder.DateFolder({"a"}, 315532800);        // 1980-01-01
  folder.DateFolder({"a"}, 1000000000);       // the first date stands
  folder.DateFolder({"a", "b"}, 631152000);   // 1990-01-01
  folder.DateFolder({"before"}, 315532800);
  folder.DateFolder({"empty"}, 315532800);
  folder.ApplyFolderDates();
  auto mtime = [&](const std::string& sub) {
    struct stat s{};
    EXPECT_EQ(stat((dir / ("out/" + sub)).c_str(), &s), 0) << sub;
    return s.st_mtime;
  };
  EXPECT_EQ(mtime("a"), 315532800);
  EXPECT_EQ(mtime("a/b"), 631152000);
  EXPECT_NE(mtime("before"), 315532800);
  EXPECT_NE(mtime("empty"), 315532800);
}

TEST_F(RestoreFolderTest, TheFolderItself) {
  Folder deep;
  ASSERT_EQ(deep.Open(dir / "x/y/z"), "");
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));

  WriteHostFile(dir / "file", std::string("x"));
  Folder bad;
  // The end of the message is the system's own text for ENOTDIR.
  EXPECT_EQ(bad.Open(dir / "file"), "cannot use the folder \"" + (dir / "file") + "\": Not a directory");
}

}  // namespace

namespace {

// A restore killed outright leaves its temporary files: a later restore
// into the same folder removes them where it writes, in DIR and in the
// folders it opens, unless their program still runs (another user's
// counts as running) or it is this one. Names that only look like them
// (anything but the very form the program makes), and a link of that
// name, stay.
int Probe(long pid) {
  // Answers are errno values, 0 meaning that the process exists. They are fixed, so the test does
  // not depend on which processes the host runs. Only ESRCH lets a file be removed.
  if (pid == 111) return ESRCH;  // gone
  if (pid == 222) return EPERM;  // another user's, running
  return 0;                      // running
}

TEST(RestoreFolderSweep, WhatKilledRestoresLeftGoesButNotALiveOnesFiles) {
  TempDir dir;
  auto at = [&](const std::string& sub, const std::string& name) { return dir / sub + "/" + name; };
  const std::string own = ".spanlet-restore-" + std::to_string(getpid()) + "-1.tmp";
  const std::vector<std::string> left = {".spanlet-restore-111-1.tmp", ".spanlet-restore-111-22.tmp",
                                         ".spanlet-restore-222-1.tmp", ".spanlet-restore-333-1.tmp",
                                         ".spanlet-restore-111.tmp",   ".spanlet-restore-x-1.tmp",
                                         ".spanlet-111-1.tmp",         ".spanlet-restore-0111-1.tmp",
                                         ".spanlet-restore-111-01.tmp", ".spanlet-restore-111-1.tmp.tmp",
                                         ".spanlet-restore-111-1.TMP", ".spanlet-restore--111-1.tmp",
                                         own};
  fs::create_directories(dir / "out/docs");
  fs::create_directories(dir / "out/untouched");
  for (const char* sub : {"out", "out/docs", "out/untouched"})
    for (const std::string& name : left) WriteHostFile(at(sub, name), std::string("half a file"));
  fs::remove(dir / "out/docs/.spanlet-restore-111-22.tmp");
  fs::create_symlink(dir / "elsewhere", dir / "out/docs/.spanlet-restore-111-22.tmp");

  Folder folder;
  folder.SetProcessProbe(Probe);
  ASSERT_EQ(folder.Open(dir / "out"), "");
  std::unique_ptr<Folder::Pending> file;
  std::string refusal, at_fault;
  ASSERT_EQ(folder.Begin({"docs", "a.txt"}, 1, file, refusal, at_fault), 0);
  ASSERT_EQ(folder.Write(*file, 0, "a", 1), 0);
  ASSERT_EQ(folder.Finish(std::move(file), std::nullopt), 0);
  std::vector<Folder::Committed> results;
  ASSERT_EQ(folder.Commit(results), 0);

  const std::vector<std::string> kept = {".spanlet-restore-222-1.tmp", ".spanlet-restore-333-1.tmp",
                                         ".spanlet-restore-111.tmp",   ".spanlet-restore-x-1.tmp",
                                         ".spanlet-111-1.tmp",         ".spanlet-restore-0111-1.tmp",
                                         ".spanlet-restore-111-01.tmp", ".spanlet-restore-111-1.tmp.tmp",
                                         ".spanlet-restore-111-1.TMP", ".spanlet-restore--111-1.tmp",
                                         own};
  for (const char* sub : {"out", "out/docs"}) {
    SCOPED_TRACE(sub);
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(at(sub, name))) << name;
    EXPECT_FALSE(fs::exists(at(sub, ".spanlet-restore-111-1.tmp")));
  }
  EXPECT_FALSE(fs::exists(dir / "out/.spanlet-restore-111-22.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / "out/docs/.spanlet-restore-111-22.tmp"));
  for (const std::string& name : left) EXPECT_TRUE(fs::exists(at("out/untouched", name))) << name;
  EXPECT_TRUE(fs::exists(dir / "out/docs/a.txt"));
}

}  // namespace

namespace {

// A file system without RENAME_NOREPLACE (some network and FUSE ones)
// answers renameat2 with EINVAL: the rename falls back to a look and a
// plain rename, which must never replace what is there either.
int NoNoReplace(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

TEST(NeverReplacingRename, WithoutRenameNoReplaceNothingIsReplaced) {
  TempDir dir;
  fs::create_directories(dir / "d/taken_dir");
  WriteHostFile(dir / "d/taken", std::string("the user's own"));
  WriteHostFile(dir / "elsewhere", std::string("outside"));
  fs::create_symlink(dir / "elsewhere", dir / "d/link");
  fs::create_symlink(dir / "nowhere", dir / "d/broken");
  int fd = open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* to;
    int error;
  } cases[] = {{"taken", EEXIST}, {"taken_dir", EEXIST}, {"link", EEXIST}, {"broken", EEXIST}, {"free", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    WriteHostFile(dir / "d/new.tmp", std::string("restored"));
    EXPECT_EQ(plat::RenameNoReplaceAt(fd, "new.tmp", c.to, NoNoReplace), c.error);
    EXPECT_EQ(fs::exists(dir / "d/new.tmp"), c.error != 0);
  }
  close(fd);
  EXPECT_EQ(ReadHostText(dir / "d/taken"), "the user's own");
  EXPECT_EQ(ReadHostText(dir / "elsewhere"), "outside");
  EXPECT_TRUE(fs::is_symlink(dir / "d/broken"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(ReadHostText(dir / "d/free"), "restored");
}

// The same through a restore's commit: what was there stays, a file of the
// same bytes counts as restored.
TEST(NeverReplacingRename, ARestoreWithoutRenameNoReplaceKeepsWhatIsThere) {
  TempDir dir;
  fs::create_directories(dir / "out");
  WriteHostFile(dir / "out/same.txt", std::string("same bytes"));
  WriteHostFile(dir / "out/other.txt", std::string("the user's own"));
  Folder folder;
  folder.SetRenameCall(NoNoReplace);
  ASSERT_EQ(folder.Open(dir / "out"), "");
  int id = 0;
  for (const char* name : {"same.txt", "other.txt", "new.txt"}) {
    std::unique_ptr<Folder::Pending> file;
    std::string refusal, at_fault;
    ASSERT_EQ(folder.Begin({name}, id++, file, refusal, at_fault), 0);
    const std::string data = std::string(name) == "same.txt" ? "same bytes" : "restored bytes";
    ASSERT_EQ(folder.Write(*file, 0, data.data(), data.size()), 0);
    ASSERT_EQ(folder.Finish(std::move(file), std::nullopt), 0);
  }
  std::vector<Folder::Committed> results;
  ASSERT_EQ(folder.Commit(results), 0);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].outcome, Folder::Outcome::kSame);
  EXPECT_EQ(results[1].outcome, Folder::Outcome::kDiffers);
  EXPECT_EQ(results[2].outcome, Folder::Outcome::kWritten);
  EXPECT_EQ(ReadHostText(dir / "out/other.txt"), "the user's own");
  EXPECT_EQ(ReadHostText(dir / "out/new.txt"), "restored bytes");
  EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"new.txt", "other.txt", "same.txt"}));
}

}  // namespace
