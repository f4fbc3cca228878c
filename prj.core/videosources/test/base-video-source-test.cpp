// The consumer list of the sources that deliver on their own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "videosources-test-support.h"

namespace {

using vs_test::OwnedImage;
using vs_test::RecordingConsumer;
using vs_test::ThreadSource;

// A refused second attach must leave no trace: had the list taken the first consumer twice, it
// would count 6 frames from this 3-frame source instead of 3, and the attached list would have
// three entries.
TEST(BaseVideoSourceConsumers, AttachingTwiceAnswersBadArgumentAndDeliversEachFrameOnce) {
  OwnedImage image(6, 4);
  ThreadSource source(image.get(), 3);
  RecordingConsumer first, second;
  EXPECT_EQ(source.addConsumer(&first), videosources::kOk);
  EXPECT_EQ(source.addConsumer(&second), videosources::kOk);
  EXPECT_EQ(source.addConsumer(&first), videosources::kBadArgument);
  EXPECT_EQ(source.addConsumer(nullptr), videosources::kBadArgument);
  EXPECT_EQ(source.attached(), (std::vector<VideoConsumer*>{&first, &second}));

  ASSERT_EQ(source.run(), videosources::kOk);
  for (RecordingConsumer* consumer : {&first, &second}) {
    ASSERT_EQ(consumer->frames.size(), 3u);
    EXPECT_EQ(consumer->started, 1);
    EXPECT_EQ(consumer->stopped, 1);
    for (size_t n = 0; n < 3; ++n) {
      EXPECT_EQ(consumer->frames[n]->getFrameNo(), static_cast<int>(n));
      EXPECT_EQ(consumer->sources[n], &source);
    }
  }
  // Both consumers were handed the same immutable part of each frame.
  EXPECT_EQ(first.frames[1], second.frames[1]);
}

// One removal from three attached consumers, with the answer it must give and the indices that
// must stay attached, in their order.
struct RemovalCase {
  const char* name;
  int removedIndex;  // index into the three attached consumers; -1: null, 3: one never attached
  int expected;
  std::vector<int> remaining;
};

class BaseVideoSourceRemoval : public testing::TestWithParam<RemovalCase> {};

// For the row "Middle", consumer 1 is removed, the list must be consumers 0 and 2 in that order,
// and a run of one frame must leave frame counts of 1, 0, 1, 0.
TEST_P(BaseVideoSourceRemoval, AnswersAndKeepsTheOthersInOrder) {
  OwnedImage image(6, 4);
  ThreadSource source(image.get(), 1);
  // The fourth consumer is not attached; it is the one that index 3 asks to remove.
  RecordingConsumer consumers[4];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(source.addConsumer(&consumers[i]), videosources::kOk);
  const RemovalCase& c = GetParam();
  // Index -1 has to become a null pointer before the array is indexed.
  VideoConsumer* removed = c.removedIndex < 0 ? nullptr : &consumers[c.removedIndex];
  EXPECT_EQ(source.removeConsumer(removed), c.expected);
  std::vector<VideoConsumer*> expected;
  for (const int i : c.remaining) expected.push_back(&consumers[i]);
  EXPECT_EQ(source.attached(), expected);
  ASSERT_EQ(source.run(), videosources::kOk);
  for (int i = 0; i < 4; ++i) {
    const bool attached = std::find(c.remaining.begin(), c.remaining.end(), i) != c.remaining.end();
    EXPECT_EQ(consumers[i].frames.size(), attached ? 1u : 0u) << "consumer " << i;
  }
}

// The last two rows keep two refusals apart: an unknown consumer answers kConsumerNotAttached, a
// null one kBadArgument. Both leave the list as it was.
const RemovalCase kRemovalCases[] = {
    {"First", 0, videosources::kOk, {1, 2}},
    {"Middle", 1, videosources::kOk, {0, 2}},
    {"Last", 2, videosources::kOk, {0, 1}},
    {"NeverAttached", 3, videosources::kConsumerNotAttached, {0, 1, 2}},
    {"Null", -1, videosources::kBadArgument, {0, 1, 2}},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BaseVideoSourceRemoval, testing::ValuesIn(kRemovalCases),
                         [](const testing::TestParamInfo<RemovalCase>& param) { return param.param.name; });

// The second removal shows that the first one really took the entry out, and the last attach shows
// that nothing of it lingers to be mistaken for a duplicate.
TEST(BaseVideoSourceConsumers, RemovingTwiceAnswersNotAttachedTheSecondTime) {
  OwnedImage image(6, 4);
  ThreadSource source(image.get(), 1);
  RecordingConsumer consumer;
  ASSERT_EQ(source.addConsumer(&consumer), videosources::kOk);
  EXPECT_EQ(source.removeConsumer(&consumer), videosources::kOk);
  EXPECT_EQ(source.removeConsumer(&consumer), videosources::kConsumerNotAttached);
  // Detached consumers may be attached again.
  EXPECT_EQ(source.addConsumer(&consumer), videosources::kOk);
}

}  // namespace
