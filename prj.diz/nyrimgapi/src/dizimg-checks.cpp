// Header checks, row access with border handling, and header and pixel comparisons.
//
// The Assure family answers 0 when the property holds, 1 when the header is valid but the
// property does not hold, and a negative status for a null or invalid header (a negative
// element type comes back as itself). The comparisons of header fields answer 0 equal, 1
// different, -1 for a null argument and look at nothing else; CompareDizImages validates both
// headers and compares whole bytes of every row (so the spare low bits of a partial last byte
// of one-bit rows take part).
#include <cstring>

#include "dizimg-internal.h"

using namespace diz;

int AssureDizImagePrototypeIsValid(const DizImg* image) {
  if (image == nullptr) return BAD_ARGS;
  if (image->element_type < 0) return image->element_type;
  if (image->width < 0 || image->height < 0 || image->channels < 0) return BAD_ARGS;
  return NO_ERRORS;
}

int AssureDizImageIsValid(const DizImg* image) { return ValidityStatus(image); }

int AssureDizImageIsEmpty(const DizImg* image) {
  if (const int status = AssureDizImagePrototypeIsValid(image)) return status;
  return IsEmpty(*image) ? 0 : 1;
}

namespace {

// Validates the header, then answers 0 or 1 by the property.
template <class Property>
int AssureProperty(const DizImg* image, Property holds) {
  if (const int status = ValidityStatus(image)) return status;
  return holds(*image) ? 0 : 1;
}

}  // namespace

int AssureDizImageIsSolid(const DizImg* image) {
  return AssureProperty(image, [](const DizImg& im) {
    return im.height <= 1 || (IsKnownType(im.element_type) && IsSolid(im));
  });
}

int AssureDizImageIsScalar(const DizImg* image) {
  return AssureProperty(image, [](const DizImg& im) { return im.width == 1 && im.height == 1 && im.channels == 1; });
}

int AssureDizImageIsPixel(const DizImg* image) {
  return AssureProperty(image, [](const DizImg& im) { return im.width == 1 && im.height == 1; });
}

int AssureDizImageFits(const DizImg* image, int type, int channels, int width, int height) {
  return AssureProperty(image, [&](const DizImg& im) {
    const auto matches = [](int required, int actual) { return required < 0 || required == actual; };
    return matches(type, im.element_type) && matches(channels, im.channels) && matches(width, im.width) &&
           matches(height, im.height);
  });
}

uint8_t* GetDizImageLine(const DizImg* image, int y, int border, const void* fallback) {
  if (ValidityStatus(image) != NO_ERRORS) return nullptr;
  const auto fallback_line = static_cast<uint8_t*>(const_cast<void*>(fallback));
  const auto unchecked_line = [&]() -> uint8_t* {
    return image->data == nullptr ? nullptr : RowAddress(*image, y);
  };
  const int64_t height = image->height;
  if (IsEmpty(*image)) {
    if (border == BO_IGNORE) return unchecked_line();
    return border == BO_CONSTANT ? fallback_line : nullptr;
  }
  if (y >= 0 && y < height) return RowAddress(*image, y);
  switch (border) {
    case BO_REPEAT:
      return RowAddress(*image, y < 0 ? 0 : height - 1);
    case BO_SYMMETRIC: {
      const int64_t period = 2 * height;
      const int64_t folded = ((y % period) + period) % period;
      return RowAddress(*image, folded < period - 1 - folded ? folded : period - 1 - folded);
    }
    case BO_CYCLIC:
      return RowAddress(*image, ((y % height) + height) % height);
    case BO_CONSTANT:
      return fallback_line;
    case BO_VOID:
      return nullptr;
    default:
      return unchecked_line();
  }
}

namespace {

template <class Equal>
int CompareHeaders(const DizImg* a, const DizImg* b, Equal equal) {
  if (a == nullptr || b == nullptr) return BAD_ARGS;
  return equal(*a, *b) ? 0 : 1;
}

bool Same2DSizes(const DizImg& a, const DizImg& b) { return a.width == b.width && a.height == b.height; }
bool SamePixels(const DizImg& a, const DizImg& b) {
  return a.element_type == b.element_type && a.channels == b.channels;
}

}  // namespace

int CompareDizImagePrototypes(const DizImg* a, const DizImg* b) {
  return CompareHeaders(a, b, [](const DizImg& l, const DizImg& r) {
    return Same2DSizes(l, r) && SamePixels(l, r) && l.memory_kind == r.memory_kind && l.extra == r.extra;
  });
}

int CompareDizImage2DSizes(const DizImg* a, const DizImg* b) { return CompareHeaders(a, b, Same2DSizes); }

int CompareDizImage3DSizes(const DizImg* a, const DizImg* b) {
  return CompareHeaders(a, b, [](const DizImg& l, const DizImg& r) {
    return Same2DSizes(l, r) && l.channels == r.channels;
  });
}

int CompareDizImagePixels(const DizImg* a, const DizImg* b) { return CompareHeaders(a, b, SamePixels); }

int CompareDizImageTypes(const DizImg* a, const DizImg* b) {
  return CompareHeaders(a, b, [](const DizImg& l, const DizImg& r) { return l.element_type == r.element_type; });
}

int CompareDizImages(const DizImg* a, const DizImg* b) {
  if (const int status = ValidityStatus(a)) return status;
  if (const int status = ValidityStatus(b)) return status;
  if (CompareDizImagePrototypes(a, b) != 0) return 1;
  if (IsEmpty(*a)) return 0;
  // Pixels of an element type without a size cannot be compared.
  if (!IsKnownType(a->element_type)) return NOT_IMPLEMENTED;
  const auto bytes = static_cast<size_t>(BytesPerLine64(*a));
  for (int y = 0; y < a->height; ++y) {
    if (std::memcmp(RowAddress(*a, y), RowAddress(*b, y), bytes) != 0) return 1;
  }
  return 0;
}
