// Shared by the image file layer's libFuzzer targets: the caller's usual sequence on every page
// of a path (describe, name, allocate, load, free), plus loads into larger and re-typed images,
// which reach the orientation and bit-depth paths of the codecs.
#ifndef IMAGE_FILES_FUZZ_FUZZ_SUPPORT_H
#define IMAGE_FILES_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>

#include "image-files/image-files.h"

namespace fuzz_support {

// Images larger than this are not allocated here (the fuzzer's memory limit is per input).
constexpr int64_t kMaxPixelBytes = int64_t{64} << 20;

// A fault the harness itself detects: crash so that libFuzzer keeps the input.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline void LoadInto(DizImg* image, const char* path, int page) {
  if (AllocDizImage(image) == NO_ERRORS) LoadDizImage(image, path, page);
  FreeDizImage(image);
}

inline bool Affordable(const DizImg& prototype) {
  const int64_t bits = GetDizImageBitsPerPixel(&prototype);
  const int64_t row = (bits * int64_t{prototype.width} + 7) / 8;
  return bits > 0 && row * int64_t{prototype.height} <= kMaxPixelBytes;
}

inline void ExercisePage(const char* path, int page) {
  DizImg prototype{};
  ExtImgProps props{};
  const int described = GetDizImageFilePropsEx(&prototype, &props, path, page);
  // A description answers the same whether or not a prototype is asked for.
  ExtImgProps props_alone{};
  Require(GetDizImageFilePropsEx(nullptr, &props_alone, path, page) == described);
  if (described != NO_ERRORS) return;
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
    } else if (attempt == 2 && image.width <= INT32_MAX - 3 && image.height <= INT32_MAX - 2) {
      image.width += 3;  // a larger destination keeps what the page does not cover
      image.height += 2;
    } else if (attempt != 0) {
      continue;
    }
    if (Affordable(image)) LoadInto(&image, path, page);
  }
}

inline void ExercisePages(const char* path, int most) {
  const int pages = GetDizImageFilePages(path);
  for (int page = 0; page < pages && page < most; ++page) ExercisePage(path, page);
}

}  // namespace fuzz_support

#endif  // IMAGE_FILES_FUZZ_FUZZ_SUPPORT_H
