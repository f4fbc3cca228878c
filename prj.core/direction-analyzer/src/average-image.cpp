/*
 * Keeps a running sum of images stacked at shifted rows, with a count of images per row beside it,
 * and forms the average only on request. An image comes in through pushFrame or push, placement
 * works out its rows, and the first image of a pass branches off to first. The buffer is a view
 * into block starting at row top, so whatever replaces block or moves top must also re-point
 * buffer, and rowCounts keeps one entry per buffer row.
 */
#include "direction-analyzer/average-image.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "direction-analyzer/img-utils.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"

namespace tro::diranalyzer {

namespace {

// The view shares the image's pixels, so writing through it changes the block itself.
int rowsOf(DizImg* view, const DizImg* image, int firstRow, int rows) {
  return GetDizImageRegion(view, image, 0, firstRow, image->width, rows, RO_REUSE_CONTAINER);
}

// An empty span counts as success because push passes zero rows for a side that does not grow.
int zeroRows(const DizImg* image, int firstRow, int rows) {
  if (rows <= 0) return NO_ERRORS;
  DizImg view{};
  if (const int status = rowsOf(&view, image, firstRow, rows)) return status;
  return ZeroFillDizImage(&view);
}

// Height is left out on purpose: images stack along the rows, so only the layout of a single row
// has to agree.
bool sameLine(const DizImg* a, const DizImg* b) {
  return a->width == b->width && a->element_type == b->element_type && a->channels == b->channels;
}

}  // namespace

void AverageImage::reset() {
  // The block stays: the next pass reuses its rows instead of faulting in fresh memory.
  buffer = DizImg{};
  // lastPos and top keep their old values here; placement ignores lastPos while hasBuffer is
  // false, and first sets both again.
  rowCounts.clear();
  hasBuffer = false;
}

int AverageImage::pushFrame(const DizImg* img, double offset, bool transpose) {
  if (AssureDizImageIsValid(img) != NO_ERRORS) return BAD_ARGS;
  if (!transpose) return push(img, offset);
  DizImg prototype{};
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, CloneTransposedDizImagePrototype(&prototype, img, AO_EMPTY));
  // The prototype describes the transposed shape without pixels, so the working copy is
  // reallocated only when that shape changes or it has no pixels yet.
  if (CompareDizImagePrototypes(&prototype, transposed.get()) != 0 || !transposed.hasPixels()) {
    transposed.release();
    QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, CloneTransposedDizImagePrototype(transposed, img));
  }
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, TransposeDizImage(transposed, img));
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, push(transposed, offset));
  return NO_ERRORS;
}

int AverageImage::first(const DizImg* img) {
  std::vector<std::int32_t> counts;
  try {
    counts.assign(static_cast<std::size_t>(img->height), 1);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  const DizImg* kept = block.get();
  int firstRow = 0;
  // A kept block of 200 rows and an image of 100 give firstRow 50, leaving 50 spare rows on either
  // side.
  if (kept->data != nullptr && sameLine(kept, img) && kept->height >= img->height) {
    // The direction of the pass is not known yet: room on both sides.
    firstRow = (kept->height - img->height) / 2;
  } else {
    // Allocated aside so that a failure leaves the old block in place. The new block is exactly as
    // tall as the image, so the first push that adds rows has to grow it.
    Scoped_DizImg fresh;
    QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, CloneDizImagePrototype(fresh, img));
    std::swap(*block.get(), *fresh.get());
  }
  DizImg rows{};
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, rowsOf(&rows, block.get(), firstRow, img->height));
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, CopyDizImage(&rows, img));
  rowCounts.swap(counts);
  top = firstRow;
  buffer = rows;
  lastPos = 0.0;
  hasBuffer = true;
  return NO_ERRORS;
}

// With 100 rows in the buffer, lastPos 0 and a 100-row image, offset -2.4 gives e = -2: the image
// starts at row 2 and the height becomes 102. A second -2.4 adds to the carried -2.4, so d = -4.8,
// e = -5 and the height is 105; rounding each step alone would have reached only row 4.
AverageImage::Placement AverageImage::placement(std::int64_t rows, double offset) const {
  if (!std::isfinite(offset) || rows > kMaxRows) return {};
  if (!hasBuffer) return {0, 0, rows};
  const std::int64_t e = round(offset + lastPos);
  if (e == INT32_MIN) return {};  // far beyond any buffer height
  Placement place{e >= 0 ? e : 0, e < 0 ? -e : 0, 0};
  place.height = std::max(place.newOff + rows, place.oldOff + buffer.height);
  if (place.height > kMaxRows) place.height = -1;
  return place;
}

std::int64_t AverageImage::heightAfter(std::int64_t rows, double offset) const { return placement(rows, offset).height; }

