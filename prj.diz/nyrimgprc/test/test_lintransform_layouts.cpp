// LinTransformImage over image layouts, for every element type pair: the vector kernels give
// the bytes of the element-by-element kernels at row lengths around every vector step, on views
// with gaps between rows and on bottom-up images; every overlap report between destination and
// source gives the transform of an untouched copy of the source (widening pairs included, in
// place too); the checks come in their fixed order with nothing written; the overlap copy comes
// from reused scratch memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/values.h"
#include "test_lintransform_model.h"

namespace {

using lin_model::ElementBytes;
using tro_test::TestImage;

constexpr int kLayoutTypes[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                          TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL32, TYP_REAL64};

using lin_model::PairName;

// Values around the integer destinations' bounds and halves (reals in quarters), so that the
// rounding and saturation of the slots are at work; random bit patterns reach NaN, infinities
// and the far ends.
void FillElement(uint8_t* p, int type, std::mt19937& random) {
  const int k = std::uniform_int_distribution<int>(-70000, 70000)(random);
  if (lin_model::IsRealType(type)) {
    lin_model::PutElement(p, type, lin_model::R(k * 0.25));
    return;
  }
  lin_model::Int128 v = k;
  if (!lin_model::Fits(type, lin_model::I(v))) v = k % 128 + (lin_model::IsSigned(type) ? 0 : 128);
  lin_model::PutElement(p, type, lin_model::I(v));
}

void FillRows(const DizImg& image, int seed, bool random_bits) {
  std::mt19937 random(static_cast<uint32_t>(seed));
  const int bytes = ElementBytes(image.element_type);
  for (int y = 0; y < image.height; ++y)
    for (int64_t i = 0; i < int64_t{image.width} * image.channels; ++i) {
      uint8_t* p = tro_test::RowOf(image, y) + i * bytes;
      if (random_bits)
        for (int b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(random());
      else
        FillElement(p, image.element_type, random);
    }
}

struct LayoutCoefficients {
  double scale, shift;
};
constexpr LayoutCoefficients kLayoutCoefficients[] = {{1.7, -3.3}, {1.0 / 255, 0.25}, {-0.3, 1e5}};

TEST(LinTransformLayouts, VectorStepsGiveTheElementBytes) {
  for (const int dst_type : kLayoutTypes)
    for (const int src_type : kLayoutTypes)
      for (const int width : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33})
        for (const bool bottom_up : {false, true}) {
          SCOPED_TRACE(PairName(dst_type, src_type) + ", width " + std::to_string(width) +
                       (bottom_up ? ", bottom-up" : ""));
          const int channels = width == 9 ? 3 : 1;
          TestImage src(width, 3, channels, src_type, 5, bottom_up, 1);
          for (const bool random_bits : {false, true}) {
            FillRows(*src.get(), width * 31 + dst_type, random_bits);
            for (const LayoutCoefficients& c : kLayoutCoefficients) {
              TestImage vector_dst(width, 3, channels, dst_type, 7, !bottom_up, 3), scalar_dst = vector_dst;
              ASSERT_EQ(nyrimgprc::lintransform::LinTransform<true>(vector_dst.get(), src.get(), c.scale, c.shift), 0);
              ASSERT_EQ(nyrimgprc::lintransform::LinTransform<false>(scalar_dst.get(), src.get(), c.scale, c.shift), 0);
              ASSERT_EQ(vector_dst.bytes(), scalar_dst.bytes()) << "scale " << c.scale;
            }
          }
        }
}

// The pairs of 8- and 16-bit integers take their vector steps without the upper limit when no
// slot can leave int32 (|scale| 65536 + |shift| + 1 below 2^30), with it otherwise: coefficients
// on both sides of that reach, products close to 2^30, saturation at both ends, halves, and a
// NaN coefficient, over every source value.
TEST(LinTransformLayouts, NarrowIntegerPairsOnBothSidesOfTheInt32Reach) {
  constexpr int kNarrowTypes[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16};
  const LayoutCoefficients coefficients[] = {{16383.0, 0.5},    {-16383.0, -0.5},    {16385.0, 0.0},
                                             {40000.0, 0.0},    {1e9, -1e9},         {1.0 / 257, 0},
                                             {-1.0 / 257, 255.5}, {0.5, -0.25},      {std::nan(""), 0}};
  for (const int dst_type : kNarrowTypes)
    for (const int src_type : kNarrowTypes)
      for (const int width : {1, 7, 8, 9, 31, 32, 33, 67}) {
        SCOPED_TRACE(PairName(dst_type, src_type) + ", width " + std::to_string(width));
        TestImage src(width, 4, 1, src_type, 3, width % 2 == 1, 1);
        for (const bool random_bits : {false, true}) {
          FillRows(*src.get(), width * 17 + src_type, random_bits);
          for (const LayoutCoefficients& c : coefficients) {
            TestImage vector_dst(width, 4, 1, dst_type, 5), scalar_dst = vector_dst;
            ASSERT_EQ(nyrimgprc::lintransform::LinTransform<true>(vector_dst.get(), src.get(), c.scale, c.shift), 0);
            ASSERT_EQ(nyrimgprc::lintransform::LinTransform<false>(scalar_dst.get(), src.get(), c.scale, c.shift), 0);
            ASSERT_EQ(vector_dst.bytes(), scalar_dst.bytes()) << "scale " << c.scale << " shift " << c.shift;
          }
        }
      }
}

// Destination and source over one buffer, both with the same stride, placed for each report.
struct Placement {
  const char* name;
  int report;
  // Byte offsets of the source and the destination row 0 in the buffer, from the row bytes of
  // the two and the stride.
  int64_t (*source_at)(int64_t dst_row, int64_t src_row, int64_t stride);
  int64_t (*destination_at)(int64_t dst_row, int64_t src_row, int64_t stride);
};

const Placement kPlacements[] = {
    {"same pixels", 3, [](int64_t, int64_t, int64_t s) { return s; }, [](int64_t, int64_t, int64_t s) { return s; }},
    {"source 3 bytes after", 1, [](int64_t, int64_t, int64_t s) { return s + 3; },
     [](int64_t, int64_t, int64_t s) { return s; }},
    {"source one row after", 5, [](int64_t, int64_t, int64_t s) { return 2 * s; },
     [](int64_t, int64_t, int64_t s) { return s; }},
    {"source 3 bytes before", 0, [](int64_t, int64_t, int64_t s) { return s - 3; },
     [](int64_t, int64_t, int64_t s) { return s; }},
    {"source one row before", 0, [](int64_t, int64_t, int64_t s) { return s; },
     [](int64_t, int64_t, int64_t s) { return 2 * s; }},
    {"rows interleaved", 7, [](int64_t, int64_t, int64_t s) { return s; },
     [](int64_t, int64_t src_row, int64_t s) { return s + src_row; }},
};

TEST(LinTransformLayouts, OverlapGivesTheTransformOfAnUntouchedCopy) {
  constexpr int kWidth = 37, kHeight = 6;
  for (const int dst_type : kLayoutTypes)
    for (const int src_type : kLayoutTypes)
      for (const Placement& p : kPlacements)
        for (const bool vector : {true, false}) {
          SCOPED_TRACE(PairName(dst_type, src_type) + ", " + p.name + (vector ? "" : ", scalar"));
          const int64_t dst_row = int64_t{kWidth} * ElementBytes(dst_type);
          const int64_t src_row = int64_t{kWidth} * ElementBytes(src_type);
          const int64_t stride = dst_row + src_row + 8;
          tro_test::Canvas canvas(static_cast<size_t>(stride * (kHeight + 3)), 11);
          DizImg src = tro_test::Place(canvas, kWidth, kHeight, 1, src_type, p.source_at(dst_row, src_row, stride),
                                       static_cast<int>(stride));
          DizImg dst = tro_test::Place(canvas, kWidth, kHeight, 1, dst_type,
                                       p.destination_at(dst_row, src_row, stride), static_cast<int>(stride));
          FillRows(src, dst_type * 16 + src_type, false);
          int report = -1;
          ASSERT_EQ(CheckDizImagesTangle(&report, &dst, &src), 0);
          ASSERT_EQ(report, p.report);
          // The untouched copy and its transform into an image of its own.
          TestImage copy(kWidth, kHeight, 1, src_type), separate(kWidth, kHeight, 1, dst_type);
          ASSERT_EQ(CopyDizImage(copy.get(), &src), 0);
          ASSERT_EQ(LinTransformImage(separate.get(), copy.get(), 1.5, -2.25), 0);
          const auto transform =
              vector ? &nyrimgprc::lintransform::LinTransform<true> : &nyrimgprc::lintransform::LinTransform<false>;
          ASSERT_EQ(transform(&dst, &src, 1.5, -2.25), 0);
          for (int y = 0; y < kHeight; ++y)
            ASSERT_EQ(0, std::memcmp(tro_test::RowOf(dst, y), separate.Row(y), static_cast<size_t>(dst_row))) << "row " << y;
        }
}

// Every status of the entry and of the frame, in the order they are checked, with the
// destination's bytes untouched.
TEST(LinTransformLayouts, ChecksInTheirOrderWriteNothing) {
  TestImage a(4, 3, 2, TYP_UINT8, 2), b(4, 3, 2, TYP_REAL64, 2), c(4, 3, 2, TYP_INT32);
  const std::vector<uint8_t> before = a.bytes();
  const DizImg& d = *a.get();
  const DizImg& s = *b.get();
  const auto with = [](DizImg image, auto field, auto value) { return tro_test::With(image, field, value); };
  DizImg empty_dst = with(d, &DizImg::width, 0), empty_src = with(s, &DizImg::width, 0);
  DizImg no_channels = with(d, &DizImg::channels, 0), no_channels_src = with(s, &DizImg::channels, 0);
  struct Case {
    const char* name;
    DizImg* dst;
    DizImg src;
    bool null_src;
    int status;
  };
  DizImg dd = d;
  DizImg negative_dst = with(d, &DizImg::element_type, -5), real16_dst = with(d, &DizImg::element_type, TYP_REAL16);
  DizImg uint1_dst = with(d, &DizImg::element_type, TYP_UINT1), type12_dst = with(d, &DizImg::element_type, 12);
  DizImg other_kind = with(d, &DizImg::memory_kind, 2);
  DizImg short_stride = with(d, &DizImg::stride, 4);
  DizImg no_data = with(d, &DizImg::data, static_cast<uint8_t*>(nullptr));
  const Case cases[] = {
      {"null destination", nullptr, s, false, -1},
      {"negative destination type before a null source", &negative_dst, s, true, -5},
      {"null source", &dd, s, true, -1},
      {"null source before a TYP_REAL16 destination", &real16_dst, s, true, -1},
      {"negative source type", &dd, with(s, &DizImg::element_type, -7), false, -7},
      {"negative source type before a TYP_UINT1 destination", &uint1_dst, with(s, &DizImg::element_type, -7), false, -7},
      {"TYP_REAL16 destination", &real16_dst, s, false, -3},
      {"TYP_UINT1 destination", &uint1_dst, s, false, -3},
      {"type 12 destination", &type12_dst, s, false, -3},
      {"TYP_REAL16 source", &dd, with(s, &DizImg::element_type, TYP_REAL16), false, -3},
      {"TYP_UINT1 source", &dd, with(s, &DizImg::element_type, TYP_UINT1), false, -3},
      {"type 40 source", &dd, with(s, &DizImg::element_type, 40), false, -3},
      {"unsupported source type before an invalid destination", &no_data, with(s, &DizImg::element_type, 9), false,
       -3},
      {"destination without pixels", &no_data, s, false, -1},
      {"destination stride short", &short_stride, s, false, -1},
      {"source without pixels", &dd, with(s, &DizImg::data, static_cast<uint8_t*>(nullptr)), false, -1},
      {"negative source width", &dd, with(s, &DizImg::width, -1), false, -1},
      {"other width", &dd, with(s, &DizImg::width, 3), false, -1},
      {"other channels", &dd, with(s, &DizImg::channels, 1), false, -1},
      {"other extra", &dd, with(s, &DizImg::extra, static_cast<void*>(&dd)), false, -1},
      {"other memory kind", &dd, with(s, &DizImg::memory_kind, 2), false, -1},
      {"both in another memory kind", &other_kind, with(s, &DizImg::memory_kind, 2), false, -3},
      {"empty pair", &empty_dst, empty_src, false, -4},
      {"empty pair without channels", &no_channels, no_channels_src, false, -4},
      {"empty images over the same pixels", &empty_dst, with(empty_dst, &DizImg::element_type, TYP_INT16), false, -4},
      {"an empty source beside a non-empty destination", &other_kind,
       with(with(other_kind, &DizImg::width, 0), &DizImg::element_type, TYP_INT16), false, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DizImg src = k.src;
    for (const int allow : {0, 1}) EXPECT_EQ(LinTransformImage(k.dst, k.null_src ? nullptr : &src, 2, 1, allow), k.status);
    EXPECT_EQ(a.bytes(), before);
  }
  // Two empty headers over the same pixels in another memory kind: -3 comes before -4.
  DizImg empty_other_kind = with(other_kind, &DizImg::width, 0);
  DizImg empty_other_kind_src = with(empty_other_kind, &DizImg::element_type, TYP_INT16);
  EXPECT_EQ(LinTransformImage(&empty_other_kind, &empty_other_kind_src, 2, 1), -3);
  // Every pair answers an empty pair alike, and writes nothing.
  for (const int dst_type : kLayoutTypes)
    for (const int src_type : kLayoutTypes) {
      DizImg e_dst = with(*c.get(), &DizImg::height, 0), e_src = with(*c.get(), &DizImg::height, 0);
      e_dst.element_type = dst_type;
      e_src.element_type = src_type;
      EXPECT_EQ(LinTransformImage(&e_dst, &e_src, 1, 0, 1), -4) << PairName(dst_type, src_type);
    }
}

// A copy that cannot be allocated: -2 before anything is read or written. The headers describe
// 1 GiB of pixels that do not exist (only their addresses are compared before the copy), and the
// address space is capped for the call so the copy cannot be had.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(int64_t extra_bytes) {
    getrlimit(RLIMIT_AS, &saved_);
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit capped = saved_;
    capped.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + extra_bytes);
    active_ = pages > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
  }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

TEST(LinTransformLayouts, CopyWithoutMemoryGivesMinusTwo) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  uint8_t pixels[64] = {};
  constexpr int kWidth = 1 << 14, kHeight = (1 << 16) - 1;
  DizImg src{kWidth, kHeight, 2 * kWidth, 1, TYP_UINT8, 0, pixels, nullptr};
  DizImg after = src;
  after.data = pixels + 1;  // the source one element before: copied first
  DizImg wider = src;       // wider elements over the very pixels of the source
  wider.element_type = TYP_UINT16;
  diz::TrimDizScratch();
  int shifted = 0, widened = 0;
  {
    const AddressSpaceCap cap(256 << 20);
    if (!cap.active()) GTEST_SKIP() << "the address space cannot be capped here";
    shifted = LinTransformImage(&after, &src, 2, 1);
    widened = LinTransformImage(&wider, &src, 2, 1);
  }
  EXPECT_EQ(shifted, -2);
  EXPECT_EQ(widened, -2);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 64), std::vector<uint8_t>(64, 0));
}

// The copies of a report-0 overlap and of a widening transform in place come from scratch
// memory that repeated calls reuse.
TEST(LinTransformLayouts, RepeatedCopiesAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator faults on its own";
  constexpr int kWidth = 752, kHeight = 480;
  tro_test::Canvas canvas(static_cast<size_t>(kWidth) * 8 * (kHeight + 1), 5);
  DizImg bytes = tro_test::Place(canvas, kWidth, kHeight, 1, TYP_UINT8, 0, kWidth * 8);
  DizImg reals = tro_test::Place(canvas, kWidth, kHeight, 1, TYP_REAL64, 0, kWidth * 8);
  DizImg reals_below = tro_test::Place(canvas, kWidth, kHeight, 1, TYP_REAL32, kWidth * 8, kWidth * 8);
  int status = 0;
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { status |= LinTransformImage(&reals, &bytes, 1.0 / 255, 0); }),
            tro_test::kRepeatedCalls);
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { status |= LinTransformImage(&reals_below, &reals, 0.5, 1); }),
            tro_test::kRepeatedCalls);
  EXPECT_EQ(status, 0);
}

}  // namespace
