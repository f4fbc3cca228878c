// The fast Hough layer: its options (exact texts, in order), the Hough map size per angle range,
// the failures of Configure and what they leave set, and Apply for every numeric type: float map
// by map equal to the image library's transform, Fixed16 sums saturating in 16 bits, fixed8_32
// sums wrapping in 32 bits, the record used as it comes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrimgprc/fht.h"
#include "nyrrectxt/src/dizimg_guard.h"
#include "nyrrectxt/src/layer_fht.h"
#include "test-support/page-faults.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using Perceptron::FastHoughLayerBase;
using Info = DizRecogLayerInfo::AdditionalInfo;

// One numeric type under test. The factory is a plain function pointer returning the layer through
// its base class, so the tests can loop over the seven instantiations without being templates
// themselves.
struct HoughType {
  const char* name;
  // Fixed16 types share TYP_INT16 whatever their N: the transform just adds raw values, so the
  // position of the binary point has no effect on the sums.
  int image_type;  // how the maps are presented to the transform
  std::unique_ptr<FastHoughLayerBase> (*make)();
};

template <class T>
HoughType HoughTypeOf(const char* name, int image_type) {
  // The lambda captures nothing, which is what lets it convert to the function pointer in
  // HoughType. A fresh layer comes from each call, so no state leaks between cases.
  return {name, image_type, [] { return std::unique_ptr<FastHoughLayerBase>(new Perceptron::LayerFastHough<T>); }};
}

// The float entry must stay first: the bare-message check at the end of the refusal test takes
// kHoughTypes[0].
const HoughType kHoughTypes[] = {
    HoughTypeOf<float>("float", TYP_REAL32),           HoughTypeOf<Fixed16<7>>("Fixed16<7>", TYP_INT16),
    HoughTypeOf<Fixed16<8>>("Fixed16<8>", TYP_INT16),  HoughTypeOf<Fixed16<9>>("Fixed16<9>", TYP_INT16),
    HoughTypeOf<Fixed16<10>>("Fixed16<10>", TYP_INT16), HoughTypeOf<Fixed16<11>>("Fixed16<11>", TYP_INT16),
    HoughTypeOf<fixed8_32>("fixed8_32", TYP_INT32)};

// The position of a text is its numeric code: Configure is expected to store this index in
// angleRange, and the tests pass the same index to the library as the range. Reordering the list
// breaks both.
const char* const kRanges[] = {"ARO_0_45",   "ARO_45_90",   "ARO_90_135",  "ARO_315_0",  "ARO_315_45",
                               "ARO_45_135", "ARO_315_135", "ARO_CTR_HOR", "ARO_CTR_VER"};

LayerMessage Hough(const std::string& range, const std::string& deskew, int w, int h, int maps) {
  return LayerMessage("fht", LayerProto::FastHough).Hough(range, deskew).Dim(w, h).Channels(maps);
}

// Value-initialisation zeroes the other fields, so output sizes found in the record after Apply
// were written by Apply.
Info HoughRecord(int w, int h, int maps) {
  Info info{};
  info.inputWidth = w;
  info.inputHeight = h;
  info.inputChannels = maps;
  return info;
}

