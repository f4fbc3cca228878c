// Image list files: text files naming one image per line, seen as the pages of one file.
//
// Lines are trimmed of blanks, tabs, CR and LF at both ends; empty lines and lines beginning
// with ";" are skipped; "#stop" or "#end" ends the list. An entry names a file relative to the
// list's directory (the list's path up to its last slash or backslash, or "."; then "/"; then
// the entry), and stands for page 0 of that file. Only text is ever read as a list: a file with
// control bytes other than tab, LF, VT, FF and CR is refused with -5. Lists may name lists, but
// at most kMaxListDepth deep and never one that is already being resolved on this thread.
//
// A list and every file an entry names must be a regular file, else -5: a FIFO would block the
// caller until some writer came, and a device such as /dev/zero would never end. A list is read
// again for every page, so it has a size limit (kMaxListBytes); larger lists are refused before
// anything is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "image-files-internal.h"
#include "image-files/image-files.h"

namespace {

constexpr int kMaxListDepth = 16;
constexpr int kEntryNameCapacity = 4096;
constexpr int kTextProbeBytes = 1024;
constexpr off_t kMaxListBytes = off_t{64} << 20;

bool IsTextByte(unsigned char byte) { return byte >= 0x20 || (byte >= '\t' && byte <= '\r'); }

bool IsText(const std::string& text) {
  for (const char c : text)
    if (!IsTextByte(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Trimmed(const std::string& line) {
  static constexpr char kBlanks[] = " \t\r\n";
  const size_t first = line.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// A regular file opened for reading, closed when the object goes. Opening never waits: a FIFO
// is opened without blocking and refused once fstat has told what it is.
class RegularFile {
 public:
  explicit RegularFile(const char* path) {
    fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return;
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd_);
      fd_ = -1;
      return;
    }
    size_ = info.st_size;
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() {
    if (fd_ >= 0) close(fd_);
  }

  bool is_open() const { return fd_ >= 0; }
  off_t size() const { return size_; }

  // What ReadAt answers for a read error, as pread does.
  static constexpr ssize_t kReadError = -1;

  // Reads up to `size` bytes at `offset`; the count read, or kReadError.
  ssize_t ReadAt(void* buffer, size_t size, off_t offset) const {
    size_t done = 0;
    while (done < size) {
      const ssize_t got = pread(fd_, static_cast<char*>(buffer) + done, size - done, offset + off_t(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return kReadError;
      if (got == 0) break;
      done += size_t(got);
    }
    return ssize_t(done);
  }

 private:
  int fd_ = -1;
  off_t size_ = 0;
};

// The lines of a regular file, without their line feeds, read no further than kMaxListBytes.
class LineReader {
 public:
  explicit LineReader(const RegularFile& file) : file_(file) {}

  // The next line; false at the end of the file or when it cannot be read (see failed()).
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      if (begin_ == end_ && !Fill()) return !line.empty();
      const char* first = buffer_ + begin_;
      const void* feed = std::memchr(first, '\n', end_ - begin_);
      const size_t length = feed != nullptr ? size_t(static_cast<const char*>(feed) - first) : end_ - begin_;
      line.append(first, length);
      begin_ += length;
      if (feed != nullptr) {
        ++begin_;
        return true;
      }
    }
  }
  bool failed() const { return failed_; }

 private:
  bool Fill() {
    // A file that grew beyond the limit after it was opened is refused as well.
    if (offset_ >= kMaxListBytes) {
      char probe;
      failed_ = file_.ReadAt(&probe, 1, offset_) != 0;
      return false;
    }
    const size_t wanted = size_t(std::min<off_t>(off_t(sizeof buffer_), kMaxListBytes - offset_));
    const ssize_t got = file_.ReadAt(buffer_, wanted, offset_);
    if (got <= 0) {
      failed_ = got < 0;
      return false;
    }
    offset_ += got;
    begin_ = 0;
    end_ = size_t(got);
    return true;
  }

  const RegularFile& file_;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  off_t offset_ = 0;
  bool failed_ = false;
};

// Whether the first `limit` bytes of the file (all of it when shorter) are text.
bool HeadIsText(const RegularFile& file, int limit) {
  const size_t wanted = size_t(file.size() < limit ? file.size() : limit);
  std::vector<unsigned char> head(wanted);
  if (file.ReadAt(head.data(), wanted, 0) != ssize_t(wanted)) return false;
  for (const unsigned char byte : head)
    if (!IsTextByte(byte)) return false;
  return true;
}

// Calls visit(index, entry) for the entries in order until it returns false or the list ends.
// The number of entries visited, or -5 when the file does not open, is no regular file, is too
// large or is not text.
int VisitEntries(const char* path, const std::function<bool(int, const std::string&)>& visit) {
  const RegularFile file(path);
  if (!file.is_open() || file.size() > kMaxListBytes) return FILE_ERROR;
  // The head decides at once; every line read later is checked as well.
  if (!HeadIsText(file, kTextProbeBytes)) return FILE_ERROR;
  LineReader lines(file);
  std::string line;
  int index = 0;
  while (lines.Next(line)) {
    if (!IsText(line)) return FILE_ERROR;
    const std::string entry = Trimmed(line);
    if (entry.empty() || entry[0] == ';') continue;
    if (entry == "#stop" || entry == "#end") break;
    if (!visit(index++, entry)) break;
  }
  return lines.failed() ? FILE_ERROR : index;
}

// Whether `path` names a regular file (after symbolic links), found out without opening it.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string JoinToListDirectory(const char* list_path, const char* entry) {
  const std::string list(list_path);
  const size_t slash = list.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : list.substr(0, slash)) + "/" + entry;
}

// The list files being resolved on this thread, outermost first, by device and inode.
thread_local std::vector<std::pair<dev_t, ino_t>> t_open_lists;

// Marks a list as being resolved for the lifetime of the object.
class ListNesting {
 public:
  ListNesting() = default;
  ListNesting(const ListNesting&) = delete;
  ListNesting& operator=(const ListNesting&) = delete;
  ~ListNesting() {
    if (entered_) t_open_lists.pop_back();
  }
  // -5 for a list nested too deep, one already being resolved (a cycle) or one that vanished.
  int Enter(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) return FILE_ERROR;
    if (t_open_lists.size() >= size_t{kMaxListDepth}) return FILE_ERROR;
    for (const auto& [device, inode] : t_open_lists)
      if (device == info.st_dev && inode == info.st_ino) return FILE_ERROR;
    t_open_lists.emplace_back(info.st_dev, info.st_ino);
    entered_ = true;
    return NO_ERRORS;
  }

 private:
  bool entered_ = false;
};

// Resolves entry `page` of the list and runs `use` on the joined path of page 0 of its file.
template <class Use>
int WithEntryPath(const char* path, int page, Use use) {
  char name[kEntryNameCapacity];
  if (int status = GetLstPageName(name, kEntryNameCapacity, path, page); status != NO_ERRORS) return status;
  try {
    ListNesting nesting;
    if (int status = nesting.Enter(path); status != NO_ERRORS) return status;
    const std::string entry_path = JoinToListDirectory(path, name);
    if (!IsRegularFile(entry_path)) return FILE_ERROR;
    return use(entry_path.c_str());
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

}  // namespace

bool IsTextualFile(const char* path, int limit) {
  if (path == nullptr || path[0] == '\0' || limit < 0) return false;
  const RegularFile file(path);
  return file.is_open() && HeadIsText(file, limit);
}

int GetLstPages(const char* path) {
  if (path == nullptr || path[0] == '\0') return BAD_ARGS;
  try {
    return VisitEntries(path, [](int, const std::string&) { return true; });
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

int GetLstPageName(char* buffer, int size, const char* path, int page) {
  if (buffer == nullptr || path == nullptr || path[0] == '\0' || size <= 0) return BAD_ARGS;
  try {
    std::string found;
    const int visited = VisitEntries(path, [&](int index, const std::string& entry) {
      if (index != page) return true;
      found = entry;
      return false;
    });
    if (visited < 0) return visited;
    if (found.empty()) return BAD_ARGS;
    return image_files::CopyPathName(buffer, size, found.c_str());
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

int GetLstPropsEx(DizImg* prototype, ExtImgProps* props, const char* path, int page) {
  return WithEntryPath(path, page, [&](const char* entry_path) {
    return GetDizImageFilePropsEx(prototype, props, entry_path, 0);
  });
}

int LoadLst(DizImg* image, const char* path, int page) {
  return WithEntryPath(path, page, [&](const char* entry_path) { return LoadDizImage(image, entry_path, 0); });
}

// Lists are read-only: saving one answers the status -3 (NOT_IMPLEMENTED), by contract.
int SaveLstEx(const char*, const DizImg*, const ExtImgProps*, int) { return NOT_IMPLEMENTED; }
