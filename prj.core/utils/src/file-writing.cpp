// Whole files through ".part" and a no-replace rename; appended records as one write(2) each.
#include "utils/file-writing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "mxlog/mxlog.h"

namespace tro::utils {
namespace {

constexpr const char* kLogger = "file-writing";
// How many "-N" names a taken name may try before the write is given up.
constexpr int kMaxNumberedNames = 10000;

std::atomic<SyncObserver> g_syncObserver{nullptr};

std::string systemError(const std::string& what, const std::string& path, int errorNumber) {
  return what + " " + path + ": " + std::strerror(errorNumber);
}

void observeSync(SyncKind kind, const std::string& path) {
  if (const SyncObserver observer = g_syncObserver.load(std::memory_order_acquire)) observer(kind, path);
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// fsync of the directory that holds `path`, so that a rename survives a power cut.
bool syncDirectory(const std::string& path, std::string& error) {
  const std::string directory = directoryOf(path);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = systemError("cannot open directory", directory, errno);
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  const int syncErrno = errno;
  ::close(fd);
  if (!synced) {
    error = systemError("cannot sync directory", directory, syncErrno);
    return false;
  }
  observeSync(SyncKind::Directory, directory);
  return true;
}

// The system calls' answer to a failure, the reason in errno.
constexpr int kSystemCallFailed = -1;

// Renames without replacing; file systems without RENAME_NOREPLACE get the same through link(2).
// 0, or kSystemCallFailed with errno of the call that failed.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return kSystemCallFailed;
  if (::link(from.c_str(), to.c_str()) != 0) return kSystemCallFailed;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

bool syncFileData(int fd, const std::string& path, std::string& error) {
  if (::fdatasync(fd) != 0) {
    error = systemError("cannot sync", path, errno);
    return false;
  }
  observeSync(SyncKind::File, path);
  return true;
}

void setSyncObserver(SyncObserver observer) { g_syncObserver.store(observer, std::memory_order_release); }

std::string numberedName(const std::string& path, int n) {
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  auto dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

PartFile::PartFile(std::string finalPath, bool keepPartOnFailure)
    : finalPath_(std::move(finalPath)),
      partPath_(finalPath_ + "." + std::to_string(::getpid()) + ".part"),
      keepPartOnFailure_(keepPartOnFailure) {
  fd_ = ::open(partPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    failed_ = true;
    error_ = systemError("cannot create", partPath_, errno);
  }
}

PartFile::~PartFile() { abandon(); }

void PartFile::fail(const std::string& what, int errorNumber) {
  failed_ = true;
  error_ = systemError(what, partPath_, errorNumber);
}

bool PartFile::write(std::string_view data) {
  if (fd_ < 0 || failed_) return false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void PartFile::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    if (!keepPartOnFailure_) ::unlink(partPath_.c_str());
  }
}

bool PartFile::close(bool durable, WriteResult& result) {
  if (fd_ < 0) {
    result.error = error_.empty() ? "not open: " + partPath_ : error_;
    return false;
  }
  if (!failed_ && durable) {
    if (!syncFileData(fd_, partPath_, error_)) failed_ = true;
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && !failed_) fail("cannot close", errno);
  if (failed_) {
    if (!keepPartOnFailure_) ::unlink(partPath_.c_str());
    result.error = error_;
    return false;
  }
  return true;
}

WriteResult PartFile::commitReplacing(bool durable) {
  WriteResult result;
  if (!close(durable, result)) return result;
  if (::rename(partPath_.c_str(), finalPath_.c_str()) != 0) {
    error_ = systemError("cannot rename " + partPath_ + " to", finalPath_, errno);
    if (!keepPartOnFailure_) ::unlink(partPath_.c_str());
    result.error = error_;
    return result;
  }
  result.path = finalPath_;
  if (durable && !syncDirectory(finalPath_, result.error)) return result;  // the file itself is complete
  result.ok = true;
  return result;
}

WriteResult PartFile::commit(bool durable) {
  WriteResult result;
  if (!close(durable, result)) return result;
  std::string target = finalPath_;
  for (int n = 2;; ++n) {
    if (renameNoReplace(partPath_, target) == 0) break;
    const int renameErrno = errno;
    if (renameErrno != EEXIST || n > kMaxNumberedNames) {
      error_ = systemError("cannot rename " + partPath_ + " to", target, renameErrno);
      if (!keepPartOnFailure_) ::unlink(partPath_.c_str());
      result.error = error_;
      return result;
    }
    target = numberedName(finalPath_, n);
  }
  if (target != finalPath_)
    MXLOG(mxlog::WARNING, kLogger, "%s exists; written as %s", finalPath_.c_str(), target.c_str());
  result.path = target;
  if (durable && !syncDirectory(target, result.error)) return result;  // the file itself is complete
  result.ok = true;
  return result;
}

WriteResult writeWholeFile(const std::string& finalPath, std::string_view content, bool durable) {
  PartFile file(finalPath);
  if (!file.write(content)) {
    WriteResult result;
    result.error = file.error();
    return result;
  }
  return file.commit(durable);
}

WriteResult replaceWholeFile(const std::string& finalPath, std::string_view content, bool durable) {
  PartFile file(finalPath);
  if (!file.write(content)) {
    WriteResult result;
    result.error = file.error();
    return result;
  }
  return file.commitReplacing(durable);
}

WriteResult appendRecord(const std::string& path, std::string_view record, bool durable) {
  WriteResult result;
  result.path = path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.error = systemError("cannot open", path, errno);
    return result;
  }
  // The file's length before the write: the point a failed write is cut back to. This process is
  // the file's only writer, so nothing moves the end between here and the write.
  const off_t before = ::lseek(fd, 0, SEEK_END);
  ssize_t written = -1;
  do {
    written = ::write(fd, record.data(), record.size());
  } while (written < 0 && errno == EINTR);
  const int writeErrno = errno;
  if (written != static_cast<ssize_t>(record.size())) {
    if (before >= 0) (void)::ftruncate(fd, before);
    ::close(fd);
    result.error = written < 0 ? systemError("cannot write", path, writeErrno)
                               : "short write to " + path + ": " + std::to_string(written) + " of " +
                                     std::to_string(record.size()) + " bytes";
    return result;
  }
  if (durable) {
    if (!syncFileData(fd, path, result.error)) {
      if (before >= 0) (void)::ftruncate(fd, before);
      ::close(fd);
      return result;
    }
  }
  if (::close(fd) != 0) {
    const int closeErrno = errno;
    // close failing after a complete write (an NFS write-back error) means the data may not be there:
    // cut it back through a new descriptor so that no partial record stays.
    const int again = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (again >= 0) {
      if (before >= 0) (void)::ftruncate(again, before);
      ::close(again);
    }
    result.error = systemError("cannot close", path, closeErrno);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace tro::utils
