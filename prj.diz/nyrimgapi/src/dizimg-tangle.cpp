// How a destination's pixel memory relates to a source's, so that an operation knows whether it
// may work in place, read the source directly top-down, or must copy the source first.
// Answers: 3 the same pixels (equal data and stride), 7 no byte shared (disjoint extents, or
// every destination row in the gap after a source row), 5 or 1 a top-down left-to-right pass
// never overwrites a source byte before reading it (5: each source row also starts at or after
// the end of its destination row), 0 no guarantee. Addresses are compared as unsigned values
// and their differences taken in 64 bits.
#include "dizimg-internal.h"

using namespace diz;

int CheckDizImagesTangle(int* answer, const DizImg* destination, const DizImg* source) {
  if (answer == nullptr || source == nullptr) return BAD_ARGS;
  if (const int status = ValidityStatus(source)) return status;
  if (destination == nullptr) return BAD_ARGS;
  if (const int status = ValidityStatus(destination)) return status;

  if (destination->data == source->data && destination->stride == source->stride) {
    *answer = TO_TOP_DOWN | TO_BOTTOM_UP;
    return NO_ERRORS;
  }
  *answer = 0;
  if (IsEmpty(*destination) || IsEmpty(*source)) return INTERNAL_ERROR;
  // Extents need the row size, which an element type of 12 or more does not have.
  if (!IsKnownType(destination->element_type) || !IsKnownType(source->element_type)) return NOT_IMPLEMENTED;

  const Extent dst = ExtentOf(*destination);
  const Extent src = ExtentOf(*source);
  if (src.high <= dst.low || dst.high <= src.low) {
    *answer = TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART;
    return NO_ERRORS;
  }

  const auto dst_data = reinterpret_cast<uintptr_t>(destination->data);
  const auto src_data = reinterpret_cast<uintptr_t>(source->data);
  const int64_t dst_bytes = BytesPerLine64(*destination);
  const int64_t src_bytes = BytesPerLine64(*source);
  const int64_t period = Abs64(source->stride);
  if (period != 0 && Abs64(destination->stride) == period) {
    // The destination's phase within the common row period, negative when it starts first.
    const int64_t offset = static_cast<int64_t>(dst_data - src_data) % period;
    if (offset >= src_bytes && offset + dst_bytes <= period) {
      *answer = TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART;
      return NO_ERRORS;
    }
  }

  if (source->stride < 0 || src_data < dst_data || destination->stride > source->stride) return NO_ERRORS;
  *answer = TO_TOP_DOWN;
  if (src_data >= dst_data + static_cast<uintptr_t>(dst_bytes)) *answer |= TO_ROWS_APART;
  return NO_ERRORS;
}
