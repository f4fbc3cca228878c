// The statuses of GaussFilterImage and AverFilterImage: every refused argument with the
// destination left as it was, border options outside 0 .. 5, unusable sigmas, allocation
// failures reported as -2 (the standard allocator is made to fail on request), and the Gauss
// filter's stopwatch, which counts every call whatever its result.
//
// This file replaces the global operator new of the test program, and posix_memalign, from
// which the scratch pool takes its blocks, so that a test can make them fail; while no test asks
// for that they allocate as the standard ones do.
#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "stopwatch/dizstopwatch.h"
#include "test_filter_model.h"

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/laplacian.h"
#include "nyrimgprc/morphology.h"

namespace {
std::atomic<bool> fail_allocations{false};
// Scratch blocks that may still be had before every further one fails; negative: no limit.
std::atomic<int> scratch_blocks_left{-1};
}  // namespace

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (fail_allocations.load(std::memory_order_relaxed)) return ENOMEM;
  if (scratch_blocks_left.load(std::memory_order_relaxed) >= 0 && scratch_blocks_left.fetch_sub(1) <= 0) return ENOMEM;
  // aligned_alloc wants a multiple of the alignment; free releases both alike.
  void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) return ENOMEM;
  *block = p;
  return 0;
}

// The replacement pairs malloc with free; GCC cannot see that the two functions belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (!fail_allocations.load(std::memory_order_relaxed))
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow forms are replaced too: the library's own would allocate with a different
// allocator than the free above, which the sanitizers report as a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return fail_allocations.load(std::memory_order_relaxed) ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace filtertest {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct StatusCase {
  const char* name;
  int (*call)(DizImg* dst, DizImg* src, DizImg* other_size, DizImg* other_type);
  int status;
};

const uint8_t kValue[3] = {1, 2, 3};

