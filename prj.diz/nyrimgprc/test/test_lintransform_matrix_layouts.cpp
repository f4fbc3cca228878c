// LinTransformImageEx over image layouts: the checks in their fixed order with nothing
// written, what the two images must share and what they need not, the float working copies
// that cannot be had, every overlap report against the transform of an untouched copy (in
// place too), and the temporaries' reuse of scratch memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test_lintransform_matrix_model.h"
#include "test_lintransform_model.h"

namespace {

using tro_test::TestImage;

// D rows of S coefficients that mix every channel, and D shifts, with the row pointers.
struct MixMatrix {
  // Row j, channel k gets 0.5 + 0.25 * (j - k) + 0.125 * k * k, which equals 0.125 * (k - 1)^2 +
  // 0.375 + 0.25 * j and so stays positive: no source channel drops out of a sum. For two rows of
  // three this gives {0.5, 0.375, 0.5} and {0.75, 0.625, 0.75}, with shifts -2 and -0.5.
  MixMatrix(int dst_channels, int src_channels) {
    for (int j = 0; j < dst_channels; ++j) {
      std::vector<double> row;
      for (int k = 0; k < src_channels; ++k) row.push_back(0.5 + 0.25 * (j - k) + 0.125 * k * k);
      values.push_back(row);
      shifts.push_back(1.5 * j - 2);
    }
    for (const auto& row : values) rows.push_back(row.data());
  }
  std::vector<std::vector<double>> values;
  std::vector<double> shifts;
  // Points into the storage of values, so a copied MixMatrix would still refer to the rows of the
  // one it was copied from. The tests build each matrix where it is used.
  std::vector<const double*> rows;
};

// Fills the width * channels elements of each row with values that depend only on the seed and the
// element type, leaving the bytes between rows alone. Because it works on a plain DizImg, it
// serves views placed in a shared buffer as well.
void FillMatrixRows(const DizImg& image, int seed) {
  const int bytes = lin_model::ElementBytes(image.element_type);
  uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (int y = 0; y < image.height; ++y)
    for (int64_t i = 0; i < int64_t{image.width} * image.channels; ++i) {
      // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
      // platform. Only the top byte is used.
      state = state * 1664525u + 1013904223u;
      const int v = static_cast<int>(state >> 24) - 64;  // -64 .. 191
      // Real types take quarter steps from -48 to 143.25. Integer types keep v when it is in
      // range; otherwise the low six bits give 0 to 63, which fits every type: -1 becomes 63 for
      // an unsigned type, and 191 becomes 63 for TYP_INT8.
      const lin_model::Number n = lin_model::IsRealType(image.element_type)   ? lin_model::R(v * 0.75)
                                  : lin_model::Fits(image.element_type, lin_model::I(v)) ? lin_model::I(v)
                                                                                       : lin_model::I(v & 63);
      lin_model::PutElement(tro_test::RowOf(image, y) + i * bytes, image.element_type, n);
    }
}

TEST(LinTransformMatrixLayouts, ChecksInTheirOrderWriteNothing) {
  TestImage a(4, 3, 2, TYP_UINT8, 2), b(4, 3, 3, TYP_REAL64, 2);
  // Taken before the first call; every case is compared with this one snapshot, so a write by an
  // earlier case cannot become the new reference.
  const std::vector<uint8_t> before = a.bytes();
  const DizImg& d = *a.get();
  const DizImg& s = *b.get();
  const MixMatrix m(2, 3);
  // The destination has two channels, so the second row is needed and its null pointer must be
  // reported.
  const double* one_row_missing[] = {m.rows[0], nullptr};
  // Takes the header by value, so changing a field for one case leaves d and s as they are for the
  // others.
  const auto with = [](DizImg image, auto field, auto value) { return tro_test::With(image, field, value); };
  // Images are held as values, so a null argument is expressed by a flag that replaces the address
  // at the call.
  struct Case {
    const char* name;
    DizImg dst;
    bool null_dst;
    DizImg src;
    bool null_src;
    const double* const* rows;
    const double* shifts;
    int status;
  };
  const double* const* rows = m.rows.data();
  const double* shifts = m.shifts.data();
  // Cases with two faults fix the order of the checks, since the status must belong to the earlier
  // one: destination type -5 with a null source gives -5, not the -1 of the null source. A
  // negative type comes back as the status itself. The order runs from destination to source, then
  // rows and shifts, then the layout and agreement of the images, and last the empty ones. The
  // short stride of 4 is below the 8 bytes that four pixels of two TYP_UINT8 channels need.
  const Case cases[] = {
      {"null destination", d, true, s, false, rows, shifts, -1},
      {"negative destination type before a null source", with(d, &DizImg::element_type, -5), false, s, true, rows,
       shifts, -5},
      {"TYP_REAL16 destination before a null source", with(d, &DizImg::element_type, TYP_REAL16), false, s, true,
       rows, shifts, -3},
      {"TYP_UINT1 destination before a null source", with(d, &DizImg::element_type, TYP_UINT1), false, s, true, rows,
       shifts, -3},
      {"type 12 destination", with(d, &DizImg::element_type, 12), false, s, false, rows, shifts, -3},
      {"null source", d, false, s, true, rows, shifts, -1},
      {"negative source type", d, false, with(s, &DizImg::element_type, -7), false, rows, shifts, -7},
      {"negative source type before missing rows", d, false, with(s, &DizImg::element_type, -7), false, nullptr,
       shifts, -7},
      {"TYP_REAL16 source", d, false, with(s, &DizImg::element_type, TYP_REAL16), false, rows, shifts, -3},
      {"TYP_UINT1 source", d, false, with(s, &DizImg::element_type, TYP_UINT1), false, rows, shifts, -3},
      {"type 40 source", d, false, with(s, &DizImg::element_type, 40), false, rows, shifts, -3},
      {"unsupported source before an invalid destination", with(d, &DizImg::data, static_cast<uint8_t*>(nullptr)),
       false, with(s, &DizImg::element_type, TYP_REAL16), false, rows, shifts, -3},
      {"no rows", d, false, s, false, nullptr, shifts, -1},
      {"a row missing", d, false, s, false, one_row_missing, shifts, -1},
      {"no shifts", d, false, s, false, rows, nullptr, -1},
      {"missing rows before an invalid destination", with(d, &DizImg::stride, 1), false, s, false, nullptr, shifts,
       -1},
      {"destination without pixels", with(d, &DizImg::data, static_cast<uint8_t*>(nullptr)), false, s, false, rows,
       shifts, -1},
      {"destination stride short", with(d, &DizImg::stride, 4), false, s, false, rows, shifts, -1},
      {"source without pixels", d, false, with(s, &DizImg::data, static_cast<uint8_t*>(nullptr)), false, rows, shifts,
       -1},
      {"negative source width", d, false, with(s, &DizImg::width, -1), false, rows, shifts, -1},
      {"other width", d, false, with(s, &DizImg::width, 3), false, rows, shifts, -1},
      {"other height", d, false, with(s, &DizImg::height, 2), false, rows, shifts, -1},
      {"other memory kind", d, false, with(s, &DizImg::memory_kind, 2), false, rows, shifts, -1},
      {"both in another memory kind", with(d, &DizImg::memory_kind, 2), false, with(s, &DizImg::memory_kind, 2),
       false, rows, shifts, -3},
      {"empty pair", with(d, &DizImg::width, 0), false, with(s, &DizImg::width, 0), false, rows, shifts, -4},
      {"destination without channels", with(d, &DizImg::channels, 0), false, s, false, rows, shifts, -4},
      {"source without channels", d, false, with(s, &DizImg::channels, 0), false, rows, shifts, -4},
      {"no channels over the same pixels", d, false,
       with(with(d, &DizImg::channels, 0), &DizImg::element_type, TYP_INT16), false, rows, shifts, -4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the headers are copied. Unless a case clears it, the destination's data pointer still
    // leads to the pixels of a, so a write through it would show in the comparison below.
    DizImg dst = k.dst, src = k.src;
    EXPECT_EQ(LinTransformImageEx(k.null_dst ? nullptr : &dst, k.null_src ? nullptr : &src, k.rows, k.shifts),
              k.status);
    EXPECT_EQ(a.bytes(), before);
  }
}

// Channel counts and extra pointers are not compared, and only the D rows the destination uses
// are looked at.
TEST(LinTransformMatrixLayouts, OnlyWidthAndHeightMustAgree) {
  TestImage src(3, 2, 3, TYP_INT16), dst(3, 2, 2, TYP_INT16);
  FillMatrixRows(*src.get(), 3);
  // Set on the source alone; the pointer's target does not matter here, only that a difference in
  // this field is accepted.
  src.get()->extra = &src;
  const MixMatrix m(2, 3);
  // The null third entry lies past the two rows the destination needs. A check that ran over the
  // three source channels instead would meet it and refuse the call.
  const double* rows[] = {m.rows[0], m.rows[1], nullptr};
  ASSERT_EQ(LinTransformImageEx(dst.get(), src.get(), rows, m.shifts.data()), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int j = 0; j < 2; ++j) {
        // The model computes each channel from the source pixel's bytes on its own. Two bytes are
        // compared because the destination is TYP_INT16.
        const lin_model::Bytes want = lin_matrix_model::Expected(TYP_INT16, TYP_INT16, tro_test::PixelAt(src, x, y), 3,
                                                                 m.values[j].data(), m.shifts[j]);
        EXPECT_EQ(0, std::memcmp(tro_test::PixelAt(dst, x, y) + 2 * j, want.data(), 2)) << x << ", " << y << ", " << j;
      }
}

// The vector steps give the bytes of the pixel-by-pixel kernels, for every pair, at row lengths
// around each step (8 pixels in single, 4 in double precision), with the source channel counts
// on both sides of the vector step's limit, on views with gaps and bottom-up rows. The values
// reach NaN, infinities and every range bound through random bits in half of the rows.
TEST(LinTransformMatrixLayouts, VectorStepsGiveThePixelBytes) {
  constexpr int kTypes[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                            TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL32, TYP_REAL64};
  struct Channels {
    int dst, src;
  };
  // Each entry is destination channels, then source channels. The last two, with 8 and 9 source
  // channels, are the pair around the limit.
  const Channels shapes[] = {{1, 3}, {3, 1}, {4, 4}, {3, 8}, {2, 9}};
  for (const int dst_type : kTypes)
    for (const int src_type : kTypes)
      for (const Channels& shape : shapes)
        for (const int width : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33}) {
          SCOPED_TRACE(tro_test::TypeName(dst_type) + " x" + std::to_string(shape.dst) + " from " +
                       tro_test::TypeName(src_type) + " x" + std::to_string(shape.src) + ", width " +
                       std::to_string(width));
          // The boolean is true for the source at widths 4, 8 and 16, and for the destination at
          // 3, 9, 15 and 33, so the runs cover either one set and, at the remaining widths,
          // neither.
          TestImage src(width, 2, shape.src, src_type, 3, width % 2 == 0, 1);
          FillMatrixRows(*src.get(), width + dst_type * 7);
          const int bytes = lin_model::ElementBytes(src_type);
          uint32_t state = static_cast<uint32_t>(width * 131 + src_type);
          // Overwrites the whole second row byte by byte, whatever the element type, while the
          // first row keeps the moderate values. One row thus exercises ordinary sums and the
          // other saturation and special values.
          for (int64_t i = 0; i < int64_t{width} * shape.src * bytes; ++i) {
            state = state * 1664525u + 1013904223u;
            src.Row(1)[i] = static_cast<uint8_t>(state >> 24);
          }
          const MixMatrix m(shape.dst, shape.src);
          // The second destination starts as a copy of the first, so both hold equal bytes before
          // the calls, and whatever differs afterwards was written differently by the two paths.
          TestImage vector_dst(width, 2, shape.dst, dst_type, 5, width % 3 == 0, 3), scalar_dst = vector_dst;
          // The template argument selects the path: true allows the vector steps, false keeps to
          // the pixel-by-pixel kernels. Everything else is the same in both calls.
          ASSERT_EQ(nyrimgprc::lintransform::LinTransformExWith<true>(vector_dst.get(), src.get(), m.rows.data(),
                                                                      m.shifts.data(),
                                                                      &nyrimgprc::lintransform::LeaseFromScratch),
                    0);
          ASSERT_EQ(nyrimgprc::lintransform::LinTransformExWith<false>(scalar_dst.get(), src.get(), m.rows.data(),
                                                                       m.shifts.data(),
                                                                       &nyrimgprc::lintransform::LeaseFromScratch),
                    0);
          // This is stricter than comparing values: NaN results must agree in their bits too, and
          // bytes outside the pixels must not differ either.
          ASSERT_EQ(vector_dst.bytes(), scalar_dst.bytes());
        }
}

// The leases of the float working copies: how many were asked for, and which one fails.
int g_leases = 0;
// The value -1 matches none of the table numbers used here, so no lease is made to fail.
int g_failing_table = -1;
// Stands in for LeaseFromScratch. It counts before it decides, so the refused request is included,
// and other requests get real memory from the buffer.
int CountingLease(diz::ScratchBuffer& buffer, size_t bytes, int table) {
  ++g_leases;
  if (table == g_failing_table) return NO_MEMORY;
  return buffer.Acquire(bytes);
}

TEST(LinTransformMatrixLayouts, WorkingCopiesWithoutMemoryGiveMinusTwo) {
  const MixMatrix m(3, 3);
  for (const int table : {0, 1, 2})
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE("table " + std::to_string(table) + (in_place ? ", in place" : ""));
      // Both element types are narrow, so the transform runs in single precision and needs the
      // float copies. In place, the TYP_UINT8 image is its own destination.
      TestImage src(5, 4, 3, TYP_UINT8, 2), dst(5, 4, 3, TYP_INT16, 2);
      FillMatrixRows(*src.get(), 9);
      // The image the call would write to, and so the one that must stay unchanged.
      TestImage& target = in_place ? src : dst;
      const std::vector<uint8_t> before = target.bytes();
      g_failing_table = table;
      g_leases = 0;
      EXPECT_EQ(nyrimgprc::lintransform::LinTransformExWith<true>(
                    in_place ? src.get() : dst.get(), src.get(), m.rows.data(), m.shifts.data(), &CountingLease),
                -2);
      // Tables are requested in the order 0, 1, 2 and the first refusal ends the call: when table
      // 1 fails, two requests have been made and table 2 is not asked for.
      EXPECT_EQ(g_leases, table + 1);
      // All leases must come before the first pixel is written; otherwise a failed call would
      // leave a partly transformed image, and in place the source would be lost.
      EXPECT_EQ(target.bytes(), before);
    }
  // Double-precision kernels read the caller's rows: nothing is leased.
  TestImage src(5, 4, 3, TYP_UINT32), dst(5, 4, 3, TYP_INT16);
  // Table 0 is set to fail so that a single request would turn the status into -2. The TYP_UINT32
  // source is what brings double precision.
  g_failing_table = 0;
  g_leases = 0;
  EXPECT_EQ(nyrimgprc::lintransform::LinTransformExWith<true>(dst.get(), src.get(), m.rows.data(), m.shifts.data(),
                                                        &CountingLease),
            0);
  EXPECT_EQ(g_leases, 0);
  g_failing_table = -1;
}

