// Bytes as a vehicle log file: `load` answers without throwing, and what it keeps holds the
// list's invariants (frameIn < frameOut, sorted, disjoint, inside the bounds); the log saved again
// loads back whole with the same vehicles' frames.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rerazud-output/vehicle-log.h"

namespace {

void checkInvariants(const VehicleLog& log) {
  for (std::size_t i = 0; i < log.vehicles.size(); ++i) {
    const auto& v = log.vehicles[i];
    if (v.frameIn >= v.frameOut) std::abort();
    if (log.startFrame >= 0 && v.frameIn < log.startFrame) std::abort();
    if (log.endFrame >= 0 && v.frameOut > log.endFrame) std::abort();
    if (i > 0 && log.vehicles[i - 1].frameOut >= v.frameIn) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dir = "/tmp/fuzz-vehicle-log-" + std::to_string(::getpid());
  const std::string input = dir + ".xml";
  FILE* file = std::fopen(input.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  VehicleLog log;
  const bool loaded = log.load(input.c_str());
  checkInvariants(log);
  if (!loaded && (!log.vehicles.empty() || log.errorLevel || log.coreVersion)) std::abort();
  if (loaded) {
    const std::string again = dir + "-again.xml";
    std::remove(again.c_str());
    if (!log.save(again.c_str())) std::abort();
    VehicleLog back;
    if (!back.load(again.c_str()) || back.vehicles.size() != log.vehicles.size()) std::abort();
    for (std::size_t i = 0; i < log.vehicles.size(); ++i)
      if (back.vehicles[i].frameIn != log.vehicles[i].frameIn || back.vehicles[i].frameOut != log.vehicles[i].frameOut)
        std::abort();
    std::remove(again.c_str());
    for (int frame : {-1, 0, 10, 1000}) {
      (void)log.find(frame);
      (void)log.findClosest(frame);
    }
  }
  std::remove(input.c_str());
  return 0;
}
