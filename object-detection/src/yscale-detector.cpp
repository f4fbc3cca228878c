// The y-scaled detector (see yscale-detector.h).
#include "object-detection/yscale-detector.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"

namespace vesko {
namespace {

int StepPixels(int size, double value) {
  const double pixels = size * value;
  return pixels > 1.0 ? RoundHalfAway(pixels) : 1;
}

}  // namespace

YScaleDetector::YScaleDetector() = default;

YScaleDetector::YScaleDetector(const qx::yajl::Node& node, const std::string& directory) {
  classifier_.reset(Classifier::create(node["classifier"], directory));
  if (classifier_ == nullptr) return;
  classifier_->prepare(pool_.get());
  const int width = classifier_->width();
  const int height = classifier_->height();
  leftMargin_ = RoundHalfAway(width * ReadFiniteDouble(node["leftMargin"]));
  rightMargin_ = RoundHalfAway(width * ReadFiniteDouble(node["rightMargin"]));
  topMargin_ = RoundHalfAway(height * ReadFiniteDouble(node["topMargin"]));
  bottomMargin_ = RoundHalfAway(height * ReadFiniteDouble(node["bottomMargin"]));
  y0_ = std::max(ReadFiniteDouble(node["y0"]), 0.0);
  y1_ = std::max(ReadFiniteDouble(node["y1"]), y0_);
  yStp_ = std::max(ReadFiniteDouble(node["yStp"]), 1.0);
  y0Scale_ = std::max(ReadFiniteDouble(node["y0Scale"]), 0.0);
  y1Scale_ = std::max(ReadFiniteDouble(node["y1Scale"]), 0.0);
  xStep_ = StepPixels(width, ReadFiniteDouble(node["xStep"]));
  yStep_ = StepPixels(height, ReadFiniteDouble(node["yStep"]));
  mergeIncluded_ = node["mergeIncluded"].Boolean(true);
  overlap_ = ReadFiniteDouble(node["overlap"], 0.5);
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
  const double slope = (y1Scale_ - y0Scale_) / (y1_ - y0_);
  const double intercept = (y1_ * y0Scale_ - y1Scale_ * y0_) / (y1_ - y0_);

  std::vector<Rect<int>> rects;
  if (y1_ > y0_) {
    double y = y0_;
    do {
      const int row = RoundHalfAway(height * y);
      const double scale = slope * y + intercept;
      const int top = std::max(0, RoundHalfAway(row / yStp_ - g.h * scale));
      const int bottom = std::min(height - 1, RoundHalfAway(row * yStp_ + g.h * scale));
      DizImg band{};
      const bool formed =
          scale > 0.0 && top <= bottom && GetDizImageRegion(&band, image, 0, top, width, bottom - top + 1) >= 0;
      const int scaledBandWd = formed ? RoundHalfAway(band.width / scale) : 0;
      const int scaledBandHt = formed ? RoundHalfAway(band.height / scale) : 0;
      if (g.w <= scaledBandWd && g.h <= scaledBandHt && scaledBandWd <= kMaxScaledSide &&
          scaledBandHt <= kMaxScaledSide) {
        diz::ScratchImage scaledBand([&](DizImg* target) {
          return CloneResizedDizImagePrototype(target, &band, scaledBandWd, scaledBandHt, AO_EMPTY);
        });
        VESKO_DETECTION_CHECK("CloneResizedDizImagePrototype(&scaledBand, &band, scaledBandWd, scaledBandHt)", scaledBand.status());
        VESKO_DETECTION_CHECK("ScaleImage(&scaledBand, &band, QO_PIXEL)", ScaleImage(scaledBand.get(), &band, QO_PIXEL));
        VESKO_DETECTION_CHECK("imagePool->update(&scaledBand)", pool_.get()->update(scaledBand.get()));
        for (int cy = g.hh; cy < scaledBandHt - g.hh; cy += yStep) {
          for (int cx = g.hw; cx < scaledBandWd - g.hw; cx += xStep) {
            float score = 0.0f;
            if (classifier_->evaluate(&score, cx, cy) && score > 0.0f) rects.push_back(g.map(cx, cy, scale, top));
          }
        }
      }
      y *= yStp_;
    } while (y1_ > y);
  }
  return FinishDetection(rects, overlap_, mergeIncluded_);
}

Detector* YScaleDetector::clone() const {
  auto copy = std::make_unique<YScaleDetector>();
  copy->pool_.copyStateOf(pool_);
  if (classifier_ != nullptr) {
    copy->classifier_.reset(classifier_->clone());
    if (copy->classifier_ != nullptr) copy->classifier_->prepare(copy->pool_.get());
  }
  copy->y0_ = y0_;
  copy->y1_ = y1_;
  copy->yStp_ = yStp_;
  copy->y0Scale_ = y0Scale_;
  copy->y1Scale_ = y1Scale_;
  copy->leftMargin_ = leftMargin_;
  copy->rightMargin_ = rightMargin_;
  copy->topMargin_ = topMargin_;
  copy->bottomMargin_ = bottomMargin_;
  copy->xStep_ = xStep_;
  copy->yStep_ = yStep_;
  copy->mergeIncluded_ = mergeIncluded_;
  copy->overlap_ = overlap_;
  return copy.release();
}

void YScaleDetector::setImagePool(ImagePool* pool) {
  if (!pool_.borrow(pool)) return;
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

void YScaleDetector::resetImagePool() {
  pool_.renew();
  if (classifier_ != nullptr) classifier_->prepare(pool_.get());
}

int YScaleDetector::serialize(qx::yajl::Emitter& emitter) const {
  if (classifier_ == nullptr) {
    WriteWithoutClassifier(emitter, type());
    return 0;
  }
  const double width = classifier_->width();
  const double height = classifier_->height();
  qx::yajl::Emitter::MapScope map(emitter);
  emitter.EmitValueString("type", type());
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
  emitter.EmitValueBoolean("mergeIncluded", mergeIncluded_);
  emitter.EmitValueDouble("overlap", overlap_);
  emitter.EmitKey("classifier");
  const int status = classifier_->serialize(emitter);
  return status < 0 ? status : 0;
}

}  // namespace vesko
