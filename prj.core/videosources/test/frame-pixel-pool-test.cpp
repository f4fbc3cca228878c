// The pixel pool of the frame parts: buffers of the prototype, parts that give their pixels back
// only when their last holder lets go (never handed out while held), parts held elsewhere left as
// they are, parts that outlive the pool, and holders on many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "videosources-test-support.h"
#include "videosources/frame-part-builder.h"
#include "videosources/frame-pixel-pool.h"

namespace {

DizImg Prototype(const vs_test::ImageShape& c) { return DizImg{c.width, c.height, 0, c.channels, c.type, 0, nullptr, nullptr}; }

DizImg Grey(int width, int height) { return DizImg{width, height, 0, 1, TYP_UINT8, 0, nullptr, nullptr}; }

// Every byte of every row of image set to value.
void Fill(DizImg& image, uint8_t value) {
  const int rowBytes = GetDizImageBytesPerLine(&image);
  for (int y = 0; y < image.height; ++y) std::memset(image.data + static_cast<ptrdiff_t>(y) * image.stride, value, rowBytes);
}

// Whether every byte of every row of image is value.
bool AllBytesAre(const DizImg* image, uint8_t value) {
  const int rowBytes = GetDizImageBytesPerLine(image);
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = image->data + static_cast<ptrdiff_t>(y) * image->stride;
    if (std::any_of(row, row + rowBytes, [&](uint8_t b) { return b != value; })) return false;
  }
  return true;
}

// A part lent from pool, its pixels filled with value before it is published.
tbf::PFramePart LendFilled(FramePixelPool& pool, uint8_t value, int frameNo) {
  DizImg pixels{};
  EXPECT_EQ(pool.acquire(&pixels), NO_ERRORS);
  Fill(pixels, value);
  return pool.lend(createPFramePart(pixels, frameNo, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, Json::Value(Json::objectValue)));
}

const uint8_t* PixelsOf(const tbf::PFramePart& part) { return static_cast<const DizImg*>(*part)->data; }

class FramePixelPoolPrototype : public testing::TestWithParam<vs_test::ImageShape> {};

