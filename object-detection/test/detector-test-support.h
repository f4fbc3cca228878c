// Builders for the detector tests and benchmarks: classifiers that accept exactly the windows
// whose centre pixel is bright, detectors made through the flat interface and given back through
// the factory, frames with bright points, the written form of a detector, and plain
// transcriptions of the clustering rule and of the simple and lazy scans (ladder, grid,
// one evaluate per window, mapping, clustering, merging, clipping) to compare detectors with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/scale.h"
#include "object-detection/classifier.h"
#include "object-detection/detector.h"
#include "object-detection/image-pool.h"
#include "object-detection/merge-included.h"
#include "object-detection/object-detection-flat.h"
#include "object-detection/rect.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/stump-cascade.h"

namespace od_test {

// A cascade of one stump that accepts the windows whose centre pixel is above threshold. With
// readWholeWindow the stage is an additive classifier that adds to that stump's answer (1 or -1)
// a stump answering 0.25 for every window (its sum, read signed, is above -1 times its area)
// that reads the width x height window from (x - width/2, y - height/2); one stage keeps the
// accepted windows in grid order.
inline std::string CentrePixelClassifier(int width, int height, int threshold = 128, bool readWholeWindow = false) {
  std::ostringstream size;
  size << R"("width": )" << width << R"(, "height": )" << height;
  std::ostringstream stage;
  stage << R"({"type": "haar1StumpClassifier", )" << size.str()
        << R"(, "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": )" << threshold
        << R"(, "preproc": "gray", "values": [1, -1]})";
  if (readWholeWindow) {
    std::ostringstream sum;
    sum << R"({"type": "additiveClassifier", )" << size.str() << R"(, "clList": [)" << stage.str()
        << R"(, {"type": "haar1StumpClassifier", )" << size.str() << R"(, "rect": {"x": )" << -(width / 2)
        << R"(, "y": )" << -(height / 2) << R"(, "width": )" << width << R"(, "height": )" << height
        << R"(}, "threshold": -1, "preproc": "gray", "values": [0.25, 0.5]}]})";
    stage.str(sum.str());
  }
  return R"({"type": "cascadeClassifier", )" + size.str() + R"(, "clList": [)" + stage.str() + "]}";
}

struct DetectorDeleter {
  void operator()(vesko::Detector* detector) const { vesko::Detector::destroy(detector); }
};
using DetectorPtr = std::unique_ptr<vesko::Detector, DetectorDeleter>;

inline DetectorPtr MakeDetector(const std::string& json) { return DetectorPtr(CreateDetectorFromJson(json.c_str())); }

// The detector's written form (beautified, as serialize(stream) writes it).
inline std::string Written(const vesko::Detector& detector) {
  std::ostringstream out;
  if (detector.serialize(out) != 0) return "serialize failed";
  return out.str();
}

// A dark frame (value 10) with the listed points at 255.
inline GrayFrame DarkFrame(int width, int height, const std::vector<std::pair<int, int>>& bright = {}) {
  GrayFrame frame{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 10)};
  for (const auto& [x, y] : bright) frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 255;
  return frame;
}

inline void FillBlock(GrayFrame& frame, int x0, int y0, int x1, int y1, uint8_t value) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)] = value;
  }
}

inline vesko::Cluster<int> Box(int x, int y, int width, int height, int count = 1) {
  return MakeCluster(x, y, width, height, count);
}

template <class T>
std::string Text(const std::vector<vesko::Cluster<T>>& clusters) {
  std::ostringstream text;
  text.precision(17);
  for (const auto& c : clusters) text << "(" << c.x << " " << c.y << " " << c.width << " " << c.height << " #" << c.count << ")";
  return text.str();
}

