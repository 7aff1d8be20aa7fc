#include "engine/run/item_copy.h"

#include "engine/run/file_errors.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_names.h"
#include "platform/machine/machine.h"

namespace {

// The aliases of one host name tried on a disk that holds the first.
constexpr int kAliasTries = 9999;

// Whether a file's 8.3 name is one made up for it: the alias of a host
// name that is no 8.3 name of its own (or not one unique in its folder).
bool MadeUpName(const std::string& sourceName, const std::string& fileName, std::string& hostName) {
  if (plat::M().Dos().HostName(sourceName, hostName) != dos::kOk || hostName.empty()) return false;
  return dos::PlainShortName(hostName) != fileName;
}

int16_t FolderFailure(int dosCode, CopyRecord& record) {
  record = CopyRecord{};
  record.error_number = DosErrorNumber(dosCode);
  record.dos_code = dosCode;
  record.failed_side = CopySide::kDestination;
  return record.error_number;
}

}  // namespace

// Made as the piece was.
int16_t WriteBatchFile(const SetItem& item, const std::string& directory, const CopyOptions& pieceOptions,
                       CopyRecord& record) {
  CopyOptions options;
  options.durable = pieceOptions.durable;
  // Read back at once: no record keeps its bytes for the disk's read-back.
  options.verify = pieceOptions.verify || pieceOptions.keep_written != nullptr;
  options.keep_existing = true;
  BytesSource batch(item.batch_text, item.batch_name);
  return CopyOneFile(batch, directory + "\\" + item.batch_name, options, record);
}

int16_t CopyUnderFreeName(CopySource& source, const std::string& fileName, const std::string& destinationPath,
                          const CopyOptions& options, CopyRecord& record) {
  int16_t result = CopyOneFile(source, destinationPath + fileName, options, record);
  std::string hostName;
  if (record.dos_code != dos::kFileExists || !MadeUpName(source.Name(), fileName, hostName)) return result;
  for (int n = 1; n <= kAliasTries; ++n) {
    std::string alias = dos::MakeAlias(hostName, n);
    if (alias == fileName) continue;
    int16_t again = CopyOneFile(source, destinationPath + alias, options, record);
    if (record.dos_code != dos::kFileExists) return again;
  }
  return result;
}

int16_t CopySetItem(const CopySet& set, const SetItem& item, DiskFolders& folders, const std::string& sourceName,
                    const std::string& destinationPath, const CopyOptions& options, CopyRecord& record) {
  DosFileSource source(sourceName);
  return CopySetItem(set, item, folders, source, destinationPath, options, record);
}

int16_t CopySetItem(const CopySet& set, const SetItem& item, DiskFolders& folders, CopySource& source,
                    const std::string& destinationPath, CopyOptions options, CopyRecord& record) {
  if (set.options.keep_dates) {
    options.date = item.date;
    options.time = item.time;
  }
  // A file never replaces one on the disk: one of its name sends it on, or
  // a made-up name takes the next alias free there.
  options.keep_existing = true;
  if (!set.options.CountsRoom()) return CopyUnderFreeName(source, item.dos_name, destinationPath, options, record);

  if (item.folder >= 0) {
    int rc = folders.Make(item.folder);
    if (rc != dos::kOk) return FolderFailure(rc, record);
  }
  const std::string directory = folders.DirectoryName(item.folder);
  int16_t result = 0;
  if (item.IsPiece()) {
    options.offset = item.offset;
    options.length = item.size_bytes;
  }
  if (set.options.long_names && !item.IsPiece()) {
    options.long_name = item.host_name;
    result = CopyOneFile(source, directory, options, record);
  } else if (item.IsPiece()) {
    // Under its own 8.3 name, which the batch file names; with long names
    // its file's long name and number beside it, where the disk keeps one.
    if (set.options.long_names) options.long_name_beside = PieceLongName(item);
    result = CopyOneFile(source, directory + "\\" + item.dos_name, options, record);
  } else {
    result = CopyUnderFreeName(source, item.dos_name, directory + "\\", options, record);
  }
  if (result != 0 || item.batch_name.empty()) return result;
  CopyRecord batch;
  int16_t batchResult = WriteBatchFile(item, directory, options, batch);
  if (batchResult == 0) return 0;
  plat::M().Dos().Delete(record.destination_name);
  record = batch;
  record.bytes_written = 0;
  return batchResult;
}

std::string NameOnDisk(const std::string& destinationName) {
  std::string stored;
  if (plat::M().Dos().DiskShortPath(destinationName, stored) == dos::kOk && !stored.empty()) return stored;
  size_t at = destinationName.size() >= 2 && destinationName[1] == ':' ? 2 : 0;
  if (at < destinationName.size() && destinationName[at] == '\\') ++at;
  return destinationName.substr(at);
}