// Runs 7 types x 9 ranges x 2 deskew options. Both sizes follow from the input size and the range
// alone; deskew must not change them, as the expected heights are indexed by the range code alone.
TEST(FastHoughConfigure, OptionsAndHoughSizes) {
  // A 5 x 3 map: W + H = 8 columns; rows H, W, W, H, 2H - 1, 2W - 1, 2W + 2H - 3, W, H.
  const int heights[] = {3, 5, 5, 3, 5, 9, 13, 5, 3};
  for (const HoughType& t : kHoughTypes)
    for (int code = 0; code < 9; ++code)
      for (const char* deskew : {"HDO_RAW", "HDO_DESKEW"}) {
        const auto layer = t.make();
        // The counter is global and keeps growing over the whole test run, so the check uses the
        // difference around one call, not the absolute value.
        const int64_t before = Perceptron::gsw_MLP_FHT_Configure.activations.load();
        ASSERT_EQ(layer->Configure(Hough(kRanges[code], deskew, 5, 3, 2).ApplyRange(0, 4), ""), 0) << kRanges[code];
        EXPECT_EQ(Perceptron::gsw_MLP_FHT_Configure.activations.load() - before, 1);
        EXPECT_EQ(layer->angleRange, code) << t.name;
        EXPECT_EQ(layer->deskew, std::string(deskew) == "HDO_DESKEW" ? 1 : 0);
        EXPECT_EQ(layer->inputWidth, 5);
        EXPECT_EQ(layer->inputHeight, 3);
        EXPECT_EQ(layer->inputChannels, 2);
        EXPECT_EQ(layer->outputChannels, 2);
        EXPECT_EQ(layer->outputWidth, 8) << kRanges[code];
        EXPECT_EQ(layer->outputHeight, heights[code]) << kRanges[code];
        EXPECT_EQ(layer->applyStart, 0);
        EXPECT_EQ(layer->applyEnd, 4);
        EXPECT_EQ(layer->GetLayerType(), 9);
      }
}

// The row formulas on other sizes: 4 x 3 over ARO_315_135 gives 2*4 + 2*3 - 3 = 11 rows, 5 x 2
// over ARO_45_135 gives 2*5 - 1 = 9, and the columns are W + H, here 7 both times. These messages
// carry no apply range, which must read back as -1 for both ends.
TEST(FastHoughConfigure, WorkedShapes) {
  const struct {
    const char* range;
    int w, h, out_w, out_h;
  } shapes[] = {{"ARO_315_135", 4, 3, 7, 11}, {"ARO_0_45", 1, 1, 2, 1}, {"ARO_45_135", 5, 2, 7, 9}};
  for (const HoughType& t : kHoughTypes)
    for (const auto& s : shapes) {
      const auto layer = t.make();
      ASSERT_EQ(layer->Configure(Hough(s.range, "HDO_RAW", s.w, s.h, 1), ""), 0) << t.name;
      EXPECT_EQ(layer->outputWidth, s.out_w) << t.name << " " << s.range;
      EXPECT_EQ(layer->outputHeight, s.out_h) << t.name << " " << s.range;
      EXPECT_EQ(layer->applyStart, -1);
      EXPECT_EQ(layer->applyEnd, -1);
    }
}

