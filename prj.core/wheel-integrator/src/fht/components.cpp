// The connected components of the Hough search: labelling the closed binary x-t image with its
// empty rows squeezed out, and splitting components that hold several wheels by registering their
// columns on one another with a shift table.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/binarize.h"
#include "nyrimgprc/morphology.h"
#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "wheel-integrator/find-tracks-fht.h"
#include "wheel-integrator/shift-tables.h"
#include "wheel-integrator/sparse-scan.h"

namespace tro::wi {

namespace {

template <class T>
T* pixelRow(const DizImg* image, std::int32_t r) {
  return reinterpret_cast<T*>(image->data + static_cast<std::ptrdiff_t>(r) * image->stride);
}

// The eight-connected labels of a framed binary image (outermost rows and columns empty), with
// the labeller's answer. An x-t image's first and last quarters or so are empty frames before and
// after the pass: only the band of rows from the first pixel set to the last one, with an empty
// row on either side, is labelled, and the rows outside it are cleared. The labeller numbers the
// pixels of its raster scan in order and empty rows add nothing to it, so the labels are those of
// the whole image.
int labelOccupiedBand(DizImg* labels, const DizImg* framed) {
  const std::int32_t width = framed->width, height = framed->height;
  const auto occupied = [&](std::int32_t r) {
    return nextWhere(pixelRow<const std::uint8_t>(framed, r), 0, width, Nonzero<std::uint8_t>{}) < width;
  };
  std::int32_t top = 1;
  while (top < height - 1 && !occupied(top)) ++top;
  if (top >= height - 1) return ruvo::label8ConnectedComponents(labels, framed);
  std::int32_t bottom = height - 2;
  while (!occupied(bottom)) --bottom;
  DizImg band{}, bandLabels{}, above{}, below{};
  int status = GetDizImageRegion(&band, framed, 0, top - 1, width, bottom - top + 3);
  if (status >= 0) status = GetDizImageRegion(&bandLabels, labels, 0, top - 1, width, bottom - top + 3);
  if (status >= 0 && top > 1) status = GetDizImageRegion(&above, labels, 0, 0, width, top - 1);
  if (status >= 0 && bottom < height - 2)
    status = GetDizImageRegion(&below, labels, 0, bottom + 2, width, height - bottom - 2);
  if (status >= 0 && top > 1) status = ZeroFillDizImage(&above);
  if (status >= 0 && bottom < height - 2) status = ZeroFillDizImage(&below);
  return status < 0 ? status : ruvo::label8ConnectedComponents(&bandLabels, &band);
}

// The rows of the binary image that binarising and closing can set, as views of it (band) and
// of the image (source); every other row of the binary image is cleared. They are the rows that
// hold an element not below the threshold (NaN too, as binarising sets it), widened by twice the
// closing's vertical wing: the dilation reaches one wing beyond them, and below that reach the
// erosion reads only cleared rows, inside the band or out. The whole images where no row holds
// such an element, for an image of another type, or for wings the closing refuses (so that it
// answers for them).
int closingBand(DizImg* band, DizImg* source, DizImg* binary, const DizImg* image, float threshold,
                const FhtWiParams& params) {
  *band = *binary;
  *source = *image;
  const std::int64_t W = image->width, H = image->height, wx = params.cc_morph_wx, wt = params.cc_morph_wt;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (wx < 0 || wt < 0 || W + 2 * wx > kLargest || H + 2 * wt > kLargest) return NO_ERRORS;
  if (AssureDizImageFits(image, TYP_REAL32, 1) != NO_ERRORS || W < 1) return NO_ERRORS;
  const NotBelow set(threshold);
  const auto occupied = [&](std::int64_t r) {
    return nextWhere(pixelRow<const float>(image, static_cast<std::int32_t>(r)), 0, image->width, set) < image->width;
  };
  std::int64_t top = 0;
  while (top < H && !occupied(top)) ++top;
  if (top == H) return NO_ERRORS;
  std::int64_t bottom = H - 1;
  while (!occupied(bottom)) --bottom;
  const auto first = static_cast<int>(std::max<std::int64_t>(0, top - 2 * wt));
  const auto last = static_cast<int>(std::min<std::int64_t>(H - 1, bottom + 2 * wt));
  const int width = image->width, height = image->height;
  DizImg bandRows{}, sourceRows{}, above{}, below{};
  int status = GetDizImageRegion(&bandRows, binary, 0, first, width, last - first + 1);
  if (status >= 0) status = GetDizImageRegion(&sourceRows, image, 0, first, width, last - first + 1);
  if (status >= 0 && first > 0) status = GetDizImageRegion(&above, binary, 0, 0, width, first);
  if (status >= 0 && first > 0) status = ZeroFillDizImage(&above);
  if (status >= 0 && last < height - 1)
    status = GetDizImageRegion(&below, binary, 0, last + 1, width, height - 1 - last);
  if (status >= 0 && last < height - 1) status = ZeroFillDizImage(&below);
  if (status < 0) return status;
  *band = bandRows;
  *source = sourceRows;
  return NO_ERRORS;
}

// The labels of the binary image's kept rows spread over all rows of imcc; the count or a status.
// The labeller leaves its outermost rows and columns unlabelled, and the first and last kept rows
// are where the wheels of a pass begin and end: the kept rows are copied into a frame of one empty
// pixel on every side instead, whose inner labels are spread back. The work images are the
// thread's scratch memory, so a frame loop maps none of them again.
int labelSqueezedRows(DizImg* imcc, const DizImg* imbw, const DizImg* image_, const FhtWiParams& params) {
  RowMask rowMask;
  int status = constructRowMask(image_, 0, rowMask);
  if (status < 0) return status;
  if (params.row_exclusion_limit > 0) limitRowMaskExclusions(rowMask, params.row_exclusion_limit);
  const auto kept = static_cast<std::int32_t>(std::count(rowMask.begin(), rowMask.end(), true));
  const std::int32_t w = imbw->width, h = std::max(kept, 1);
  diz::ScratchImage framed([&](DizImg* header) {
    return NewDizImagePrototype(header, w + 2, h + 2, 1, TYP_UINT8, 0, AO_EMPTY);
  });
  diz::ScratchImage framedLabels([&](DizImg* header) {
    return NewDizImagePrototype(header, w + 2, h + 2, 1, TYP_INT32, 0, AO_EMPTY);
  });
  if ((status = diz::FirstScratchFailure(framed, framedLabels)) < 0) return status;
  if ((status = ZeroFillDizImage(framed.get())) < 0) return status;
  DizImg inner{};
  if ((status = GetDizImageRegion(&inner, framed.get(), 1, 1, w, h)) < 0) return status;
  ReverseYMap reverseYMap;
  if ((status = copyMaskedRows(&inner, reverseYMap, imbw, rowMask)) < 0) return status;
  const int labelled = labelOccupiedBand(framedLabels.get(), framed.get());
  if (labelled < 1) return labelled < 0 ? labelled : BAD_ARGS;
  DizImg innerLabels{};
  if ((status = GetDizImageRegion(&innerLabels, framedLabels.get(), 1, 1, w, h)) < 0) return status;
  if ((status = inverseReassembleMaskedRows(imcc, &innerLabels, rowMask)) < 0) return status;
  return labelled - 1;
}

ruvo::TRect<int> boundingRect(const CcPoints& points) {
  if (points.empty()) return {0, 0, -1, -1};
  int x0 = points.front().x, x1 = x0, y0 = points.front().y, y1 = y0;
  for (const auto& p : points) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

int registerCcColumns(std::vector<int>& offsets, const DizImg* xt_roi, const CorrWiParams& corrParams) {
  offsets.clear();
  diz::ScratchImage transposed([&](DizImg* header) { return CloneTransposedDizImagePrototype(header, xt_roi, AO_EMPTY); });
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, transposed.status());
  DizImg* const xt_roi_t = transposed.get();
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, TransposeDizImage(xt_roi_t, xt_roi));
  const std::int32_t height = xt_roi->height;
  const std::int32_t bufferLength = shiftTableBufferLength(height, corrParams.buffer_length);
  if (bufferLength < 0) return NO_ERRORS;  // no table of that length: as if it had overflowed
  ShiftTableBuffers buffers;
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, buffers.create(xt_roi_t, bufferLength, kFhtLogger));
  std::vector<int> xMap(static_cast<std::size_t>(height));
  for (std::int32_t i = 0; i < height; ++i) xMap[static_cast<std::size_t>(i)] = i;
  // Set before the call: a table that cannot even start counts as one that overflowed.
  bool overflow = true;
  std::vector<int> shifts;
  std::int32_t smallest = 0, largest = 0;
  buffers.build(overflow, shifts, smallest, largest, xt_roi_t, xMap, height * corrParams.buffer_length, corrParams);
  if (overflow) return NO_ERRORS;
  int sum = 0;
  for (int s : shifts) offsets.push_back(sum += s);
  return NO_ERRORS;
}

