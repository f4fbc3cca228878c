// Resampling, integration and warps reuse their temporaries (tables, lines, intermediate and
// overlap copies) across calls: after one warm-up call, further calls on camera frames map no
// fresh pages. A temporary taken from malloc and freed per call would be unmapped and faulted in
// again every time once it passes glibc's mapping threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/integrate.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/remap.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/warp.h"
#include "test-support/page-faults.h"
#include "test-support/image.h"

namespace {

using tro_test::TestImage;

using Call = std::function<int()>;
using Image = std::shared_ptr<TestImage>;

// Images are shared so that a Call, which captures them by value and may be copied, keeps its
// pixels alive after the function that built it returns.
Image NewImage(int width, int height, int channels, int type) {
  return std::make_shared<TestImage>(width, height, channels, type);
}

// The same pixels seen bottom-up: a destination over them overlaps its source row for row in
// the opposite direction, which no top-down pass can read in place.
DizImg UpsideDown(const TestImage& image) {
  // Only the descriptor is copied. The view owns no pixels, so the image must outlive it.
  DizImg view = *image.get();
  // The pointer moves to the last row while the stride still has its old sign; negating first
  // would step off the other end of the buffer. With 480 rows it moves by 479 strides.
  view.data += static_cast<ptrdiff_t>(view.height - 1) * view.stride;
  view.stride = -view.stride;
  return view;
}

// Both images are allocated here, once, and the returned closure does nothing but scale. Repeating
// it therefore measures the operation and not the setup.
Call ScaleCall(int src_width, int src_height, int dst_width, int dst_height, int channels, int type, int quality) {
  const Image src = NewImage(src_width, src_height, channels, type);
  const Image dst = NewImage(dst_width, dst_height, channels, type);
  return [=] { return ScaleImage(dst->get(), src->get(), quality); };
}

// A rotation by 10 degrees and a scaling by 0.9 about the centre, destination to source.
std::vector<double> Rotation(int width, int height) {
  // The matrix leads from destination to source, so shrinking by 0.9 means stepping 1 / 0.9, about
  // 1.11 source pixels, per destination pixel.
  const double a = 10 * M_PI / 180, s = 1 / 0.9, cx = width / 2.0, cy = height / 2.0;
  const double m0 = s * std::cos(a), m1 = -s * std::sin(a), m3 = s * std::sin(a), m4 = s * std::cos(a);
  // The offsets make the centre map to itself: m0 * cx + m1 * cy + (cx - m0 * cx - m1 * cy) = cx.
  return {m0, m1, cx - m0 * cx - m1 * cy, m3, m4, cy - m3 * cx - m4 * cy};
}

// In place, source and destination are the same image, so each repeated call transforms the result
// of the one before. The tests look at statuses, page faults and pool size, not at pixels.
Call Affine(int width, int height, int type, int quality, bool in_place) {
  const Image src = NewImage(width, height, 1, type);
  const Image dst = in_place ? src : NewImage(width, height, 1, type);
  const std::vector<double> matrix = Rotation(width, height);
  return [=] {
    // Eight zero bytes serve as a zero element for types of up to eight bytes.
    const uint64_t fill = 0;
    return AffineTransformImage(dst->get(), src->get(), matrix.data(), &fill, quality);
  };
}

Call RadialCall(int width, int height, int type, bool in_place) {
  const Image src = NewImage(width, height, 1, type);
  const Image dst = in_place ? src : NewImage(width, height, 1, type);
  return [=] {
    return RadialCorrectAndScaleImage(dst->get(), src->get(), -0.2, 0.05, 0.0, width, width / 2.0, height / 2.0,
                                      width / 2.0, height / 2.0, 1.0, nullptr, QO_PIXEL);
  };
}

struct ResamplingOperation {
  const char* name;
  bool leases;  // has temporaries on these frames (some shapes need none)
  // This is a plain function pointer, so the lambdas in the table cannot capture anything. It does
  // the costly setup and returns the call to be repeated.
  Call (*prepare)(int width, int height, int type);
};

// Tests refer to a row by its index and use its name in the test name, so names must be unique and
// made of letters, digits and underscores. Sizes are integer quotients: a width of 752 shrinks to
// 564 by 3 / 4 and to 107 by 7.
const ResamplingOperation kOperations[] = {
    {"ShrinkByTable", true, [](int w, int h, int t) { return ScaleCall(w, h, w * 3 / 4, h * 3 / 4, 1, t, QO_PIXEL); }},
    {"ShrinkLargeBins", true, [](int w, int h, int t) { return ScaleCall(w, h, w / 7, h / 7, 1, t, QO_PIXEL); }},
    {"ShrinkHalfThreeChannels", true, [](int w, int h, int t) { return ScaleCall(w, h, w / 2, h / 2, 3, t, QO_PIXEL); }},
    {"ShrinkOverlappingCopy", true,
     [](int w, int h, int t) -> Call {
       const Image image = NewImage(w, h, 1, t);
       return [=] {
         // The view is flipped at full height and halved afterwards, so it lies on the lower half
         // of the image: for 480 rows, its rows 0 to 239 are the image's rows 479 down to 240.
         DizImg dst = UpsideDown(*image);
         dst.width = w / 2;
         dst.height = h / 2;
         return ScaleImage(&dst, image->get(), QO_PIXEL);
       };
     }},
    {"EnlargeNearest", true, [](int w, int h, int t) { return ScaleCall(w / 2, h / 2, w, h, 1, t, QO_PIXEL); }},
    {"EnlargeBilinear", true, [](int w, int h, int t) { return ScaleCall(w / 2, h / 2, w, h, 1, t, QO_SUBPIXEL); }},
    {"EnlargeBilinearThreeChannels", true,
     [](int w, int h, int t) { return ScaleCall(w * 2 / 3, h * 2 / 3, w, h, 3, t, QO_SUBPIXEL); }},
    {"MixedNearest", true, [](int w, int h, int t) { return ScaleCall(w, h / 2, w / 2, h, 1, t, QO_PIXEL); }},
    {"MixedBilinear", true, [](int w, int h, int t) { return ScaleCall(w / 2, h, w, h * 3 / 4, 1, t, QO_SUBPIXEL); }},
    {"ReduceChannelsMean", false,
     [](int w, int h, int t) -> Call {
       const Image src = NewImage(w, h, 3, t), dst = NewImage(w, h, 1, t);
       return [=] { return ReduceImageChannels(dst->get(), src->get(), BIOP_AVE); };
     }},
    {"ReduceChannelsRange", true,
     [](int w, int h, int t) -> Call {
       const Image src = NewImage(w, h, 3, t), dst = NewImage(w, h, 1, t);
       return [=] { return ReduceImageChannels(dst->get(), src->get(), BIOP_ADF); };
     }},
    {"Remap", false,
     [](int w, int h, int t) -> Call {
       // The map is filled during preparation, so the repeated call only reads it.
       const Image src = NewImage(w, h, 1, t), dst = NewImage(w, h, 1, t), map = NewImage(w, h, 1, TYP_INT32);
       // A mirror image, every tenth pixel taking the fill.
       for (int y = 0; y < h; ++y)
         for (int x = 0; x < w; ++x) {
           // Column x reads column w - 1 - x, so for a width of 752 column 1 reads column 750.
           const int64_t offset = int64_t{y} * src->get()->stride + int64_t{w - 1 - x} * GetDizTypeBytes(t);
           map->Set<int32_t>(y, x, x % 10 == 0 ? static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL)
                                               : static_cast<int32_t>(offset));
         }
       return [=] {
         const uint64_t fill = 0;
         return GeneralTransformImage(dst->get(), src->get(), map->get(), &fill, 0);
       };
     }},
    {"IntegrateFull", false,
     [](int w, int h, int t) -> Call {
       // The sums need a wider type: a 1920x1080 frame of 255s adds up to 528768000, which fits 32
       // bits unsigned but not 8.
       const Image src = NewImage(w, h, 1, t), dst = NewImage(w, h, 1, t == TYP_UINT8 ? TYP_UINT32 : TYP_REAL64);
       return [=] { return IntegrateImage(dst->get(), src->get(), IM_FULL); };
     }},
    {"IntegrateInPlace", false,
     [](int w, int h, int t) -> Call {
       // The sums of one call are the input of the next, and they are not checked.
       const Image image = NewImage(w, h, 1, t);
       return [=] { return IntegrateImage(image->get(), image->get(), IM_FULL); };
     }},
    {"AffineNearest", true, [](int w, int h, int t) { return Affine(w, h, t, QO_PIXEL, false); }},
    {"AffineBilinear", true, [](int w, int h, int t) { return Affine(w, h, t, QO_SUBPIXEL, false); }},
    {"AffineInPlace", true, [](int w, int h, int t) { return Affine(w, h, t, QO_SUBPIXEL, true); }},
    {"Radial", true, [](int w, int h, int t) { return RadialCall(w, h, t, false); }},
    {"RadialInPlace", true, [](int w, int h, int t) { return RadialCall(w, h, t, true); }},
};

