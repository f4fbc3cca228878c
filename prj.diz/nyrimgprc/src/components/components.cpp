// The component scanner's state: creation, the component list and its released records,
// the release of the whole state, and the joins of two runs' components.
//
// Component records are recycled: a released stretch of the list goes on top of a chain of
// released records (linked through prev from the top down), from which the scan takes records
// before it takes room in the record blocks. Nothing goes back to the scratch pool before
// FreeCCState.
#include "nyrimgprc/src/components/components-internal.h"

#include <new>
#include <utility>

namespace nyrimgprc::cc {
namespace {

thread_local int allocation_budget = -1;

struct Union {
  DizRunInternal* winner;
  DizRunInternal* loser;
};

// Union by run count, a's root winning ties; the loser's list goes after the winner's tail.
Union Unite(DizRunInternal* a, DizRunInternal* b) {
  DizRunInternal* root_a = RootOf(a);
  DizRunInternal* root_b = RootOf(b);
  if (root_a == root_b) return {nullptr, nullptr};
  DizRunInternal* winner = root_b->runCount > root_a->runCount ? root_b : root_a;
  DizRunInternal* loser = winner == root_a ? root_b : root_a;
  loser->parent = winner;
  winner->tail->next = loser;
  winner->tail = loser->tail;
  winner->runCount += loser->runCount;
  return {winner, loser};
}

}  // namespace

bool AllocationAllowed() {
  if (allocation_budget < 0) return true;
  if (allocation_budget == 0) return false;
  --allocation_budget;
  return true;
}

void SetAllocationBudgetForTest(int count) { allocation_budget = count; }

}  // namespace nyrimgprc::cc

using namespace nyrimgprc::cc;

int InitializeCCState(CCState** state, int width, bool withZeroRuns, unsigned connectivity, unsigned maxHeight) {
  if (connectivity > CT_EIGHT_CONNECTED || maxHeight == 0 || width <= 0 || state == nullptr) return BAD_ARGS;
  // The state is built in a scratch block and then holds that block's lease itself; FreeCCState
  // moves the lease out before it ends the state.
  diz::ScratchBuffer self;
  if (const int status = LeaseRecords<CCState>(self, 1)) return status;
  diz::ScratchBuffer run_starts;
  if (const int status = LeaseRecords<int32_t>(run_starts, static_cast<uint64_t>(width) + 1)) return status;
  CCState* created = new (self.data()) CCState{};
  created->selfLease = std::move(self);
  created->runStarts = run_starts.as<int32_t>();
  created->runStartsLease = std::move(run_starts);
  created->width = width;
  created->withZeroRuns = withZeroRuns;
  created->connectivity = connectivity;
  created->maxHeight = maxHeight;
  *state = created;
  return NO_ERRORS;
}

int GetFirstConnComp(DizConnComp** first, CCState* state) {
  if (first == nullptr || state == nullptr) return BAD_ARGS;
  *first = state->firstComp;
  return NO_ERRORS;
}

int FreeConnComp(CCState* state, DizConnComp* comp, int count) {
  if (count == 0) return NO_ERRORS;
  if (state == nullptr || comp == nullptr || comp->runs == nullptr || count < -1) return BAD_ARGS;
  DizConnComp* last = nullptr;
  int taken = 0;
  for (DizConnComp* c = comp; c != nullptr && (count == -1 || taken < count); c = c->next, ++taken) {
    if (c->block >= state->outputBlocks.size()) return INTERNAL_ERROR;
    if (const int status = GiveBack(state->outputBlocks[c->block], c->runCount)) return status;
    c->runs = nullptr;
    c->runCount = 0;
    last = c;
  }
  // Unlink the stretch comp .. last and put it on top of the released chain.
  DizConnComp* before = comp->prev;
  DizConnComp* after = last->next;
  (before != nullptr ? before->next : state->firstComp) = after;
  (after != nullptr ? after->prev : state->lastComp) = before;
  comp->prev = state->releasedTop;
  if (state->releasedTop != nullptr) state->releasedTop->next = comp;
  last->next = nullptr;
  state->releasedTop = last;
  return NO_ERRORS;
}

int FreeCCState(CCState* state) {
  if (state == nullptr) return NO_ERRORS;
  const diz::ScratchBuffer self = std::move(state->selfLease);
  state->~CCState();
  return NO_ERRORS;
}

void ConnectRunsHacked(DizRunInternal* a, DizRunInternal* b, uint32_t row) {
  const Union u = Unite(a, b);
  if (u.winner == nullptr) return;
  // The first row further back from the current one wins, also across a wrap of the numbers.
  if (row - u.loser->firstRow > row - u.winner->firstRow) u.winner->firstRow = u.loser->firstRow;
  u.winner->lastRow = row;
}

void ConnectRuns(DizRunInternal* a, DizRunInternal* b) {
  const Union u = Unite(a, b);
  if (u.winner == nullptr) return;
  if (u.loser->firstRow < u.winner->firstRow) u.winner->firstRow = u.loser->firstRow;
  if (u.loser->lastRow > u.winner->lastRow) u.winner->lastRow = u.loser->lastRow;
}
