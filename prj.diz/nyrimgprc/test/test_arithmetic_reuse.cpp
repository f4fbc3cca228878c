// The element operations read a source that the destination's writes would reach first from a
// copy; that copy (and MergeImage's row of a replicated pixel) comes from scratch memory, so a
// frame loop running them on overlapping views maps no fresh pages after the first call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/apply.h"
#include "nyrimgprc/blend.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/unary.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"

namespace {

using tro_test::TestImage;

// Rows 1 .. height of a buffer one row taller than the frame as the destination, rows
// 0 .. height - 1 as the source: each destination row lands on the next source row.
struct ShiftedFrame {
  ShiftedFrame(int width, int height, int channels, int type) : buffer(width, height + 1, channels, type) {
    GetDizImageRegion(&src, buffer.get(), 0, 0, width, height);
    GetDizImageRegion(&dst, buffer.get(), 0, 1, width, height);
  }
  TestImage buffer;
  DizImg src{}, dst{};
};

using Call = std::function<int()>;

struct ReuseCase {
  std::string name;
  Call (*prepare)(int width, int height);  // the images of one case and one call on them
};

Call NegateInt16(int w, int h) {
  auto f = std::make_shared<ShiftedFrame>(w, h, 1, TYP_INT16);
  return [f] { return OperateImageUnary(&f->dst, &f->src, UNOP_NEG, 0); };
}

Call BlendReal32(int w, int h) {
  auto f = std::make_shared<ShiftedFrame>(w, h, 1, TYP_REAL32);
  auto second = std::make_shared<TestImage>(w, h, 1, TYP_REAL32);
  return [f, second] {
    float weight = 0.25f;
    DizImg alpha{};
    WrapScalarWithDizImage(&alpha, &weight, TYP_REAL32);
    return BlendImage(&f->dst, &f->src, second->get(), &alpha);
  };
}

Call ApplyUint8(int w, int h) {
  auto f = std::make_shared<ShiftedFrame>(w, h, 1, TYP_UINT8);
  auto mask = std::make_shared<TestImage>(w, h, 1, TYP_REAL32);
  return [f, mask] {
    uint8_t value = 9;
    const float threshold = 0.5f;
    DizImg pixel{};
    WrapScalarWithDizImage(&pixel, &value, TYP_UINT8);
    return ApplyImage(&f->dst, &f->src, &pixel, mask->get(), &threshold);
  };
}

// A multi-channel single pixel becomes a row of the frame's width.
Call AddColourPixel(int w, int h) {
  auto frame = std::make_shared<TestImage>(w, h, 3, TYP_UINT8);
  return [frame] {
    uint8_t colour[3] = {1, 2, 3};
    DizImg pixel{};
    WrapPixelWithDizImage(&pixel, colour, 3, TYP_UINT8);
    return MergeImage(frame->get(), frame->get(), &pixel, BIOP_ADD);
  };
}

const ReuseCase kCases[] = {
    {"NegateInt16", NegateInt16},
    {"BlendReal32", BlendReal32},
    {"ApplyUint8", ApplyUint8},
    {"AddColourPixel", AddColourPixel},
};

class ArithmeticReuse : public testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(ArithmeticReuse, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator has faults of its own";
  const auto [index, width, height] = GetParam();
  const ReuseCase& c = kCases[index];
  const Call call = c.prepare(width, height);
  int status = NO_ERRORS;
  const long faults = tro_test::FaultsAfterWarmUp([&] { status |= call(); });
  EXPECT_EQ(status, NO_ERRORS) << c.name;
  EXPECT_LT(faults, tro_test::kRepeatedCalls) << c.name;
}

// Whatever the call leased is back in the thread's pool afterwards (checked under the
// sanitizers too, where fault counts mean nothing).
TEST_P(ArithmeticReuse, TemporariesGoBackToTheScratchPool) {
  const auto [index, width, height] = GetParam();
  const ReuseCase& c = kCases[index];
  const Call call = c.prepare(width, height);
  diz::TrimDizScratch();
  ASSERT_EQ(call(), NO_ERRORS) << c.name;
  EXPECT_GT(diz::GetDizScratchKeptBytes(), 0u) << c.name << " took no scratch block";
}

std::string ArithmeticCaseName(const testing::TestParamInfo<ArithmeticReuse::ParamType>& param) {
  return kCases[std::get<0>(param.param)].name + "_" + std::to_string(std::get<1>(param.param)) + "x" +
         std::to_string(std::get<2>(param.param));
}

INSTANTIATE_TEST_SUITE_P(Frames, ArithmeticReuse,
                         testing::Values(std::make_tuple(0, 752, 480), std::make_tuple(1, 752, 480),
                                         std::make_tuple(2, 752, 480), std::make_tuple(3, 752, 480),
                                         std::make_tuple(0, 1920, 1080), std::make_tuple(1, 1920, 1080),
                                         std::make_tuple(2, 1920, 1080), std::make_tuple(3, 1920, 1080)),
                         ArithmeticCaseName);

}  // namespace
