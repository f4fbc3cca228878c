// The conversions whose overlapping operands need a copy of the source take it from scratch
// memory: after one warm-up call, further calls on camera frames add no minor page faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nyrimgprc/convert.h"
#include "nyrimgprc/lintransform.h"
#include "test-support/page-faults.h"

namespace {

struct FrameSize {
  int width;
  int height;
};

constexpr FrameSize kFrames[] = {{752, 480}, {1920, 1080}};

// One buffer of float rows with a spare row at the end, so that a view may start one row late.
struct SharedRows {
  explicit SharedRows(FrameSize size)
      : frame(size), stride(static_cast<int32_t>(size.width * sizeof(float))),
        pixels(static_cast<size_t>(size.width) * static_cast<size_t>(size.height + 1)) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i % 301) - 20.25f;
  }

  // A view of the frame's size whose rows start `row` rows into the buffer.
  DizImg View(int type, int row) {
    return DizImg{frame.width, frame.height, stride, 1, type, 0,
                  reinterpret_cast<uint8_t*>(pixels.data()) + static_cast<ptrdiff_t>(row) * stride, nullptr};
  }

  FrameSize frame;
  int32_t stride;
  std::vector<float> pixels;
};

struct ConversionReuseCase {
  const char* name;
  // A call whose destination overlaps its source so that the source must be copied first.
  std::function<int(SharedRows&)> call;
};

const ConversionReuseCase kConversionCases[] = {
    // A wider destination over its own source: each row's writes run ahead of its reads.
    {"Convert8UTo32FInPlace",
     [](SharedRows& rows) {
       DizImg src = rows.View(TYP_UINT8, 0), dst = rows.View(TYP_REAL32, 0);
       return ConvertImage(&dst, &src);
     }},
    // Each destination row lands on the next source row before that row is read.
    {"Convert32FTo8UOneRowDown",
     [](SharedRows& rows) {
       DizImg src = rows.View(TYP_REAL32, 0), dst = rows.View(TYP_UINT8, 1);
       return ConvertImage(&dst, &src);
     }},
    {"LinTransform32FOneRowDown",
     [](SharedRows& rows) {
       DizImg src = rows.View(TYP_REAL32, 0), dst = rows.View(TYP_REAL32, 1);
       return LinTransformImage(&dst, &src, 0.5, 3.0);
     }},
};

class ConversionReuse : public ::testing::TestWithParam<ConversionReuseCase> {};

TEST_P(ConversionReuse, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator faults on its own";
  for (const FrameSize frame : kFrames) {
    SCOPED_TRACE(std::to_string(frame.width) + "x" + std::to_string(frame.height));
    SharedRows rows(frame);
    int status = 0;
    const long faults = tro_test::FaultsAfterWarmUp([&] { status |= GetParam().call(rows); });
    EXPECT_EQ(status, 0);
    EXPECT_LT(faults, tro_test::kRepeatedCalls);
  }
}

INSTANTIATE_TEST_SUITE_P(OverlapCopies, ConversionReuse, ::testing::ValuesIn(kConversionCases),
                         [](const ::testing::TestParamInfo<ConversionReuseCase>& param) { return std::string(param.param.name); });

}  // namespace
