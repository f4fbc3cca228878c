/*
 * Evaluates a cascade of Haar stumps on an integral image and writes it as JSON. featureKey
 * reduces a feature to an integer key, stageScore sums the values its stumps pick by key, and
 * accepts and stagesPassed walk the stages until one fails. The trainer uses the same featureKey,
 * so a learned threshold keeps its meaning here. A stage is passed only with a score strictly
 * above zero.
 */
#include "wheel-models/haar-cascade.h"

#include <cstdio>
#include <sstream>

#include "wheel-models/cascade-scan.h"

namespace wheel_models {

namespace {

// The rectangle is given relative to the window centre (cx, cy) and must lie inside the image, as
// nothing is checked here. Unsigned wrap-around in the steps between cancels out as long as the
// sum itself fits in 32 bits.
std::uint32_t rectSum(const HaarRect& r, const std::uint32_t* integral, int stride, int cx, int cy) {
  const int c0 = cx + r.x;
  const int c1 = c0 + r.width;
  const int r0 = cy + r.y;
  const int r1 = r0 + r.height;
  return integralAt(integral, stride, c1, r1) - integralAt(integral, stride, c1, r0) -
         integralAt(integral, stride, c0, r1) + integralAt(integral, stride, c0, r0);
}

std::uint32_t area(const HaarRect& r) { return static_cast<std::uint32_t>(r.width) * static_cast<std::uint32_t>(r.height); }

// ceil(numerator / denominator) for numerator >= 0, denominator > 0.
std::int64_t ceilDiv(std::int64_t numerator, std::int64_t denominator) {
  return (numerator + denominator - 1) / denominator;
}

std::string number(float value) {
  char text[32];
  // Nine significant digits are enough for a float to read back as the same value.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

void writeRect(std::ostringstream& out, const char* key, const HaarRect& r) {
  out << "\"" << key << "\": {\"x\": " << r.x << ", \"y\": " << r.y << ", \"width\": " << r.width
      << ", \"height\": " << r.height << "}";
}

void writeStump(std::ostringstream& out, int window, const HaarFeature& f, int threshold, float v0, float v1) {
  static const char* const kTypes[] = {"haar1StumpClassifier", "haar2StumpClassifier", "haar3StumpClassifier"};
  static const char* const kRectKeys[] = {"rect0", "rect1", "rect2"};
  out << "{\"type\": \"" << kTypes[f.rectCount - 1] << "\", \"width\": " << window << ", \"height\": " << window;
  if (f.rectCount > 1) out << ", \"normalize\": " << (f.normalize ? "true" : "false");
  out << ", \"preproc\": \"gray\", ";
  if (f.rectCount == 1) {
    writeRect(out, "rect", f.rects[0]);
  } else {
    for (int i = 0; i < f.rectCount; ++i) {
      if (i > 0) out << ", ";
      writeRect(out, kRectKeys[i], f.rects[i]);
    }
  }
  out << ", \"threshold\": " << threshold << ", \"values\": [" << number(v0) << ", " << number(v1) << "]}";
}

}  // namespace

// The key is within 0 .. 255 for every kind of feature, which the trainer's table of 256 keys
// depends on. Divisions round up at the end, so changing the rounding would shift keys against
// thresholds already learned.
int featureKey(const HaarFeature& f, const std::uint32_t* integral, int stride, int cx, int cy) {
  std::uint32_t sums[3] = {0, 0, 0};
  for (int i = 0; i < f.rectCount; ++i) sums[i] = rectSum(f.rects[i], integral, stride, cx, cy);
  if (f.rectCount == 1) return static_cast<int>(ceilDiv(sums[0], area(f.rects[0])));
  if (f.normalize) {
    const std::int64_t inner = f.rectCount == 2 ? std::int64_t{sums[0]} : std::int64_t{sums[0]} + sums[2];
    // The + 1 avoids a division by zero on black pixels and keeps the quotient below 255. Sums of
    // 100 and 299 give 25500 / 400 = 63.75, so key 64.
    const std::int64_t total = std::int64_t{sums[0]} + sums[1] + (f.rectCount == 3 ? sums[2] : 0) + 1;
    return static_cast<int>(ceilDiv(255 * inner, total));
  }
  // Each mean is truncated before the difference is taken. Means of 120 and 80 give q = 40 and (40
  // + 255) / 2 = 147.5, so key 148; the 255 also keeps the numerator from going negative, as
  // ceilDiv requires.
  std::int64_t q = std::int64_t{sums[0] / area(f.rects[0])} - std::int64_t{sums[1] / area(f.rects[1])};
  if (f.rectCount == 3) q += sums[2] / area(f.rects[2]);
  return static_cast<int>(ceilDiv(q + 255, f.rectCount));
}

float HaarCascade::stageScore(std::size_t stage, const std::uint32_t* integral, int stride, int cx, int cy) const {
  const HaarStage& st = stages[stage];
  float sum = 0.0f;
  bool first = true;
  for (const HaarStump& stump : st.stumps) {
    const float v = featureKey(stump.feature, integral, stride, cx, cy) > stump.threshold ? stump.values[0]
                                                                                           : stump.values[1];
    sum = first ? v : sum + v;
    first = false;
  }
  return first ? st.bias : sum + st.bias;
}

// A negative stageCount means all stages; a larger one than the cascade has would read past the
// end. score receives the score of the last stage evaluated, the failing one on rejection. A
// cascade without stages accepts nothing.
bool HaarCascade::accepts(const std::uint32_t* integral, int stride, int cx, int cy, float* score,
                          int stageCount) const {
  const std::size_t n = stageCount < 0 ? stages.size() : static_cast<std::size_t>(stageCount);
  float last = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    last = stageScore(i, integral, stride, cx, cy);
    if (!(last > 0.0f)) {
      if (score) *score = last;
      return false;
    }
  }
  if (score) *score = last;
  return n > 0;
}

int HaarCascade::stagesPassed(const std::uint32_t* integral, int stride, int cx, int cy) const {
  int passed = 0;
  while (static_cast<std::size_t>(passed) < stages.size() &&
         stageScore(static_cast<std::size_t>(passed), integral, stride, cx, cy) > 0.0f)
    ++passed;
  return passed;
}

std::string HaarCascade::json() const {
  std::ostringstream out;
  out << "{\"type\": \"cascadeClassifier\", \"width\": " << window << ", \"height\": " << window
      << ", \"clList\": [\n";
  for (std::size_t i = 0; i < stages.size(); ++i) {
    out << " {\"type\": \"additiveClassifier\", \"width\": " << window << ", \"height\": " << window
        << ", \"clList\": [\n";
    for (const HaarStump& stump : stages[i].stumps) {
      out << "  ";
      writeStump(out, window, stump.feature, stump.threshold, stump.values[0], stump.values[1]);
      // The comma can follow every stump because the bias entry always comes after them.
      out << ",\n";
    }
    // The bias: a stump whose two values are the same reads no sums.
    HaarFeature constant;
    constant.rects[0] = {0, 0, 1, 1};
    out << "  ";
    // Written last, so that a reader summing in list order adds the bias at the end, as stageScore
    // does.
    writeStump(out, window, constant, 0, stages[i].bias, stages[i].bias);
    out << "\n ]}" << (i + 1 < stages.size() ? "," : "") << "\n";
  }
  out << "]}\n";
  return out.str();
}

}  // namespace wheel_models