// The expected leftovers pin the order in which Configure works: name, angle range, deskew option,
// then the dimensions and channels, then the Hough size. A failure keeps what earlier steps stored
// and leaves later fields at 0, so moving a step changes this table.
TEST(FastHoughConfigure, RefusalsAndWhatTheyLeave) {
  struct Refusal {
    const char* what;
    LayerMessage message;
    // State expected after the failed call. A range_after of 0 is also the code of ARO_0_45, so
    // for a rejected range text it is the -1 result that proves the refusal.
    const char* name_after;
    int32_t range_after, deskew_after, channels_after, width_after;
  };
  LayerMessage no_range = Hough("ARO_0_45", "HDO_RAW", 3, 3, 2);
  // Clearing makes the field absent, which is a different input from the empty string tested
  // further down in the table.
  no_range.mutable_message().clear_anglerangeoption();
  LayerMessage no_deskew = Hough("ARO_45_90", "HDO_RAW", 3, 3, 2);
  no_deskew.mutable_message().clear_houghdeskewoption();
  LayerMessage no_dim = Hough("ARO_315_45", "HDO_DESKEW", 0, 0, 2);
  no_dim.mutable_message().clear_dimsize();
  const Refusal refusals[] = {
      {"no name", Hough("ARO_0_45", "HDO_RAW", 3, 3, 2).WithoutName(), "", 0, 0, 0, 0},
      {"no angle range", no_range, "fht", 0, 0, 0, 0},
      {"no deskew option", no_deskew, "fht", 0, 0, 0, 0},
      {"a range in lower case", Hough("aro_0_45", "HDO_RAW", 3, 3, 2), "fht", 0, 0, 0, 0},
      {"a range with a trailing blank", Hough("ARO_45_90 ", "HDO_RAW", 3, 3, 2), "fht", 0, 0, 0, 0},
      {"a range with a leading blank", Hough(" ARO_45_90", "HDO_RAW", 3, 3, 2), "fht", 0, 0, 0, 0},
      {"an empty range", Hough("", "HDO_RAW", 3, 3, 2), "fht", 0, 0, 0, 0},
      {"a deskew option in lower case", Hough("ARO_90_135", "hdo_deskew", 3, 3, 2), "fht", 2, 0, 0, 0},
      {"a deskew option with a blank", Hough("ARO_CTR_VER", "HDO_DESKEW ", 3, 3, 2), "fht", 8, 0, 0, 0},
      {"no DimSize: 2H - 1 rows are negative", no_dim, "fht", 4, 1, 2, 0},
      {"0 x 0 for ARO_45_135", Hough("ARO_45_135", "HDO_RAW", 0, 0, 1), "fht", 5, 0, 1, 0},
      {"0 x 0 for ARO_315_135", Hough("ARO_315_135", "HDO_DESKEW", 0, 0, 3), "fht", 6, 1, 3, 0},
      {"W + H negative", Hough("ARO_0_45", "HDO_RAW", -5, 2, 1), "fht", 0, 0, 1, -5},
  };
  // In the size failures the input fields are already stored while both output sizes stay 0. For
  // -5 x 2 with ARO_0_45 the 2 rows would be valid, but -5 + 2 = -3 columns are not, so the width
  // is checked as well as the height.
  for (const HoughType& t : kHoughTypes)
    for (const Refusal& r : refusals) {
      const auto layer = t.make();
      const int64_t before = Perceptron::gsw_MLP_FHT_Configure.activations.load();
      EXPECT_EQ(layer->Configure(r.message, ""), -1) << t.name << ": " << r.what;
      // A refused Configure still counts as an activation.
      EXPECT_EQ(Perceptron::gsw_MLP_FHT_Configure.activations.load() - before, 1);
      EXPECT_EQ(layer->name, r.name_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->angleRange, r.range_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->deskew, r.deskew_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->inputChannels, r.channels_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->inputWidth, r.width_after) << t.name << ": " << r.what;
      EXPECT_EQ(layer->outputWidth, 0) << t.name << ": " << r.what;
      EXPECT_EQ(layer->outputHeight, 0) << t.name << ": " << r.what;
    }
  // Without DimSize the first range describes a 0 x 0 Hough map.
  LayerMessage bare = Hough("ARO_0_45", "HDO_RAW", 0, 0, 1);
  bare.mutable_message().clear_dimsize();
  const auto layer = kHoughTypes[0].make();
  // Accepted because W + H = 0 and H = 0: a size of zero passes and a negative one is refused. The
  // ranges with a "- 1" or "- 3" in their row formula go negative for the same empty map.
  EXPECT_EQ(layer->Configure(bare, ""), 0);
  EXPECT_EQ(layer->outputWidth, 0);
  EXPECT_EQ(layer->outputHeight, 0);
}

// The transform of one map of `image_type` by the image library, into a fresh vector.
std::vector<uint8_t> LibraryHough(const uint8_t* map, int w, int h, int image_type, int range, int deskew) {
  // The source is a header over the caller's pixels, while the Hough image allocates its own,
  // which is why the guard is set on the latter. The const_cast is there because the wrapper takes
  // a mutable pointer.
  DizImg source{}, hough{};
  const DizImgGuard guard(&hough);
  EXPECT_EQ(WrapSolidBufferWithDizImage(&source, const_cast<uint8_t*>(map), w, h, 1, image_type), 0);
  EXPECT_EQ(CloneFHTDizImagePrototype(&hough, &source, image_type, range, AO_ALLOCATE), 0);
  EXPECT_EQ(FastHoughTransform(&hough, &source, range, COOP_ADD, deskew), 0);
  // Just the bytes of the pixels are copied from each line, so any padding between lines drops out
  // and the result is densely packed, the layout Apply is expected to write.
  const size_t row = static_cast<size_t>(hough.width) * static_cast<size_t>(GetDizTypeBytes(image_type));
  std::vector<uint8_t> out;
  for (int y = 0; y < hough.height; ++y) {
    const uint8_t* line = GetDizImageLine(&hough, y);
    out.insert(out.end(), line, line + row);
  }
  return out;
}

