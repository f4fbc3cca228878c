// libFuzzer target for TIFF page replacement and appending: the input is written to a file in a
// scratch directory and page 0 is replaced with a small image. A refused replacement must leave
// the file byte for byte as it was, and no temporary may stay beside it; a success must leave the
// same number of pages with the image as page 0. Then the input is written again and a page appended. Hangs are caught
// by libFuzzer's -timeout, unbounded allocations by its -malloc_limit_mb.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz-support.h"
#include "image-files/tiff-files.h"
#include "scratch-dir.h"

namespace {

using fuzz_support::Require;

const fuzz_support::ScratchDir& Dir() {
  static const fuzz_support::ScratchDir dir;
  return dir;
}

// A 5 x 3 one-channel byte image with distinct pixels, made once.
const DizImg& Replacement() {
  static DizImg image = [] {
    DizImg made{};
    Require(NewDizImagePrototype(&made, 5, 3, 1, TYP_UINT8) == NO_ERRORS);
    for (int y = 0; y < made.height; ++y)
      for (int x = 0; x < made.width; ++x) made.data[int64_t{y} * made.stride + x] = uint8_t(y * 16 + x * 3 + 1);
    return made;
  }();
  return image;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool LoadsAsReplacement(const char* path) {
  const DizImg& expected = Replacement();
  DizImg loaded{};
  if (NewDizImagePrototype(&loaded, expected.width, expected.height, 1, TYP_UINT8) != NO_ERRORS)
    return true;  // no memory to check with
  bool same = LoadTiff(&loaded, path, 0) == NO_ERRORS;
  for (int y = 0; same && y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x)
      same = same && loaded.data[int64_t{y} * loaded.stride + x] == expected.data[int64_t{y} * expected.stride + x];
  FreeDizImage(&loaded);
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Dir() / "page.tif";
  fuzz_support::WriteFile(path, data, size);
  const int pages = GetTiffPages(path.c_str());
  const int status = SaveTiffEx(path.c_str(), &Replacement(), nullptr, 0);
  if (status == NO_ERRORS) {
    // With no readable TIFF there, page 0 is appended to what the file holds.
    Require(GetTiffPages(path.c_str()) == (pages > 0 ? pages : 1));
    Require(LoadsAsReplacement(path.c_str()));
  } else if (pages > 0) {
    Require(ReadFile(path) == std::vector<uint8_t>(data, data + size));
  }
  Require(std::distance(std::filesystem::directory_iterator(Dir() / ""), std::filesystem::directory_iterator()) == 1);

  fuzz_support::WriteFile(path, data, size);
  if (pages > 0 && pages < 64) SaveTiffEx(path.c_str(), &Replacement(), nullptr, pages);
  return 0;
}
