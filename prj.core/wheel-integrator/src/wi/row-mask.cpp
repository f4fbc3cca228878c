// The row mask of an x-t image: which frames carry wheel evidence, the compression of an image to
// its kept rows and the spreading of a compressed image back over all rows. Rows are copied byte
// for byte (width x channels x element size), so any element type travels unchanged.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "nyrimgprc/imgguard.h"
#include "ruvoimgprc/image-correlation.h"
#include "wheel-integrator/sparse-scan.h"
#include "wheel-integrator/wheel-tracks.h"

namespace tro::wi {

int constructRowMask(const DizImg* image, double threshold, RowMask& rowMask) {
  if (AssureDizImageIsValid(image) != 0) return BAD_ARGS;
  // A row's maximum is its first element unless a later one is larger, and NaN never replaces
  // it: the maximum passes the threshold exactly when the first element is a number and some
  // element passes. Most rows of an x-t image are empty, and the scan of a row that passes stops
  // at its first such element.
  if (image->height > 0 && image->width > 0 && AssureDizImageFits(image, TYP_REAL32, 1) == NO_ERRORS) {
    const GreaterThan above(threshold);
    rowMask.assign(static_cast<std::size_t>(image->height), false);
    for (int r = 0; r < image->height; ++r) {
      const auto* const row = reinterpret_cast<const float*>(GetDizImageLine(image, r, BO_IGNORE));
      rowMask[static_cast<std::size_t>(r)] =
          !std::isnan(simd::Get(row, 0)) && nextWhere(row, 0, image->width, above) < image->width;
    }
    return NO_ERRORS;
  }
  // Other images get the row reduction's own answer.
  DizImg maxima{};
  const int allocated = NewDizImagePrototype(&maxima, image->height, 1, 1, TYP_REAL32, 0, AO_ALLOCATE);
  if (allocated < 0) return allocated;
  const imgGuard releaseMaxima(maxima);
  if (image->height > 0) {
    const int status = ruvo::rowMaxT32f1(image, &maxima);
    if (status < 0) return status;
  }
  rowMask.assign(static_cast<std::size_t>(image->height), false);
  const auto* values = reinterpret_cast<const float*>(maxima.data);
  for (int r = 0; r < image->height; ++r) rowMask[static_cast<std::size_t>(r)] = values[r] > threshold;
  return NO_ERRORS;
}

void limitRowMaskExclusions(RowMask& rowMask, std::int32_t limit) {
  const std::int64_t keepExcluded = static_cast<std::int64_t>(limit) + 1;
  std::int64_t run = 0;
  for (std::size_t r = 0; r < rowMask.size(); ++r) {
    if (rowMask[r]) {
      run = 0;
      continue;
    }
    if (run >= keepExcluded) rowMask[r] = true;
    ++run;
  }
}

int copyMaskedRows(DizImg* compressed, ReverseYMap& reverseYMap, const DizImg* image, const RowMask& rowMask) {
  if (AssureDizImageIsValid(image) != 0 || AssureDizImageIsValid(compressed) != 0) return BAD_ARGS;
  if (rowMask.size() != static_cast<std::size_t>(image->height)) return BAD_ARGS;
  const auto kept = static_cast<int>(std::count(rowMask.begin(), rowMask.end(), true));
  if (CompareDizImagePixels(compressed, image) != 0 || compressed->width != image->width ||
      compressed->height != std::max(kept, 1))
    return BAD_ARGS;
  reverseYMap.clear();
  if (kept == 0) {
    // No source row fills the lone row; zeros keep a search from finding maxima there.
    return ZeroFillDizImage(compressed) < 0 ? INTERNAL_ERROR : NO_ERRORS;
  }
  const int rowBytes = GetDizImageBytesPerLine(image);
  if (rowBytes < 0) return BAD_ARGS;
  reverseYMap.reserve(static_cast<std::size_t>(kept));
  int next = 0;
  for (int r = 0; r < image->height; ++r) {
    if (!rowMask[static_cast<std::size_t>(r)]) continue;
    reverseYMap.push_back(r);
    std::memcpy(GetDizImageLine(compressed, next, BO_IGNORE), GetDizImageLine(image, r, BO_IGNORE),
                static_cast<std::size_t>(rowBytes));
    ++next;
  }
  return NO_ERRORS;
}

int reassembleMaskedRows(const RowMask& rowMask, DizImg* compressed, ReverseYMap& reverseYMap, const DizImg* image) {
  if (AssureDizImageIsValid(image) != 0 || compressed == nullptr) return BAD_ARGS;
  if (rowMask.size() != static_cast<std::size_t>(image->height)) return BAD_ARGS;
  const auto kept = static_cast<int>(std::count(rowMask.begin(), rowMask.end(), true));
  const int described = NewDizImagePrototype(compressed, image->width, std::max(kept, 1), image->channels,
                                             image->element_type, 0, AO_ALLOCATE);
  if (described < 0) return described;
  return copyMaskedRows(compressed, reverseYMap, image, rowMask);
}

int inverseReassembleMaskedRows(DizImg* full, const DizImg* compressed, const RowMask& rowMask) {
  if (AssureDizImageIsValid(full) != 0 || AssureDizImageIsValid(compressed) != 0) return BAD_ARGS;
  if (CompareDizImagePixels(full, compressed) != 0 || full->width != compressed->width) return BAD_ARGS;
  if (full->height < compressed->height || rowMask.size() != static_cast<std::size_t>(full->height)) return BAD_ARGS;
  if (full->height == 0) return NO_ERRORS;
  if (compressed->height == 0) return BAD_ARGS;
  const int rowBytes = GetDizImageBytesPerLine(full);
  if (rowBytes < 0) return BAD_ARGS;
  int source = 0;
  for (int r = 0; r < full->height; ++r) {
    // memmove: a caller may spread an image over itself.
    std::memmove(GetDizImageLine(full, r, BO_IGNORE), GetDizImageLine(compressed, source, BO_IGNORE),
                 static_cast<std::size_t>(rowBytes));
    if (rowMask[static_cast<std::size_t>(r)] && source < compressed->height - 1) ++source;
  }
  return NO_ERRORS;
}

}  // namespace tro::wi