// Elements are written with memcpy because the buffer is typed as bytes. The last branch takes
// whatever is neither float nor 16-bit as four-byte integers, so another image type, such as
// TYP_REAL64, needs its own branch.
std::vector<uint8_t> RandomMaps(int image_type, size_t elements, std::mt19937& rng) {
  std::vector<uint8_t> bytes(elements * static_cast<size_t>(GetDizTypeBytes(image_type)));
  std::uniform_real_distribution<float> real(-2.0f, 2.0f);
  std::uniform_int_distribution<int32_t> raw(-3000, 3000);
  for (size_t i = 0; i < elements; ++i) {
    if (image_type == TYP_REAL32) {
      const float v = real(rng);
      std::memcpy(bytes.data() + 4 * i, &v, 4);
    } else if (image_type == TYP_INT16) {
      const auto v = static_cast<int16_t>(raw(rng));
      std::memcpy(bytes.data() + 2 * i, &v, 2);
    } else {
      // The largest magnitude is 3000 * 100000 = 300000000, which still fits in 32 bits, so the
      // multiplication itself cannot overflow.
      const int32_t v = raw(rng) * 100000;
      std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
  }
  return bytes;
}

// The expected output is built by transforming the maps one at a time and appending the results,
// so the test also fixes the layout: maps follow one another without gaps in both input and
// output.
TEST(FastHoughApply, MapByMapTheLibrarysTransform) {
  std::mt19937 rng(205);
  // The last two shapes differ from the configured size, and the layer is configured for one map
  // throughout. Apply must therefore take the width, height and map count from the record.
  const struct {
    int configured_w, configured_h, w, h, maps;
  } shapes[] = {{4, 3, 4, 3, 2}, {5, 2, 5, 2, 1}, {3, 3, 7, 5, 3}, {6, 6, 1, 4, 2}};
  for (const HoughType& t : kHoughTypes)
    for (int range = 0; range < 9; ++range)
      for (const int deskew : {0, 1})
        for (const auto& s : shapes) {
          const std::string what = std::string(t.name) + " " + kRanges[range] + (deskew ? " deskewed " : " raw ") +
                                   std::to_string(s.w) + "x" + std::to_string(s.h);
          const auto layer = t.make();
          ASSERT_EQ(layer->Configure(Hough(kRanges[range], deskew ? "HDO_DESKEW" : "HDO_RAW", s.configured_w,
                                           s.configured_h, 1),
                                     ""),
                    0)
              << what;
          const size_t bytes = static_cast<size_t>(GetDizTypeBytes(t.image_type));
          const size_t in_map = static_cast<size_t>(s.w * s.h);
          std::vector<uint8_t> in = RandomMaps(t.image_type, in_map * s.maps, rng);
          std::vector<uint8_t> expected;
          for (int c = 0; c < s.maps; ++c) {
            const std::vector<uint8_t> one =
                LibraryHough(in.data() + c * in_map * bytes, s.w, s.h, t.image_type, range, deskew);
            expected.insert(expected.end(), one.begin(), one.end());
          }
          // The record is used as it comes, whatever the layer was configured for.
          Info info = HoughRecord(s.w, s.h, s.maps);
          info.scale = 0.75f;
          // The buffer has exactly the expected size and a non-zero fill, so a Hough cell that
          // Apply skips shows up as a difference unless its true bytes happen to be 0xAA.
          std::vector<uint8_t> out(expected.size(), 0xAA);
          const std::vector<uint8_t> in_before = in;
          ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0) << what;
          EXPECT_EQ(out, expected) << what;
          EXPECT_EQ(in, in_before) << what;
          // The output height is checked through the byte count, since the width and the map count
          // are compared on their own. For float, 7 x 5, 3 maps and ARO_0_45: 12 * 5 * 3 * 4 = 720
          // bytes.
          EXPECT_EQ(info.outputWidth * info.outputHeight * s.maps * static_cast<int>(bytes),
                    static_cast<int>(expected.size()))
              << what;
          EXPECT_EQ(info.outputWidth, s.w + s.h) << what;
          EXPECT_EQ(info.outputChannels, s.maps) << what;
          EXPECT_EQ(info.scale, 0.75f) << what;
        }
}

