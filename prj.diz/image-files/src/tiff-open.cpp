// Opening TIFF data for reading, the memory client behind "mem://" paths, page counts and the
// compression code mapping.
//
// The memory client reads a registered block in place under the client name "VODIDID": read,
// seek (from the start, the current position or the end) and size work on the block, map hands
// libtiff the whole block as already mapped, write writes nothing, so a memory block can never
// be written. Positions are 64-bit, so no seek can wrap them; reads past the end give nothing.
#include <cstring>
#include <memory>

#include "image-files/tiff-files.h"
#include "image-files-internal.h"
#include "tiff-internal.h"

namespace image_files {
namespace {

constexpr uint64_t kMaxMemoryBlock = uint64_t{1} << 32;

struct MemoryClient {
  const uint8_t* block;
  uint64_t size;
  uint64_t position;
};

MemoryClient& ClientOf(thandle_t handle) { return *static_cast<MemoryClient*>(handle); }

tmsize_t ReadClient(thandle_t handle, void* buffer, tmsize_t count) {
  MemoryClient& client = ClientOf(handle);
  if (count <= 0 || client.position >= client.size) return 0;
  const uint64_t available = client.size - client.position;
  const uint64_t bytes = static_cast<uint64_t>(count) < available ? static_cast<uint64_t>(count) : available;
  std::memcpy(buffer, client.block + client.position, static_cast<size_t>(bytes));
  client.position += bytes;
  return static_cast<tmsize_t>(bytes);
}

tmsize_t WriteClient(thandle_t, void*, tmsize_t) { return 0; }

toff_t SeekClient(thandle_t handle, toff_t offset, int origin) {
  MemoryClient& client = ClientOf(handle);
  switch (origin) {
    case SEEK_SET:
      client.position = offset;
      break;
    case SEEK_CUR:
      client.position += offset;  // unsigned: a negative offset arrives as its two's complement
      break;
    case SEEK_END:
      client.position = client.size + offset;
      break;
    default:
      break;
  }
  return client.position;
}

int CloseClient(thandle_t handle) {
  delete static_cast<MemoryClient*>(handle);
  return 0;
}

toff_t SizeClient(thandle_t handle) { return ClientOf(handle).size; }

int MapClient(thandle_t handle, void** base, toff_t* size) {
  MemoryClient& client = ClientOf(handle);
  // libtiff only reads through the map of a handle opened for reading.
  *base = const_cast<uint8_t*>(client.block);
  *size = client.size;
  return 1;
}

void UnmapClient(thandle_t, void*, toff_t) {}

int OpenMemoryBlock(const char* path, TiffHandle& handle) {
  uint8_t* address = nullptr;
  size_t size = 0;
  if (ExtractMemoryLocation(path, &address, &size) != NO_ERRORS || address == nullptr || size == 0 ||
      uint64_t{size} >= kMaxMemoryBlock)
    return FILE_ERROR;
  auto client = std::make_unique<MemoryClient>(MemoryClient{address, size, 0});
  TIFF* tif = TIFFClientOpen("VODIDID", "r", client.get(), ReadClient, WriteClient, SeekClient,
                             CloseClient, SizeClient, MapClient, UnmapClient);
  if (tif == nullptr) return FILE_ERROR;  // a failed open does not call the close operation
  client.release();                        // the handle's close operation owns it now
  handle.Reset(tif);
  return NO_ERRORS;
}

}  // namespace

void SilenceLibtiff() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

int OpenTiffForReading(const char* path, TiffHandle& handle) {
  SilenceLibtiff();
  switch (DeduceFileLocation(path)) {
    case LOC_FILE:
      handle.Reset(TIFFOpen(path, "r"));
      return handle.get() != nullptr ? NO_ERRORS : FILE_ERROR;
    case LOC_MEMORY:
      return OpenMemoryBlock(path, handle);
    default:
      return FILE_ERROR;
  }
}

namespace {
// TIFF Compression values indexed by compression code.
constexpr uint16_t kTiffCompressionByCode[] = {
    COMPRESSION_NONE,     COMPRESSION_LZW,      COMPRESSION_DEFLATE,       COMPRESSION_PACKBITS,
    COMPRESSION_JPEG,     COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3,     COMPRESSION_CCITTFAX4};
static_assert(sizeof(kTiffCompressionByCode) / sizeof(kTiffCompressionByCode[0]) == COMP_CCITT_FAX4 + 1);
}  // namespace

int CompressionCodeOf(uint16_t tiff_compression) {
  for (int code = COMP_NONE; code <= COMP_CCITT_FAX4; ++code)
    if (kTiffCompressionByCode[code] == tiff_compression) return code;
  return COMP_NONE;
}

uint16_t TiffCompressionOf(int code) {
  return code >= COMP_NONE && code <= COMP_CCITT_FAX4 ? kTiffCompressionByCode[code]
                                                      : uint16_t{COMPRESSION_NONE};
}

}  // namespace image_files

int GetTiffPages(const char* path) {
  if (path == nullptr) return BAD_ARGS;
  image_files::TiffHandle handle;
  if (int status = image_files::OpenTiffForReading(path, handle); status != NO_ERRORS) return status;
  const tdir_t pages = TIFFNumberOfDirectories(handle.get());
  return pages > static_cast<tdir_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(pages);
}

int GetTiffPageName(char* buffer, int size, const char* path, int) {
  return image_files::CopyPathName(buffer, size, path);
}