// Destination and source over one buffer, placed for each overlap report.
struct MatrixPlacement {
  const char* name;
  // The value CheckDizImagesTangle must give for this placement, confirmed before the transform is
  // run.
  int report;
  int64_t source_at, destination_at;  // in units of the common stride, plus bytes below
  int64_t source_bytes, destination_bytes;
  int64_t source_extra_stride;  // the source's stride is longer by this many bytes
};

// Images start at least one stride into the buffer, which leaves room to move either one. With two
// three-channel TYP_UINT8 images the stride is 39 + 39 + 8 = 86, so "source 3 bytes after" puts
// the destination at 86 and the source at 89.
const MatrixPlacement kMatrixPlacements[] = {
    {"same pixels", 3, 1, 1, 0, 0, 0},
    {"source 3 bytes after", 1, 1, 1, 3, 0, 0},
    {"same start, longer source rows", 1, 1, 1, 0, 0, 16},
    {"source one row after", 5, 2, 1, 0, 0, 0},
    {"source 3 bytes before", 0, 1, 1, 0, 3, 0},
    {"source one row before", 0, 1, 2, 0, 0, 0},
};

struct MatrixShape {
  int dst_type, dst_channels, src_type, src_channels;
};

// Pixel sizes are mixed on purpose: a destination pixel may be larger than its source pixel (8
// bytes from 1), smaller (1 byte from 24) or equal, which changes which unread source bytes a
// write would reach.
const MatrixShape kMatrixShapes[] = {
    {TYP_UINT8, 3, TYP_UINT8, 3},   {TYP_INT32, 2, TYP_UINT8, 1}, {TYP_UINT8, 1, TYP_REAL64, 3},
    {TYP_REAL64, 2, TYP_REAL64, 2}, {TYP_INT16, 3, TYP_INT16, 3}, {TYP_REAL32, 4, TYP_UINT16, 3},
    {TYP_UINT64, 2, TYP_INT64, 2},  {TYP_INT8, 4, TYP_REAL32, 9},
};

