#include "nyrimgapi/dizimg-scratch.h"

#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "test-support/page-faults.h"

namespace {

using diz::ScratchBuffer;
using diz::ScratchImage;

// Every test leaves the cap as it found it.
class Scratch : public testing::Test {
 protected:
  void SetUp() override { diz::TrimDizScratch(); }
  void TearDown() override {
    diz::SetDizScratchCapMiB(cap_);
    diz::TrimDizScratch();
    diz::ReleaseDizScratchReserve();
  }
  size_t cap_ = diz::GetDizScratchCapMiB();
};

TEST_F(Scratch, ABlockHandedBackIsLeasedAgain) {
  void* first = nullptr;
  {
    ScratchBuffer buffer;
    ASSERT_EQ(buffer.Acquire(1 << 20), NO_ERRORS);
    ASSERT_GE(buffer.capacity(), size_t{1} << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 64, 0u);
    std::memset(buffer.data(), 0xAB, 1 << 20);
    first = buffer.data();
  }
  EXPECT_GE(diz::GetDizScratchKeptBytes(), size_t{1} << 20);
  ScratchBuffer again;
  ASSERT_EQ(again.Acquire(1000 * 1000), NO_ERRORS);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(diz::GetDizScratchKeptBytes(), 0u);
}

// A request a few per cent above every block kept (a longer pass's image) finds the block made
// for the largest request before it, instead of mapping and faulting in a fresh one each time.
TEST_F(Scratch, ARequestAFewPerCentLargerReusesTheBlock) {
  struct Case {
    size_t first, later;
  };
  const Case cases[] = {
      {size_t{784} * 819 * 4, size_t{784} * 835 * 4},  // an x-t image's labels, 16 rows more
      {size_t{784} * 819 * 4, size_t{784} * 863 * 4},
      {size_t{1} << 20, (size_t{1} << 20) * 6 / 5},
      {8192, 10240},
  };
  for (const Case& c : cases) {
    diz::TrimDizScratch();
    void* block = nullptr;
    {
      ScratchBuffer buffer;
      ASSERT_EQ(buffer.Acquire(c.first), NO_ERRORS);
      block = buffer.data();
    }
    ScratchBuffer larger;
    ASSERT_EQ(larger.Acquire(c.later), NO_ERRORS);
    EXPECT_EQ(larger.data(), block) << c.first << " then " << c.later;
    ASSERT_GE(larger.capacity(), c.later);
    std::memset(larger.data(), 0x5A, c.later);  // ASan checks the block holds it
  }
}

TEST_F(Scratch, TwoLeasesAtOnceGetDistinctBlocksAndBestFit) {
  ScratchBuffer big, small;
  ASSERT_EQ(big.Acquire(4 << 20), NO_ERRORS);
  ASSERT_EQ(small.Acquire(4096), NO_ERRORS);
  EXPECT_NE(big.data(), small.data());
  void* big_block = big.data();
  void* small_block = small.data();
  big.Release();
  small.Release();
  // The small request takes the small block, leaving the big one for the big request.
  ScratchBuffer small_again, big_again;
  ASSERT_EQ(small_again.Acquire(100), NO_ERRORS);
  ASSERT_EQ(big_again.Acquire(3 << 20), NO_ERRORS);
  EXPECT_EQ(small_again.data(), small_block);
  EXPECT_EQ(big_again.data(), big_block);
}

TEST_F(Scratch, TheCapAndTrimBoundWhatIsKept) {
  diz::SetDizScratchCapMiB(1);
  {
    ScratchBuffer a, b;
    ASSERT_EQ(a.Acquire(700 << 10), NO_ERRORS);
    ASSERT_EQ(b.Acquire(700 << 10), NO_ERRORS);
  }
  EXPECT_LE(diz::GetDizScratchKeptBytes(), size_t{1} << 20);
  EXPECT_GT(diz::GetDizScratchKeptBytes(), 0u);
  {
    ScratchBuffer over;
    ASSERT_EQ(over.Acquire(3 << 20), NO_ERRORS);  // in use, never refused for the cap
  }
  EXPECT_LE(diz::GetDizScratchKeptBytes(), size_t{1} << 20);
  diz::TrimDizScratch();
  EXPECT_EQ(diz::GetDizScratchKeptBytes(), 0u);
  diz::SetDizScratchCapMiB(0);
  { ScratchBuffer none; ASSERT_EQ(none.Acquire(100), NO_ERRORS); }
  EXPECT_EQ(diz::GetDizScratchKeptBytes(), 0u);
}

TEST_F(Scratch, RequestsThatCannotBeHadAreNoMemory) {
  ScratchBuffer buffer;
  EXPECT_EQ(buffer.Acquire(SIZE_MAX), NO_MEMORY);
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.AcquireElements<double>(SIZE_MAX / 4), NO_MEMORY);
  EXPECT_EQ(buffer.Acquire(0), NO_ERRORS);
  EXPECT_EQ(buffer.data(), nullptr);
}

