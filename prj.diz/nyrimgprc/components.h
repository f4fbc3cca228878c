// Run-length connected components of one-channel TYP_UINT8 images.
//
// The scanner cuts every row into runs (maximal spans of one value), joins each run to the runs
// of equal value in the row above that touch it (four- or eight-connected), and hands out every
// region that has ended as a DizConnComp with its bounding box, pixel count and runs. Its state
// lives in a CCState between calls, so a tall image can be fed as horizontal strips: regions
// touching a strip's last row stay open until the next strip, or until a strip is declared the
// last. A region may be cut after maxHeight rows; the pixels below start a new region. Value 0
// is background unless zero runs are kept.
//
// Calling order: InitializeCCState; FindConnComps once per strip, the last one with moreStrips
// false (a whole image is one call with firstRow 0); read the components through the found
// pointer (or GetFirstConnComp) and `next`; FreeConnComp what is no longer needed; FreeCCState.
// Components are handed out in the order in which they end, within one row in the column order
// of their leftmost run in their last row. Runs of a component come in join order, not sorted.
//
// Statuses: 0; -1 bad arguments (null state or pointers included); -2 out of memory: the state
// stays consistent, components already handed out stay listed, and a scan in progress is
// dropped (the state is idle again); -4 internal inconsistency. No exception leaves these
// functions. A state and its components are used by one thread at a time.
#ifndef NYRIMGPRC_COMPONENTS_H
#define NYRIMGPRC_COMPONENTS_H

#include <stdbool.h>
#include <stdint.h>

#include "nyrimgapi/dizimg.h"

enum ConnectivityType { CT_FOUR_CONNECTED = 0, CT_EIGHT_CONNECTED = 1 };

// One run while the scan holds it; a component is the set of runs whose parent chains end at the
// same root, and only the root's tail, firstRow, lastRow and runCount are maintained.
struct DizRunInternal {
  int32_t x;       // first column
  uint32_t y;      // row number (the scan's row counter)
  int32_t length;  // pixels, at least 1
  uint8_t value;
  DizRunInternal* next;    // run list of the component, null at its end
  DizRunInternal* parent;  // union-find parent; a root points to itself
  DizRunInternal* tail;    // at a root: last run of the list
  uint32_t firstRow;       // at a root
  uint32_t lastRow;        // at a root
  int32_t runCount;        // at a root; 0 once the component has been handed out
  uint64_t block;          // internal run block holding this run

  // This run lies wholly left of b and touches neither b nor any run right of b.
  template <ConnectivityType C>
  bool IsLeftTo(const DizRunInternal& b) const {
    return C == CT_FOUR_CONNECTED ? x + length <= b.x : x + length < b.x;
  }
  // This run and b, in consecutive rows, share a column (four) or also meet at a corner (eight).
  template <ConnectivityType C>
  bool IsAdjacent(const DizRunInternal& b) const {
    const int32_t end = x + length < b.x + b.length ? x + length : b.x + b.length;
    const int32_t start = x > b.x ? x : b.x;
    return C == CT_FOUR_CONNECTED ? end > start : end >= start;
  }
};

// One run as handed out.
struct DizRun {
  int32_t x;
  int32_t y;
  int32_t length;
};

// One component as handed out, a member of the state's component list.
struct DizConnComp {
  DizConnComp* prev;
  DizConnComp* next;
  DizRun* runs;       // runCount runs; null once released
  uint64_t runCount;  // 0 once released
  int32_t x;          // leftmost column
  int32_t y;          // first row (row counter numbering)
  int32_t width;
  int32_t height;
  int32_t area;    // pixels
  uint64_t block;  // output run block holding `runs`
};

// The scan state; created by InitializeCCState, owned by the caller until FreeCCState.
struct CCState;

DIZ_EXTERN_C_BEGIN

// width > 0, connectivity 0 or 1, maxHeight > 0 (0xFFFFFFFF: no practical limit).
int InitializeCCState(CCState** state, int width, bool withZeroRuns, unsigned connectivity, unsigned maxHeight);
// *found must be null; it receives the first component handed out by this call (or stays
// null), the others follow through `next`. Rows are numbered from firstRow upwards (32-bit
// wrapping); a continued scan passes the number after the previous strip's last row.
int FindConnComps(DizConnComp** found, CCState* state, const DizImg* image, bool moreStrips, uint32_t firstRow);
int GetFirstConnComp(DizConnComp** first, CCState* state);
// Releases count components from comp on through `next` (-1: to the end of the list); count 0
// does nothing. Released records are reused by later scans.
int FreeConnComp(CCState* state, DizConnComp* comp, int count);
// A null state gives 0.
int FreeCCState(CCState* state);

// Joins the components of two runs: the root with more runs wins (a's root on equal counts)
// and the loser's run list is appended after the winner's. ConnectRunsHacked keeps the first
// row lying further back from `row` (also across a wrap of the row numbers) and sets the last
// row to `row`; ConnectRuns takes the unsigned minimum and maximum of both components' rows.
void ConnectRunsHacked(DizRunInternal* a, DizRunInternal* b, uint32_t row);
void ConnectRuns(DizRunInternal* a, DizRunInternal* b);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_COMPONENTS_H
