// The vehicle reader on arbitrary bytes: it must not crash, a failure must leave the merged list
// as it was, and whatever it accepts must be written and read again alike.
#include "variable-protocol/vehicle-text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged(1);
  merged[0].type = 77;
  const int status = encp::qelEncpDeserializeVehicle(&vehicle, &merged, text.c_str());
  if (status != 0) {
    if (status != -3 || merged.size() != 1 || merged[0].type != 77) std::abort();
    return 0;
  }
  std::string written;
  encp::qelEncpSerializeVehicle(&written, &vehicle, merged.data(), static_cast<int>(merged.size()));
  tro::Vehicle again;
  std::vector<tro::Vehicle> againMerged;
  if (encp::qelEncpDeserializeVehicle(&again, &againMerged, written.c_str()) != 0) std::abort();
  if (againMerged.size() != merged.size() || again.type != vehicle.type || again.wheels != vehicle.wheels) std::abort();
  return 0;
}
