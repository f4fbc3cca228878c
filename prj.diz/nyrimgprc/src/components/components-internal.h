// The component scanner's state and its pooled record blocks, shared by its sources and its
// tests. Every block of the state comes from the scratch memory of the thread, so a state set up
// and freed per call (as the edge detector does) reuses the same memory call after call.
#ifndef NYRIMGPRC_SRC_COMPONENTS_INTERNAL_H
#define NYRIMGPRC_SRC_COMPONENTS_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/components.h"

namespace nyrimgprc::cc {

// A block of records handed out in groups from the end of its used part; when every record of
// it has been given back it is filled again from its start. Storage is a scratch block that
// never moves once taken, so links between records survive the growth of the block list.
template <class T>
struct DizChunk {
  T* storage = nullptr;
  uint64_t capacity = 0;
  uint64_t used = 0;  // records handed out so far, from the start
  uint64_t live = 0;  // handed-out records still in use
  diz::ScratchBuffer lease;
};

// The blocks of one kind of record. A new block holds at least twice the records of all blocks
// before it, so a scan keeps a handful of scratch blocks however many records it needs, and the
// fixed table below never fills (its last block alone would pass any address space).
template <class T>
class ChunkList {
 public:
  size_t size() const { return count_; }
  DizChunk<T>& operator[](size_t i) { return chunks_[i]; }
  const DizChunk<T>& operator[](size_t i) const { return chunks_[i]; }
  DizChunk<T>* begin() { return chunks_.data(); }
  DizChunk<T>* end() { return chunks_.data() + count_; }
  // Records the next block should hold at least.
  uint64_t held() const { return held_; }
  // Appends a block of `capacity` records; NO_MEMORY with nothing changed.
  int Append(uint64_t capacity);

 private:
  std::array<DizChunk<T>, 48> chunks_{};
  size_t count_ = 0;
  uint64_t held_ = 0;
};

// The state's record blocks: internal runs (at least 200 a block, one row's runs always
// contiguous in one block), handed-out runs (at least 500, one component's contiguous) and
// component records (at least 64).
inline constexpr uint64_t kMinRunsPerRunBlock = 200;
inline constexpr uint64_t kMinRunsPerOutputBlock = 500;
inline constexpr uint64_t kMinRecordsPerBlock = 64;

}  // namespace nyrimgprc::cc

// The state lives in a scratch block of its own, which it holds itself (see InitializeCCState).
struct CCState {
  int32_t width;
  bool withZeroRuns;
  uint32_t connectivity;
  uint32_t maxHeight;
  DizConnComp* firstComp;
  DizConnComp* lastComp;
  DizConnComp* releasedTop;  // released records, linked through prev from the top down
  nyrimgprc::cc::ChunkList<DizRunInternal> runBlocks;
  nyrimgprc::cc::ChunkList<DizRun> outputBlocks;
  nyrimgprc::cc::ChunkList<DizConnComp> recordBlocks;
  // The runs of the last row scanned (kept between strips) and of the row being scanned.
  DizRunInternal* prevBegin;
  DizRunInternal* prevEnd;
  DizRunInternal* curBegin;
  DizRunInternal* curEnd;
  int32_t* runStarts;  // width + 1 entries: the first column of every run of a row, then width
  uint32_t row;        // row number of the row being scanned
  diz::ScratchBuffer runStartsLease;
  diz::ScratchBuffer selfLease;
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

// A scratch block of count records of T into lease; NO_MEMORY (also when the test hook says
// so) with nothing held.
template <class T>
int LeaseRecords(diz::ScratchBuffer& lease, uint64_t count) {
  if (!AllocationAllowed()) return NO_MEMORY;
  return lease.AcquireElements<T>(count);
}

template <class T>
int ChunkList<T>::Append(uint64_t capacity) {
  if (count_ == chunks_.size()) return NO_MEMORY;
  DizChunk<T>& chunk = chunks_[count_];
  if (const int status = LeaseRecords<T>(chunk.lease, capacity)) return status;
  chunk.storage = chunk.lease.template as<T>();
  chunk.capacity = capacity;
  chunk.used = chunk.live = 0;
  ++count_;
  held_ += capacity;
  return NO_ERRORS;
}

// Test hook: the next `count` allocations of the scanner succeed and the ones after fail, as
// if memory had run out; a negative count (the default) lets every allocation through. It
// holds for the calling thread only.
void SetAllocationBudgetForTest(int count);

}  // namespace nyrimgprc::cc

#endif  // NYRIMGPRC_SRC_COMPONENTS_INTERNAL_H
