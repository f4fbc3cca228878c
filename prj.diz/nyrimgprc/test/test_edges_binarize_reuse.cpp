// Repeated calls of the edge, binarization and component operations reuse their temporaries:
// after one warm-up call, 50 more calls on camera-sized frames add no minor page faults.
//
// The Canny and local binarization rows also count the temporaries of the filters and the pixel
// arithmetic they call.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "nyrimgprc/binarize.h"
#include "nyrimgprc/canny.h"
#include "nyrimgprc/components.h"
#include "nyrimgprc/gradients.h"
#include "test-support/page-faults.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"

namespace binarizetest {
using namespace tro_test;
namespace {

// A camera-like frame: a vehicle-like silhouette of boxes and wheels over a shaded road, with
// sensor noise, so that Canny and the component scan meet lines of every length.
cv::Mat Frame(int width, int height) { return CameraLikeFrame(width, height); }

// The operands and destinations of every call, allocated once outside the counted calls.
struct Frames {
  cv::Mat bytes, reals, signed_bytes, components_mask;
  cv::Mat mask, shifted, dx, dy;
  Frames(int width, int height)
      : bytes(Frame(width, height)),
        mask(height, width, CV_8UC1),
        shifted(height + 1, width, CV_8UC1),
        dx(height, width, CV_32FC1),
        dy(height, width, CV_32FC1) {
    bytes.convertTo(reals, CV_32F);
    bytes.convertTo(signed_bytes, CV_8S, 0.5);
    // Components: the thresholded frame, its noise giving many small regions.
    cv::threshold(bytes, components_mask, 100, 255, cv::THRESH_BINARY);
  }
};

// One operation on one frame size; the call answers its status.
struct ReuseCase {
  std::string name;
  int width, height;
  int (*call)(Frames&);
};

DizImg Wrap(const cv::Mat& m) { return WrapMat(m); }

int CannyOf(Frames& f) {
  const DizImg src = Wrap(f.bytes);
  DizImg dst = Wrap(f.mask);
  return GetImageEdgesCanny(&dst, &src, 1.5, 0.1, 0.3, 20);
}

// The derivatives in the source's type, in the buffers of the real ones.
int ScharrOf(Frames& f, const cv::Mat& source) {
  const DizImg src = Wrap(source);
  DizImg x = Wrap(f.dx), y = Wrap(f.dy);
  x.element_type = y.element_type = src.element_type;
  return GetImageGradient(&x, &y, &src, GMO_SCHARR, BO_VOID);
}

// The destination one row below the source in the same buffer: the top-down pass would overtake
// its reads, so the call reads a copy.
int ShiftedSimpleOf(Frames& f) {
  const int rows = f.bytes.rows;
  f.bytes.copyTo(f.shifted.rowRange(0, rows));
  const DizImg src = Wrap(f.shifted.rowRange(0, rows));
  DizImg dst = Wrap(f.shifted.rowRange(1, rows + 1));
  const uint8_t level = 120;
  return BinarizeSimpleImage(&dst, &src, &level, false);
}

int FramesOtsu(Frames& f) {
  const DizImg src = Wrap(f.bytes);
  DizImg dst = Wrap(f.mask);
  return BinarizeOtsuImage(&dst, &src, false);
}

int NiblackOf(Frames& f) {
  const DizImg src = Wrap(f.bytes);
  DizImg dst = Wrap(f.mask);
  return BinarizeNiblackImage(&dst, &src, 7, 7, BO_REPEAT, false, 0.5, 2.0);
}

int GaussBinarizationOf(Frames& f) {
  const DizImg src = Wrap(f.reals);
  DizImg dst = Wrap(f.mask);
  return BinarizeGaussImage(&dst, &src, BO_REPEAT, false, 1.0, 4.0, -0.2, 0.0);
}

// A whole scan with its own state, as a caller that labels one frame at a time does it.
int ComponentsOf(Frames& f) {
  const DizImg image = Wrap(f.components_mask);
  CCState* state = nullptr;
  if (const int status = InitializeCCState(&state, image.width, false, CT_EIGHT_CONNECTED, 0xFFFFFFFFu))
    return status;
  DizConnComp* found = nullptr;
  const int status = FindConnComps(&found, state, &image, false, 0);
  const int freed = FreeCCState(state);
  return status != 0 ? status : freed;
}

std::vector<ReuseCase> Cases() {
  std::vector<ReuseCase> cases;
  for (const auto& [w, h] : {std::pair<int, int>{752, 480}, {1920, 1080}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    cases.push_back({"ScharrInt8_" + size, w, h, [](Frames& f) { return ScharrOf(f, f.signed_bytes); }});
    cases.push_back({"ScharrReal32_" + size, w, h, [](Frames& f) { return ScharrOf(f, f.reals); }});
    cases.push_back({"BinarizeSimpleShifted_" + size, w, h, ShiftedSimpleOf});
    cases.push_back({"BinarizeOtsu_" + size, w, h, FramesOtsu});
    cases.push_back({"BinarizeNiblack_" + size, w, h, NiblackOf});
    cases.push_back({"BinarizeGauss_" + size, w, h, GaussBinarizationOf});
    cases.push_back({"Components_" + size, w, h, ComponentsOf});
    cases.push_back({"Canny_" + size, w, h, CannyOf});
  }
  return cases;
}

void PrintTo(const ReuseCase& c, std::ostream* out) { *out << c.name; }

class RepeatedCalls : public testing::TestWithParam<ReuseCase> {};

TEST_P(RepeatedCalls, AddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizers allocate on their own";
  const ReuseCase& c = GetParam();
  Frames frames(c.width, c.height);
  ASSERT_EQ(c.call(frames), 0);
  int status = 0;
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { status |= c.call(frames); }), tro_test::kRepeatedCalls);
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(EdgesBinarizeComponents, RepeatedCalls, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ReuseCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace binarizetest