// The mean clustering of rectangles, written out as the rule reads.
template <class T>
std::vector<vesko::Cluster<T>> PlainMeanClusters(const std::vector<vesko::Rect<T>>& rects, double overlap) {
  using W = std::conditional_t<std::is_integral_v<T>, int64_t, T>;
  std::vector<vesko::Cluster<T>> out;
  std::vector<std::vector<W>> sums;  // left, top, right, bottom
  for (const vesko::Rect<T>& d : rects) {
    int taker = -1;
    if (overlap < 1.0) {
      for (int i = static_cast<int>(out.size()) - 1; i >= 0 && taker < 0; --i) {
        const vesko::Cluster<T>& c = out[static_cast<size_t>(i)];
        const W iw = std::min<W>(W(d.x) + d.width, W(c.x) + c.width) - std::max<W>(d.x, c.x);
        const W ih = std::min<W>(W(d.y) + d.height, W(c.y) + c.height) - std::max<W>(d.y, c.y);
        double area = 0.0;
        if (iw > 0 && ih > 0) area = static_cast<double>(iw * ih);
        const double larger =
            std::max(static_cast<double>(W(d.width) * d.height), static_cast<double>(W(c.width) * c.height));
        if (area > larger * overlap) taker = i;
      }
    }
    if (taker < 0) {
      vesko::Cluster<T> c;
      static_cast<vesko::Rect<T>&>(c) = d;
      c.count = 1;
      out.push_back(c);
      sums.push_back({W(d.x), W(d.y), W(d.x) + d.width, W(d.y) + d.height});
      continue;
    }
    vesko::Cluster<T>& c = out[static_cast<size_t>(taker)];
    std::vector<W>& s = sums[static_cast<size_t>(taker)];
    s[0] += d.x;
    s[1] += d.y;
    s[2] += W(d.x) + d.width;
    s[3] += W(d.y) + d.height;
    c.count += 1;
    c.x = static_cast<T>(s[0] / c.count);
    c.y = static_cast<T>(s[1] / c.count);
    c.width = static_cast<T>(s[2] / c.count - c.x);
    c.height = static_cast<T>(s[3] / c.count - c.y);
  }
  return out;
}

// The parameters of a simple or lazy detector model.
struct ScanParams {
  double minScale = 1.0;
  double maxScale = 1.0;
  double stpScale = 1.1;
  bool multiplicative = true;
  double left = 0.0;
  double right = 0.0;
  double top = 0.0;
  double bottom = 0.0;
  double xStep = 0.0;
  double yStep = 0.0;
  double xRawStep = 0.0;  // lazy only
  double yRawStep = 0.0;
  bool mergeIncluded = true;
  double overlap = 0.5;
  int numThreads = 1;

  std::string Json(const std::string& type, const std::string& classifier) const {
    std::ostringstream out;
    out.precision(17);
    out << R"({"type": ")" << type << R"(", "classifier": )" << classifier << R"(, "leftMargin": )" << left
        << R"(, "rightMargin": )" << right << R"(, "topMargin": )" << top << R"(, "bottomMargin": )" << bottom
        << R"(, "xStep": )" << xStep << R"(, "yStep": )" << yStep;
    if (type == "lazyDetector") out << R"(, "xRawStep": )" << xRawStep << R"(, "yRawStep": )" << yRawStep;
    out << R"(, "minScale": )" << minScale << R"(, "maxScale": )" << maxScale << R"(, "stpScale": )" << stpScale
        << R"(, "multiplicativeStpScale": )" << (multiplicative ? "true" : "false") << R"(, "mergeIncluded": )"
        << (mergeIncluded ? "true" : "false") << R"(, "overlap": )" << overlap << R"(, "numThreads": )" << numThreads
        << "}";
    return out.str();
  }
};

inline int PlainRound(double v) { return v >= 0.0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

// The integral elements a model reads around a window centre (x, y), as the test that wrote the
// model knows them: columns x + left .. x + right and rows y + top .. y + bottom; none when the
// model reads no pixels.
struct ModelReads {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool none = true;

  void add(int x, int y, int width, int height) {
    if (none) {
      *this = ModelReads{x, y, x + width, y + height, false};
      return;
    }
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + width);
    bottom = std::max(bottom, y + height);
  }
  void add(const ModelReads& other) {
    if (!other.none) add(other.left, other.top, other.right - other.left, other.bottom - other.top);
  }
};

// What the lazy scan of NaiveDetect did on the last centres (x = W' - hw or y = H' - hh).
struct LastCentreCount {
  int judged = 0;
  int leftOut = 0;  // their reads would leave the scaled image
};

