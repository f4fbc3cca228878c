// Allocation, release and prototypes of owned images.
//
// AllocDizImage gives a described header one block of height * |stride| bytes whose rows start
// on the alignment (a power of two); a zero stride becomes the packed row rounded up to it, a
// negative one stores the rows bottom-up with row 0 at the top of the block. The block must stay
// below 2^31 bytes: a header whose row or block does not fit is refused with -1, never
// allocated with a wrapped size. Only memory kind 0 is ever allocated or freed (-3 otherwise).
// The prototype functions describe a header (stride 0, no pixels) and allocate it on request.
#include <cstdlib>

#include "dizimg-internal.h"

using namespace diz;

namespace {

// The aligned allocator cannot align below the size of a pointer.
constexpr int kMinAlignedAllocation = static_cast<int>(sizeof(void*));

bool IsPowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

int diz::LayOutDizImage(DizImg* image, int alignment, int64_t* block_bytes) {
  *block_bytes = 0;
  if (image == nullptr) return BAD_ARGS;
  if (image->element_type < 0) return image->element_type;
  if (image->width < 0 || image->height < 0 || image->channels < 0) return BAD_ARGS;
  if (image->data != nullptr) return BAD_ARGS;
  if (!IsPowerOfTwo(alignment)) return BAD_ARGS;
  if (Abs64(image->stride) % alignment != 0) return BAD_ARGS;
  if (IsEmpty(*image)) return NO_ERRORS;
  if (image->memory_kind != 0) return NOT_IMPLEMENTED;
  if (!IsKnownType(image->element_type)) return INTERNAL_ERROR;

  const int64_t bytes_per_line = BytesPerLine64(*image);
  if (bytes_per_line > kInt32Max) return BAD_ARGS;
  int64_t stride_bytes = Abs64(image->stride);
  if (stride_bytes != 0 && stride_bytes < bytes_per_line) return BAD_ARGS;
  if (stride_bytes == 0) stride_bytes = (bytes_per_line + alignment - 1) / alignment * alignment;
  const int64_t bytes = stride_bytes * image->height;
  if (stride_bytes > kInt32Max || bytes > kInt32Max) return BAD_ARGS;
  if (image->stride == 0) image->stride = static_cast<int32_t>(stride_bytes);
  *block_bytes = bytes;
  return NO_ERRORS;
}

void diz::PlaceDizImageRows(DizImg* image, uint8_t* block) {
  const int64_t stride_bytes = Abs64(image->stride);
  image->data = image->stride > 0 ? block : block + stride_bytes * (image->height - 1);
}

int AllocDizImage(DizImg* image, int alignment) {
  int64_t block_bytes = 0;
  if (const int status = LayOutDizImage(image, alignment, &block_bytes)) return status;
  if (block_bytes == 0) return NO_ERRORS;

  void* block = nullptr;
  if (alignment == 1) {
    block = std::malloc(static_cast<size_t>(block_bytes));
  } else {
    const int block_alignment = alignment < kMinAlignedAllocation ? kMinAlignedAllocation : alignment;
    if (posix_memalign(&block, static_cast<size_t>(block_alignment), static_cast<size_t>(block_bytes)) != 0)
      block = nullptr;
  }
  if (block == nullptr) return NO_MEMORY;
  PlaceDizImageRows(image, static_cast<uint8_t*>(block));
  return NO_ERRORS;
}

int FreeDizImage(DizImg* image) {
  if (image == nullptr) return BAD_ARGS;
  if (image->data == nullptr) {
    *image = DizImg{};
    return NO_ERRORS;
  }
  if (image->memory_kind != 0) return NOT_IMPLEMENTED;
  uint8_t* block = image->data;
  if (image->stride <= 0) {
    // The block start is derived from the geometry, so the geometry must be trustworthy.
    if (ValidityStatus(image) != NO_ERRORS || IsEmpty(*image)) return INTERNAL_ERROR;
    block = RowAddress(*image, image->height - 1);
  }
  std::free(block);
  *image = DizImg{};
  return NO_ERRORS;
}

int NewDizImagePrototype(DizImg* image, int width, int height, int channels, int type, int memory_kind,
                         int allocation) {
  if (image == nullptr || image->data != nullptr) return BAD_ARGS;
  *image = DizImg{};
  image->width = width;
  image->height = height;
  image->channels = channels;
  image->element_type = type;
  image->memory_kind = memory_kind;
  return allocation == AO_ALLOCATE ? AllocDizImage(image, 16) : NO_ERRORS;
}

namespace {

// The common rule of the clones: copy the source's description (unless it is the target
// itself), apply the clone's own change, allocate on request.
template <class Change>
int ClonePrototype(DizImg* target, const DizImg* source, int allocation, Change change) {
  if (target == nullptr || source == nullptr || target->data != nullptr) return BAD_ARGS;
  if (target != source) {
    *target = *source;
    target->stride = 0;
    target->data = nullptr;
  }
  change(*target);
  return allocation == AO_ALLOCATE ? AllocDizImage(target, 16) : NO_ERRORS;
}

}  // namespace

int CloneDizImagePrototype(DizImg* target, const DizImg* source, int allocation) {
  return ClonePrototype(target, source, allocation, [](DizImg&) {});
}

int CloneTransposedDizImagePrototype(DizImg* target, const DizImg* source, int allocation) {
  if (source == nullptr || source->width < 0 || source->height < 0) return BAD_ARGS;
  // Read before the copy: cloning a header onto itself swaps its sizes.
  const int32_t width = source->height;
  const int32_t height = source->width;
  return ClonePrototype(target, source, allocation, [&](DizImg& image) {
    image.width = width;
    image.height = height;
  });
}

int CloneRetypifiedDizImagePrototype(DizImg* target, const DizImg* source, int type, int allocation) {
  return ClonePrototype(target, source, allocation, [&](DizImg& image) { image.element_type = type; });
}

int CloneDimensionedDizImagePrototype(DizImg* target, const DizImg* source, int channels, int allocation) {
  if (channels < 0) return BAD_ARGS;
  return ClonePrototype(target, source, allocation, [&](DizImg& image) { image.channels = channels; });
}

int CloneResizedDizImagePrototype(DizImg* target, const DizImg* source, int width, int height,
                                  int allocation) {
  if (width < 0 || height < 0) return BAD_ARGS;
  return ClonePrototype(target, source, allocation, [&](DizImg& image) {
    image.width = width;
    image.height = height;
  });
}