TEST_F(Scratch, ABufferMovesItsBlock) {
  ScratchBuffer a;
  ASSERT_EQ(a.Acquire(64), NO_ERRORS);
  void* block = a.data();
  ScratchBuffer b(std::move(a));
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the subject
  ScratchBuffer c;
  ASSERT_EQ(c.Acquire(64), NO_ERRORS);
  c = std::move(b);
  EXPECT_EQ(c.data(), block);
}

// A scratch image has exactly the rows AllocDizImage gives the same header, and the same status
// for a header AllocDizImage refuses.
TEST_F(Scratch, ImagesAreLaidOutAsAllocDizImageLaysThemOut) {
  struct Case {
    int width, height, channels, type, stride;
  };
  const Case cases[] = {
      {5, 3, 1, TYP_UINT8, 0},   {5, 3, 3, TYP_REAL32, 0},  {7, 4, 1, TYP_UINT16, -32}, {33, 2, 1, TYP_UINT1, 0},
      {0, 3, 1, TYP_UINT8, 0},   {5, 3, 1, TYP_UINT8, 8},   {5, 3, 1, TYP_UINT8, 4},    {5, 3, 1, TYP_UINT8, 24},
      {-1, 3, 1, TYP_UINT8, 0},  {5, 3, 1, 42, 0},
  };
  for (const Case& c : cases) {
    DizImg expected{c.width, c.height, c.stride, c.channels, c.type, 0, nullptr, nullptr};
    const int expected_status = AllocDizImage(&expected, 16);
    ScratchImage image;
    *image.get() = DizImg{c.width, c.height, c.stride, c.channels, c.type, 0, nullptr, nullptr};
    EXPECT_EQ(image.Allocate(16), expected_status) << c.width << "x" << c.height << " stride " << c.stride;
    EXPECT_EQ(image.get()->stride, expected.stride);
    EXPECT_EQ(image.get()->data == nullptr, expected.data == nullptr);
    if (expected_status == NO_ERRORS && expected.data != nullptr) {
      // Every row is writable (ASan checks the block's bounds).
      for (int y = 0; y < c.height; ++y)
        std::memset(image.get()->data + static_cast<ptrdiff_t>(y) * image.get()->stride, y,
                    static_cast<size_t>(GetDizImageBytesPerLine(image.get())));
    }
    FreeDizImage(&expected);
  }
}

TEST_F(Scratch, TheDescribingConstructorReportsTheFirstFailure) {
  DizImg model{};
  ASSERT_EQ(NewDizImagePrototype(&model, 8, 4, 2, TYP_INT16, 0, AO_EMPTY), NO_ERRORS);
  ScratchImage ok(diz::ScratchCloneOf(&model));
  ScratchImage bad([](DizImg* target) { return NewDizImagePrototype(target, 8, 4, 1, TYP_UINT8, 3, AO_EMPTY); });
  EXPECT_EQ(ok.status(), NO_ERRORS);
  EXPECT_EQ(ok.get()->width, 8);
  EXPECT_NE(ok.get()->data, nullptr);
  EXPECT_EQ(bad.status(), NOT_IMPLEMENTED);  // memory kinds other than 0 are never allocated
  EXPECT_EQ(diz::FirstScratchFailure(ok, bad), NOT_IMPLEMENTED);
  EXPECT_EQ(diz::FirstScratchFailure(ok), NO_ERRORS);
  ScratchImage like;
  EXPECT_EQ(like.AllocateLike(&model), NO_ERRORS);
  EXPECT_EQ(like.get()->channels, 2);
}

TEST_F(Scratch, AThreadsBlocksAreReleasedWhenItEnds) {
  // Under LeakSanitizer a block kept past the thread's end is reported as a leak.
  std::thread worker([] {
    ScratchBuffer buffer;
    ASSERT_EQ(buffer.Acquire(2 << 20), NO_ERRORS);
  });
  worker.join();
  EXPECT_EQ(diz::GetDizScratchKeptBytes(), 0u);  // the other thread's blocks are not ours
}