// Mixed signs would break the comparison: 30000 + 10000 - 20000 saturates midway and ends at
// 12767, while the float sum is 20000. With no negative values a sum that has reached 32767 stays
// there, whatever the order of the additions.
TEST(FastHoughApply, Fixed16SaturatesAndUnitsWrap) {
  // All values positive: every node sum grows, so a saturated Hough cell is the float sum capped
  // at the raw maximum, and a wrapped one the exact sum modulo 2^32.
  std::mt19937 rng(206);
  const int w = 6, h = 5;
  // Three values near 12000 already exceed 32767, and two units of 2^30 make 2^31, one more than a
  // 32-bit integer holds, so both effects occur on a map this small. The reference sums stay
  // exact: even all 30 values together are below 2^24 in float and 2^53 in double.
  std::uniform_int_distribution<int32_t> raw(0, 12000);
  std::uniform_int_distribution<int32_t> units(0, 1 << 30);
  for (const int range : {0, 4, 6}) {
    std::vector<float> as_float(w * h);
    std::vector<int16_t> fixed(w * h);
    std::vector<double> as_double(w * h);
    std::vector<int32_t> unit(w * h);
    for (int i = 0; i < w * h; ++i) {
      fixed[i] = static_cast<int16_t>(raw(rng));
      as_float[i] = fixed[i];
      unit[i] = units(rng);
      as_double[i] = unit[i];
    }
    const std::vector<uint8_t> sums =
        LibraryHough(reinterpret_cast<const uint8_t*>(as_float.data()), w, h, TYP_REAL32, range, 1);
    const std::vector<uint8_t> exact =
        LibraryHough(reinterpret_cast<const uint8_t*>(as_double.data()), w, h, TYP_REAL64, range, 1);
    const size_t cells = sums.size() / 4;
    Perceptron::LayerFastHough<Fixed16<9>> fixed_layer;
    Perceptron::LayerFastHough<fixed8_32> unit_layer;
    ASSERT_EQ(fixed_layer.Configure(Hough(kRanges[range], "HDO_DESKEW", w, h, 1), ""), 0);
    ASSERT_EQ(unit_layer.Configure(Hough(kRanges[range], "HDO_DESKEW", w, h, 1), ""), 0);
    std::vector<int16_t> fixed_out(cells);
    std::vector<int32_t> unit_out(cells);
    Info a = HoughRecord(w, h, 1), b = HoughRecord(w, h, 1);
    ASSERT_EQ(fixed_layer.Apply(fixed.data(), fixed_out.data(), nullptr, &a, 0.0), 0);
    ASSERT_EQ(unit_layer.Apply(unit.data(), unit_out.data(), nullptr, &b, 0.0), 0);
    int saturated = 0, wrapped = 0;
    for (size_t k = 0; k < cells; ++k) {
      float sum;
      double total;
      std::memcpy(&sum, sums.data() + 4 * k, 4);
      std::memcpy(&total, exact.data() + 8 * k, 8);
      EXPECT_EQ(fixed_out[k], sum > 32767.0f ? 32767 : static_cast<int16_t>(sum)) << kRanges[range] << " cell " << k;
      // The conversion goes through unsigned types because a double beyond the 32-bit range cannot
      // be cast to int32_t directly. A total of 3000000000 becomes -1294967296, that is 3000000000
      // - 2^32.
      const auto modular = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(total)));
      EXPECT_EQ(unit_out[k], modular) << kRanges[range] << " cell " << k;
      saturated += sum > 32767.0f;
      wrapped += total > 2147483647.0;
    }
    // Without these two counts the test could pass on data that never saturates or wraps.
    EXPECT_GT(saturated, 0) << kRanges[range];
    EXPECT_GT(wrapped, 0) << kRanges[range];
  }
}

