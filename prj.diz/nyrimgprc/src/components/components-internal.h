// The component scanner's state and its pooled record blocks, shared by its sources and its
// tests.
#ifndef NYRIMGPRC_SRC_COMPONENTS_INTERNAL_H
#define NYRIMGPRC_SRC_COMPONENTS_INTERNAL_H

#include <cstdint>
#include <new>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/components.h"

namespace nyrimgprc::cc {

// A block of records handed out in groups from the end of its used part; when every record of
// it has been given back it is filled again from its start. Storage never moves once allocated,
// so links between records survive the growth of the block array.
template <class T>
struct DizChunk {
  T* storage = nullptr;
  uint64_t capacity = 0;
  uint64_t used = 0;  // records handed out so far, from the start
  uint64_t live = 0;  // handed-out records still in use
};

// The state's record blocks: internal runs (at least 200 a block, one row's runs always
// contiguous in one block) and handed-out runs (at least 500, one component's contiguous).
inline constexpr uint64_t kMinRunsPerRunBlock = 200;
inline constexpr uint64_t kMinRunsPerOutputBlock = 500;

}  // namespace nyrimgprc::cc

struct CCState {
  int32_t width;
  bool withZeroRuns;
  uint32_t connectivity;
  uint32_t maxHeight;
  DizConnComp* firstComp;
  DizConnComp* lastComp;
  DizConnComp* releasedTop;  // released records, linked through prev from the top down
  std::vector<nyrimgprc::cc::DizChunk<DizRunInternal>> runBlocks;
  std::vector<nyrimgprc::cc::DizChunk<DizRun>> outputBlocks;
  // The runs of the last row scanned (kept between strips) and of the row being scanned.
  DizRunInternal* prevBegin;
  DizRunInternal* prevEnd;
  DizRunInternal* curBegin;
  DizRunInternal* curEnd;
  int32_t* runStarts;  // width + 1 entries: the first column of every run of a row, then width
  uint32_t row;        // row number of the row being scanned
};

namespace nyrimgprc::cc {

// Roots are not shortened on the way: the union by run count keeps the chains short.
inline DizRunInternal* RootOf(DizRunInternal* run) {
  while (run->parent != run) run = run->parent;
  return run;
}

// Gives n records back to their block; -4 when the block holds fewer live records.
template <class T>
int GiveBack(DizChunk<T>& block, uint64_t n) {
  if (block.live < n) return INTERNAL_ERROR;
  block.live -= n;
  if (block.live == 0) block.used = 0;
  return NO_ERRORS;
}

// False when the test hook below says that this allocation fails.
bool AllocationAllowed();

// One value-initialised record, or null when memory runs out. The plain new expression keeps
// the record paired with the delete that releases it, whatever allocator the program installs.
template <class T>
T* NewRecord() {
  if (!AllocationAllowed()) return nullptr;
  try {
    return new T{};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// An array of n records (released with delete[]), or null when memory runs out.
template <class T>
T* NewArray(uint64_t n) {
  return AllocationAllowed() ? new (std::nothrow) T[n] : nullptr;
}

// Test hook: the next `count` allocations of the scanner succeed and the ones after fail, as
// if memory had run out; a negative count (the default) lets every allocation through. It
// holds for the calling thread only.
void SetAllocationBudgetForTest(int count);

}  // namespace nyrimgprc::cc

#endif  // NYRIMGPRC_SRC_COMPONENTS_INTERNAL_H