int labelFhtComponents(DizImg* imcc, const DizImg* image_, const FhtWiParams& params) {
  diz::ScratchImage binary([&](DizImg* header) {
    return CloneRetypifiedDizImagePrototype(header, image_, TYP_UINT8, AO_EMPTY);
  });
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, binary.status());
  DizImg* const whole = binary.get();
  const float binthres = 0.1f;
  DizImg band{}, source{};
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, closingBand(&band, &source, whole, image_, binthres, params));
  DizImg* const imbw = &band;
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, BinarizeSimpleImage(imbw, &source, &binthres, false));
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, CloseImage(imbw, imbw, params.cc_morph_wx, params.cc_morph_wt, BO_REPEAT));
  const int num_cc = labelSqueezedRows(imcc, whole, image_, params);
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, num_cc);
  return num_cc;
}

std::vector<CcPoints> divide(const CcPoints& points, const std::vector<int>& offsets, int first, int last,
                             const std::vector<std::vector<int>>& groups) {
  const std::int64_t rows = std::max<std::int64_t>(0, static_cast<std::int64_t>(last) - first + 1);
  std::vector<int> table(static_cast<std::size_t>(rows), -1);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (int j : groups[g])
      if (j >= 0 && j < rows) table[static_cast<std::size_t>(j)] = static_cast<int>(g);
  std::vector<CcPoints> out(groups.size());
  for (const auto& p : points) {
    const std::int64_t j = static_cast<std::int64_t>(p.y) - first;
    if (j < 0 || j >= rows || p.x < 0 || static_cast<std::size_t>(p.x) >= offsets.size()) continue;
    const int g = table[static_cast<std::size_t>(j)];
    if (g >= 0) out[static_cast<std::size_t>(g)].push_back({p.x, p.y - offsets[static_cast<std::size_t>(p.x)]});
  }
  return out;
}