const StatusCase kGaussCases[] = {
    {"null destination", [](DizImg*, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(nullptr, s, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"null source", [](DizImg* d, DizImg*, DizImg*, DizImg*) { return GaussFilterImage(d, nullptr, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"other element type", [](DizImg*, DizImg* s, DizImg*, DizImg* t) { return GaussFilterImage(t, s, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"other size", [](DizImg*, DizImg* s, DizImg* o, DizImg*) { return GaussFilterImage(o, s, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"negative sigma", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(d, s, -1, 1, BO_REPEAT); }, BAD_ARGS},
    {"NaN sigma", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(d, s, 1, kNaN, BO_REPEAT); }, BAD_ARGS},
    {"infinite sigma", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(d, s, kInf, 0, BO_REPEAT); }, BAD_ARGS},
    {"constant without value", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(d, s, 1, 1, BO_CONSTANT); }, BAD_ARGS},
    {"border 6", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(d, s, 1, 1, 6, kValue); }, NOT_IMPLEMENTED},
    {"border -1", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return GaussFilterImage(d, s, 1, 0, -1); }, NOT_IMPLEMENTED},
};

const StatusCase kAverCases[] = {
    {"null destination", [](DizImg*, DizImg* s, DizImg*, DizImg*) { return AverFilterImage(nullptr, s, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"null source", [](DizImg* d, DizImg*, DizImg*, DizImg*) { return AverFilterImage(d, nullptr, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"other element type", [](DizImg*, DizImg* s, DizImg*, DizImg* t) { return AverFilterImage(t, s, 1, 1, BO_REPEAT); }, NOT_IMPLEMENTED},
    {"other size", [](DizImg*, DizImg* s, DizImg* o, DizImg*) { return AverFilterImage(o, s, 1, 1, BO_REPEAT); }, BAD_ARGS},
    {"negative wing", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return AverFilterImage(d, s, 1, -1, BO_REPEAT); }, BAD_ARGS},
    {"constant without value", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return AverFilterImage(d, s, 1, 1, BO_CONSTANT); }, BAD_ARGS},
    {"void", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return AverFilterImage(d, s, 1, 1, BO_VOID); }, NOT_IMPLEMENTED},
    {"border 6", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return AverFilterImage(d, s, 1, 1, 6, kValue); }, NOT_IMPLEMENTED},
    {"border -7", [](DizImg* d, DizImg* s, DizImg*, DizImg*) { return AverFilterImage(d, s, 0, 2, -7); }, NOT_IMPLEMENTED},
};

void ExpectStatusesLeaveTheDestination(const StatusCase* cases, size_t count) {
  std::mt19937_64 random(1);
  TypedImage<uint8_t> src(20, 18, 3), dst(20, 18, 3), other_size(20, 17, 3);
  TypedImage<int8_t> other_type(20, 18, 3);
  WriteGrid(src, RandomGrid<uint8_t>(0, 0, 20, 18, 3, random));
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> before = dst.bytes(), before_size = other_size.bytes();
    EXPECT_EQ(cases[i].call(dst.get(), src.get(), other_size.get(), other_type.get()), cases[i].status) << cases[i].name;
    EXPECT_EQ(dst.bytes(), before) << cases[i].name;
    EXPECT_EQ(other_size.bytes(), before_size) << cases[i].name;
  }
}

TEST(FilterStatus, GaussRefusalsWriteNothing) { ExpectStatusesLeaveTheDestination(kGaussCases, std::size(kGaussCases)); }
TEST(FilterStatus, AverRefusalsWriteNothing) { ExpectStatusesLeaveTheDestination(kAverCases, std::size(kAverCases)); }

TEST(FilterStatus, ElementTypesWithoutInstances) {
  for (const int type : {int{TYP_UINT1}, int{TYP_REAL16}, 12}) {
    DizImg image{4, 4, 8, 1, type, 0, nullptr, nullptr};
    std::vector<uint8_t> pixels(32);
    image.data = pixels.data();
    EXPECT_EQ(GaussFilterImage(&image, &image, 1, 1, BO_REPEAT), NOT_IMPLEMENTED) << type;
    EXPECT_EQ(AverFilterImage(&image, &image, 1, 1, BO_REPEAT), NOT_IMPLEMENTED) << type;
  }
  DizImg negative{4, 4, 4, 1, -5, 0, nullptr, nullptr};
  EXPECT_EQ(GaussFilterImage(&negative, &negative, 1, 1, BO_REPEAT), BAD_ARGS);
  EXPECT_EQ(AverFilterImage(&negative, &negative, 1, 1, BO_REPEAT), -5);
}

TEST(FilterStatus, ZeroSigmasCopyAndEmptyImagesHaveNothingToFilter) {
  std::mt19937_64 random(2);
  const Grid<float> image = RandomGrid<float>(0, 0, 6, 3, 2, random);
  TypedImage<float> src(6, 3, 2), dst(6, 3, 2);
  WriteGrid(src, image);
  EXPECT_EQ(GaussFilterImage(dst.get(), src.get(), 0, 0, BO_VOID), NO_ERRORS);
  EXPECT_TRUE(SameGrid(ReadGrid(dst), image));
  TypedImage<float> empty(0, 5, 1);
  EXPECT_EQ(GaussFilterImage(empty.get(), empty.get(), 0, 0, BO_REPEAT), NO_ERRORS);
  EXPECT_EQ(GaussFilterImage(empty.get(), empty.get(), 1, 0, BO_REPEAT), BAD_ARGS);
}

// Every standard allocation of the call fails: the call answers -2, nothing is thrown, and the
// same call succeeds once memory is back.
TEST(FilterStatus, AllocationFailuresAreReportedAsNoMemory) {
  std::mt19937_64 random(3);
  TypedImage<uint8_t> src(40, 30, 1), dst(40, 30, 1);
  WriteGrid(src, RandomGrid<uint8_t>(0, 0, 40, 30, 1, random));
  diz::TrimDizScratch();  // blocks kept from earlier calls would serve the call
  fail_allocations = true;
  const int gauss = GaussFilterImage(dst.get(), src.get(), 1.5, 1.5, BO_REPEAT);
  const int gauss_short_rows = GaussFilterImage(dst.get(), src.get(), 0.7, 0, BO_VOID);
  const int aver = AverFilterImage(dst.get(), src.get(), 2, 2, BO_REPEAT);
  fail_allocations = false;
  EXPECT_EQ(gauss, NO_MEMORY);
  EXPECT_EQ(gauss_short_rows, NO_MEMORY);
  EXPECT_EQ(aver, NO_MEMORY);
  EXPECT_EQ(GaussFilterImage(dst.get(), src.get(), 1.5, 1.5, BO_REPEAT), NO_ERRORS);
  EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 2, 2, BO_REPEAT), NO_ERRORS);
}

// ---- Stopwatch ---------------------------------------------------------------------------------

struct StopwatchEntry {
  std::string name;
  std::string file;
  std::string comment;
  int64_t activations;
};

std::vector<StopwatchEntry> GaussStopwatches() {
  std::vector<StopwatchEntry> entries;
  _enumerateDizStopwatchStats(
      [](const char* name, const char* file, int, const char* comment, int64_t activations, int64_t, double,
         void* user) { static_cast<std::vector<StopwatchEntry>*>(user)->push_back({name, file, comment, activations}); },
      &entries);
  std::erase_if(entries, [](const StopwatchEntry& e) { return e.name != "gsw_GaussFilterImage"; });
  return entries;
}

TEST(FilterStopwatch, CountsEveryGaussCallWhateverItsResult) {
  TypedImage<uint8_t> img(8, 8, 1);
  const std::vector<StopwatchEntry> before = GaussStopwatches();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NE(before[0].file.find("prj.diz/nyrimgprc/src/filter"), std::string::npos) << before[0].file;
  EXPECT_EQ(before[0].comment, "GaussFilterImage");
  EXPECT_EQ(GaussFilterImage(img.get(), img.get(), 1, 1, BO_REPEAT), NO_ERRORS);
  EXPECT_EQ(GaussFilterImage(nullptr, img.get(), 1, 1, BO_REPEAT), BAD_ARGS);
  EXPECT_EQ(GaussFilterImage(img.get(), img.get(), kNaN, 1, BO_REPEAT), BAD_ARGS);
  EXPECT_EQ(AverFilterImage(img.get(), img.get(), 1, 1, BO_REPEAT), NO_ERRORS);
  EXPECT_EQ(GaussStopwatches()[0].activations, before[0].activations + 3);
}

}  // namespace
}  // namespace filtertest