struct Frame {
  int width;
  int height;
};
// The pixel data of one channel ranges from 360960 bytes (752x480, 8 bits) to 8294400 bytes
// (1920x1080, 32 bits).
constexpr Frame kResamplingFrames[] = {{752, 480}, {1920, 1080}};
constexpr int kResamplingTypes[] = {TYP_UINT8, TYP_REAL32};

// The parameters are an index into kOperations, a frame size and an element type.
class Reuse : public ::testing::TestWithParam<std::tuple<size_t, Frame, int>> {};

TEST_P(Reuse, FurtherCallsMapNoFreshPages) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator has faults of its own";
  const auto [index, frame, type] = GetParam();
  const ResamplingOperation& operation = kOperations[index];
  // Prepared outside the measured function, so that allocating and filling the images is not
  // counted.
  const Call call = operation.prepare(frame.width, frame.height, type);
  // Keeps the last failure; a later successful call does not clear it.
  int status = NO_ERRORS;
  const long faults = tro_test::FaultsAfterWarmUp([&] {
    const int answer = call();
    if (answer != NO_ERRORS) status = answer;
  });
  EXPECT_EQ(status, NO_ERRORS);
  // A temporary mapped anew in each call would fault at least once per call and reach this limit,
  // while a few stray faults stay below it.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

// Gives names such as AffineNearest_1920x1080_8U. Any type other than TYP_UINT8 is labelled _32F,
// so a third entry in kResamplingTypes needs its own suffix to keep names distinct.
std::string ResamplingCaseName(const ::testing::TestParamInfo<Reuse::ParamType>& info) {
  const auto& [index, frame, type] = info.param;
  return std::string(kOperations[index].name) + "_" + std::to_string(frame.width) + "x" +
         std::to_string(frame.height) + (type == TYP_UINT8 ? "_8U" : "_32F");
}

// The temporaries are leased from the thread's scratch pool and handed back to it.
TEST_P(Reuse, TemporariesGoBackToTheScratchPool) {
  const auto [index, frame, type] = GetParam();
  const ResamplingOperation& operation = kOperations[index];
  // Without temporaries the pool would stay empty and the final expectation would fail.
  if (!operation.leases) GTEST_SKIP() << "no temporaries";
  const Call call = operation.prepare(frame.width, frame.height, type);
  // The pool belongs to the thread and may still hold memory from earlier tests. Trimming it after
  // the preparation and right before the call ties the bytes found afterwards to this one call.
  diz::TrimDizScratch();
  ASSERT_EQ(call(), NO_ERRORS);
  EXPECT_GT(diz::GetDizScratchKeptBytes(), 0u);
}

// Range leaves out its upper bound, so the indices cover the table exactly and a new row joins by
// itself. The 19 operations, 2 frames and 2 types give 76 cases for each of the two tests.
INSTANTIATE_TEST_SUITE_P(Operations, Reuse,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kOperations)),
                                            ::testing::ValuesIn(kResamplingFrames), ::testing::ValuesIn(kResamplingTypes)),
                         ResamplingCaseName);

}  // namespace
