// ImageStack: rows appended through views of the stack image. Growth allocates the larger image,
// copies the filled capacity into its top and only then frees the old pixels, so a failure
// leaves the stack as it was. Sizes are computed in 64 bits before they become an image height.
#include <climits>
#include <cstdint>

#include "nyrimgapi/dizimg-transform.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

// The rows to add when `lines` more are needed beyond `capacity`.
int64_t GrowthRows(int64_t capacity, double growthFactor, int64_t lines) {
  const double share = static_cast<double>(capacity) * growthFactor;
  // NaN fails the comparison and leaves the lines added.
  if (share > static_cast<double>(lines)) return share >= 0x1p62 ? INT64_MAX / 2 : static_cast<int64_t>(share);
  return lines;
}

}  // namespace

int ImageStack::pushFrame(const DizImg* img, bool transposed) {
  if (img == nullptr) return BAD_ARGS;
  if (const int status = detail::ValidStatus(img)) return status;
  const int lines = transposed ? img->width : img->height;
  const int lineWidth = transposed ? img->height : img->width;
  if (!image.hasPixels()) {
    if (lines > initialCapacity) initialCapacity = lines;
    if (const int status = CloneResizedDizImagePrototype(image.get(), img, lineWidth, initialCapacity, AO_ALLOCATE))
      return status;
    lineCount = 0;
  }
  DizImg* stack = image.get();
  if (img->element_type != stack->element_type || img->channels != stack->channels || lineWidth != stack->width)
    return BAD_ARGS;
  const int64_t capacity = stack->height;
  if (int64_t{lineCount} + lines > capacity) {
    const int64_t grown = capacity + GrowthRows(capacity, growthFactor, lines);
    if (grown > INT_MAX) return BAD_ARGS;
    DizImg larger{};
    if (const int status = CloneResizedDizImagePrototype(&larger, stack, stack->width, static_cast<int>(grown), AO_ALLOCATE))
      return status;
    DizImg top{};
    int status = GetDizImageRegion(&top, &larger, 0, 0, stack->width, stack->height, 0);
    if (status == NO_ERRORS) status = CopyDizImage(&top, stack);
    if (status != NO_ERRORS) {
      FreeDizImage(&larger);
      return status;
    }
    image.release();
    *stack = larger;
  }
  if (lines == 0) return NO_ERRORS;
  DizImg rows{};
  if (const int status = GetDizImageRegion(&rows, stack, 0, lineCount, stack->width, lines, 0)) return status;
  if (const int status = transposed ? TransposeDizImage(&rows, img) : CopyDizImage(&rows, img)) return status;
  lineCount += lines;
  return NO_ERRORS;
}

int ImageStack::reset() {
  lineCount = 0;
  return image.release();
}

int ImageStack::getLine(const DizImg* line, int index) const {
  if (index < 0 || index >= lineCount) return BAD_ARGS;
  if (const int status = detail::ValidStatus(line)) return status;
  const DizImg* stack = image.get();
  if (line->element_type != stack->element_type || line->channels != stack->channels || line->width != stack->width ||
      line->height != 1)
    return BAD_ARGS;
  DizImg row{};
  if (const int status = GetDizImageRegion(&row, stack, 0, index, stack->width, 1, 0)) return status;
  return CopyDizImage(detail::Writable(line), &row);
}

}  // namespace ruvo
