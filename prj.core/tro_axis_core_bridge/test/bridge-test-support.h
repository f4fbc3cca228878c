// Settings trees for the axis core bridge's tests and its peer program, and raw access to the
// shared object as another program (or a stale run) would leave it.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"
#include "tro_axis_core_bridge/src/axis_core_bridge_impl.h"
#include "utils/iddefs.h"

namespace bridge_test {

// Root settings of one program of an axis; the bridge's services are "axis-core-bridge" below
// "core".
class BridgeTree : public tro_test::SettingsTree {
 public:
  BridgeTree(const std::string& location, const std::string& axis, const std::string& side) : SettingsTree("") {
    config().set("core.instance.axis", axis);
    config().set("core.instance.side", side);
    config().set("lane.lane-id", 4);
    config().set("lane.location-id", location);
  }
  tbf::PSubsystemServices services() const { return SettingsTree::services("axis-core-bridge", "axis-core-bridge"); }
  void setBridge(const std::string& key, const std::string& value) { config().set("core.axis-core-bridge." + key, value); }
};

inline std::string objectName(const std::string& location, const std::string& axis) {
  return "/" + tro::utils::getAppId(location, 4, std::string("forward"), axis);
}

// The object's bytes as they are now; empty when it does not exist.
inline std::vector<unsigned char> objectBytes(const std::string& name) {
  const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return {};
  struct stat st {};
  ::fstat(fd, &st);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  ::close(fd);
  return bytes;
}

// Writes bytes at an offset of the object, creating it when needed.
inline void writeObject(const std::string& name, const std::vector<unsigned char>& bytes, off_t offset = 0) {
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return;
  if (::pwrite(fd, bytes.data(), bytes.size(), offset) < 0) std::abort();
  ::close(fd);
}

inline void writeStamp(const std::string& name, bool left, int64_t stamp) {
  std::vector<unsigned char> bytes(8);
  std::memcpy(bytes.data(), &stamp, 8);
  writeObject(name, bytes, left ? 40 : 56);
}

}  // namespace bridge_test
