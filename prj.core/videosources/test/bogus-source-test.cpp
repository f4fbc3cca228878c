// The synthetic source: its test pattern against a model computed here in long double, and its
// runs (consumers in order, a stop from a consumer, the answer of a run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "prj.core/videosources/test/videosources-test-support.h"
#include "videosources/bogus-video-source.h"

namespace {

using namespace videosources;

// The pattern's value at (row, column) of frame c: trunc(sin(0.05 c) 0.4 r + k - c) mod 255 with
// the dividend's sign, as a byte. Empty when the real value lies too near an integer for
// double and long double to be sure to agree.
std::optional<uint8_t> patternAt(int c, int r, int k) {
  const long double v = std::sin(static_cast<long double>(c) * 0.05L) * 0.4L * r + k - c;
  if (std::fabs(v - std::nearbyint(v)) < 1e-9L && v != std::nearbyint(v)) return std::nullopt;
  const long long whole = static_cast<long long>(std::trunc(v));
  const long long remainder = whole - 255 * (whole / 255);
  return static_cast<uint8_t>(remainder < 0 ? remainder + 256 : remainder);
}

class PatternFrames : public VideoConsumer {
 public:
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    frames.push_back(frame);
    if (static_cast<int>(frames.size()) == stopAfter) source->stop();
    return answer;
  }
  void streamStarted() override { ++started; }
  void streamStopped() override { ++stopped; }

  std::vector<tbf::PFramePart> frames;
  int stopAfter = -1;
  int answer = kOk;
  int started = 0;
  int stopped = 0;
};

// The first `count` frames of a new source of the size.
std::vector<tbf::PFramePart> firstFrames(int width, int height, int count) {
  BogusVideoSource source;
  EXPECT_EQ(source.init(width, height), NO_ERRORS);
  PatternFrames consumer;
  consumer.stopAfter = count;
  EXPECT_EQ(source.addConsumer(&consumer), kOk);
  EXPECT_EQ(source.run(), kOk);
  EXPECT_EQ(consumer.frames.size(), static_cast<std::size_t>(count));
  return consumer.frames;
}

uint8_t pixel(const DizImg* image, int r, int k) { return image->data[static_cast<std::ptrdiff_t>(r) * image->stride + k]; }

TEST(BogusSource, FirstFrameIsTheColumnModulo255) {
  const std::vector<tbf::PFramePart> frames = firstFrames(600, 7, 1);
  ASSERT_EQ(frames.size(), 1u);
  const DizImg* image = *frames[0];
  EXPECT_EQ(frames[0]->getFrameNo(), 0);
  EXPECT_EQ(image->channels, 1);
  EXPECT_EQ(image->element_type, TYP_UINT8);
  for (int r = 0; r < 7; ++r)
    for (int k = 0; k < 600; ++k) ASSERT_EQ(pixel(image, r, k), k % 255) << r << "," << k;
}

TEST(BogusSource, LaterFramesDriftAndSwayWithNegativeValuesWrapped) {
  const std::vector<tbf::PFramePart> frames = firstFrames(300, 120, 40);
  ASSERT_EQ(frames.size(), 40u);
  // Row 0 has no sway: frame 10 starts at -10, which is 246 in the pixel; 255 - 10 + 10 wraps to 0.
  const DizImg* tenth = *frames[10];
  EXPECT_EQ(pixel(tenth, 0, 0), 246);
  EXPECT_EQ(pixel(tenth, 0, 9), 255);
  EXPECT_EQ(pixel(tenth, 0, 10), 0);
  EXPECT_EQ(pixel(tenth, 0, 265), 0);
  EXPECT_EQ(pixel(tenth, 0, 266), 1);
  int compared = 0;
  for (int c : {1, 10, 31, 39}) {
    const DizImg* image = *frames[static_cast<std::size_t>(c)];
    EXPECT_EQ(frames[static_cast<std::size_t>(c)]->getFrameNo(), c);
    for (int r = 0; r < 120; ++r)
      for (int k = 0; k < 300; ++k)
        if (const auto expected = patternAt(c, r, k)) {
          ASSERT_EQ(pixel(image, r, k), *expected) << "frame " << c << " at " << r << "," << k;
          ++compared;
        }
  }
  EXPECT_GT(compared, 4 * 120 * 300 - 100);
}

TEST(BogusSource, AFailingConsumerStopsAfterTheFrameEveryConsumerReceives) {
  BogusVideoSource source;
  ASSERT_EQ(source.init(16, 4), NO_ERRORS);
  PatternFrames failing, next;
  failing.answer = -20;
  ASSERT_EQ(source.addConsumer(&failing), kOk);
  ASSERT_EQ(source.addConsumer(&next), kOk);
  // The failure is the run's answer, though the last consumer succeeded.
  EXPECT_EQ(source.run(), -20);
  ASSERT_EQ(failing.frames.size(), 1u);
  ASSERT_EQ(next.frames.size(), 1u);
  EXPECT_EQ(next.frames[0], failing.frames[0]);
  for (const auto* c : {&failing, &next}) {
    EXPECT_EQ(c->started, 1);
    EXPECT_EQ(c->stopped, 1);
  }
  // Numbers go on over runs; a stop before a run does not end it.
  failing.answer = kOk;
  next.stopAfter = 3;
  EXPECT_EQ(source.stop(), kOk);
  EXPECT_EQ(source.run(), kOk);
  ASSERT_EQ(next.frames.size(), 3u);
  EXPECT_EQ(next.frames[1]->getFrameNo(), 1);
  EXPECT_EQ(next.frames[2]->getFrameNo(), 2);
}

TEST(BogusSource, RunWithoutConsumersOrWithoutImage) {
  BogusVideoSource empty;
  EXPECT_EQ(empty.run(), kOk);
  PatternFrames consumer;
  ASSERT_EQ(empty.addConsumer(&consumer), kOk);
  EXPECT_EQ(empty.drawFrame(), kInternalError);
  EXPECT_EQ(empty.run(), kInternalError);
  EXPECT_EQ(consumer.started, 1);
  EXPECT_EQ(consumer.stopped, 0);
  EXPECT_TRUE(consumer.frames.empty());
  BogusVideoSource bad;
  EXPECT_LT(bad.init(-3, 4), 0);
  EXPECT_EQ(bad.drawFrame(), kInternalError);
}

}  // namespace
