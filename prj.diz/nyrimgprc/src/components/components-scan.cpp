// FindConnComps: one strip of the run-length component scan.
//
// Each row is cut into runs (8 pixels compared at once against the run's value repeated in a
// 64-bit word), its stored runs are placed contiguously in a pooled run block, and each run is
// joined to the touching runs of equal value in the previous row with a cursor that moves
// through the current row almost monotonically. Components of the previous row that got no
// run in the current one have ended and are handed out: their runs are copied into a pooled
// output block and given back to the run blocks.
//
// Allocation failures (-2) never leave a half-built record: what a step needs is obtained
// before anything is changed, and the scan in progress is dropped so that the state is idle.
#include <algorithm>
#include <cstring>

#include "nyrimgprc/src/components/components-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::cc {
namespace {

// Room for n records at the end of the used part of the first block that has it, or of a new
// block appended to the list, of at least `minimum` records and of twice what the list holds.
template <class T>
int TakeRoom(ChunkList<T>& blocks, uint64_t n, uint64_t minimum, uint64_t* index, T** first) {
  size_t i = 0;
  while (i < blocks.size() && blocks[i].capacity < blocks[i].used + n) ++i;
  if (i == blocks.size()) {
    if (const int status = blocks.Append(std::max({minimum, n, 2 * blocks.held()}))) return status;
  }
  DizChunk<T>& block = blocks[i];
  *index = i;
  *first = block.storage + block.used;
  block.used += n;
  block.live += n;
  return NO_ERRORS;
}

// Undoes the last TakeRoom of n records from the block.
template <class T>
void ReturnRoom(DizChunk<T>& block, uint64_t n) {
  block.used -= n;
  block.live -= n;
}

// The state forgets the scan in progress: open components are dropped with their runs.
void DropScan(CCState& state) {
  for (auto& block : state.runBlocks) block.used = block.live = 0;
  state.prevBegin = state.prevEnd = state.curBegin = state.curEnd = nullptr;
}

// Cuts a row into runs: their first columns (closed by the width) into runStarts. Returns the
// number of runs the state keeps.
uint64_t CutIntoRuns(CCState& state, const uint8_t* row) {
  const int32_t width = state.width;
  uint64_t stored = 0;
  int32_t count = 0;
  for (int32_t x = 0; x < width;) {
    state.runStarts[count++] = x;
    const uint8_t value = row[x];
    const uint64_t pattern = 0x0101010101010101ull * value;
    int32_t end = x + 1;
    for (; end <= width - 8; end += 8) {
      uint64_t word;
      std::memcpy(&word, row + end, sizeof word);
      if (const uint64_t differ = word ^ pattern; differ != 0) {
        end += __builtin_ctzll(differ) / 8;  // the lowest byte is the leftmost pixel
        break;
      }
    }
    while (end < width && row[end] == value) ++end;
    if (value != 0 || state.withZeroRuns) ++stored;
    x = end;
  }
  state.runStarts[count] = width;
  return stored;
}

// The stored runs of a row, each a component of its own, as the current row.
int PlaceRuns(CCState& state, const uint8_t* row, uint64_t stored) {
  state.curBegin = state.curEnd = nullptr;
  if (stored == 0) return NO_ERRORS;
  uint64_t block = 0;
  DizRunInternal* run = nullptr;
  if (const int status = TakeRoom(state.runBlocks, stored, kMinRunsPerRunBlock, &block, &run)) return status;
  state.curBegin = run;
  for (int32_t i = 0; state.runStarts[i] < state.width; ++i) {
    const int32_t x = state.runStarts[i];
    const uint8_t value = row[x];
    if (value == 0 && !state.withZeroRuns) continue;
    *run = DizRunInternal{x, state.row, state.runStarts[i + 1] - x, value, nullptr, run, run, state.row, state.row,
                          1, block};
    ++run;
  }
  state.curEnd = run;
  return NO_ERRORS;
}

template <ConnectivityType C>
void JoinRows(CCState& state) {
  DizRunInternal* const begin = state.curBegin;
  DizRunInternal* const end = state.curEnd;
  DizRunInternal* cursor = begin;
  for (DizRunInternal* p = state.prevBegin; p != state.prevEnd; ++p) {
    const DizRunInternal* root = RootOf(p);
    // A component that already spans maxHeight rows and is not yet joined to this row stops.
    if (state.maxHeight + root->firstRow - 1u - root->lastRow < state.row - root->lastRow) continue;
    while (cursor != begin && !(cursor - 1)->template IsLeftTo<C>(*p)) --cursor;
    while (cursor != end && cursor->template IsLeftTo<C>(*p)) ++cursor;
    for (; cursor != end && cursor->template IsAdjacent<C>(*p); ++cursor)
      if (cursor->value == p->value) ConnectRunsHacked(p, cursor, state.row);
  }
}

// Hands out the component whose root is `root`: a record (reused or new) at the end of the
// list, its runs copied into an output block and given back to their run blocks.
int HandOut(CCState& state, DizRunInternal* root) {
  const bool reuse = state.releasedTop != nullptr;
  DizConnComp* comp = state.releasedTop;
  uint64_t record_block = 0;
  if (!reuse) {
    if (const int status = TakeRoom(state.recordBlocks, 1, kMinRecordsPerBlock, &record_block, &comp)) return status;
  }
  const auto count = static_cast<uint64_t>(root->runCount);
  uint64_t block = 0;
  DizRun* runs = nullptr;
  if (const int status = TakeRoom(state.outputBlocks, count, kMinRunsPerOutputBlock, &block, &runs)) {
    if (!reuse) ReturnRoom(state.recordBlocks[record_block], 1);
    return status;
  }
  if (reuse) {
    state.releasedTop = comp->prev;
    if (state.releasedTop != nullptr) state.releasedTop->next = nullptr;
  }
  *comp = DizConnComp{};
  comp->prev = state.lastComp;
  (state.lastComp != nullptr ? state.lastComp->next : state.firstComp) = comp;
  state.lastComp = comp;

  int32_t left = root->x, right = root->x + root->length - 1;
  int64_t area = 0;
  DizRunInternal* run = root;
  for (uint64_t i = 0; i < count; ++i) {
    runs[i] = DizRun{run->x, static_cast<int32_t>(run->y), run->length};
    left = std::min(left, run->x);
    right = std::max(right, run->x + run->length - 1);
    area += run->length;
    DizRunInternal* next = run->next;
    if (const int status = GiveBack(state.runBlocks[run->block], 1)) return status;
    run = next;
  }
  comp->runs = runs;
  comp->runCount = count;
  comp->block = block;
  comp->x = left;
  comp->y = static_cast<int32_t>(root->firstRow);
  comp->width = right - left + 1;
  comp->height = static_cast<int32_t>(root->lastRow + 1u - root->firstRow);
  comp->area = static_cast<int32_t>(area);
  // The component's other runs in the previous row must not hand it out again.
  root->runCount = 0;
  return NO_ERRORS;
}

// Every component of the previous row without a run in the current row, in column order.
int CloseEnded(CCState& state) {
  for (DizRunInternal* p = state.prevBegin; p != state.prevEnd; ++p) {
    DizRunInternal* root = RootOf(p);
    if (root->runCount != 0 && root->lastRow != state.row) {
      if (const int status = HandOut(state, root)) return status;
    }
  }
  return NO_ERRORS;
}

int ScanRow(CCState& state, const uint8_t* row) {
  if (const int status = PlaceRuns(state, row, CutIntoRuns(state, row))) return status;
  if (state.connectivity == CT_EIGHT_CONNECTED)
    JoinRows<CT_EIGHT_CONNECTED>(state);
  else
    JoinRows<CT_FOUR_CONNECTED>(state);
  if (const int status = CloseEnded(state)) return status;
  state.prevBegin = state.curBegin;
  state.prevEnd = state.curEnd;
  state.curBegin = state.curEnd = nullptr;
  ++state.row;
  return NO_ERRORS;
}

int ScanStrip(CCState& state, const DizImg& image, bool more_strips) {
  for (int32_t y = 0; y < image.height; ++y) {
    if (const int status = ScanRow(state, image.data + ptrdiff_t{y} * image.stride)) return status;
  }
  if (more_strips) return NO_ERRORS;
  if (const int status = CloseEnded(state)) return status;
  state.prevBegin = state.prevEnd = nullptr;
  return NO_ERRORS;
}

}  // namespace
}  // namespace nyrimgprc::cc

int FindConnComps(DizConnComp** found, CCState* state, const DizImg* image, bool moreStrips, uint32_t firstRow) {
  using namespace nyrimgprc::cc;
  if (found == nullptr || state == nullptr || image == nullptr) return BAD_ARGS;
  if (image->channels != 1 || GetDizImageType(image) != TYP_UINT8) return BAD_ARGS;
  if (*found != nullptr || image->width != state->width) return BAD_ARGS;
  if (const int status = AssureDizImageIsValid(image)) return status < 0 ? status : BAD_ARGS;
  state->row = firstRow;
  DizConnComp* const last_before = state->lastComp;
  const int status = nyrimgprc::StatusOfCall([&] { return ScanStrip(*state, *image, moreStrips); });
  if (status != NO_ERRORS) DropScan(*state);
  if (state->lastComp != last_before) *found = last_before != nullptr ? last_before->next : state->firstComp;
  return status;
}