TEST(LinTransformMatrixLayouts, OverlapGivesTheTransformOfAnUntouchedCopy) {
  constexpr int kWidth = 13, kHeight = 5;
  for (const MatrixShape& shape : kMatrixShapes)
    for (const MatrixPlacement& p : kMatrixPlacements) {
      SCOPED_TRACE(tro_test::TypeName(shape.dst_type) + " x" + std::to_string(shape.dst_channels) + " from " +
                   tro_test::TypeName(shape.src_type) + " x" + std::to_string(shape.src_channels) + ", " + p.name);
      const int64_t dst_row = int64_t{kWidth} * shape.dst_channels * lin_model::ElementBytes(shape.dst_type);
      const int64_t src_row = int64_t{kWidth} * shape.src_channels * lin_model::ElementBytes(shape.src_type);
      // Room for a row of each image plus 8 bytes, so a shift of 3 bytes does not carry a row into
      // the next one.
      const int64_t stride = dst_row + src_row + 8;
      // The three spare rows cover the leading stride and the one-row shift, and the 16 added
      // bytes per row cover the placement with longer source rows.
      tro_test::Canvas canvas(static_cast<size_t>((stride + 16) * (kHeight + 3)), 11);
      DizImg src = tro_test::Place(canvas, kWidth, kHeight, shape.src_channels, shape.src_type,
                                   p.source_at * stride + p.source_bytes,
                                   static_cast<int>(stride + p.source_extra_stride));
      DizImg dst = tro_test::Place(canvas, kWidth, kHeight, shape.dst_channels, shape.dst_type,
                                   p.destination_at * stride + p.destination_bytes, static_cast<int>(stride));
      // Must follow the placing and precede the copy below: the fill also changes destination
      // bytes that share memory with the source.
      FillMatrixRows(src, shape.dst_type * 16 + shape.src_type);
      // No placement expects -1, so a report that was left unwritten cannot pass.
      int report = -1;
      ASSERT_EQ(CheckDizImagesTangle(&report, &dst, &src), 0);
      ASSERT_EQ(report, p.report);
      const MixMatrix m(shape.dst_channels, shape.src_channels);
      TestImage copy(kWidth, kHeight, shape.src_channels, shape.src_type);
      TestImage separate(kWidth, kHeight, shape.dst_channels, shape.dst_type);
      // The source has to be saved before the overlapping call, which may overwrite its pixels.
      // The reference result is then computed between two images that share no memory.
      ASSERT_EQ(CopyDizImage(copy.get(), &src), 0);
      ASSERT_EQ(LinTransformImageEx(separate.get(), copy.get(), m.rows.data(), m.shifts.data()), 0);
      ASSERT_EQ(LinTransformImageEx(&dst, &src, m.rows.data(), m.shifts.data()), 0);
      // Only the destination's pixel bytes are compared; the rest of each stride belongs to the
      // source or to the buffer's fill and has no counterpart in the separate image.
      for (int y = 0; y < kHeight; ++y)
        ASSERT_EQ(0, std::memcmp(tro_test::RowOf(dst, y), separate.Row(y), static_cast<size_t>(dst_row)))
            << "row " << y;
    }
}

