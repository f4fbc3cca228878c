// BlendImage: the checks in their fixed order, the whole-buffer pass over one-row views of solid
// operands, the choice of the form, and the rows; vblnd and vblndwc, the TYP_REAL32 row
// kernels. The element rule and the loop are in blend-kernels.h.
#include "nyrimgprc/blend.h"

#include <array>
#include <cstring>

#include "nyrimgprc/src/arithmetic/blend-internal.h"
#include "nyrimgprc/src/arithmetic/blend-kernels.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/src/core/forward-source.h"
#include "nyrimgprc/src/core/solid-views.h"

namespace nyrimgprc::blend {
namespace {

// A row of n elements: the second operand and the weight point at a row, or at their single
// value (copied aside before any row is written).
using BlendRowKernel = void (*)(uint8_t* d, const uint8_t* s1, const uint8_t* s2, const uint8_t* a, ptrdiff_t n);

template <class T>
const T* ElementsAt(const uint8_t* row) {
  return reinterpret_cast<const T*>(row);
}

template <class T>
inline constexpr bool kAddsHalf = std::is_integral_v<T> && std::is_unsigned_v<T>;

template <class T, bool kVector>
void OneWeightRow(uint8_t* d, const uint8_t* s1, const uint8_t* s2, const uint8_t* a, ptrdiff_t n) {
  BlendLine<kVector, kAddsHalf<T>>(reinterpret_cast<T*>(d), ElementsAt<T>(s1), SecondRow<T>{ElementsAt<T>(s2)},
                                   WeightValue{simd::LoadAt<float>(ElementsAt<float>(a), 0)}, n);
}

// The single-second-source form adds no half.
template <class T, bool kVector>
void SingleSecondRow(uint8_t* d, const uint8_t* s1, const uint8_t* s2, const uint8_t* a, ptrdiff_t n) {
  BlendLine<kVector, false>(reinterpret_cast<T*>(d), ElementsAt<T>(s1),
                            SecondValue<T>{ToWork(simd::LoadAt<T>(ElementsAt<T>(s2), 0))}, WeightRow{ElementsAt<float>(a)},
                            n);
}

template <class T, bool kVector>
void FullRow(uint8_t* d, const uint8_t* s1, const uint8_t* s2, const uint8_t* a, ptrdiff_t n) {
  BlendLine<kVector, kAddsHalf<T>>(reinterpret_cast<T*>(d), ElementsAt<T>(s1), SecondRow<T>{ElementsAt<T>(s2)},
                                   WeightRow{ElementsAt<float>(a)}, n);
}

enum Form { kOneWeight, kSingleSecond, kFull, kFormCount };

using FormKernels = std::array<BlendRowKernel, kFormCount>;

// Every computing type has the one-weight and the full form; only TYP_UINT8 the single second.
template <bool kVector>
constexpr std::array<FormKernels, TYP_COUNT> kKernels = MakeTypeTable<FormKernels>([](auto tag) {
  using T = typename decltype(tag)::type;
  BlendRowKernel single_second = nullptr;
  if constexpr (std::is_same_v<T, uint8_t>) single_second = &SingleSecondRow<T, kVector>;
  return FormKernels{&OneWeightRow<T, kVector>, single_second, &FullRow<T, kVector>};
});

bool HasPositiveSizes(const DizImg& image) { return image.width > 0 && image.height > 0 && image.channels > 0; }
bool IsScalar(const DizImg* image) { return AssureDizImageIsScalar(image) == 0; }
bool SamePrototype(const DizImg* a, const DizImg* b) { return CompareDizImagePrototypes(a, b) == 0; }
bool SameSizes(const DizImg* a, const DizImg* b) { return CompareDizImage3DSizes(a, b) == 0; }

// The status of the weight's element type: 0 for TYP_REAL32, -1 for a negative type, -3 at once
// for the types without elements to compute; other types are refused after the form's checks.
enum class WeightType { kComputed, kRefusedLater };

int CheckWeightType(int type, WeightType* kind) {
  if (type < 0) return BAD_ARGS;
  if (type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT) return NOT_IMPLEMENTED;
  *kind = type == TYP_REAL32 ? WeightType::kComputed : WeightType::kRefusedLater;
  return NO_ERRORS;
}

int ChooseForm(const DizImg* dst, const DizImg* s1, const DizImg* s2, const DizImg* a, Form* form) {
  const bool single_weight = IsScalar(a), single_second = s2->width == 1 && s2->height == 1;
  if (single_weight && single_second) return NOT_IMPLEMENTED;
  *form = single_weight ? kOneWeight : single_second ? kSingleSecond : kFull;
  const bool fits = HasPositiveSizes(*dst) && SamePrototype(s1, dst) &&
                    (*form == kSingleSecond || SamePrototype(s2, dst)) && (*form == kOneWeight || SameSizes(a, dst)) &&
                    dst->data != nullptr && s1->data != nullptr && s2->data != nullptr && a->data != nullptr;
  return fits ? NO_ERRORS : BAD_ARGS;
}

bool IsComputingType(int type) { return type > TYP_UINT1 && type < TYP_COUNT && type != TYP_REAL16; }

// Steps from the destination's element type on: types, form, then the rows.
template <bool kVector>
int BlendRows(DizImg* dst, const DizImg* s1, const DizImg* s2, const DizImg* a) {
  const int type = GetDizImageType(dst);
  if (type < 0) return BAD_ARGS;
  if (!IsComputingType(type)) return NOT_IMPLEMENTED;
  WeightType weight_type = WeightType::kComputed;
  if (const int status = CheckWeightType(a->element_type, &weight_type)) return status;
  Form form = kFull;
  if (const int status = ChooseForm(dst, s1, s2, a, &form)) return status;
  const BlendRowKernel kernel = kKernels<kVector>[type][form];
  if (weight_type != WeightType::kComputed || kernel == nullptr) return NOT_IMPLEMENTED;

  // Single values are read once, before any row is written; operand images that the pass would
  // overwrite before reading are read from copies.
  alignas(8) uint8_t second_value[8] = {}, weight_value[sizeof(float)] = {};
  const bool single_second = form == kSingleSecond, single_weight = form == kOneWeight;
  if (single_second) std::memcpy(second_value, s2->data, static_cast<size_t>(GetDizTypeBytes(type)));
  if (single_weight) std::memcpy(weight_value, a->data, sizeof weight_value);
  diz::ScratchImage copies[3];
  const DizImg* readable[3] = {s1, s2, a};
  const bool images[3] = {true, !single_second, !single_weight};
  int status = NO_ERRORS;
  for (int i = 0; i < 3 && status == NO_ERRORS; ++i)
    if (images[i]) status = ForwardReadableSource(dst, readable[i], copies[i], &readable[i]);
  if (status != NO_ERRORS) return status;

  const RowCursor second = single_second ? RowCursor{second_value, 0, 1} : RowCursorOf(*readable[1]);
  const RowCursor weight = single_weight ? RowCursor{weight_value, 0, 1} : RowCursorOf(*readable[2]);
  RunLines(
      false, dst->height, RowElements(*dst),
      [kernel](ptrdiff_t n, uint8_t* d, uint8_t* x, uint8_t* y, uint8_t* w) { kernel(d, x, y, w, n); },
      RowCursorOf(*dst), RowCursorOf(*readable[0]), second, weight);
  return NO_ERRORS;
}

}  // namespace

template <bool kVector>
int BlendImageOnPaths(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* alpha) {
  if (dst == nullptr || src1 == nullptr || src2 == nullptr || alpha == nullptr) return BAD_ARGS;
  if (!SamePrototype(src1, dst)) return BAD_ARGS;
  if (!SamePrototype(src2, dst) && !IsScalar(src2)) return BAD_ARGS;
  if (!SameSizes(alpha, dst) && !IsScalar(alpha)) return BAD_ARGS;

  // Solid operands as one row each (a single value stays one): one kernel call per image.
  const DizImg* const operands[] = {dst, src1, src2, alpha};
  DizImg rows[4];
  if (UnrollSolidImages(operands, rows)) {
    if (const int status = BlendRows<kVector>(&rows[0], &rows[1], &rows[2], &rows[3]); status >= 0)
      return status;
  }
  return BlendRows<kVector>(dst, src1, src2, alpha);
}

template int BlendImageOnPaths<true>(DizImg*, const DizImg*, const DizImg*, const DizImg*);
template int BlendImageOnPaths<false>(DizImg*, const DizImg*, const DizImg*, const DizImg*);

}  // namespace nyrimgprc::blend

extern "C" int BlendImage(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* alpha) {
  return nyrimgprc::blend::BlendImageOnPaths<true>(dst, src1, src2, alpha);
}

template <class T>
int vblnd(T* dst, const T* src1, const T* src2, const float* alpha, int count) {
  using namespace nyrimgprc::blend;
  if (dst == nullptr || src1 == nullptr || src2 == nullptr || alpha == nullptr || count <= 0) return BAD_ARGS;
  BlendLine<true, false>(dst, src1, SecondRow<T>{src2}, WeightRow{alpha}, count);
  return NO_ERRORS;
}

template <class T>
int vblndwc(T* dst, const T* src1, const T* src2, const float* alpha, int count) {
  using namespace nyrimgprc::blend;
  if (dst == nullptr || src1 == nullptr || src2 == nullptr || alpha == nullptr || count <= 0) return BAD_ARGS;
  BlendLine<true, false>(dst, src1, SecondRow<T>{src2}, WeightValue{*alpha}, count);
  return NO_ERRORS;
}

template int vblnd<float>(float*, const float*, const float*, const float*, int);
template int vblndwc<float>(float*, const float*, const float*, const float*, int);
