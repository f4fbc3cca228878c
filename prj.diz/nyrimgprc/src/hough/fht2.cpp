// FHT2: one quadrant of the fast Hough transform.
//
// A source of the destination's element type whose lines run from the top row to the bottom one
// and that shares no byte with the destination is read where it lies by the kernel. Any other is
// first converted into the destination's element type (and transposed when the lines run from
// the left column to the right one) into an input image of the destination's shape, which the
// kernel's levels never write. The work image, that input and, for a transposition between
// element types, the converted source are scratch memory acquired before the destination is
// first written; every refusal, the combination code and a destination type without a kernel
// included, comes before that write.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/hough/hough-internal.h"

namespace nyrfht {

namespace {

bool IsTypeCode(int type) { return type >= 0 && type < TYP_COUNT; }

// True when the kernel may read src in place: the same layout of elements as dst and no byte of
// dst's rows among src's (an in-place call is served from a copy).
bool ReadsSourceInPlace(const DizImg* dst, const DizImg* src, bool topToBottom) {
  return topToBottom && src->element_type == dst->element_type && SharesNoByte(dst, src);
}

}  // namespace

int Fht2With(const Fht2DriverTable& drivers, DizImg* dst, const DizImg* src, int op, bool topToBottom,
             bool ascending, double shear) {
  if (dst == nullptr || src == nullptr || dst->data == nullptr || src->data == nullptr) return BAD_ARGS;
  if (dst->width <= 0 || dst->height <= 0) return BAD_ARGS;
  const bool sizes_match = topToBottom ? dst->width == src->width && dst->height == src->height
                                       : dst->height == src->width && dst->width == src->height;
  if (!sizes_match) return BAD_ARGS;
  if (src->channels != dst->channels) return BAD_ARGS;
  if (!IsTypeCode(dst->element_type) || !IsTypeCode(src->element_type)) return BAD_ARGS;
  if (src->channels <= 0) return BAD_ARGS;
  if (dst->element_type == TYP_UINT1) return NOT_IMPLEMENTED;
  // The kernel walks the destination's rows by its stride; rows that overlap are refused.
  if (AssureDizImageIsValid(dst) != NO_ERRORS || AssureDizImageIsValid(src) != NO_ERRORS) return BAD_ARGS;
  if (!IsUsableShear(shear, dst->height)) return BAD_ARGS;

  diz::ScratchImage work(diz::ScratchCloneOf(dst));
  if (work.status() != NO_ERRORS) return work.status();
  const bool in_place = ReadsSourceInPlace(dst, src, topToBottom);
  diz::ScratchImage placed;
  if (!in_place) {
    if (const int status = placed.AllocateLike(dst); status != NO_ERRORS) return status;
  }
  const bool convert_then_transpose = !topToBottom && src->element_type != dst->element_type;
  diz::ScratchImage converted;
  if (convert_then_transpose) {
    if (const int status = CloneRetypifiedDizImagePrototype(converted.get(), src, dst->element_type, AO_EMPTY))
      return status;
    if (const int status = converted.Allocate(); status != NO_ERRORS) return status;
  }

  const Fht2Driver driver = drivers[dst->element_type];
  if (driver == nullptr) return NOT_IMPLEMENTED;
  Operation operation;
  if (!OperationOfCoOp(op, &operation)) return NOT_IMPLEMENTED;

  // Transposing mirrors the image about its diagonal, which turns the lean of the lines.
  const bool leftward = topToBottom ? ascending : !ascending;
  if (in_place) return driver(dst, work.get(), src, leftward, op, shear, Fht2Placement{});

  DizImg* target = placed.get();
  int status;
  if (topToBottom) {
    status = ConvertImage(target, src);
  } else if (!convert_then_transpose) {
    status = TransposeDizImage(target, src);
  } else {
    status = ConvertImage(converted.get(), src);
    if (status == NO_ERRORS) status = TransposeDizImage(target, converted.get());
  }
  if (status != NO_ERRORS) return status;
  return driver(dst, work.get(), target, leftward, op, shear, Fht2Placement{});
}

int CheckFindMaxArguments(const DizImg* src, const int* x, const int* y, const float* value) {
  if (src == nullptr || src->data == nullptr || x == nullptr || y == nullptr || value == nullptr) return BAD_ARGS;
  if (src->width <= 0 || src->height <= 0) return BAD_ARGS;
  if (AssureDizImageIsValid(src) != NO_ERRORS) return BAD_ARGS;
  if (src->element_type != TYP_REAL32 || src->channels != 1) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

// fht2max with the quarters' lines in `quarters` and their largest elements in `quarter_max`
// (kept from before where `kept` says so), the rest of its memory leased for the call.
template <bool kVector>
int FindMaxInto(const DizImg* src, bool ascending, const DizImg* quarters, float* quarter_max,
                const Fht2KeptQuarters* kept, int* x, int* y, float* value) {
  diz::ScratchImage halves(diz::ScratchCloneOf(src));
  if (const int status = halves.status()) return status;
  const auto rows = static_cast<size_t>(src->height);
  diz::ScratchBuffer line, line_max, half_bound, bounds, order, formed;
  for (auto [buffer, count] : {std::pair{&line, static_cast<size_t>(src->width)}, std::pair{&line_max, rows},
                               std::pair{&half_bound, rows}, std::pair{&bounds, rows}}) {
    if (const int status = buffer->template AcquireElements<float>(count)) return status;
  }
  if (const int status = order.AcquireElements<int32_t>(rows)) return status;
  if (const int status = formed.AcquireElements<uint8_t>(rows)) return status;
  return fht2max<kVector>(src, halves.get(), quarters, ascending, line.as<float>(),
                          {line_max.as<float>(), quarter_max, half_bound.as<float>(), bounds.as<float>(),
                           order.as<int32_t>(), formed.as<uint8_t>()},
                          x, y, value, kept);
}

template <bool kVector>
int Fht2FindMaxWith(const DizImg* src, bool ascending, int* x, int* y, float* value) {
  if (const int status = CheckFindMaxArguments(src, x, y, value)) return status;
  diz::ScratchImage quarters(diz::ScratchCloneOf(src));
  if (const int status = quarters.status()) return status;
  diz::ScratchBuffer quarter_max;
  if (const int status = quarter_max.AcquireElements<float>(static_cast<size_t>(src->height))) return status;
  return FindMaxInto<kVector>(src, ascending, quarters.get(), quarter_max.as<float>(), nullptr, x, y, value);
}

template int Fht2FindMaxWith<true>(const DizImg*, bool, int*, int*, float*);
template int Fht2FindMaxWith<false>(const DizImg*, bool, int*, int*, float*);

// What a search keeps of each direction: its quarters' lines of the image as it was at its last
// call, and the columns changed since, per row (first > last: none).
struct Fht2SearchDirection {
  diz::ScratchImage quarters;
  diz::ScratchBuffer quarter_max;
  std::vector<int32_t> changed_first, changed_last;
  bool valid = false;

  void clearChanges(int32_t width) {
    std::fill(changed_first.begin(), changed_first.end(), width);
    std::fill(changed_last.begin(), changed_last.end(), -1);
  }
};

template <bool kVector>
int Fht2SearchFind(DizImg& searched, Fht2SearchDirection (&directions)[2], const DizImg* src, bool ascending, int* x,
                   int* y, float* value) {
  if (const int status = CheckFindMaxArguments(src, x, y, value)) return status;
  const bool same = searched.data == src->data && searched.width == src->width && searched.height == src->height &&
                    searched.stride == src->stride;
  if (!same) {
    searched = *src;
    for (Fht2SearchDirection& direction : directions) direction.valid = false;
  }
  Fht2SearchDirection& direction = directions[ascending ? 1 : 0];
  if (!direction.valid) {
    const auto rows = static_cast<size_t>(src->height);
    // Described afresh; the block is kept when it is large enough.
    *direction.quarters.get() = DizImg{};
    if (const int status = direction.quarters.AllocateLike(src)) return status;
    if (const int status = direction.quarter_max.AcquireElements<float>(rows)) return status;
    direction.changed_first.assign(rows, src->width);
    direction.changed_last.assign(rows, -1);
  }
  const Fht2KeptQuarters kept{direction.changed_first.data(), direction.changed_last.data()};
  const int status = FindMaxInto<kVector>(src, ascending, direction.quarters.get(), direction.quarter_max.as<float>(),
                                          direction.valid ? &kept : nullptr, x, y, value);
  // A failure may leave some quarters formed again and others not.
  direction.valid = status == NO_ERRORS;
  direction.clearChanges(src->width);
  return status;
}


}  // namespace nyrfht

int FHT2(DizImg* dst, const DizImg* src, int op, bool topToBottom, bool ascending, double shear) {
  return nyrimgprc::StatusOfCall([&] {
    return nyrfht::Fht2With(nyrfht::Fht2Drivers<true>(), dst, src, op, topToBottom, ascending, shear);
  });
}

int FHT2FindMax(const DizImg* src, bool ascending, int* x, int* y, float* value) {
  return nyrimgprc::StatusOfCall([&] { return nyrfht::Fht2FindMaxWith<true>(src, ascending, x, y, value); });
}

struct FHT2MaxSearch::Kept {
  DizImg searched{};
  nyrfht::Fht2SearchDirection directions[2];
};

FHT2MaxSearch::FHT2MaxSearch() noexcept = default;
FHT2MaxSearch::~FHT2MaxSearch() = default;

void FHT2MaxSearch::changed(int row, int first, int last) noexcept {
  if (!kept_ || row < 0 || row >= kept_->searched.height) return;
  first = std::max(first, 0);
  last = std::min(last, kept_->searched.width - 1);
  if (first > last) return;
  for (nyrfht::Fht2SearchDirection& direction : kept_->directions) {
    if (!direction.valid) continue;
    const auto r = static_cast<size_t>(row);
    direction.changed_first[r] = std::min(direction.changed_first[r], first);
    direction.changed_last[r] = std::max(direction.changed_last[r], last);
  }
}

int FHT2MaxSearch::find(const DizImg* src, bool ascending, int* x, int* y, float* value) noexcept {
  return nyrimgprc::StatusOfCall([&] {
    if (!kept_) kept_ = std::make_unique<Kept>();
    return nyrfht::Fht2SearchFind<true>(kept_->searched, kept_->directions, src, ascending, x, y, value);
  });
}