TEST_P(FramePixelPoolPrototype, BuffersHaveThePrototypeAndComeBackAfterTheirPartIsReleased) {
  const vs_test::ImageShape& c = GetParam();
  const auto pool = FramePixelPool::create(Prototype(c));
  DizImg buffer{};
  ASSERT_EQ(pool->acquire(&buffer), NO_ERRORS);
  EXPECT_EQ(buffer.width, c.width);
  EXPECT_EQ(buffer.height, c.height);
  EXPECT_EQ(buffer.channels, c.channels);
  EXPECT_EQ(buffer.element_type, c.type);
  EXPECT_EQ(buffer.memory_kind, 0);
  EXPECT_EQ(AssureDizImageIsValid(&buffer), NO_ERRORS);
  EXPECT_TRUE(pool->fits(buffer));
  Fill(buffer, 0x5a);  // the whole block is writable (the sanitizer build checks the bounds)
  const uint8_t* block = buffer.data;

  tbf::PFramePart part = pool->lend(createPFramePart(buffer, 9, std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, Json::Value(Json::objectValue)));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(buffer.data, nullptr) << "the part took the buffer over";
  EXPECT_EQ(PixelsOf(part), block);
  EXPECT_EQ(part->getFrameNo(), 9);
  EXPECT_EQ(part->getSourceRect(), (ruvo::TRect<int>{0, 0, c.width, c.height}));
  EXPECT_TRUE(AllBytesAre(*part, 0x5a));

  part.reset();
  DizImg again{};
  ASSERT_EQ(pool->acquire(&again), NO_ERRORS);
  EXPECT_EQ(again.data, block) << "the released part's buffer is reused, not a fresh one";
  pool->giveBack(again);
  EXPECT_EQ(again.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FramePixelPoolPrototype, testing::ValuesIn(vs_test::kImageShapes),
                         vs_test::imageShapeName);

TEST(FramePixelPool, PartsHeldByAConsumerAreNeverHandedOutAgain) {
  constexpr int kHeld = 8;
  constexpr int kMore = 24;
  const auto pool = FramePixelPool::create(Grey(64, 48));
  std::vector<tbf::PFramePart> held;
  for (int k = 0; k < kHeld; ++k) held.push_back(LendFilled(*pool, static_cast<uint8_t>(k + 1), k));
  std::set<const uint8_t*> heldBlocks;
  for (const auto& part : held) heldBlocks.insert(PixelsOf(part));
  ASSERT_EQ(heldBlocks.size(), static_cast<size_t>(kHeld));

  // Frames come and go while the consumer holds its parts: each later part is released at once,
  // so its buffer is in the pool again for the next one.
  std::set<const uint8_t*> laterBlocks;
  for (int k = 0; k < kMore; ++k) {
    const tbf::PFramePart later = LendFilled(*pool, 0xff, kHeld + k);
    laterBlocks.insert(PixelsOf(later));
    EXPECT_EQ(heldBlocks.count(PixelsOf(later)), 0u) << "a held buffer was handed out again";
  }
  EXPECT_EQ(laterBlocks.size(), 1u) << "a released buffer is reused by the next frame";
  // And buffers acquired while all are held are fresh ones.
  std::vector<DizImg> acquired(kMore);
  for (DizImg& buffer : acquired) {
    ASSERT_EQ(pool->acquire(&buffer), NO_ERRORS);
    EXPECT_EQ(heldBlocks.count(buffer.data), 0u);
    Fill(buffer, 0xee);
  }
  for (int k = 0; k < kHeld; ++k) EXPECT_TRUE(AllBytesAre(*held[static_cast<size_t>(k)], static_cast<uint8_t>(k + 1)));
  std::set<const uint8_t*> known(heldBlocks);
  for (DizImg& buffer : acquired) {
    known.insert(buffer.data);
    pool->giveBack(buffer);
  }

  // Once the consumer lets go, its buffers serve again: no new block is made.
  held.clear();
  std::vector<DizImg> reused(known.size());
  for (DizImg& buffer : reused) {
    ASSERT_EQ(pool->acquire(&buffer), NO_ERRORS);
    EXPECT_EQ(known.count(buffer.data), 1u);
  }
  for (DizImg& buffer : reused) pool->giveBack(buffer);
}

TEST(FramePixelPool, TheBufferReturnsOnlyWhenTheLastCopyOfThePartIsReleased) {
  const auto pool = FramePixelPool::create(Grey(16, 4));
  tbf::PFramePart first = LendFilled(*pool, 7, 1);
  const uint8_t* block = PixelsOf(first);
  tbf::PFramePart second = first;
  std::weak_ptr<const tbf::FramePart> watcher = first;
  first.reset();
  DizImg buffer{};
  ASSERT_EQ(pool->acquire(&buffer), NO_ERRORS);
  EXPECT_NE(buffer.data, block);
  Fill(buffer, 0);
  pool->giveBack(buffer);
  EXPECT_TRUE(AllBytesAre(*second, 7));
  EXPECT_FALSE(watcher.expired());
  second.reset();
  EXPECT_TRUE(watcher.expired());
  // The later buffer went back first: the pool hands out the part's block after it.
  DizImg a{}, b{};
  ASSERT_EQ(pool->acquire(&a), NO_ERRORS);
  ASSERT_EQ(pool->acquire(&b), NO_ERRORS);
  EXPECT_TRUE(a.data == block || b.data == block);
  pool->giveBack(a);
  pool->giveBack(b);
}

TEST(FramePixelPool, APartHeldElsewhereIsPublishedAsItIsAndKeepsItsPixels) {
  const auto pool = FramePixelPool::create(Grey(8, 2));
  DizImg pixels{};
  ASSERT_EQ(pool->acquire(&pixels), NO_ERRORS);
  Fill(pixels, 3);
  const uint8_t* block = pixels.data;
  tbf::PFramePart owner = createPFramePart(pixels, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, Json::Value(Json::objectValue));
  const tbf::PFramePart elsewhere = owner;
  const tbf::PFramePart published = pool->lend(std::move(owner));
  EXPECT_EQ(published, elsewhere);
  EXPECT_EQ(published.use_count(), 2);
  DizImg other{};
  ASSERT_EQ(pool->acquire(&other), NO_ERRORS);
  EXPECT_NE(other.data, block);
  pool->giveBack(other);
  EXPECT_TRUE(AllBytesAre(*published, 3));
  // An empty part stays empty.
  EXPECT_EQ(pool->lend(tbf::PFramePart{}), nullptr);
}

TEST(FramePixelPool, PartsOutliveThePoolThatLentThem) {
  auto pool = FramePixelPool::create(Grey(32, 8));
  std::weak_ptr<FramePixelPool> watcher = pool;
  tbf::PFramePart part = LendFilled(*pool, 42, 3);
  pool.reset();
  EXPECT_FALSE(watcher.expired()) << "the part keeps the pool";
  EXPECT_TRUE(AllBytesAre(*part, 42));
  part.reset();
  EXPECT_TRUE(watcher.expired());
}

TEST(FramePixelPool, ABufferOfAnotherPrototypeIsFreedNotKept) {
  const auto pool = FramePixelPool::create(Grey(8, 8));
  EXPECT_FALSE(pool->fits(Grey(8, 9)));
  EXPECT_FALSE(pool->fits(DizImg{8, 8, 0, 3, TYP_UINT8, 0, nullptr, nullptr}));
  EXPECT_FALSE(pool->fits(DizImg{8, 8, 0, 1, TYP_UINT16, 0, nullptr, nullptr}));
  DizImg stranger{};
  ASSERT_EQ(NewDizImagePrototype(&stranger, 8, 9, 1, TYP_UINT8), NO_ERRORS);
  pool->giveBack(stranger);
  EXPECT_EQ(stranger.data, nullptr);
  DizImg buffer{};
  ASSERT_EQ(pool->acquire(&buffer), NO_ERRORS);
  EXPECT_EQ(buffer.height, 8) << "the stranger was freed, not kept (the sanitizer build sees no leak)";
  pool->giveBack(buffer);
  EXPECT_EQ(pool->acquire(nullptr), BAD_ARGS);
}

// Parts made on one thread and held for a while by consumers on others, released there: every
// part a consumer holds keeps the value it was made with, however many parts come after it.
TEST(FramePixelPoolThreads, HoldersOnManyThreadsNeverSeeTheirPixelsReused) {
  constexpr int kConsumers = 3;
  constexpr int kFrames = 600;
  constexpr size_t kWindow = 5;  // parts each consumer holds at once
  const auto pool = FramePixelPool::create(Grey(40, 12));
  struct Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<tbf::PFramePart> parts;
    bool done = false;
  };
  std::vector<Queue> queues(kConsumers);
  std::vector<int> damaged(kConsumers, 0);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      Queue& queue = queues[static_cast<size_t>(c)];
      std::deque<tbf::PFramePart> held;
      for (;;) {
        tbf::PFramePart part;
        {
          std::unique_lock<std::mutex> lock(queue.lock);
          queue.changed.wait(lock, [&] { return queue.done || !queue.parts.empty(); });
          if (queue.parts.empty()) break;
          part = std::move(queue.parts.front());
          queue.parts.pop_front();
        }
        held.push_back(std::move(part));
        if (held.size() > kWindow + static_cast<size_t>(c)) held.pop_front();
        for (const auto& h : held)
          damaged[static_cast<size_t>(c)] += !AllBytesAre(*h, static_cast<uint8_t>(h->getFrameNo() % 251));
      }
    });
  }
  for (int n = 0; n < kFrames; ++n) {
    const tbf::PFramePart part = LendFilled(*pool, static_cast<uint8_t>(n % 251), n);
    for (Queue& queue : queues) {
      {
        const std::lock_guard<std::mutex> lock(queue.lock);
        queue.parts.push_back(part);
      }
      queue.changed.notify_one();
    }
  }
  for (Queue& queue : queues) {
    {
      const std::lock_guard<std::mutex> lock(queue.lock);
      queue.done = true;
    }
    queue.changed.notify_one();
  }
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(damaged, std::vector<int>(kConsumers, 0));
}

}  // namespace
