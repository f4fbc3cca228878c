// Every classifier kind once, as a model of a given window size whose reads reach as far as a
// model may let them: rectangles over the offsets -(W/2) .. W/2 each way (W + 1 pixels for an
// even W), the w x h window of a mean classifier, nothing for a region classifier. Each accepts
// every window of a frame whose pixels lie in 1 .. 254, and the test knows what it reads (the
// integral elements around a window centre, as ModelReads writes them).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "object-detection/test/detector-test-support.h"

namespace od_test {

inline std::string JsonRect(int x, int y, int width, int height) {
  std::ostringstream out;
  out << R"({"x": )" << x << R"(, "y": )" << y << R"(, "width": )" << width << R"(, "height": )" << height << "}";
  return out.str();
}

// A model of that type and window size; rest holds its other keys, each after a comma.
inline std::string SizedJson(const std::string& type, int w, int h, const std::string& rest) {
  std::ostringstream out;
  out << R"({"type": ")" << type << R"(", "width": )" << w << R"(, "height": )" << h << rest << "}";
  return out.str();
}

inline std::string WidestRect(int w, int h) { return JsonRect(-(w / 2), -(h / 2), w / 2 * 2 + 1, h / 2 * 2 + 1); }

// Its sum, read signed, is above -1 times its area: every window answers 1.
inline std::string WidestAcceptingStump(int w, int h) {
  return SizedJson("haar1StumpClassifier", w, h,
                   R"(, "rect": )" + WidestRect(w, h) + R"(, "threshold": -1, "preproc": "gray", "values": [1, -1])");
}

// A region classifier whose five regions reach past the frame on every side: it accepts every
// window, also one that sticks out of the frame.
inline std::string WideRegions(int w, int h) {
  std::string regions;
  for (const char* key : {"objectRoi", "leftBorderRoi", "topBorderRoi", "rightBorderRoi", "bottomBorderRoi"}) {
    regions += std::string(R"(, ")") + key + R"(": {"x": -1, "y": -1, "width": 3, "height": 3})";
  }
  return SizedJson("roiClassifier", w, h, regions);
}

struct KindWithWidestReads {
  const char* name;
  std::string (*model)(int w, int h);
  ModelReads (*reads)(int w, int h);
};

inline ModelReads WidestReads(int w, int h) { return ModelReads{-(w / 2), -(h / 2), w / 2 + 1, h / 2 + 1, false}; }

inline const std::vector<KindWithWidestReads>& KindsWithWidestReads() {
  static const std::vector<KindWithWidestReads> kinds = {
      {"haar1Stump", WidestAcceptingStump, WidestReads},
      {"haar2Stump",
       [](int w, int h) {
         // m0 - m1 = 0 > 2 * 0 - 255.
         return SizedJson("haar2StumpClassifier", w, h,
                          R"(, "normalize": false, "rect0": )" + WidestRect(w, h) + R"(, "rect1": )" +
                              WidestRect(w, h) + R"(, "threshold": 0, "preproc": "gray", "values": [1, -1])");
       },
       WidestReads},
      {"haar3Stump",
       [](int w, int h) {
         // 255 * (S0 + S2) > 0 for positive pixels.
         return SizedJson("haar3StumpClassifier", w, h,
                          R"(, "normalize": true, "rect0": )" + WidestRect(w, h) + R"(, "rect1": )" +
                              JsonRect(0, 0, 1, 1) + R"(, "rect2": )" + JsonRect(-1, 0, 1, 1) +
                              R"(, "threshold": 0, "preproc": "gray", "values": [1, -1])");
       },
       WidestReads},
      {"haar1Pw",
       [](int w, int h) {
         return SizedJson("haar1PwClassifier", w, h,
                          R"(, "rect": )" + WidestRect(w, h) + R"(, "preproc": "gray|gradient0", "bins": [1, 2])");
       },
       WidestReads},
      {"haar2Pw",
       [](int w, int h) {
         return SizedJson("haar2PwClassifier", w, h,
                          R"(, "normalize": true, "rect0": )" + JsonRect(0, 0, 1, 1) + R"(, "rect1": )" +
                              WidestRect(w, h) + R"(, "preproc": "gray", "bins": [1])");
       },
       WidestReads},
      {"haar3Pw",
       [](int w, int h) {
         return SizedJson("haar3PwClassifier", w, h,
                          R"(, "normalize": false, "rect0": )" + WidestRect(w, h) + R"(, "rect1": )" +
                              JsonRect(0, 0, 1, 1) + R"(, "rect2": )" + JsonRect(0, -1, 1, 1) +
                              R"(, "preproc": "gray", "bins": [1, 1, 1])");
       },
       WidestReads},
      {"mean",
       [](int w, int h) {
         return SizedJson("meanClassifier", w, h, R"(, "meanList": [{"min": 0, "max": 255, "preproc": "gray"}])");
       },
       [](int w, int h) { return ModelReads{-(w / 2), -(h / 2), w - w / 2, h - h / 2, false}; }},
      {"roi", WideRegions, [](int, int) { return ModelReads{}; }},
      {"cascade",
       [](int w, int h) {
         return SizedJson("cascadeClassifier", w, h, R"(, "clList": [)" + WidestAcceptingStump(w, h) + "]");
       },
       WidestReads},
      {"parallel",
       [](int w, int h) {
         return SizedJson("parallelClassifier", w, h, R"(, "clList": [)" + WidestAcceptingStump(w, h) + "]");
       },
       WidestReads},
      {"max",
       [](int w, int h) {
         return SizedJson("maxClassifier", w, h,
                          R"(, "clList": [)" + WideRegions(w, h) + ", " + WidestAcceptingStump(w, h) + "]");
       },
       WidestReads},
      {"additive",
       [](int w, int h) {
         return SizedJson("additiveClassifier", w, h,
                          R"(, "clList": [)" + WidestAcceptingStump(w, h) + ", " + WidestAcceptingStump(w, h) + "]");
       },
       WidestReads},
      {"linear",
       [](int w, int h) {
         return SizedJson("linearClassifier", w, h,
                          R"(, "clList": [)" + WidestAcceptingStump(w, h) + R"(], "alphaList": [2])");
       },
       WidestReads},
      {"softCascade",
       [](int w, int h) {
         return SizedJson("softCascadeClassifier", w, h,
                          R"(, "clList": [)" + WidestAcceptingStump(w, h) + R"(], "thresholds": [0])");
       },
       WidestReads},
      {"tree",
       [](int w, int h) {
         return SizedJson("treeClassifier", w, h, R"(, "centralCl": )" + WidestAcceptingStump(w, h));
       },
       WidestReads},
  };
  return kinds;
}

}  // namespace od_test
