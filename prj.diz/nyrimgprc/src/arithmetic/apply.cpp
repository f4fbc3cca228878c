// ApplyImage: the argument checks in their fixed order, the whole-buffer pass over one-row views
// of solid images, then the dispatch on the pair of element types. Only a byte or 16-bit
// destination with a float mask is computed; every other pair is refused once the value and the
// mask have been found to fit.
#include "nyrimgprc/apply.h"

#include <cstring>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/forward-source.h"
#include "nyrimgprc/src/core/solid-views.h"

namespace nyrimgprc {
namespace {

// Width 1, height 1, no negative field, and pixels unless it has no channels.
bool IsSinglePixel(const DizImg& image) {
  return image.width == 1 && image.height == 1 && image.stride >= 0 && image.channels >= 0 &&
         image.element_type >= 0 && image.memory_kind >= 0 && (image.channels == 0 || image.data != nullptr);
}

bool HasSizeOf(const DizImg& image, const DizImg& model) { return CompareDizImage3DSizes(&image, &model) == 0; }

// Element types without any element rule here: TYP_UINT1, TYP_REAL16 and codes above 11.
bool IsComputingType(int type) { return type != TYP_UINT1 && type != TYP_REAL16 && type < TYP_COUNT; }

int CheckArguments(const DizImg* dst, const DizImg* src, const DizImg* value, const DizImg* mask,
                   const float* threshold) {
  if (dst == nullptr || src == nullptr || value == nullptr || mask == nullptr || threshold == nullptr) return BAD_ARGS;
  if (CompareDizImagePrototypes(src, dst) != 0) return BAD_ARGS;
  if (value->element_type != dst->element_type || value->channels != dst->channels) return BAD_ARGS;
  if (value->channels > 0 && value->data == nullptr) return BAD_ARGS;
  if ((value->width != dst->width || value->height != dst->height) && !IsSinglePixel(*value)) return BAD_ARGS;
  if (!HasSizeOf(*mask, *dst) && !(IsSinglePixel(*mask) && mask->channels == 1)) return BAD_ARGS;
  return NO_ERRORS;
}

template <class T>
void ApplyRows(const DizImg& dst, const DizImg& src, T value, const DizImg& mask, float threshold) {
  for (ptrdiff_t y = 0; y < dst.height; ++y) {
    uint8_t* d = dst.data + y * dst.stride;
    const uint8_t* s = src.data + y * src.stride;
    const uint8_t* m = mask.data + y * mask.stride;
    for (ptrdiff_t x = 0; x < dst.width; ++x) {
      float mask_element;
      std::memcpy(&mask_element, m + x * ptrdiff_t{sizeof(float)}, sizeof mask_element);
      // A NaN on either side fails the comparison and keeps the source element.
      if (threshold >= mask_element) std::memcpy(d + x * ptrdiff_t{sizeof(T)}, &value, sizeof value);
      else std::memmove(d + x * ptrdiff_t{sizeof(T)}, s + x * ptrdiff_t{sizeof(T)}, sizeof(T));
    }
  }
}

template <class T>
int ApplyTyped(DizImg* dst, const DizImg* src, const DizImg* value, const DizImg* mask, const float* threshold) {
  if (dst->height <= 0 || dst->width <= 0) return NO_ERRORS;
  if (dst->data == nullptr || src->data == nullptr || mask->data == nullptr) return BAD_ARGS;
  // The value is read once, before any write can reach it.
  T element;
  std::memcpy(&element, value->data, sizeof element);
  diz::ScratchImage src_copy, mask_copy;
  const DizImg *readable_src = nullptr, *readable_mask = nullptr;
  if (const int status = ForwardReadableSource(dst, src, src_copy, &readable_src)) return status;
  if (const int status = ForwardReadableSource(dst, mask, mask_copy, &readable_mask)) return status;
  ApplyRows<T>(*dst, *readable_src, element, *readable_mask, *threshold);
  return NO_ERRORS;
}

// Steps after the argument checks: the element types, then the pair.
int ApplyByTypes(DizImg* dst, const DizImg* src, const DizImg* value, const DizImg* mask, const float* threshold) {
  for (const int type : {dst->element_type, mask->element_type}) {
    if (type < 0) return BAD_ARGS;
    if (!IsComputingType(type)) return NOT_IMPLEMENTED;
  }
  const bool value_fits = IsSinglePixel(*value);
  const bool mask_fits = HasSizeOf(*mask, *dst) && dst->channels == 1;
  if ((dst->element_type == TYP_UINT8 || dst->element_type == TYP_UINT16) && mask->element_type == TYP_REAL32) {
    if (!value_fits || !mask_fits) return NOT_IMPLEMENTED;
    return dst->element_type == TYP_UINT8 ? ApplyTyped<uint8_t>(dst, src, value, mask, threshold)
                                          : ApplyTyped<uint16_t>(dst, src, value, mask, threshold);
  }
  if (!value_fits || !mask_fits) return NOT_IMPLEMENTED;
  return dst->height == 0 ? NO_ERRORS : NOT_IMPLEMENTED;
}

int ApplyChecked(DizImg* dst, const DizImg* src, const DizImg* value, const DizImg* mask, const float* threshold) {
  if (const int status = CheckArguments(dst, src, value, mask, threshold)) return status;
  return ApplyByTypes(dst, src, value, mask, threshold);
}

}  // namespace
}  // namespace nyrimgprc

extern "C" int ApplyImage(DizImg* dst, const DizImg* src, const DizImg* value, const DizImg* mask,
                          const float* threshold) {
  using namespace nyrimgprc;
  if (const int status = CheckArguments(dst, src, value, mask, threshold)) return status;
  // Solid images as one row each (a single pixel stays one): one pass over the whole buffer.
  const DizImg* const images[] = {dst, src, value, mask};
  DizImg rows[4];
  if (UnrollSolidImages(images, rows)) {
    if (const int status = ApplyChecked(&rows[0], &rows[1], &rows[2], &rows[3], threshold); status >= 0) return status;
  }
  return ApplyByTypes(dst, src, value, mask, threshold);
}
