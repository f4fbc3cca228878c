// The y-scaled detector (see yscale-detector.h).
#include "object-detection/yscale-detector.h"

#include <algorithm>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"

namespace vesko {
namespace {

// Scans horizontal bands of the image, each resized by a scale that changes linearly with its
// vertical position. For every usable band the detector cuts out the rows, resizes them, updates
// the image pool and scores a grid of window centres, then maps accepted windows back to image
// coordinates and clusters them all together. Margins and steps are read as fractions of the
// classifier window but kept as whole pixels.
int StepPixels(int size, double value) {
  const double pixels = size * value;
  // At least one pixel, so the scan loops advance: 12 x 0.05 is 0.6 and gives 1, while 24 x 0.1 is
  // 2.4 and gives 2.
  return pixels > 1.0 ? RoundHalfAway(pixels) : 1;
}

}  // namespace

YScaleDetector::YScaleDetector() : WindowDetector(false) {}

YScaleDetector::YScaleDetector(const qx::yajl::Node& node, const std::string& directory) : YScaleDetector() {
  if (!readClassifier(node, directory)) return;
  const int width = classifier_->width();
  const int height = classifier_->height();
  leftMargin_ = RoundHalfAway(width * node["leftMargin"].Double());
  rightMargin_ = RoundHalfAway(width * node["rightMargin"].Double());
  topMargin_ = RoundHalfAway(height * node["topMargin"].Double());
  bottomMargin_ = RoundHalfAway(height * node["bottomMargin"].Double());
  y0_ = std::max(node["y0"].Double(), 0.0);
  // Raised to y0_ if lower, so the interval is never reversed; equal ends yield no bands.
  y1_ = std::max(node["y1"].Double(), y0_);
  yStp_ = std::max(node["yStp"].Double(), 1.0);
  y0Scale_ = std::max(node["y0Scale"].Double(), 0.0);
  y1Scale_ = std::max(node["y1Scale"].Double(), 0.0);
  xStep_ = StepPixels(width, node["xStep"].Double());
  yStep_ = StepPixels(height, node["yStep"].Double());
  readClustering(node);
  CheckWalk(y0_, y1_, yStp_, node);
}

DetectionList YScaleDetector::detect(const DizImg* image, bool) {
  if (pool_.get() == nullptr || classifier_ == nullptr || image == nullptr) return {};
  VESKO_DETECTION_CHECK("AssureDizImageIsValid(image)", AssureDizImageIsValid(image));
  WindowGeometry g;
  g.w = classifier_->width();
  g.h = classifier_->height();
  g.hw = g.w / 2;
  g.hh = g.h / 2;
  g.left = leftMargin_;
  g.right = rightMargin_;
  g.top = topMargin_;
  g.bottom = bottomMargin_;
  const int xStep = std::min(xStep_, 65536);
  const int yStep = std::min(yStep_, 65536);
  const int width = image->width;
  const int height = image->height;
  std::vector<Rect<int>> rects;
  for (const YScaleBand& b : bands(height)) {
    DizImg band{};
    // Both row limits are inclusive, hence the + 1. A band that cannot be formed gets size 0 below
    // and is skipped by the size test.
    const bool formed = b.scale > 0.0 && b.top <= b.bottom &&
                        GetDizImageRegion(&band, image, 0, b.top, width, b.bottom - b.top + 1) >= 0;
    // Dividing by the scale shrinks the band when the scale is above 1: 300 x 100 pixels at scale
    // 2 become 150 x 50, where a 24-pixel window covers 48 image pixels.
    const int scaledBandWd = formed ? RoundHalfAway(band.width / b.scale) : 0;
    const int scaledBandHt = formed ? RoundHalfAway(band.height / b.scale) : 0;
    if (g.w > scaledBandWd || g.h > scaledBandHt || scaledBandWd > kMaxScaledSide || scaledBandHt > kMaxScaledSide) {
      continue;
    }
    diz::ScratchImage scaledBand([&](DizImg* target) {
      return CloneResizedDizImagePrototype(target, &band, scaledBandWd, scaledBandHt, AO_EMPTY);
    });
    VESKO_DETECTION_CHECK("CloneResizedDizImagePrototype(&scaledBand, &band, scaledBandWd, scaledBandHt)", scaledBand.status());
    VESKO_DETECTION_CHECK("ScaleImage(&scaledBand, &band, QO_PIXEL)", ScaleImage(scaledBand.get(), &band, QO_PIXEL));
    // Must come before the scan, since the classifier reads its window data through this pool.
    VESKO_DETECTION_CHECK("imagePool->update(&scaledBand)", pool_.get()->update(scaledBand.get()));
    // Centres keep half a window from the edges: height 24 in a band of 50 rows gives centres from
    // 12 up to 37.
    for (int cy = g.hh; cy < scaledBandHt - g.hh; cy += yStep) {
      for (int cx = g.hw; cx < scaledBandWd - g.hw; cx += xStep) {
        float score = 0.0f;
        // A window needs both acceptance and a positive score. The band starts at column 0, so
        // just its top row is passed as an offset.
        if (classifier_->evaluate(&score, cx, cy) && score > 0.0f) rects.push_back(g.map(cx, cy, b.scale, b.top));
      }
    }
  }
  return FinishDetection(rects, overlap_, mergeIncluded_);
}

std::vector<YScaleBand> YScaleDetector::bands(int imageHeight) const {
  std::vector<YScaleBand> walk;
  if (classifier_ == nullptr || !(y1_ > y0_)) return walk;
  const int h = classifier_->height();
  // The line through (y0, y0Scale) and (y1, y1Scale). For (0.2, 1) and (0.6, 3) the slope is 5 and
  // the intercept 0, so position 0.4 gets scale 2.
  const double slope = (y1Scale_ - y0Scale_) / (y1_ - y0_);
  const double intercept = (y1_ * y0Scale_ - y1Scale_ * y0_) / (y1_ - y0_);
  double y = y0_;
  do {
    YScaleBand b;
    b.position = y;
    b.row = RoundHalfAway(imageHeight * y);
    b.scale = slope * y + intercept;
    // Reaches one step up and down plus a scaled window height, so neighbouring bands overlap.
    // With image height 400, y 0.3, yStp 1.5, scale 1.5 and window height 24, the row is 120 and
    // the band spans 80 - 36 = 44 to 180 + 36 = 216.
    b.top = std::max(0, RoundHalfAway(b.row / yStp_ - h * b.scale));
    b.bottom = std::min(imageHeight - 1, RoundHalfAway(b.row * yStp_ + h * b.scale));
    walk.push_back(b);
    // Geometric steps, with y1_ itself excluded: from 0.2 to 0.6 by 1.5 the positions are 0.2, 0.3
    // and 0.45. The walk advances only with y0_ above 0 and yStp_ above 1.
    y *= yStp_;
  } while (y1_ > y);
  return walk;
}

void YScaleDetector::writeSettings(qx::yajl::Emitter& emitter) const {
  // Held as doubles so the divisions below keep their fractions. The rounded pixels are what is
  // saved: 0.12 of a 20-pixel window was stored as 2 and is written as 0.1.
  const double width = classifier_->width();
  const double height = classifier_->height();
  emitter.EmitValueDouble("leftMargin", leftMargin_ / width);
  emitter.EmitValueDouble("rightMargin", rightMargin_ / width);
  emitter.EmitValueDouble("topMargin", topMargin_ / height);
  emitter.EmitValueDouble("bottomMargin", bottomMargin_ / height);
  emitter.EmitValueDouble("y0", y0_);
  emitter.EmitValueDouble("y1", y1_);
  emitter.EmitValueDouble("yStp", yStp_);
  emitter.EmitValueDouble("y0Scale", y0Scale_);
  emitter.EmitValueDouble("y1Scale", y1Scale_);
  emitter.EmitValueDouble("xStep", xStep_ / width);
  emitter.EmitValueDouble("yStep", yStep_ / height);
  writeClustering(emitter);
}

}  // namespace vesko
