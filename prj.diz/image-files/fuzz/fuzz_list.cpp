// libFuzzer target for image list files: the input becomes a list file in a scratch directory
// that also holds a two-page TIFF and lists naming it and the input itself (so nesting and cycles
// are reached), and its pages are counted, named, described and loaded through the dispatch the
// way callers do (fuzz-support.h).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz-support.h"
#include "image-files/tiff-files.h"
#include "scratch-dir.h"

namespace {

using fuzz_support::Require;

void WriteText(const std::string& path, const char* text) {
  fuzz_support::WriteFile(path, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

const fuzz_support::ScratchDir& Dir() {
  static const fuzz_support::ScratchDir dir;
  static const bool filled = [] {
    DizImg image{};
    Require(NewDizImagePrototype(&image, 4, 3, 1, TYP_UINT8) == NO_ERRORS);
    std::memset(image.data, 0x5A, size_t(image.stride) * size_t(image.height));
    const std::string tiff = dir / "pages.tif";
    Require(SaveTiffEx(tiff.c_str(), &image, nullptr, 0) == NO_ERRORS);
    Require(SaveTiffEx(tiff.c_str(), &image, nullptr, 1) == NO_ERRORS);
    FreeDizImage(&image);
    WriteText(dir / "nested.lst", "pages.tif\n; a comment\nback.lst\n");
    WriteText(dir / "back.lst", "input.lst\n");
    return true;
  }();
  Require(filled);
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Entries that climb out of the scratch directory would make runs depend on the machine's
  // files and devices.
  if (std::string(reinterpret_cast<const char*>(data), size).find("..") != std::string::npos) return 0;
  const std::string path = Dir() / "input.lst";
  fuzz_support::WriteFile(path, data, size);
  fuzz_support::ExercisePages(path.c_str(), 4);
  return 0;
}
