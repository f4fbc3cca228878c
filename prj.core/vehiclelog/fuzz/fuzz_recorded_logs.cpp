// Bytes as a recorded induction-loop log and as a recorded pass-sensor log: both loads return
// their documented statuses (the loop log always loads; the sensor log loads or fails with -5),
// nothing escapes, and the cursor's answers for ascending and going-back queries equal a linear
// scan of the records read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace {

std::string scratchPath() { return "/tmp/fuzz-recorded-logs-" + std::to_string(::getpid()); }

template <class Records, class Frame, class Value, class Default>
auto linearAnswer(const Records& records, int frameNo, Frame frameOf, Value valueOf, Default before) {
  if (records.empty() || frameNo < frameOf(records.front())) return before();
  std::size_t at = 0;
  while (at + 1 < records.size() && frameOf(records[at + 1]) <= frameNo) ++at;
  return valueOf(records[at]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratchPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  tro::InductionLoopReader loop;
  if (loop.load(path) != 0) std::abort();
  tro::PassSensorsReader sensors;
  const int status = sensors.load(path);
  if (status != 0 && status != tro::PassSensorsReader::kLoadFailed) std::abort();

  const int queries[] = {-2147483647 - 1, -1, 0, 1, 17, 100, 5000, 2147483647, 50, -5};
  for (int frame : queries) {
    const auto& records = loop.records();
    const bool expected = linearAnswer(
        records, frame, [](const auto& r) { return r.frame; }, [](const auto& r) { return r.on; },
        [&] { return !records.empty() && !records.front().on; });
    if (loop.getInductionLoopValue(frame) != expected) std::abort();
    if (status == 0) {
      const auto want = linearAnswer(
          sensors.records(), frame, [](const auto& r) { return r.first; }, [](const auto& r) { return r.second; },
          [] { return tro::BiPassDetectorSensors{}; });
      if (!(sensors.get_both_sensors(frame) == want)) std::abort();
    }
    (void)loop.getPrevLoopOnTime(frame);
    (void)loop.getNextLoopOnTime(frame);
  }
  std::remove(path.c_str());
  return 0;
}