namespace filtertest {
namespace {

// Every form of new the library uses pairs with the replaced delete (the sanitizers report a
// mismatch otherwise), and a failing allocation is seen by the nothrow form as a null pointer.
TEST(FilterAllocator, NothrowFormsPairWithTheReplacement) {
  int* value = new (std::nothrow) int(7);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 7);
  delete value;
  fail_allocations.store(true);
  int* refused = new (std::nothrow) int(1);
  fail_allocations.store(false);
  EXPECT_EQ(refused, nullptr);
  delete refused;
}

}  // namespace
}  // namespace filtertest

namespace filtertest {
namespace {

// Every scratch block a call takes may be the one that cannot be had: for each k the call may
// have k blocks, and wherever it answers -2 the destination is as it was.
struct FailureCase {
  const char* name;
  int (*call)(DizImg* dst, const DizImg* src);
};

const uint8_t kGrey[1] = {77};

const FailureCase kFailureCases[] = {
    {"Gauss", [](DizImg* d, const DizImg* s) { return GaussFilterImage(d, s, 1.5, 1.2, BO_REPEAT); }},
    {"Gauss in place", [](DizImg* d, const DizImg*) { return GaussFilterImage(d, d, 2.0, 1.0, BO_CONSTANT, kGrey); }},
    {"Gauss rows", [](DizImg* d, const DizImg* s) { return GaussFilterImage(d, s, 0.7, 0, BO_VOID); }},
    {"Gauss ignoring borders", [](DizImg* d, const DizImg* s) { return GaussFilterImage(d, s, 1.0, 1.0, BO_IGNORE); }},
    {"box", [](DizImg* d, const DizImg* s) { return AverFilterImage(d, s, 2, 3, BO_REPEAT); }},
    {"box in place", [](DizImg* d, const DizImg*) { return AverFilterImage(d, d, 3, 1, BO_SYMMETRIC); }},
    {"box ignoring borders", [](DizImg* d, const DizImg* s) { return AverFilterImage(d, s, 2, 2, BO_IGNORE); }},
    {"pseudo-Laplacian", [](DizImg* d, const DizImg* s) { return PseudoLaplacianFilterImage(d, s, 1.0, 2.0, BO_REPEAT); }},
    {"erosion", [](DizImg* d, const DizImg* s) { return ErodeImage(d, s, 2, 1, BO_REPEAT); }},
    {"erosion in place", [](DizImg* d, const DizImg*) { return ErodeImage(d, d, 1, 2, BO_CYCLIC); }},
    {"dilation, wide wings", [](DizImg* d, const DizImg* s) { return DilateImage(d, s, 17, 14, BO_SYMMETRIC); }},
    {"dilation, wide wings ignoring borders", [](DizImg* d, const DizImg* s) { return DilateImage(d, s, 16, 13, BO_IGNORE); }},
    {"opening", [](DizImg* d, const DizImg* s) { return OpenImage(d, s, 3, 2, BO_REPEAT); }},
    {"closing ignoring borders", [](DizImg* d, const DizImg* s) { return CloseImage(d, s, 2, 2, BO_IGNORE); }},
};

TEST(FilterStatus, NoScratchBlockMeansNothingWritten) {
  std::mt19937_64 random(4);
  // 40 x 30 inside a frame of 20 pixels on every side, for BO_IGNORE.
  TypedImage<uint8_t> src_frame(80, 70, 1), dst_frame(80, 70, 1);
  WriteGrid(src_frame, RandomGrid<uint8_t>(0, 0, 80, 70, 1, random));
  WriteGrid(dst_frame, RandomGrid<uint8_t>(0, 0, 80, 70, 1, random));
  DizImg src{}, dst{};
  ASSERT_EQ(GetDizImageRegion(&src, src_frame.get(), 20, 20, 40, 30), NO_ERRORS);
  ASSERT_EQ(GetDizImageRegion(&dst, dst_frame.get(), 20, 20, 40, 30), NO_ERRORS);
  for (const FailureCase& c : kFailureCases) {
    int answered_no_memory = 0;
    for (int blocks = 0;; ++blocks) {
      const std::vector<uint8_t> before = dst_frame.bytes();
      diz::TrimDizScratch();
      scratch_blocks_left = blocks;
      const int status = c.call(&dst, &src);
      scratch_blocks_left = -1;
      if (status == NO_ERRORS) break;
      ASSERT_EQ(status, NO_MEMORY) << c.name << " with " << blocks << " blocks";
      EXPECT_EQ(dst_frame.bytes(), before) << c.name << " with " << blocks << " blocks";
      ++answered_no_memory;
      ASSERT_LT(blocks, 64) << c.name;
    }
    EXPECT_GT(answered_no_memory, 0) << c.name << " takes no scratch";
  }
}

}  // namespace
}  // namespace filtertest
