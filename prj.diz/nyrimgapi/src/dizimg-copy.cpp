// CopyDizImage: every pixel of a source into a destination of the same prototype.
//
// Bytes and bits move, not numbers, so every element type of a known size is served. A row of
// p x width bits is its whole bytes plus, when it ends inside a byte, the row's high bits of
// that byte; the low bits beyond the row are never changed. Source and destination may share
// memory in any way: CheckDizImagesTangle decides between nothing to do (the same pixels), a
// direct top-down pass, or a pass from a temporary copy of the source. Two solid images move
// as one block; otherwise rows move one by one along each image's own (possibly negative)
// stride, with a plain copy when the rows are known to be apart.
#include <cstring>

#include "dizimg-internal.h"

using namespace diz;

namespace {

void MoveRows(const DizImg& destination, const DizImg& source, bool rows_apart) {
  const RowLayout row = RowLayoutOf(RowBits64(destination));
  const auto bytes = static_cast<size_t>(row.whole_bytes);
  const auto merge_partial = [&](uint8_t* to, const uint8_t* from) {
    if (row.partial_mask != 0) to[bytes] = MergeMasked(to[bytes], from[bytes], row.partial_mask);
  };
  if (IsSolid(destination) && IsSolid(source)) {
    // A partial byte exists only in a single row here: several solid rows end on byte boundaries.
    std::memmove(destination.data, source.data, bytes * static_cast<size_t>(destination.height));
    merge_partial(destination.data, source.data);
    return;
  }
  for (int y = 0; y < destination.height; ++y) {
    uint8_t* to = RowAddress(destination, y);
    const uint8_t* from = RowAddress(source, y);
    if (rows_apart)
      std::memcpy(to, from, bytes);
    else
      std::memmove(to, from, bytes);
    merge_partial(to, from);
  }
}

}  // namespace

int CopyDizImage(DizImg* destination, const DizImg* source) {
  if (destination == nullptr) return BAD_ARGS;
  if (const int status = ValidityStatus(destination)) return status;
  if (source == nullptr) return BAD_ARGS;
  if (const int status = ValidityStatus(source)) return status;
  if (CompareDizImagePrototypes(destination, source) != 0) return BAD_ARGS;
  if (IsEmpty(*destination)) return NO_ERRORS;
  if (!IsKnownType(destination->element_type)) return NOT_IMPLEMENTED;

  int answer = 0;
  if (const int status = CheckDizImagesTangle(&answer, destination, source)) return status;
  if (answer == (TO_TOP_DOWN | TO_BOTTOM_UP)) return NO_ERRORS;

  ScratchImage temporary;
  const DizImg* from = source;
  if ((answer & TO_TOP_DOWN) == 0) {
    if (const int status = temporary.AllocateLike(source)) return status;
    if (CopyDizImage(temporary.get(), source) != NO_ERRORS) return INTERNAL_ERROR;
    from = temporary.get();
    answer = TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART;
  }
  if (destination->memory_kind != 0) return NOT_IMPLEMENTED;
  MoveRows(*destination, *from, (answer & TO_ROWS_APART) != 0);
  return NO_ERRORS;
}
