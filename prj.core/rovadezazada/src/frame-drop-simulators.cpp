#include "rovadezazada/frame-drop-simulators.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <istream>
#include <locale>

#include "rerazud-services/subsystem-status.h"

namespace tro {

namespace {

// n + 1 in 64 bits, so that the last frame number has a successor.
bool SuccessorIsMultiple(int frameNo, std::int32_t k) { return (static_cast<std::int64_t>(frameNo) + 1) % k == 0; }

}  // namespace

bool NoFrameDropSimulator::frameAllowed(int) const { return true; }

bool EveryKThFrameDropSimulator::frameAllowed(int frameNo) const {
  return k <= 0 || !SuccessorIsMultiple(frameNo, k);
}

bool ExceptKThFrameDropSimulator::frameAllowed(int frameNo) const {
  return k <= 0 || SuccessorIsMultiple(frameNo, k);
}

bool InvervalFrameDropSimulator::frameAllowed(int frameNo) const {
  for (const auto& [begin, end] : intervals)
    if (begin <= frameNo && frameNo < end) return false;
  return true;
}

int InvervalFrameDropSimulator::loadFromFile(const std::string& path) {
  // Opened without blocking and checked on the open descriptor: a FIFO would otherwise hold the
  // open until a writer appears, and a check by name before the open could see another file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kStatusFileNotOpened;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return kStatusFileNotOpened;
  }
  __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::in);  // closes fd
  std::istream in(&file);
  in.imbue(std::locale::classic());
  intervals.clear();
  std::int32_t begin = 0;
  std::int32_t end = 0;
  while (in >> begin >> end) intervals.emplace_back(begin, end);
  return 0;
}

}  // namespace tro