TEST(FastHoughApply, PointersAndUnusableMaps) {
  for (const HoughType& t : kHoughTypes) {
    const auto layer = t.make();
    ASSERT_EQ(layer->Configure(Hough("ARO_45_90", "HDO_RAW", 3, 2, 2), ""), 0);
    std::vector<uint8_t> in(64, 0), out(256, 0x5C);
    const std::vector<uint8_t> untouched = out;
    Info info = HoughRecord(3, 2, 2);
    // A marker no successful call would write: if it survives the three null-pointer calls, the
    // record was not touched.
    info.outputWidth = -4;
    const int64_t before = Perceptron::gsw_MLP_FHT_Apply.activations.load();
    EXPECT_EQ(layer->Apply(nullptr, out.data(), nullptr, &info, 0.0), -1) << t.name;
    EXPECT_EQ(layer->Apply(in.data(), nullptr, nullptr, &info, 0.0), -1) << t.name;
    EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, nullptr, 0.0), -1) << t.name;
    EXPECT_EQ(info.outputWidth, -4) << t.name;
    EXPECT_EQ(out, untouched) << t.name;
    // The transform refuses maps without a column; a negative width cannot even be wrapped.
    for (const Info& bad : {HoughRecord(0, 2, 2), HoughRecord(3, 0, 1), HoughRecord(-3, 2, 1)}) {
      // Apply takes a mutable record, so the constant loop element is copied first.
      Info record = bad;
      EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &record, 0.0), -1) << t.name;
      EXPECT_EQ(out, untouched) << t.name;
    }
    // No maps: the shape is written, nothing else.
    Info none = HoughRecord(3, 2, 0);
    // Zero maps is a success, unlike zero width or height. The shape is still filled in: for 3 x 2
    // with ARO_45_90, 3 + 2 = 5 columns and W = 3 rows.
    EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, &none, 0.0), 0) << t.name;
    EXPECT_EQ(none.outputWidth, 5);
    EXPECT_EQ(none.outputHeight, 3);
    EXPECT_EQ(out, untouched) << t.name;
    // Three null-pointer calls, three unusable records and one call without maps: refused calls
    // are counted too.
    EXPECT_EQ(Perceptron::gsw_MLP_FHT_Apply.activations.load() - before, 7) << t.name;
  }
}

// Memory obtained anew on each call would tend to show as page faults on each call. The bound asks
// for fewer faults than kRepeatedCalls, so occasional unrelated faults do not fail the test.
TEST(FastHoughApply, RepeatedCallsReuseTheTransformsScratch) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are the sanitizer's";
  Perceptron::LayerFastHough<float> layer;
  ASSERT_EQ(layer.Configure(Hough("ARO_315_135", "HDO_DESKEW", 96, 64, 3), ""), 0);
  std::vector<float> in(96 * 64 * 3, 0.5f);
  // Sized from the configured layer, which works because the record below repeats the configured
  // 96 x 64 x 3: 160 columns, 2*96 + 2*64 - 3 = 317 rows, 3 maps.
  std::vector<float> out(static_cast<size_t>(layer.outputWidth * layer.outputHeight * 3));
  const long faults = tro_test::FaultsAfterWarmUp([&] {
    Info info = HoughRecord(96, 64, 3);
    layer.Apply(in.data(), out.data(), nullptr, &info, 0.0);
  });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace
