// Channel folding: the worked examples, planar to interleaved against cv::merge and back against
// cv::split for every element size, failures that leave the data as it was, and the temporary of
// the locally connected fold that is reused instead of mapped afresh.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "layer_doubles.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/fold_channels.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_local.h"
#include "test-support/page-faults.h"

namespace {
// Read by the posix_memalign below, which replaces the library's for the whole process, so while
// this is true any caller of that function is refused, not just the fold. Keep it raised only
// around the one call under test.
std::atomic<bool> fail_allocations{false};
}  // namespace

// The scratch memory allocates its blocks here; a test can make every block unobtainable.
extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  // The error code is the return value, as posix_memalign's contract has it, and *block stays
  // unwritten on failure.
  if (fail_allocations.load(std::memory_order_relaxed)) return ENOMEM;
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 100
  // bytes at alignment 64 become (100 + 63) / 64 * 64 = 128. The block can be released with free,
  // just like one from posix_memalign.
  void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) return ENOMEM;
  *block = p;
  return 0;
}

namespace {

using nn_test::SizingOnly;
using Perceptron::LayerConvolution;
using Perceptron::LayerLocal;
using Size = qx::size2<int>;

// One fold of the family over raw bytes: (data, scratch, size, channels, toPlanar).
struct Fold {
  const char* name;
  // Must equal the size of the type that run casts to, since the tests size their byte buffers
  // from it.
  int element_bytes;
  // An OpenCV depth of the same width as the element. It only lets cv::merge and cv::split carry
  // the bytes; the values are not interpreted, so fixed-point types borrow an integer depth.
  int cv_depth;
  // Returns the fold's status: 0 on success, -1 for bad input, -2 when the temporary cannot be
  // allocated. The result replaces the data in place.
  std::function<int(void*, void*, Size, int, bool)> run;
};

// Adapts each typed fold to one raw-byte signature so that every test can loop over the whole
// family. A new element type needs only an entry here, but its name matters too:
// BadInputLeavesTheDataUnchanged searches it for "locally".
const std::vector<Fold>& Folds() {
  static const std::vector<Fold> folds = {
      {"convolution fixed8_32i", 1, CV_8U,
       [](void* d, void* s, Size size, int k, bool planar) {
         return SizingOnly<LayerConvolution<fixed8_32i>>{}.FoldChannels(static_cast<fixed8_32i*>(d),
                                                                    static_cast<fixed8_32i*>(s), size, k, planar);
       }},
      {"convolution Fixed16<7>", 2, CV_16S,
       [](void* d, void* s, Size size, int k, bool planar) {
         return SizingOnly<LayerConvolution<Fixed16<7>>>{}.FoldChannels(static_cast<Fixed16<7>*>(d),
                                                                    static_cast<Fixed16<7>*>(s), size, k, planar);
       }},
      {"convolution float", 4, CV_32F,
       [](void* d, void* s, Size size, int k, bool planar) {
         return SizingOnly<LayerConvolution<float>>{}.FoldChannels(static_cast<float*>(d), static_cast<float*>(s), size,
                                                               k, planar);
       }},
      {"convolution fixed8_32", 4, CV_32S,
       [](void* d, void* s, Size size, int k, bool planar) {
         return SizingOnly<LayerConvolution<fixed8_32>>{}.FoldChannels(static_cast<fixed8_32*>(d),
                                                                   static_cast<fixed8_32*>(s), size, k, planar);
       }},
      {"quantised result int32", 4, CV_32S,
       [](void* d, void* s, Size size, int k, bool planar) {
         return Perceptron::Fixed8_32FoldChannels(static_cast<int32_t*>(d), static_cast<int32_t*>(s), size, k,
                                                  planar);
       }},
      {"locally connected Fixed16<10>", 2, CV_16S,
       [](void* d, void*, Size size, int k, bool planar) {
         // This fold takes its temporary itself, so the scratch argument is dropped here and in
         // the other locally connected entries.
         return SizingOnly<LayerLocal<Fixed16<10>>>{}.FoldChannels(static_cast<Fixed16<10>*>(d), size, k, planar);
       }},
      {"locally connected float", 4, CV_32F,
       [](void* d, void*, Size size, int k, bool planar) {
         return SizingOnly<LayerLocal<float>>{}.FoldChannels(static_cast<float*>(d), size, k, planar);
       }},
      {"locally connected fixed8_32", 4, CV_32S,
       [](void* d, void*, Size size, int k, bool planar) {
         return SizingOnly<LayerLocal<fixed8_32>>{}.FoldChannels(static_cast<fixed8_32*>(d), size, k, planar);
       }},
  };
  return folds;
}

// The same seed gives the same bytes, so a failing case can be repeated.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Interleaved a0 b0 c0 a1 b1 c1 (two positions, three channels) and its planar form.
TEST(FoldChannels, WorkedExample) {
  for (const Fold& f : Folds()) {
    const int e = f.element_bytes;
    std::vector<uint8_t> interleaved(6 * static_cast<size_t>(e)), planar(interleaved.size());
    // For a0 b0 c0 a1 b1 c1 the planar form is a0 a1 b0 b1 c0 c1; slot 1, for example, holds a1,
    // which is interleaved element 3.
    const int order[6] = {0, 3, 1, 4, 2, 5};  // planar slot i holds interleaved element order[i]
    for (int i = 0; i < 6; ++i)
      for (int b = 0; b < e; ++b) {
        // Each byte gets its own nonzero value, from 1 up to 16 * 5 + 3 + 1 = 84 for four-byte
        // elements, so a misplaced element and a swapped byte within one both show.
        interleaved[static_cast<size_t>(i * e + b)] = static_cast<uint8_t>(16 * i + b + 1);
        planar[static_cast<size_t>(i * e + b)] = static_cast<uint8_t>(16 * order[i] + b + 1);
      }
    std::vector<uint8_t> data = interleaved, scratch(data.size());
    ASSERT_EQ(f.run(data.data(), scratch.data(), {2, 1}, 3, true), 0) << f.name;
    EXPECT_EQ(data, planar) << f.name;
    // The way back passes the two positions as 1x2 instead of 2x1: only the number of positions
    // may matter, not the shape.
    ASSERT_EQ(f.run(data.data(), scratch.data(), {1, 2}, 3, false), 0) << f.name;
    EXPECT_EQ(data, interleaved) << f.name;
  }
}

TEST(FoldChannels, OneChannelTouchesNeitherBuffer) {
  for (const Fold& f : Folds())
    for (const bool to_planar : {false, true}) {
      const std::vector<uint8_t> original = RandomBytes(12 * static_cast<size_t>(f.element_bytes), 1);
      // The 0x5A fill makes a stray write to the scratch buffer visible.
      std::vector<uint8_t> data = original, scratch(original.size(), 0x5A);
      EXPECT_EQ(f.run(data.data(), scratch.data(), {4, 3}, 1, to_planar), 0) << f.name;
      EXPECT_EQ(data, original) << f.name;
      EXPECT_EQ(scratch, std::vector<uint8_t>(original.size(), 0x5A)) << f.name;
      // Not even a missing buffer is looked at.
      EXPECT_EQ(f.run(nullptr, nullptr, {4, 3}, 1, to_planar), 0) << f.name;
    }
}

// With a single position, channel c sits at index c in either layout, so seven channels must come
// back unmoved.
TEST(FoldChannels, OnePositionIsTheSameInBothOrders) {
  for (const Fold& f : Folds())
    for (const bool to_planar : {false, true}) {
      const std::vector<uint8_t> original = RandomBytes(7 * static_cast<size_t>(f.element_bytes), 2);
      std::vector<uint8_t> data = original, scratch(original.size());
      EXPECT_EQ(f.run(data.data(), scratch.data(), {1, 1}, 7, to_planar), 0) << f.name;
      EXPECT_EQ(data, original) << f.name;
    }
}

// Planar planes folded to interleaved are cv::merge of the planes; the interleaved block folded
// back is cv::split of it. Random bytes stand for every element type: folding moves elements and
// never reads them as values (a NaN pattern comes through as it was).
TEST(FoldChannels, AgainstMergeAndSplit) {
  // Includes a single position, a single row and a single column, plus odd counts such as 17 * 9 =
  // 153 that leave a remainder after any even step.
  const Size sizes[] = {{5, 3}, {1, 1}, {17, 9}, {64, 1}, {1, 33}};
  // Advances with each plane, so the channels of a case hold different bytes and exchanged
  // channels are noticed.
  uint32_t seed = 10;
  for (const Fold& f : Folds())
    for (const int k : {1, 2, 3, 7})
      for (const Size size : sizes) {
        SCOPED_TRACE(testing::Message() << f.name << ", " << k << " channels, " << size.width << "x" << size.height);
        const size_t plane_bytes = static_cast<size_t>(size.width) * size.height * f.element_bytes;
        std::vector<cv::Mat> planes;
        std::vector<uint8_t> planar;
        for (int c = 0; c < k; ++c) {
          const std::vector<uint8_t> bytes = RandomBytes(plane_bytes, seed++);
          // cv::Mat takes rows before columns, hence height first. A freshly allocated matrix has
          // no gaps between its rows, which lets one memcpy fill it.
          planes.push_back(cv::Mat(size.height, size.width, CV_MAKETYPE(f.cv_depth, 1)).clone());
          std::memcpy(planes.back().data, bytes.data(), plane_bytes);
          planar.insert(planar.end(), bytes.begin(), bytes.end());
        }
        cv::Mat merged;
        cv::merge(planes, merged);
        std::vector<uint8_t> data = planar, scratch(planar.size());
        ASSERT_EQ(f.run(data.data(), scratch.data(), size, k, false), 0);
        ASSERT_EQ(std::memcmp(data.data(), merged.data, data.size()), 0) << "planar to interleaved";
        std::vector<cv::Mat> split;
        cv::split(merged, split);
        // Starts from the interleaved result of the fold above, so this is also a round trip.
        ASSERT_EQ(f.run(data.data(), scratch.data(), size, k, true), 0);
        for (int c = 0; c < k; ++c)
          ASSERT_EQ(std::memcmp(data.data() + c * plane_bytes, split[static_cast<size_t>(c)].data, plane_bytes), 0)
              << "interleaved to planar, channel " << c;
      }
}

// The scratch buffer holds the result as well afterwards.
TEST(FoldChannels, ScratchHoldsTheResult) {
  std::vector<float> data = {1, 2, 3, 4, 5, 6}, scratch(6, -1.0f);
  // Element p of channel c moves from c * 3 + p to p * 2 + c: the 4, at index 3 (c = 1, p = 0),
  // lands at index 1.
  ASSERT_EQ(SizingOnly<LayerConvolution<float>>{}.FoldChannels(data.data(), scratch.data(), {3, 1}, 2, false), 0);
  EXPECT_EQ(data, (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(scratch, data);
}

TEST(FoldChannels, BadInputLeavesTheDataUnchanged) {
  struct Bad {
    const char* what;
    bool null_data, null_scratch;
    Size size;
    int channels;
  };
  // Two negative sides multiply to a plausible 12 positions, so the sign of each side counts, not
  // just the product. 65536 * 65536 is 2^32, which does not fit an int32 and would wrap to 0.
  const Bad cases[] = {
      {"null data", true, false, {4, 3}, 2},
      {"null scratch", false, true, {4, 3}, 2},
      {"negative width", false, false, {-4, 3}, 2},
      {"negative width and height", false, false, {-4, -3}, 2},
      {"negative channels", false, false, {4, 3}, -2},
      {"more positions than int32", false, false, {1 << 16, 1 << 16}, 2},
  };
  for (const Fold& f : Folds())
    for (const Bad& c : cases) {
      const bool uses_scratch = std::string(f.name).find("locally") == std::string::npos;
      // Without a scratch parameter in use, the remaining arguments are valid and the fold would
      // succeed.
      if (c.null_scratch && !uses_scratch) continue;
      // 24 elements are exactly 4 * 3 positions of 2 channels. The oversized case must therefore
      // be refused before any element is touched.
      const std::vector<uint8_t> original = RandomBytes(24 * static_cast<size_t>(f.element_bytes), 3);
      std::vector<uint8_t> data = original, scratch(original.size());
      EXPECT_EQ(f.run(c.null_data ? nullptr : data.data(), c.null_scratch ? nullptr : scratch.data(), c.size,
                      c.channels, false),
                -1)
          << f.name << ": " << c.what;
      EXPECT_EQ(data, original) << f.name << ": " << c.what;
    }
}

TEST(FoldChannels, TemporaryThatCannotBeHadGivesNoMemory) {
  std::vector<float> data(60), original;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
  original = data;
  diz::TrimDizScratch();  // kept blocks would serve the call
  fail_allocations = true;
  const int status = SizingOnly<LayerLocal<float>>{}.FoldChannels(data.data(), {5, 4}, 3);
  // Lowered before the checks, so that nothing but the fold runs with allocation failing.
  fail_allocations = false;
  EXPECT_EQ(status, -2);
  EXPECT_EQ(data, original);
  // The same arguments succeed once memory is available, which shows that the -2 came from the
  // allocation and not from the input.
  EXPECT_EQ(SizingOnly<LayerLocal<float>>{}.FoldChannels(data.data(), {5, 4}, 3), 0);
}

TEST(FoldChannels, RepeatedLocalFoldsMapNoFreshPages) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under AddressSanitizer";
  // 786432 bytes, or 192 pages of 4 KiB. A temporary of this size mapped anew would fault on each
  // call, whereas the vector's own pages are already touched by its fill.
  std::vector<float> data(256 * 256 * 3, 1.0f);
  const SizingOnly<LayerLocal<float>> layer{};
  const long faults = tro_test::FaultsAfterWarmUp([&] { layer.FoldChannels(data.data(), {256, 256}, 3); });
  // Fewer faults than calls means that less than one fresh page per call is tolerated, leaving
  // room for a few unrelated ones.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace
