// libFuzzer target for the loaders' memory-block entry points: the input becomes a registered
// memory block, and its pages are counted, named, described and loaded through the dispatch the
// way callers do (describe, allocate, load, free), plus loads into larger and re-typed images,
// which reach the orientation and bit-depth paths of the codecs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image-files/image-files.h"

namespace {

// Images larger than this are not allocated here (the fuzzer's memory limit is per input).
constexpr int64_t kMaxPixelBytes = int64_t{64} << 20;

void LoadInto(DizImg* image, const char* path, int page) {
  if (AllocDizImage(image) == NO_ERRORS) LoadDizImage(image, path, page);
  FreeDizImage(image);
}

bool Affordable(const DizImg& prototype, int extra_columns, int extra_rows) {
  const int64_t bits = GetDizImageBitsPerPixel(&prototype);
  const int64_t row = (bits * (int64_t{prototype.width} + extra_columns) + 7) / 8;
  return bits > 0 && row * (int64_t{prototype.height} + extra_rows) <= kMaxPixelBytes;
}

void Exercise(const char* path, int page) {
  DizImg prototype{};
  ExtImgProps props{};
  if (GetDizImageFilePropsEx(&prototype, &props, path, page) != NO_ERRORS) return;
  char name[64];
  GetDizImagePageName(name, sizeof name, path, page);
  // Element types a description cannot name (odd depths) are loaded into each whole-byte type.
  const int fallback[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64};
  for (int attempt = 0; attempt < 4; ++attempt) {
    DizImg image = prototype;
    if (prototype.element_type < 0) {
      image.element_type = fallback[attempt];
    } else if (attempt == 1 && prototype.element_type == TYP_UINT1) {
      image.element_type = TYP_UINT8;  // one-bit pages also load as bytes
    } else if (attempt == 2) {
      image.width += 3;  // a larger destination keeps what the page does not cover
      image.height += 2;
    } else if (attempt != 0) {
      continue;
    }
    if (Affordable(image, 0, 0)) LoadInto(&image, path, page);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> block(data, data + size);
  RegisterImageMemoryBlock(block.data(), block.size());
  char path[64];
  std::snprintf(path, sizeof path, "mem://%p.%zu.", static_cast<void*>(block.data()), block.size());
  const int pages = GetDizImageFilePages(path);
  for (int page = 0; page < pages && page < 4; ++page) Exercise(path, page);
  UnregisterImageMemoryBlock(block.data());
  return 0;
}