// In place with the swap matrix: every pixel's two channels change places.
TEST(LinTransformMatrixLayouts, SwapInPlace) {
  // Channel 0 becomes 0 * c0 + 1 * c1 and channel 1 the reverse, so a pixel (5, 9) turns into (9,
  // 5). The fill's values are small and finite, which makes the result exact in every type listed.
  const double first[] = {0, 1}, second[] = {1, 0}, shifts[] = {0, 0};
  const double* rows[] = {first, second};
  for (const int type : {TYP_UINT8, TYP_INT16, TYP_INT32, TYP_INT64, TYP_UINT64, TYP_REAL32, TYP_REAL64}) {
    SCOPED_TRACE(tro_test::TypeName(type));
    TestImage image(7, 3, 2, type, 5, true);
    FillMatrixRows(*image.get(), type);
    // The reference has to be an independent copy, as the call overwrites the image it reads.
    const TestImage before = image;
    ASSERT_EQ(LinTransformImageEx(image.get(), image.get(), rows, shifts), 0);
    const int bytes = lin_model::ElementBytes(type);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) {
        // Had channel 0 been stored before channel 1 was computed from the old pixel, both would
        // hold the old channel 1, and the second comparison would fail.
        EXPECT_EQ(0, std::memcmp(image.Row(y) + (2 * x) * bytes, before.Row(y) + (2 * x + 1) * bytes, bytes));
        EXPECT_EQ(0, std::memcmp(image.Row(y) + (2 * x + 1) * bytes, before.Row(y) + (2 * x) * bytes, bytes));
      }
  }
}

// The copy of an in-place call and the float working copies come from scratch memory that
// repeated calls reuse.
TEST(LinTransformMatrixLayouts, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator faults on its own";
  // A copy of this frame takes 752 * 480 * 3 = 1082880 bytes, which spans many pages, so taking
  // fresh memory on each call would show clearly in the fault count.
  TestImage frame(752, 480, 3, TYP_UINT8);
  FillMatrixRows(*frame.get(), 1);
  const MixMatrix m(3, 3);
  int status = 0;
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] {
              // Or-ing keeps any non-zero status, so one failed call among the repeats is still
              // seen after the loop. The frame is transformed again and again; its contents do not
              // matter here.
              status |= LinTransformImageEx(frame.get(), frame.get(), m.rows.data(), m.shifts.data());
            }),
            tro_test::kRepeatedCalls);
  EXPECT_EQ(status, 0);
}

}  // namespace
