// Grid subsampling, homothetic scaling and the border median (contracts in feature_sampling.h).
#include "nyrrectxt/src/feature_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "nyrimgapi/dizimg-scratch.h"

namespace {

bool HasPixels(const DizImg* image) { return image != nullptr && image->data != nullptr; }

// The stride is in bytes, and the product is formed in a wide type before it is added. Stepping by
// stride rather than by width also makes views into larger images work.
uint8_t* Row(const DizImg* image, int64_t y) { return image->data + y * static_cast<ptrdiff_t>(image->stride); }

// The source index of destination index i of `to` cells over `from` cells.
int64_t GridIndex(int64_t i, int from, int to) {
  // With 10 source cells over 4, index 0 gives trunc(1.75) - 1 = 0 and index 3 gives trunc(9.25) -
  // 1 = 8. The result stays within the source only while from >= to: 1 cell over 2 would give -1
  // for index 0.
  return static_cast<int64_t>((static_cast<double>(i) + 0.5) * from / to + 0.5) - 1;
}

}  // namespace

int GetImageGridSubsampling(DizImg* dst, const DizImg* src) {
  if (!HasPixels(dst) || !HasPixels(src)) return BAD_ARGS;
  if (AssureDizImageIsValid(dst) < 0 || AssureDizImageIsValid(src) < 0) return BAD_ARGS;
  // This check is what keeps GridIndex from returning a negative index, so it must come before the
  // copy loop.
  if (src->width < dst->width || src->height < dst->height) return BAD_ARGS;
  if (src->channels != dst->channels || src->element_type != dst->element_type) return BAD_ARGS;
  const int element_bytes = GetDizTypeBytes(src->element_type);
  if (element_bytes <= 0) return BAD_ARGS;
  const size_t pixel_bytes = static_cast<size_t>(element_bytes) * static_cast<size_t>(src->channels);
  for (int64_t i = 0; i < dst->height; ++i) {
    const uint8_t* from = Row(src, GridIndex(i, src->height, dst->height));
    uint8_t* to = Row(dst, i);
    for (int64_t j = 0; j < dst->width; ++j)
      std::memcpy(to + j * pixel_bytes, from + GridIndex(j, src->width, dst->width) * pixel_bytes, pixel_bytes);
  }
  return NO_ERRORS;
}

int GetImageHomotheticScaling(DizImg* dst, const DizImg* src, const void* fill, int fillBytes, double aspect) {
  if (!HasPixels(dst) || !HasPixels(src)) return BAD_ARGS;
  if (src->width <= 0 || src->height <= 0) return BAD_ARGS;
  // For a source 31 rows high and an aspect of 43/31 this is 43.5, cut to a canvas 43 columns
  // wide.
  const double canvas_width = aspect * src->height + 0.5;
  // Written so that NaN fails too: the width must be a valid int.
  if (!(canvas_width >= 0.0 && canvas_width < 2147483648.0)) return BAD_ARGS;
  const int wt = static_cast<int>(canvas_width), ws = src->width, hs = src->height;
  diz::ScratchImage canvas([&](DizImg* target) { return CloneResizedDizImagePrototype(target, src, wt, hs, AO_EMPTY); });
  if (const int status = canvas.status()) return status;
  // A canvas without columns has nothing to fill; the subsampling below then refuses it for any
  // destination that has columns.
  if (wt > 0) {
    const int filled = FillDizImage(canvas.get(), fill, fillBytes);
    if (filled < 0) return filled;
  }
  // With a 43-column canvas, a source 100 wide loses its first 28 columns and keeps the next 43,
  // while one 20 wide lands at column 11, leaving 11 filled columns on the left and 12 on the
  // right.
  const int copied = wt < ws ? CopyDizImageFragment(canvas.get(), src, 0, 0, (ws - wt) >> 1, 0, wt, hs)
                             : CopyDizImageFragment(canvas.get(), src, (wt - ws) >> 1, 0, 0, 0, ws, hs);
  if (copied < 0) return copied;
  const int sampled = GetImageGridSubsampling(dst, canvas.get());
  return sampled < 0 ? sampled : NO_ERRORS;
}

namespace feature_detail {

int BorderMedian(const DizImg* image, int w, double* median) {
  if (image == nullptr || AssureDizImageIsValid(image) < 0) return BAD_ARGS;
  if (image->channels != 1 || image->element_type != TYP_REAL32) return BAD_ARGS;
  const int64_t width = image->width, height = image->height;
  // Tested before the pixel pointer, so an empty image without data yields 0 and success instead
  // of BAD_ARGS.
  if (width == 0 || height == 0) {
    *median = 0.0;
    return NO_ERRORS;
  }
  if (image->data == nullptr) return BAD_ARGS;
  // The count must equal what the loops below store, as it sizes the buffer. For 10 x 8 and w = 2
  // it is 4 * (18 - 4) = 56: two full rows at top and bottom (40) plus four middle rows of 4. With
  // w = 4 the band test fails on the height and all 80 values are taken.
  const bool band = w >= 0 && w < width / 2 && w < height / 2;
  const int64_t count = band ? 2 * int64_t{w} * (width + height - 2 * int64_t{w}) : width * height;
  diz::ScratchBuffer buffer;
  if (buffer.AcquireElements<float>(static_cast<size_t>(count)) != NO_ERRORS) return NO_MEMORY;
  float* values = buffer.as<float>();
  int64_t n = 0;
  auto take = [&](int64_t y, int64_t x0, int64_t x1) {
    const auto* row = reinterpret_cast<const float*>(Row(image, y));
    for (int64_t x = x0; x < x1; ++x) values[n++] = row[x];
  };
  // Full rows at top and bottom and only the side pieces in between, so that corner values enter
  // once.
  if (band) {
    for (int64_t y = 0; y < w; ++y) take(y, 0, width);
    for (int64_t y = w; y < height - w; ++y) {
      take(y, 0, w);
      take(y, width - w, width);
    }
    for (int64_t y = height - w; y < height; ++y) take(y, 0, width);
  } else {
    for (int64_t y = 0; y < height; ++y) take(y, 0, width);
  }
  // A single value needs its own branch because k would be 1, past the end. From two values on k
  // is a valid index: n = 4 picks index 2, n = 5 picks index 3.
  if (n == 0) {
    *median = 0.0;
  } else if (n == 1) {
    *median = values[0];
  } else {
    // The upper middle value for even n and the one above the middle for odd n: the order
    // statistic the trained models were fitted with.
    const int64_t k = (n + 1) / 2;
    // NaN ranks above every number so that the order stays strict and weak.
    std::nth_element(values, values + k, values + n,
                     [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    *median = values[k];
  }
  return NO_ERRORS;
}

}  // namespace feature_detail

// Failure codes collapse to NaN here, but NaN can also be a genuine result when enough of the
// sampled values are NaN. Callers that must tell the two apart need the status version.
double bordermedian(const DizImg* image, int w) {
  double median = 0.0;
  if (feature_detail::BorderMedian(image, w, &median) != NO_ERRORS) return std::numeric_limits<double>::quiet_NaN();
  return median;
}

double bordermediann(const DizImg* image, int w) { return bordermedian(image, w); }
