// The two ways the recognition program puts data on disk, so that no reader ever finds a torn file
// after a crash or a full disk.
//
// Whole files (saved images and objects, settings dumps, vehicle logs, videos): written under
// "<final>.<pid>.part" in the same directory and renamed onto the final name only when complete,
// never over an existing file (renameat2 with RENAME_NOREPLACE), unless the writer replaces its own
// file (rename(2) over it). When the name is taken the first
// free of "name-2.ext", "name-3.ext", ... is used and a WARNING names both. A failure removes the
// ".part" file unless the writer asked to keep it, and is reported; an earlier file is never touched.
//
// Appended records (signal and sensor logs, the record file): one write(2) of the whole line on a
// descriptor opened with O_APPEND; a short or failed write cuts the file back to its length before
// the write; the result of close is checked. A file then holds whole lines only, except a last
// line torn by a kill inside the write call.
//
// Nothing is synced unless the caller asks for durability (what carries the passes): then the file
// is fdatasync'ed after the append or before the rename, and the directory fsync'ed after a rename.
// Durable writes belong on a writer thread, never on a frame thread.
//
// Errors are returned (errno text in `error`), never thrown. Logger name "file-writing".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tro::utils {

enum class SyncKind { File, Directory };

// Called after every successful sync this module makes (tests count them); nullptr for none.
using SyncObserver = void (*)(SyncKind kind, const std::string& path);
void setSyncObserver(SyncObserver observer);

struct WriteResult {
  bool ok = false;
  std::string path;   // the name the data ended up under (whole files: may be "name-2.ext")
  std::string error;  // what failed, with the system's reason; empty on success
};

// A whole file being written. Not copyable; destroying an uncommitted file abandons it.
class PartFile {
 public:
  // Opens "<finalPath>.<pid>.part" exclusively. `keepPartOnFailure`: a failed or abandoned file
  // leaves its ".part" behind (a video whose first minutes are still worth having).
  explicit PartFile(std::string finalPath, bool keepPartOnFailure = false);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& partPath() const { return partPath_; }
  const std::string& finalPath() const { return finalPath_; }
  // The reason the file is not open or the last write failed.
  const std::string& error() const { return error_; }

  // Writes all of `data`; false (and the file is then failed) on any error.
  bool write(std::string_view data);

  // Closes the file and renames it onto the final name or the first free "-N" name; `durable`
  // syncs the data first and the directory after. After a failure the ".part" is removed (unless
  // kept) and the result says why.
  WriteResult commit(bool durable = false);
  // Closes the file and renames it onto the final name, replacing the file there (a writer that
  // rewrites its own file whole): a reader finds the old content or the new, never a mix.
  WriteResult commitReplacing(bool durable = false);

  // Gives the file up: closes it and removes the ".part" unless it is kept.
  void abandon();

 private:
  void fail(const std::string& what, int errorNumber);
  // Syncs and closes; false (the ".part" removed unless kept, the reason in `result`) on failure.
  bool close(bool durable, WriteResult& result);

  std::string finalPath_;
  std::string partPath_;
  bool keepPartOnFailure_;
  int fd_ = -1;
  bool failed_ = false;
  std::string error_;
};

// Writes `content` as one whole file under `finalPath` (or its first free "-N" name).
WriteResult writeWholeFile(const std::string& finalPath, std::string_view content, bool durable = false);

// Writes `content` as one whole file under `finalPath`, replacing the file of that name.
WriteResult replaceWholeFile(const std::string& finalPath, std::string_view content, bool durable = false);

// Appends one record (normally one line with its line feed) to `path` with a single write(2);
// creates the file (mode 0644) when missing. On failure the file is cut back to its length before
// the write.
WriteResult appendRecord(const std::string& path, std::string_view record, bool durable = false);

// fdatasync of an open descriptor of `path` (a writer that syncs a group of appends at once);
// false with the reason in `error`.
bool syncFileData(int fd, const std::string& path, std::string& error);

// "dir/name-N.ext" for "dir/name.ext" (the extension is the last dot of the file name, unless the
// name starts with it); N >= 2.
std::string numberedName(const std::string& path, int n);

}  // namespace tro::utils
