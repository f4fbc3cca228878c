// Image list files: text files naming one image per line, seen as the pages of one file.
//
// Lines are trimmed of blanks, tabs, CR and LF at both ends; empty lines and lines beginning
// with ";" are skipped; "#stop" or "#end" ends the list. An entry names a file relative to the
// list's directory (the list's path up to its last slash or backslash, or "."; then "/"; then
// the entry), and stands for page 0 of that file. Only text is ever read as a list: a file with
// control bytes other than tab, LF, VT, FF and CR is refused with -5. Lists may name lists, but
// at most kMaxListDepth deep and never one that is already being resolved on this thread.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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

// Calls visit(index, entry) for the entries in order until it returns false or the list ends.
// The number of entries visited, or -5 when the file does not open or is not text.
int VisitEntries(const char* path, const std::function<bool(int, const std::string&)>& visit) {
  // The head decides at once; every line read later is checked as well.
  if (!IsTextualFile(path, kTextProbeBytes)) return FILE_ERROR;
  std::ifstream file(path, std::ios::binary);
  if (!file) return FILE_ERROR;
  std::string line;
  int index = 0;
  while (std::getline(file, line)) {
    if (!IsText(line)) return FILE_ERROR;
    const std::string entry = Trimmed(line);
    if (entry.empty() || entry[0] == ';') continue;
    if (entry == "#stop" || entry == "#end") break;
    if (!visit(index++, entry)) break;
  }
  return index;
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
    return use(JoinToListDirectory(path, name).c_str());
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

}  // namespace

bool IsTextualFile(const char* path, int limit) {
  if (path == nullptr || path[0] == '\0' || limit < 0) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  struct stat info {};
  bool textual = fstat(fileno(file), &info) == 0;
  if (textual) {
    const size_t wanted = static_cast<size_t>(info.st_size < limit ? info.st_size : limit);
    std::vector<unsigned char> head(wanted);
    textual = std::fread(head.data(), 1, wanted, file) == wanted;
    for (size_t i = 0; textual && i < wanted; ++i) textual = IsTextByte(head[i]);
  }
  std::fclose(file);
  return textual;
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
