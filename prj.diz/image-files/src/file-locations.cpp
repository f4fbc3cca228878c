// Locations of image files and the registry behind the pseudo-paths.
//
// "mem://" and "dev://" paths carry an address in text. The address is only ever used as a key
// into the registry of blocks and devices that this process registered itself, so a path from
// a settings file, a list file or the network can name nothing else: an unregistered address
// gives -5 and is never dereferenced.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "image-files-internal.h"

namespace {

constexpr char kMemoryPrefix[] = "mem://";
constexpr char kDevicePrefix[] = "dev://";
constexpr size_t kPrefixLength = sizeof(kMemoryPrefix) - 1;
static_assert(sizeof(kMemoryPrefix) == sizeof(kDevicePrefix));

// Registered objects by address; memory blocks with their size.
struct Registry {
  std::mutex mutex;
  std::map<const void*, size_t> blocks;
  std::map<const void*, IImageDevice*> devices;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

int DeduceFileLocation(const char* path) {
  if (path == nullptr) return LOC_FILE;
  if (std::strncmp(path, kMemoryPrefix, kPrefixLength) == 0) return LOC_MEMORY;
  if (std::strncmp(path, kDevicePrefix, kPrefixLength) == 0) return LOC_DEVICE;
  return LOC_FILE;
}

int RegisterImageMemoryBlock(const void* address, size_t size) {
  if (address == nullptr || size == 0) return BAD_ARGS;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.blocks.insert_or_assign(address, size);
  return NO_ERRORS;
}

int UnregisterImageMemoryBlock(const void* address) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.blocks.erase(address) == 1 ? NO_ERRORS : BAD_ARGS;
}

int RegisterImageDevice(IImageDevice* device) {
  if (device == nullptr) return BAD_ARGS;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.devices.insert_or_assign(device, device);
  return NO_ERRORS;
}

int UnregisterImageDevice(IImageDevice* device) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.devices.erase(device) == 1 ? NO_ERRORS : BAD_ARGS;
}

int ExtractMemoryLocation(const char* path, uint8_t** address, size_t* size) {
  if (path == nullptr || address == nullptr || size == nullptr) return BAD_ARGS;
  void* scanned_address = nullptr;
  unsigned long scanned_size = 0;
  if (std::sscanf(path, "mem://%p.%lu.", &scanned_address, &scanned_size) != 2) return BAD_ARGS;
  // A null address or an empty block names nothing; the callers refuse these with their own
  // status, so they pass here without a registry entry.
  if (scanned_address != nullptr && scanned_size != 0) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.blocks.find(scanned_address);
    if (found == registry.blocks.end() || scanned_size > found->second) return FILE_ERROR;
  }
  *address = static_cast<uint8_t*>(scanned_address);
  *size = scanned_size;
  return NO_ERRORS;
}

namespace image_files {

int ExtractDeviceLocation(const char* path, IImageDevice** device) {
  void* scanned = nullptr;
  if (path == nullptr || std::sscanf(path, "dev://%p", &scanned) != 1 || scanned == nullptr)
    return INTERNAL_ERROR;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.devices.find(scanned);
  if (found == registry.devices.end()) return FILE_ERROR;
  *device = found->second;
  return NO_ERRORS;
}

int CopyPathName(char* buffer, int size, const char* path) {
  if (buffer == nullptr || path == nullptr || path[0] == '\0' || size <= 0) return BAD_ARGS;
  std::memset(buffer, 0, static_cast<size_t>(size));
  std::strncpy(buffer, path, static_cast<size_t>(size) - 1);
  return NO_ERRORS;
}

}  // namespace image_files

bool atob(const char* text) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "true") == 0) return true;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  // Only whether the number is zero matters, so its digits are never accumulated (no overflow).
  for (; *p >= '0' && *p <= '9'; ++p)
    if (*p != '0') return true;
  return false;
}
