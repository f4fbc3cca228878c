#include "wheel-detectors/test/wheel-models.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace wd_test {

namespace {

constexpr int kWindow = 24;

// One rectangle relative to the window centre: a mean above the threshold answers `above`.
std::string stump(int x, int y, int width, int height, int threshold, int above, int below) {
  std::ostringstream out;
  out << R"({"type": "haar1StumpClassifier", "width": )" << kWindow << R"(, "height": )" << kWindow
      << R"(, "rect": {"x": )" << x << R"(, "y": )" << y << R"(, "width": )" << width << R"(, "height": )" << height
      << R"(}, "threshold": )" << threshold << R"(, "preproc": "gray", "values": [)" << above << ", " << below << "]}";
  return out.str();
}

// The tyre dark at the radius and the background bright two pixels further out, in four
// directions (eight tests).
std::vector<std::string> ringTests(const RingShape& r) {
  const int in = r.radius;
  const int out = r.radius + 2;
  return {
      stump(-in - 1, -1, 2, 2, r.darkBelow, -1, 1),    stump(in - 1, -1, 2, 2, r.darkBelow, -1, 1),
      stump(-1, -in - 1, 2, 2, r.darkBelow, -1, 1),    stump(-1, in - 1, 2, 2, r.darkBelow, -1, 1),
      stump(-out - 1, -1, 1, 2, r.brightAbove, 1, -1), stump(out, -1, 1, 2, r.brightAbove, 1, -1),
      stump(-1, -out - 1, 2, 1, r.brightAbove, 1, -1), stump(-1, out, 2, 1, r.brightAbove, 1, -1),
  };
}

// One stage whose sum is positive only when all tests answer +1: the constant member (a sum is
// never below -1 times its area) subtracts all but half a test.
std::string cascadeOf(const std::vector<std::string>& tests) {
  std::ostringstream members;
  for (const std::string& t : tests) members << t << ", ";
  members << R"({"type": "haar1StumpClassifier", "width": 24, "height": 24, "rect": {"x": 0, "y": 0, "width": 1, )"
          << R"("height": 1}, "threshold": -1, "preproc": "gray", "values": [)" << -(static_cast<double>(tests.size()) - 0.5)
          << ", " << -(static_cast<double>(tests.size()) - 0.5) << "]}";
  return R"({"type": "cascadeClassifier", "width": 24, "height": 24, "clList": [{"type": "additiveClassifier", )"
         R"("width": 24, "height": 24, "clList": [)" + members.str() + "]}]}";
}

}  // namespace

RingShape kitWheelShape() {
  RingShape shape;
  shape.darkBelow = 60;
  shape.brightAbove = -1;
  return shape;
}

std::string ringModelJson(const RingShape& shape) { return cascadeOf(ringTests(shape)); }

std::string wheelModelJson(const RingShape& shape) {
  std::vector<std::string> tests = ringTests(shape);
  const int rim = shape.radius / 2;
  tests.push_back(stump(-rim - 1, -1, 2, 2, shape.rimAbove, 1, -1));
  tests.push_back(stump(rim - 1, -1, 2, 2, shape.rimAbove, 1, -1));
  tests.push_back(stump(-1, -1, 2, 2, shape.hubBelow, -1, 1));
  return cascadeOf(tests);
}

bool writeModel(const std::string& path, const std::string& json) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << json;
  file.close();
  return static_cast<bool>(file);
}

}  // namespace wd_test