int estimateCC(std::vector<CcPoints>& reestimated, const CcPoints& cc_pts, const CorrWiParams& corrParams,
               const DizImg* xt_img) {
  reestimated.assign(1, cc_pts);
  const std::int32_t W = xt_img->width;
  const ruvo::TRect<int> br = boundingRect(cc_pts);
  if (W <= 0 || static_cast<double>(br.width) / W < 0.2) return NO_ERRORS;
  DizImg xt_roi{};
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, GetDizImageRegion(&xt_roi, xt_img, 0, br.y, xt_img->width, br.height));
  if (static_cast<std::int64_t>(W) * br.height > corrParams.max_area) return NO_ERRORS;
  std::vector<int> offsets;
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, registerCcColumns(offsets, &xt_roi, corrParams));
  if (offsets.size() != static_cast<std::size_t>(W)) return NO_ERRORS;

  CcPoints aligned;
  aligned.reserve(cc_pts.size());
  for (const auto& p : cc_pts) aligned.push_back({p.x, p.y + offsets[static_cast<std::size_t>(p.x)]});
  const ruvo::TRect<int> abr = boundingRect(aligned);
  std::vector<double> h(static_cast<std::size_t>(std::max(abr.height, 0)), 0.0);
  for (const auto& p : aligned) h[static_cast<std::size_t>(p.y - abr.y)] += 1.0;
  for (double& v : h) v /= W;
  h.push_back(-0.95);

  std::vector<std::vector<int>> segments;
  int start = 0;
  bool inside = false;
  for (int j = 0; j < static_cast<int>(h.size()); ++j) {
    const double v = h[static_cast<std::size_t>(j)];
    if (v >= 0.2) {
      inside = true;
    } else if (v < 0.05 && inside) {
      std::vector<int> segment;
      for (int i = start; i < j; ++i) segment.push_back(i);
      segments.push_back(std::move(segment));
      start = j + 1;
      inside = false;
    }
  }
  if (segments.size() < 2) {
    segments.assign(1, {});
    for (int i = 0; i < abr.height; ++i) segments.front().push_back(i);
  }
  reestimated = divide(aligned, offsets, abr.y, abr.y + abr.height - 1, segments);
  return NO_ERRORS;
}

int draw_cc_pts(DizImg* imcc, const std::vector<CcPoints>& components) {
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, ZeroFillDizImage(imcc));
  for (std::size_t k = 0; k < components.size(); ++k)
    for (const auto& p : components[k])
      if (p.x >= 0 && p.x < imcc->width && p.y >= 0 && p.y < imcc->height)
        pixelRow<std::int32_t>(imcc, p.y)[p.x] = static_cast<std::int32_t>(k + 1);
  return NO_ERRORS;
}

int reestimateConnectedComponents(DizImg* imcc, const DizImg* xt_img, const CorrWiParams& corrParams, int num_cc) {
  std::vector<CcPoints> components(static_cast<std::size_t>(std::max(num_cc, 0)));
  for (std::int32_t y = 0; y < imcc->height; ++y) {
    const std::int32_t* const labels = pixelRow<std::int32_t>(imcc, y);
    for (std::int32_t x = 0; x < imcc->width; ++x)
      if (labels[x] > 0 && labels[x] <= num_cc) components[static_cast<std::size_t>(labels[x] - 1)].push_back({x, y});
  }
  std::vector<CcPoints> pieces;
  std::vector<CcPoints> reestimated;
  for (const CcPoints& cc_pts : components) {
    QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, estimateCC(reestimated, cc_pts, corrParams, xt_img));
    for (CcPoints& piece : reestimated) pieces.push_back(std::move(piece));
  }
  QEL_LOGGED_GUARDED_CALL_AS(kFhtLogger, draw_cc_pts(imcc, pieces));
  return static_cast<int>(pieces.size());
}

}  // namespace tro::wi
