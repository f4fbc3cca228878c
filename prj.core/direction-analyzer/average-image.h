// tro::diranalyzer::AverageImage: the motion-compensated average of the frames of a pass. Each
// pushed image is placed along the rows by the analyzer's per-frame offset relative to the image
// before it and summed into one buffer; getResult divides every row by the number of images that
// cover it.
//
// Placement: d = offset + lastPos, e = round(d). A positive e puts the new image at row 0 and moves
// the older rows down by e; a negative e puts it at row -e. lastPos keeps d when d <= 0 (the
// fraction of a negative position carries over), else 0. The first image after construction or
// reset fixes width, element type and channels.
//
// Statuses: 0; -1 an invalid or empty image, one of another width, type or channel count, an
// offset that is not finite, or a result taller than kMaxRows rows, each with nothing changed; -4
// a failed image operation (logged as a guarded call under the logger "?"), also with nothing
// changed: counts, sum and lastPos are committed together. A row that no image covers (a positive
// step larger than an image leaves a gap) averages to 0.
//
// The sum lives in a block of spare rows that is kept across passes (up to kMaxRows rows). When
// the side the pass grows to runs out of rows, the rows move to the block's far end or into a
// block twice as large, so a push costs about one pass over the pushed image however long the
// pass is, and a later pass touches no fresh memory. One owner, one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/image.h"

namespace tro::diranalyzer {

class AverageImage {
 public:
  // 16,384 rows of 480 float columns are 31 MB; a taller pass is refused.
  static constexpr int kMaxRows = 16384;

  AverageImage() = default;
  AverageImage(const AverageImage&) = delete;
  AverageImage& operator=(const AverageImage&) = delete;

  void reset();
  // img, transposed first when asked, placed by offset.
  int pushFrame(const DizImg* img, double offset, bool transpose);
  int push(const DizImg* img, double offset);
  // The average as a new image, transposed back when asked; empty when nothing was pushed since
  // the last reset or when the copy fails.
  tbf::PImage getResult(bool transpose) const;

  // The rows the buffer would have after a push of an image of `rows` rows at `offset`; -1 when
  // push refuses that for the offset or the row limit.
  std::int64_t heightAfter(std::int64_t rows, double offset) const;

  const std::vector<std::int32_t>& getRowCounts() const { return rowCounts; }
  double getLastPos() const { return lastPos; }
  // The sum image (a view into the block); meaningful while hasBuffer.
  const DizImg* getBuffer() const { return &buffer; }

 private:
  // Where a push puts the old buffer and the new image, and the height it makes (-1: refused).
  struct Placement {
    std::int64_t oldOff = 0, newOff = 0, height = -1;
  };
  Placement placement(std::int64_t rows, double offset) const;
  int first(const DizImg* img);

  std::vector<std::int32_t> rowCounts;
  DizImg buffer{};  // the rows in use: a view of block
  bool hasBuffer = false;
  double lastPos = 0.0;
  Scoped_DizImg block;        // the sum rows with spare rows above and below
  int top = 0;                // block row of buffer's row 0
  Scoped_DizImg transposed;   // pushFrame's working copy, kept between calls
};

}  // namespace tro::diranalyzer
