// ddConnect and ddDisconnect: the devices a type creates, and their release.
#include <array>
#include <memory>

#include "dd/dd-base.h"
#include "dd/dd-dir.h"
#include "dd/dd-movie.h"
#include "dd/src/ddueye/dd-ueye.h"
#include "nyrimgprc/status-of-call.h"

namespace {

using DeviceCreator = std::unique_ptr<ddBase> (*)();

template <class Device>
std::unique_ptr<ddBase> create() {
  return std::make_unique<Device>();
}

// The creator of each connectable device type; the entries of the types without a device stay
// empty and ddConnect answers DD_NOT_SUPPORTED for them.
constexpr std::array<DeviceCreator, DD_TYPE_COUNT> kDeviceCreators = [] {
  std::array<DeviceCreator, DD_TYPE_COUNT> creators{};
  creators[DD_IMAGE_DIR] = &create<ddDir>;
  creators[DD_MOVIE_FILE_TRO] = &create<ddMovie>;
  creators[DD_UEYE_CAMERA] = &create<ddUEye>;
  return creators;
}();

constexpr const char* kTypeNames[DD_TYPE_COUNT] = {"NullDevice",       "ImageDir",         "MovieFile",
                                                    "MovieFileTRO",     "UEyeCamera",       "DirectShowCamera",
                                                    "GenICamCamera"};

}  // namespace

int dd::connectDevice(ddHandle* handle, std::unique_ptr<ddBase> device, const char* text) {
  if (handle == nullptr || *handle != nullptr || device == nullptr) return DD_BAD_ARGUMENT;
  // Stored before it connects: a device whose connect fails is released by ddDisconnect.
  *handle = handleOf(device.release());
  return nyrimgprc::StatusOfCall([&] { return deviceOf(*handle)->connect(text); });
}

extern "C" {

int ddConnect(ddHandle* handle, ddType type, const char* text) {
  if (handle == nullptr || *handle != nullptr) return DD_BAD_ARGUMENT;
  if (type < 0 || type >= DD_TYPE_COUNT || kDeviceCreators[type] == nullptr) return DD_NOT_SUPPORTED;
  return nyrimgprc::StatusOfCall([&] { return dd::connectDevice(handle, kDeviceCreators[type](), text); });
}

int ddDisconnect(ddHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return DD_BAD_ARGUMENT;
  ddBase* const device = dd::deviceOf(*handle);
  const int status = nyrimgprc::StatusOfCall([&] { return device->disconnect(); });
  delete device;
  *handle = nullptr;
  return status;
}

const char* ddTypeToString(ddType type) {
  if (type < 0 || type >= DD_TYPE_COUNT) return "unknown_camera_type";
  return kTypeNames[type];
}

}  // extern "C"