int AverageImage::push(const DizImg* img, double offset) {
  if (AssureDizImageIsValid(img) != NO_ERRORS || img->width <= 0 || img->height <= 0 || img->channels <= 0)
    return BAD_ARGS;
  const Placement place = placement(img->height, offset);
  if (place.height < 0) return BAD_ARGS;
  if (!hasBuffer) return first(img);
  if (!sameLine(img, &buffer)) return BAD_ARGS;

  // Must stay the same sum that placement rounded, since its unrounded value becomes the next
  // lastPos.
  const double d = offset + lastPos;
  const std::int64_t oldOff = place.oldOff, newOff = place.newOff, height = place.height;
  const std::int64_t oldHeight = buffer.height;

  std::vector<std::int32_t> counts;
  try {
    counts.assign(static_cast<std::size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  std::copy(rowCounts.begin(), rowCounts.end(), counts.begin() + oldOff);
  // A 3-row image pushed at +5 onto a 3-row buffer gives counts 1 1 1 0 0 1 1 1; the two zeros are
  // the gap.
  for (std::int64_t r = newOff; r < newOff + img->height; ++r) ++counts[static_cast<std::size_t>(r)];

  // Where the new row 0 lies in the block. When the growing side has no room, the rows move to
  // the block's far end, or into a block twice as large, so that all spare rows face the growth.
  std::int64_t newTop = top - oldOff;
  Scoped_DizImg grown;
  const DizImg* target = block.get();
  if (newTop < 0 || newTop + height > block.get()->height) {
    if (height > block.get()->height) {
      // The row limit cannot cut capacity below height, because placement has already refused
      // anything taller than kMaxRows.
      const std::int64_t capacity =
          std::min<std::int64_t>(std::max(height, static_cast<std::int64_t>(block.get()->height) * 2), kMaxRows);
      QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, CloneResizedDizImagePrototype(grown, &buffer, buffer.width,
                                                                                static_cast<int>(capacity)));
      target = grown.get();
    }
    // Growing a full 100-row block by a 100-row image at +20 makes 200 rows and newTop 80: the old
    // rows go to 100..199, and 80 rows stay free above for further positive steps.
    newTop = oldOff > 0 ? target->height - height : 0;
  }
  if (newTop != top - oldOff || target != block.get()) {
    // Copying over shared rows is allowed: the old rows may overlap their new place.
    DizImg oldRows{};
    QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, rowsOf(&oldRows, target, static_cast<int>(newTop + oldOff),
                                                       static_cast<int>(oldHeight)));
    QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, CopyDizImage(&oldRows, &buffer));
    if (target == block.get()) {
      // The same sums at their new place: the state stays whole whatever fails below.
      top = static_cast<int>(newTop + oldOff);
      buffer = oldRows;
    }
  }
  // Rows that join the buffer start from zero; the old rows keep their sums.
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger,
                             zeroRows(target, static_cast<int>(newTop), static_cast<int>(oldOff)));
  // Spare rows can hold sums from an earlier pass or from before a move, so both fills must follow
  // the move, which might still need those rows, and precede the addition.
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger,
                             zeroRows(target, static_cast<int>(newTop + oldOff + oldHeight),
                                      static_cast<int>(height - oldOff - oldHeight)));
  DizImg tmpImg{};
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger,
                             rowsOf(&tmpImg, target, static_cast<int>(newTop + newOff), img->height));
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, MergeImage(&tmpImg, &tmpImg, img, BIOP_ADD));

  // Everything below only commits what succeeded above.
  if (target == grown.get()) std::swap(*block.get(), *grown.get());
  top = static_cast<int>(newTop);
  // Takes block, not target: after the swap target points at the struct that now holds the old
  // block. The old buffer view refers to that block too, so it has to be replaced before grown
  // goes out of scope.
  rowsOf(&buffer, block.get(), top, static_cast<int>(height));
  rowCounts.swap(counts);
  lastPos = d <= 0 ? d : 0.0;
  return NO_ERRORS;
}

tbf::PImage AverageImage::getResult(bool transpose) const {
  if (!hasBuffer) return {};
  // Divides in a copy, because the sums in buffer must stay intact for later pushes.
  Scoped_DizImg average(&buffer, true);
  if (average.status() != NO_ERRORS || CopyDizImage(average, &buffer) != NO_ERRORS) return {};
  for (int r = 0; r < average.get()->height; ++r) {
    DizImg row{};
    if (rowsOf(&row, average.get(), r, 1) != NO_ERRORS) return {};
    const std::int32_t count = rowCounts[static_cast<std::size_t>(r)];
    // A row covered by 4 images is scaled by 0.25; the separate branch for gap rows avoids
    // dividing by zero.
    const int status = count == 0 ? ZeroFillDizImage(&row) : LinTransformImage(&row, &row, 1.0 / count, 0.0);
    if (status != NO_ERRORS) return {};
  }
  if (!transpose) return tbf::Image::createByCopy(average);
  Scoped_DizImg back;
  if (CloneTransposedDizImagePrototype(back, average) != NO_ERRORS || TransposeDizImage(back, average) != NO_ERRORS)
    return {};
  return tbf::Image::createByCopy(back);
}

}  // namespace tro::diranalyzer