// The simple scan (the lazy one when lazy is true) as the rules read: every window judged by its
// own evaluate call on a pool that holds the scaled image. The lazy scan's fine windows run up to
// the last centres (hw <= x <= W' - hw, hh <= y <= H' - hh) and are judged only where reads
// (by default the w x h window from x - w/2, y - h/2) stay inside the scaled image.
inline vesko::DetectionList NaiveDetect(const GrayFrame& source, const vesko::Classifier& model, const ScanParams& p,
                                        bool lazy = false, std::optional<ModelReads> reads = std::nullopt,
                                        LastCentreCount* lastCentres = nullptr) {
  std::unique_ptr<vesko::Classifier> owned(model.clone());
  vesko::Classifier& c = *owned;
  vesko::ImagePool* pool = vesko::ImagePool::create();
  c.prepare(pool);
  const int w = c.width();
  const int h = c.height();
  const int hw = w / 2;
  const int hh = h / 2;
  const int xs = std::max(1, PlainRound(w * p.xStep));
  const int ys = std::max(1, PlainRound(h * p.yStep));
  const int xr = lazy ? std::max(1, PlainRound(w * p.xRawStep)) : xs;
  const int yr = lazy ? std::max(1, PlainRound(h * p.yRawStep)) : ys;
  const int left = PlainRound(w * p.left);
  const int right = PlainRound(w * p.right);
  const int top = PlainRound(h * p.top);
  const int bottom = PlainRound(h * p.bottom);
  if (!reads) reads = ModelReads{-hw, -hh, w - hw, h - hh, false};
  const auto readsFit = [&](int x, int y, int sw, int sh) {
    return reads->none ||
           (x + reads->left >= 0 && x + reads->right <= sw && y + reads->top >= 0 && y + reads->bottom <= sh);
  };
  const DizImg image = const_cast<GrayFrame&>(source).header();
  std::vector<vesko::Rect<int>> rects;
  // evaluate answers whether it could judge; the window is accepted when its score is above 0.
  const auto accepted = [&](int cx, int cy) {
    float score = 0.0f;
    return c.evaluate(&score, cx, cy) && score > 0.0f;
  };
  const auto mapped = [&](int cx, int cy, double s) {
    return vesko::Rect<int>{PlainRound((cx - hw + left) * s), PlainRound((cy - hh + top) * s),
                            PlainRound((w - left - right) * s), PlainRound((h - top - bottom) * s)};
  };
  for (double s = p.minScale; p.maxScale > s; s = p.multiplicative ? s * p.stpScale : s + p.stpScale) {
    const int sw = PlainRound(source.width / s);
    const int sh = PlainRound(source.height / s);
    if (sh / yr <= 0 || sw / xr <= 0) continue;
    GrayFrame scaled{sw, sh, std::vector<uint8_t>(static_cast<size_t>(sw) * static_cast<size_t>(sh))};
    DizImg scaledHeader = scaled.header();
    if (ScaleImage(&scaledHeader, &image, QO_PIXEL) != 0 || pool->update(&scaledHeader) != 0) break;
    std::vector<std::pair<int, int>> hits;
    for (int cy = hh; cy < sh - hh; cy += yr) {
      for (int cx = hw; cx < sw - hw; cx += xr) {
        if (accepted(cx, cy)) hits.emplace_back(cx, cy);
      }
    }
    for (const auto& [cx, cy] : hits) rects.push_back(mapped(cx, cy, s));
    if (!lazy) continue;
    const int hx = xr / 2;
    const int hy = yr / 2;
    for (const auto& [cx, cy] : hits) {
      for (int dy = -hy; dy <= hy; dy += ys) {
        for (int dx = -hx; dx <= hx; dx += xs) {
          const int x = cx + dx;
          const int y = cy + dy;
          if (x < hw || y < hh || x > sw - hw || y > sh - hh) continue;
          const bool fits = readsFit(x, y, sw, sh);
          if (lastCentres != nullptr && (x == sw - hw || y == sh - hh)) {
            ++(fits ? lastCentres->judged : lastCentres->leftOut);
          }
          if (fits && accepted(x, y)) rects.push_back(mapped(x, y, s));
        }
      }
    }
  }
  vesko::ImagePool::destroy(pool);
  vesko::DetectionList clusters = PlainMeanClusters<int>(rects, p.overlap);
  if (p.mergeIncluded) clusters = vesko::mergeIncluded<int>(clusters);
  for (auto& cl : clusters) {
    if (cl.x + cl.width > source.width) cl.width = source.width - cl.x;
    if (cl.y + cl.height > source.height) cl.height = source.height - cl.y;
  }
  return clusters;
}

}  // namespace od_test
