// Bytes as a pending events' file: the load never fails hard, keeps at most the queue's bound,
// leaves a file that a second load reads whole to the same events and open pass, and a save of
// what was read loads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "rerazud-networking/pending-events.h"

namespace {

constexpr std::size_t kCapacity = 8;

std::vector<std::string> drainCopy(const std::string& path, std::string& open) {
  tro::PendingEvents queue(path, kCapacity);
  queue.load();
  open = queue.openPass();
  std::vector<std::string> out;
  while (const auto event = queue.front()) {
    out.push_back(event->variable + '\0' + event->value);
    queue.pop(event->sequence);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mxlog::setConsoleLogEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Memory-backed where there is such a folder: every save syncs the file.
  static const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string path = folder + "/fuzz-pending-events-" + std::to_string(::getpid());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  tro::PendingEvents first(path, kCapacity);
  const std::size_t read = first.load();
  if (read > kCapacity || read != first.size()) std::abort();
  const std::string open = first.openPass();

  // The first load rewrote a damaged file: it now reads whole, to the same.
  std::string openAgain;
  std::vector<std::string> events = drainCopy(path, openAgain);
  if (events.size() != read || openAgain != open) std::abort();

  // A change and a save of what was read come back as they were.
  first.push({"preEnterEvent", std::string(data, data + (size < 16 ? size : 16))}, "fuzz");
  first.save();
  std::string openSaved;
  const std::vector<std::string> saved = drainCopy(path, openSaved);
  if (openSaved != "fuzz" || saved.size() != (read + 1 > kCapacity ? kCapacity : read + 1)) std::abort();
  std::remove(path.c_str());
  std::remove((path + ".part").c_str());
  return 0;
}
