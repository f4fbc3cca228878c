// CombineImage: the checks in their fixed order, the normalisation on header copies (channel
// unfolding, one-row views of solid images, the exchanges that move a lone one-pixel source or
// key into the second slot) and the dispatch to the fill, the copy or one kernel.
//
// Only header copies are rewritten; their pixel pointers still address the caller's memory.
// Nothing is allocated and nothing is written before the fill, copy or kernel runs.
#include "nyrimgprc/combine.h"

#include <cstdint>
#include <utility>

#include "nyrimgprc/src/combine/combine-kernels.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::combine {
namespace {

bool IsOnePixel(const DizImg& image) { return AssureDizImageIsPixel(&image) == 0; }
bool IsOneKey(const DizImg& image) { return AssureDizImageIsScalar(&image) == 0; }

bool SameTypeAndChannels(const DizImg& a, const DizImg& b) {
  return a.element_type == b.element_type && a.channels == b.channels;
}

// Less (2) and greater (4) exchange; equal (1), absolute (8) and every other bit stay.
int MirroredOp(int op) {
  const auto bits = static_cast<unsigned>(op);
  const unsigned less = bits & 2u, greater = bits & 4u;
  return static_cast<int>((bits & ~6u) | (less << 1) | (greater >> 1));
}

int Combine(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* key1, const DizImg* key2, int op) {
  if (dst == nullptr || src1 == nullptr || src2 == nullptr || key1 == nullptr || key2 == nullptr) return BAD_ARGS;
  if (!SameTypeAndChannels(*src1, *dst) || !SameTypeAndChannels(*src2, *src1) || !SameTypeAndChannels(*key2, *key1) ||
      (key1->channels != 1 && key1->channels != dst->channels))
    return BAD_ARGS;
  for (const DizImg* operand : {src1, src2, key1, key2}) {
    if ((operand->width != dst->width || operand->height != dst->height) && !IsOnePixel(*operand)) return BAD_ARGS;
  }

  DizImg d = *dst, s1 = *src1, s2 = *src2, k1 = *key1, k2 = *key2;
  DizImg* const copies[] = {&d, &s1, &s2, &k1, &k2};
  // Unfolded keys select single elements. A one-pixel operand beside a larger dst would become a
  // short row that the kernels read past; it is refused below, before any kernel runs.
  const bool unfolded = key1->channels > 1;
  bool lone_pixel_unfolded = false;
  if (unfolded) {
    const bool dst_is_larger = static_cast<int64_t>(dst->width) * dst->height > 1;
    for (DizImg* copy : copies) {
      if (dst_is_larger && copy != &d && IsOnePixel(*copy)) lone_pixel_unfolded = true;
      DizImg view{};
      if (UnfoldDizImageChannels(&view, copy) != NO_ERRORS) return INTERNAL_ERROR;
      *copy = view;
    }
  }
  bool all_solid = true;
  for (DizImg* copy : copies) all_solid = all_solid && AssureDizImageIsSolid(copy) == 0;
  if (all_solid) {
    for (DizImg* copy : copies) {
      DizImg view{};
      if (UnrollSolidDizImage(&view, copy) != NO_ERRORS) return INTERNAL_ERROR;
      *copy = view;
    }
  }
  if (IsOnePixel(s1) && !IsOnePixel(s2)) {
    std::swap(s1, s2);
    op ^= 7;
  }
  if (IsOneKey(k1) && !IsOneKey(k2)) {
    std::swap(k1, k2);
    op = MirroredOp(op);
  }

  if (op < 0 || op > 14) return NOT_IMPLEMENTED;
  if (op == COMBINE_NEVER || op == COMBINE_ALWAYS) {
    const DizImg& source = op == COMBINE_NEVER ? s2 : s1;
    return IsOnePixel(source) ? FillDizImage(&d, source.data, 0) : CopyDizImage(&d, &source);
  }
  if (op == COMBINE_ABS) return NOT_IMPLEMENTED;
  if (lone_pixel_unfolded) return BAD_ARGS;
  if (d.element_type < 0) return BAD_ARGS;
  const int pixel_bytes = GetDizImageBitsPerPixel(&d) / 8;
  if (pixel_bytes <= 0) return NOT_IMPLEMENTED;
  const int key_type = k1.element_type;
  if (key_type < 0) return BAD_ARGS;
  if (key_type >= TYP_COUNT) return NOT_IMPLEMENTED;
  const CombineKernel kernel = CombineKernels<true>()[op][key_type];
  if (kernel == nullptr) return NOT_IMPLEMENTED;  // TYP_UINT1 and TYP_REAL16 keys
  return kernel(&d, &s1, &s2, &k1, &k2, pixel_bytes);
}

}  // namespace
}  // namespace nyrimgprc::combine

int CombineImage(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* key1, const DizImg* key2,
                 int op) {
  return nyrimgprc::StatusOfCall([&] { return nyrimgprc::combine::Combine(dst, src1, src2, key1, key2, op); });
}
