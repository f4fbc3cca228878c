// libFuzzer target for the loaders' memory-block entry points: the input becomes a registered
// memory block, and its pages are counted, named, described and loaded through the dispatch the
// way callers do (fuzz-support.h).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz-support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> block(data, data + size);
  RegisterImageMemoryBlock(block.data(), block.size());
  char path[64];
  std::snprintf(path, sizeof path, "mem://%p.%zu.", static_cast<void*>(block.data()), block.size());
  fuzz_support::ExercisePages(path, 4);
  UnregisterImageMemoryBlock(block.data());
  return 0;
}
