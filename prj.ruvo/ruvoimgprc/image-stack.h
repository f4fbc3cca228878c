// Following image content over time: a stack of rows that grows as images are appended (one row
// per frame makes a time line), boundary tracks along one axis of an image, and the agreement of
// two images of one zone.
//
// 0 on success, a negative status otherwise: the negative code of a failed image check or image
// operation, -1 for a null or mismatching argument. "Valid" is AssureDizImageIsValid answering 0 (a
// negative answer is returned, another non-zero one gives -1). Each object belongs to one owner
// and is used on that owner's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/image.h"

namespace ruvo {

// Appends the rows of every pushed image below the rows already stacked. The first push fixes the
// line width, element type and channels until the next reset and allocates at least
// initialCapacity rows; a full stack grows by the larger of trunc(capacity * growthFactor) and the
// lines added. A capacity beyond 32 bits is refused with -1. A failing push changes nothing.
class ImageStack {
 public:
  ImageStack(int initialRows, double growth) : initialCapacity(initialRows), growthFactor(growth) {}
  ImageStack(const ImageStack&) = delete;
  ImageStack& operator=(const ImageStack&) = delete;

  // Appends img's rows (its columns when transposed). -1 for a null image and for an image of
  // another element type, channel count or line width.
  int pushFrame(const DizImg* img, bool transposed);
  // Frees the stack image; the next push starts again. FreeDizImage's status.
  int reset();
  // The line width; 0 before the first push.
  int getWidth() const { return image.get()->width; }
  // Rows filled so far.
  int getLineCount() const { return lineCount; }
  // Rows allocated.
  int getCapacity() const { return image.get()->height; }
  // Copies row index into line, a valid one-row image of the stack's width, element type and
  // channels; 0 <= index < the line count. Else -1.
  int getLine(const DizImg* line, int index) const;
  // A copy of the rows filled so far as a new framework image; empty before the first push or
  // when the copy fails.
  std::shared_ptr<tbf::Image> getResult() const;

 private:
  Scoped_DizImg image;
  int initialCapacity;
  int lineCount = 0;
  double growthFactor;
};

// Defined here so that the library itself needs no framework code: only the callers of getResult
// link the framework image.
inline std::shared_ptr<tbf::Image> ImageStack::getResult() const {
  DizImg view{};
  if (GetDizImageRegion(&view, image.get(), 0, 0, image.get()->width, lineCount, 0) != NO_ERRORS) return {};
  if (AssureDizImageIsValid(&view) != NO_ERRORS || view.data == nullptr) return {};
  return tbf::Image::createByCopy(&view);
}

struct BoundaryTracksType {
  enum Dimension {
    HORISONTAL = 0,  // tracks along x: edges are searched along each column
    VERTICAL = 1     // tracks along y: edges are searched along each row
  };
};

// Keeps the marks of `marks` that chain from row to row (through one of the three upper
// neighbours, per channel) over at least minEdgeLength rows; a mark below two or more chain cells
// is a junction and breaks the chain. dst (TYP_UINT8, `channels` channels, 1 or 4) and marks of
// one prototype, else -1. Row 0 and the outer columns of dst stay 0. The chain lengths are a
// scratch temporary.
int selectTracks(const DizImg* dst, const DizImg* marks, int minEdgeLength, int channels);

// Edge, ridge and valley tracks of a one-channel real src into dst (TYP_UINT8, src's size, 1 or 4
// channels: with 4, falling edges, rising edges, ridges, valleys), searched along each row for
// VERTICAL and along each column otherwise, after a box filter with the wings trunc(wingX) and
// trunc(wingY); then selectTracks. Any mismatch, a dst of 2 or 3 channels or a wing that is not
// a number in 0 .. INT_MAX gives -1.
int getOneDimensionalBoundaryTracks(const DizImg* dst, const DizImg* src, const BoundaryTracksType::Dimension& dimension,
                                    int minEdgeLength, double averFilterWingX, double averFilterWingY,
                                    double edgeThresh, double roofThresh);

// Means, sums of squared deviations, the sum of co-deviations and the share of pixels not
// overexposed in both of two real images of one zone, in single precision and raster order.
class InterFramesCorEstimator {
 public:
  struct Corr {
    float sumSqDev1 = 0;
    float sumSqDev2 = 0;
    float mean1 = 0;
    float mean2 = 0;
    float sumCoDev = 0;
    double nonOverexposedFraction = 0;
  };

  // 254/255 in single precision: the brightest value of an 8-bit frame scaled to 0 .. 1 that is
  // not overexposed lies below it.
  static constexpr float overexposeThreshold = 0.99607843f;

  InterFramesCorEstimator() = default;
  InterFramesCorEstimator(const InterFramesCorEstimator&) = delete;
  InterFramesCorEstimator& operator=(const InterFramesCorEstimator&) = delete;

  // Allocates the minimum image like img.
  int initFrames(const DizImg* img);
  // first and second of one prototype (else -1), valid, first TYP_REAL32 with one channel (else
  // -3). Recomputes corr from this pair only.
  int push(const DizImg* first, const DizImg* second);

  // The result of the last push.
  Corr corr;

 private:
  bool initialized = false;
  Scoped_DizImg minImage;
};

}  // namespace ruvo
