// CopyDizImageFragment: a rectangle of width x height pixels from (source_x, source_y) to
// (destination_x, destination_y), between images of the same element type and channel count.
//
// A rectangle whose rows start on byte boundaries in both images is a plain CopyDizImage of two
// region views (so memory kind and extra must agree too). A one-bit rectangle starting inside a
// byte moves bit runs with bitcpy, leaving every destination bit outside the run alone. The
// source runs are read in place only when that cannot overwrite a source bit before it is read;
// otherwise they are read from a temporary copy.
#include "dizimg-internal.h"

using namespace diz;

namespace {

// A one-channel one-bit view of `height` rows that starts at the byte holding bit `first_bit`
// of row `y` and ends with the byte holding the run's last bit.
int BitRunView(DizImg* view, const DizImg& image, int y, int64_t first_bit, int64_t bits, int height) {
  const int64_t width = first_bit % 8 + bits;
  if (width > kInt32Max) return BAD_ARGS;
  *view = image;
  view->element_type = TYP_UINT1;
  view->channels = 1;
  view->width = static_cast<int32_t>(width);
  view->height = height;
  view->data = RowAddress(image, y) + first_bit / 8;
  return NO_ERRORS;
}

// bitcpy runs forward, so reading in place is safe when each source bit still unread lies at
// or after the destination bits written so far. A top-down answer puts every source row at or
// after its destination row; when both start in the same byte (the same pixels, answer 3, or
// the same start with a smaller destination stride) the bit offsets decide, since a run that
// starts later would overwrite source bits before reading them. A destination run is at most
// one byte longer than its source run, which a source row starting a byte later absorbs.
bool MayReadInPlace(int answer, const DizImg& destination, int destination_offset, const DizImg& source,
                    int source_offset) {
  if (answer == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART)) return true;
  if ((answer & TO_TOP_DOWN) == 0) return false;
  return destination.data != source.data || destination_offset <= source_offset;
}

int CopyBitRuns(DizImg* destination, const DizImg* source, int dx, int dy, int sx, int sy, int width,
                int height) {
  if (destination->memory_kind != 0 || source->memory_kind != 0) return NOT_IMPLEMENTED;
  const int64_t bits = int64_t{width} * source->channels;
  const int64_t destination_bit = int64_t{dx} * destination->channels;
  const int64_t source_bit = int64_t{sx} * source->channels;
  DizImg to{};
  DizImg from{};
  if (const int status = BitRunView(&to, *destination, dy, destination_bit, bits, height)) return status;
  if (const int status = BitRunView(&from, *source, sy, source_bit, bits, height)) return status;
  const int to_offset = static_cast<int>(destination_bit % 8);
  const int from_offset = static_cast<int>(source_bit % 8);

  int answer = 0;
  if (const int status = CheckDizImagesTangle(&answer, &to, &from)) return status;
  ScratchImage temporary;
  if (!MayReadInPlace(answer, to, to_offset, from, from_offset)) {
    if (const int status = temporary.AllocateLike(&from)) return status;
    if (CopyDizImage(temporary.get(), &from) != NO_ERRORS) return INTERNAL_ERROR;
    from = *temporary.get();
  }
  for (int y = 0; y < height; ++y)
    bitcpy(RowAddress(to, y), to_offset, RowAddress(from, y), from_offset, static_cast<int>(bits));
  return NO_ERRORS;
}

}  // namespace

int CopyDizImageFragment(DizImg* destination, const DizImg* source, int destination_x, int destination_y,
                         int source_x, int source_y, int width, int height) {
  if (destination == nullptr || source == nullptr) return BAD_ARGS;
  if (destination->element_type != source->element_type || destination->channels != source->channels)
    return BAD_ARGS;
  const auto inside = [](int start, int length, int size) {
    return start >= 0 && int64_t{start} + length <= size;
  };
  if (!inside(destination_x, width, destination->width) || !inside(destination_y, height, destination->height) ||
      !inside(source_x, width, source->width) || !inside(source_y, height, source->height))
    return BAD_ARGS;
  if (width == 0 || height == 0 || source->channels == 0) return NO_ERRORS;
  if (const int status = ValidityStatus(destination)) return status;
  if (const int status = ValidityStatus(source)) return status;
  if (width < 0 || height < 0) return BAD_ARGS;
  if (!IsKnownType(source->element_type)) return NOT_IMPLEMENTED;

  const int64_t pixel_bits = BitsPerPixel64(*source);
  if (int64_t{destination_x} * pixel_bits % 8 != 0 || int64_t{source_x} * pixel_bits % 8 != 0)
    return CopyBitRuns(destination, source, destination_x, destination_y, source_x, source_y, width, height);

  DizImg to{};
  DizImg from{};
  if (const int status = GetDizImageRegion(&to, destination, destination_x, destination_y, width, height))
    return status;
  if (const int status = GetDizImageRegion(&from, source, source_x, source_y, width, height)) return status;
  return CopyDizImage(&to, &from);
}