// Blocks reserved on one thread serve the first leases of another whose pool is empty: the
// smallest reserved block large enough, and none when that one is more than twice the lease. A
// block allocated for the lease instead would be a quarter larger than asked, so the capacity
// tells where it came from.
TEST_F(Scratch, BlocksReservedOnOneThreadServeTheFirstLeasesOfAnother) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t lease;
    size_t capacity;  // 0: not a reserved block
  };
  const Case cases[] = {
      {"the smallest that holds it", kMiB * 5 / 2, 3 * kMiB},
      {"exactly a reserved size", kMiB, kMiB},
      {"half a block", 3 * kMiB / 2, 3 * kMiB},
      {"less than half of every block that holds it", 3 * kMiB / 2 - 4096, 0},
      {"a line buffer", 8192, 0},
      {"larger than every block", 5 * kMiB, 0},
  };
  const size_t reserved[] = {4 * kMiB, 3 * kMiB, kMiB};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diz::ReleaseDizScratchReserve();
    ASSERT_EQ(diz::ReserveDizScratch(reserved, std::size(reserved)), NO_ERRORS);
    ASSERT_EQ(diz::GetDizScratchReservedBytes(), 8 * kMiB);
    size_t capacity = 0;
    std::thread([&] {
      ScratchBuffer buffer;
      ASSERT_EQ(buffer.Acquire(c.lease), NO_ERRORS);
      capacity = buffer.capacity();
      std::memset(buffer.data(), 0x3C, c.lease);  // ASan checks the block holds it
    }).join();
    if (c.capacity != 0) {
      EXPECT_EQ(capacity, c.capacity);
      EXPECT_EQ(diz::GetDizScratchReservedBytes(), 8 * kMiB - c.capacity);
    } else {
      EXPECT_EQ(diz::GetDizScratchReservedBytes(), 8 * kMiB);
    }
  }
}

// Reserving again counts the blocks still held, each for one size, and adds only what is missing.
TEST_F(Scratch, ReservingAgainAddsOnlyWhatIsMissing) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t sizes[] = {2 * kMiB, 2 * kMiB, kMiB};
  ASSERT_EQ(diz::ReserveDizScratch(sizes, std::size(sizes)), NO_ERRORS);
  ASSERT_EQ(diz::ReserveDizScratch(sizes, std::size(sizes)), NO_ERRORS);
  EXPECT_EQ(diz::GetDizScratchReservedBytes(), 5 * kMiB);
  {
    ScratchBuffer taken;  // takes one 2 MiB block
    ASSERT_EQ(taken.Acquire(2 * kMiB), NO_ERRORS);
    EXPECT_EQ(diz::GetDizScratchReservedBytes(), 3 * kMiB);
  }
  ASSERT_EQ(diz::ReserveDizScratch(sizes, std::size(sizes)), NO_ERRORS);
  EXPECT_EQ(diz::GetDizScratchReservedBytes(), 5 * kMiB);
  EXPECT_EQ(diz::ReserveDizScratch(nullptr, 0), NO_ERRORS);
  EXPECT_EQ(diz::ReserveDizScratch(nullptr, 1), BAD_ARGS);
  const size_t tooLarge[] = {SIZE_MAX};
  EXPECT_EQ(diz::ReserveDizScratch(tooLarge, 1), NO_MEMORY);
  diz::ReleaseDizScratchReserve();
  EXPECT_EQ(diz::GetDizScratchReservedBytes(), 0u);
}

// Threads missing at once share the reserve out: each reserved block goes to one lease only.
TEST_F(Scratch, ThreadsMissingAtOnceTakeDistinctReservedBlocks) {
  constexpr size_t kBlock = size_t{256} << 10;
  constexpr int kThreads = 4, kLeases = 2;
  const std::vector<size_t> sizes(kThreads * kLeases, kBlock);
  ASSERT_EQ(diz::ReserveDizScratch(sizes.data(), sizes.size()), NO_ERRORS);
  std::vector<void*> taken(kThreads * kLeases, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      ScratchBuffer leases[kLeases];
      for (int i = 0; i < kLeases; ++i) {
        ASSERT_EQ(leases[i].Acquire(kBlock), NO_ERRORS);
        std::memset(leases[i].data(), t, kBlock);
        taken[static_cast<size_t>(t * kLeases + i)] = leases[i].data();
      }
      for (int i = 0; i < kLeases; ++i)
        for (size_t b = 0; b < kBlock; b += 4096) ASSERT_EQ(leases[i].as<unsigned char>()[b], t);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(diz::GetDizScratchReservedBytes(), 0u);
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
}

// The point of the reserve: a thread's first whole-image temporary faults in no page.
TEST_F(Scratch, AReservedBlockCostsTheThreadThatTakesItNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator has faults of its own";
  // Above the largest size the C library's allocator serves from its heap (its mmap threshold
  // grows with freed blocks up to 32 MiB): smaller, the lease without the reserve may get pages
  // that earlier tests (or an earlier repeat) left faulted in, and "cold" would read 0.
  const size_t bytes = size_t{40} << 20;
  const auto firstLeaseFaults = [&] {
    long faults = -1;
    std::thread([&] {
      const long before = tro_test::MinorPageFaults();
      ScratchBuffer buffer;
      ASSERT_EQ(buffer.Acquire(bytes), NO_ERRORS);
      std::memset(buffer.data(), 1, bytes);
      faults = tro_test::MinorPageFaults() - before;
    }).join();
    return faults;
  };
  const long cold = firstLeaseFaults();
  ASSERT_EQ(diz::ReserveDizScratch(&bytes, 1), NO_ERRORS);
  const long reserved = firstLeaseFaults();
  EXPECT_GT(cold, static_cast<long>(bytes / 4096 / 2)) << "a fresh block faults in its pages";
  EXPECT_LT(reserved, tro_test::kRepeatedCalls) << cold << " faults without the reserve";
}

TEST_F(Scratch, RepeatedWholeImageTemporariesCostNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator has faults of its own";
  const long faults = tro_test::FaultsAfterWarmUp([] {
    ScratchImage frame([](DizImg* target) { return NewDizImagePrototype(target, 1920, 1080, 1, TYP_REAL32, 0, AO_EMPTY); });
    ASSERT_EQ(frame.status(), NO_ERRORS);
    for (int y = 0; y < 1080; ++y) std::memset(frame.get()->data + static_cast<ptrdiff_t>(y) * frame.get()->stride, 1, 1920 * 4);
  });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace

namespace {

// The container's own temporaries (overlap copies, transposed channel planes) come from scratch
// too: a frame loop that flips, transposes or splits channels in place maps no new pages.
struct FaultCase {
  const char* name;
  int width, height, channels, type;
  int (*call)(DizImg* image);
};

int CopyOneRowDown(DizImg* image) {
  DizImg from{}, to{};
  GetDizImageRegion(&from, image, 0, 0, image->width, image->height - 1);
  GetDizImageRegion(&to, image, 0, 1, image->width, image->height - 1);
  return CopyDizImage(&to, &from);
}
int FlipBothInPlace(DizImg* image) { return FlipDizImage(image, image, FO_BOTH); }
int FlipRowsInPlace(DizImg* image) { return FlipDizImage(image, image, FO_VERTICAL); }
int TransposeInPlace(DizImg* image) { return TransposeDizImage(image, image); }
int SwapChannels(DizImg* image) {
  const int to[] = {2, 1, 0};
  const int from[] = {0, 1, 2};
  return CopyDizImageChannels(image, image, to, from, 3);
}

TEST_F(Scratch, ContainerTemporariesAreReusedAcrossCalls) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator has faults of its own";
  const FaultCase cases[] = {
      {"copy one row down", 1920, 1080, 1, TYP_UINT8, CopyOneRowDown},
      {"flip both in place", 1920, 1080, 3, TYP_UINT8, FlipBothInPlace},
      {"flip rows in place", 752, 480, 1, TYP_REAL32, FlipRowsInPlace},
      {"transpose in place", 1080, 1080, 1, TYP_REAL32, TransposeInPlace},
      {"swap channels", 752, 480, 3, TYP_UINT8, SwapChannels},
  };
  for (const FaultCase& c : cases) {
    DizImg image{};
    ASSERT_EQ(NewDizImagePrototype(&image, c.width, c.height, c.channels, c.type), NO_ERRORS);
    for (int y = 0; y < c.height; ++y)
      std::memset(image.data + static_cast<ptrdiff_t>(y) * image.stride, y & 0x7F,
                  static_cast<size_t>(GetDizImageBytesPerLine(&image)));
    int status = NO_ERRORS;
    const long faults = tro_test::FaultsAfterWarmUp([&] { status |= c.call(&image); });
    EXPECT_EQ(status, NO_ERRORS) << c.name;
    EXPECT_LT(faults, tro_test::kRepeatedCalls) << c.name;
    FreeDizImage(&image);
  }
}

}  // namespace
