// The image helpers of the utility layer: conversions between 8-bit and real images, grey
// reduction, resizing, loading and saving (read back by ImageMagick), which failures release the
// destination, and repeated calls that map no fresh pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image-files/image-files.h"
#include "image-utils/image-utils.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/temp-dir.h"

namespace {

using namespace qx::utils;
using tro_test::TypedImage;

// A destination header the test owns; whatever pixels a call left in it are freed at the end.
struct Owned {
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { FreeDizImage(&image); }
  DizImg* get() { return &image; }
  template <class T>
  T At(int x, int y, int c = 0) const {
    return reinterpret_cast<const T*>(image.data + int64_t{y} * image.stride)[int64_t{x} * image.channels + c];
  }
  DizImg image{};
};

// A header whose every field holds a value no call writes.
DizImg Marked() { return DizImg{7, 7, 7, 7, 7, 7, nullptr, nullptr}; }
bool IsMarked(const DizImg& image) {
  return image.width == 7 && image.height == 7 && image.stride == 7 && image.channels == 7 &&
         image.element_type == 7 && image.memory_kind == 7 && image.data == nullptr;
}

// Runs "<command> 2>/dev/null"; its standard output, and whether it exited with 0.
bool Shell(const std::string& command, std::string* output) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char chunk[4096];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, read);
  return pclose(pipe) == 0;
}

TEST(ImageConversion, ToFloatAndBack) {
  TypedImage<uint8_t> bytes(3, 1, 1);
  const uint8_t values[] = {0, 51, 255};
  for (int x = 0; x < 3; ++x) bytes.Set(x, 0, 0, values[x]);
  Owned real;
  ASSERT_EQ(ConvertImageToFloat(real.get(), bytes.get()), 0);
  EXPECT_EQ(real.image.element_type, TYP_REAL32);
  EXPECT_EQ(real.At<float>(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(real.At<float>(1, 0), 0.2f);
  EXPECT_EQ(real.At<float>(2, 0), 1.0f);

  // 255 x value, rounded half away from zero and saturated.
  TypedImage<float> floats(6, 1, 1);
  const float in[] = {2.0f, 1.0f, 0.5f, 0.2f, -1.0f, 0.0f};
  const uint8_t out[] = {255, 255, 128, 51, 0, 0};
  for (int x = 0; x < 6; ++x) floats.Set(x, 0, 0, in[x]);
  Owned eight;
  ASSERT_EQ(ConvertImageToUint8(eight.get(), floats.get()), 0);
  EXPECT_EQ(eight.image.element_type, TYP_UINT8);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(eight.At<uint8_t>(x, 0), out[x]) << in[x];
}

TEST(ImageConversion, FailuresAndTheDestinationLeftBehind) {
  // A one-bit source is described but not transformed: the conversions and the resize free dst
  // again, the grey reduction keeps it.
  tro_test::TestImage bits(16, 2, 3, TYP_UINT1);
  Owned to_float, to_bytes, resized, grey;
  EXPECT_LT(ConvertImageToFloat(to_float.get(), bits.get()), 0);
  EXPECT_EQ(to_float.image.data, nullptr);
  EXPECT_LT(ConvertImageToUint8(to_bytes.get(), bits.get()), 0);
  EXPECT_EQ(to_bytes.image.data, nullptr);
  EXPECT_LT(ResizeImage(resized.get(), bits.get(), {8, 3}), 0);
  EXPECT_EQ(resized.image.data, nullptr);
  EXPECT_LT(ConvertImageToGrayUint8(grey.get(), bits.get()), 0);
  EXPECT_NE(grey.image.data, nullptr);

  TypedImage<uint8_t> image(4, 4, 1);
  struct Case {
    const char* name;
    qx::size2<int> size;
  };
  for (const Case& c : {Case{"0 x 10", {0, 10}}, Case{"10 x 0", {10, 0}}, Case{"-1 x 10", {-1, 10}}}) {
    SCOPED_TRACE(c.name);
    DizImg dst = Marked();
    EXPECT_EQ(ResizeImage(&dst, image.get(), c.size), -1);
    EXPECT_TRUE(IsMarked(dst));
  }
  DizImg dst = Marked();
  EXPECT_EQ(ConvertImageToFloat(nullptr, image.get()), -1);
  EXPECT_EQ(ConvertImageToFloat(&dst, nullptr), -1);
  EXPECT_EQ(ConvertImageToUint8(&dst, nullptr), -1);
  EXPECT_EQ(ConvertImageToGrayUint8(&dst, nullptr), -1);
  EXPECT_EQ(ConvertImageToGrayUint8(nullptr, image.get()), -1);
  EXPECT_EQ(ResizeImage(nullptr, image.get(), {2, 2}), -1);
  EXPECT_EQ(ResizeImageToStandardSize(&dst, nullptr), -1);
  EXPECT_TRUE(IsMarked(dst));
  // A destination that already holds pixels is refused by the prototype functions.
  Owned held;
  ASSERT_EQ(ConvertImageToFloat(held.get(), image.get()), 0);
  const DizImg before = held.image;
  EXPECT_EQ(ConvertImageToUint8(held.get(), image.get()), -1);
  EXPECT_EQ(held.image.data, before.data);
}

TEST(ImageConversion, GreyReduction) {
  // Three-channel real: to 8 bits first (x 255), then the rounded mean, one 8-bit channel.
  TypedImage<float> colour(2, 1, 3);
  const float real[2][3] = {{1.0f, 0.0f, 0.0f}, {0.2f, 0.4f, 1.0f}};  // bytes 255 0 0; 51 102 255
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c) colour.Set(x, 0, c, real[x][c]);
  Owned grey;
  ASSERT_EQ(ConvertImageToGrayUint8(grey.get(), colour.get()), 0);
  EXPECT_EQ(grey.image.element_type, TYP_UINT8);
  EXPECT_EQ(grey.image.channels, 1);
  EXPECT_EQ(grey.At<uint8_t>(0, 0), 85);   // 255 / 3
  EXPECT_EQ(grey.At<uint8_t>(1, 0), 136);  // 408 / 3

  // Three-channel 16-bit: the mean keeps the element type.
  TypedImage<int16_t> wide(2, 1, 3);
  const int16_t values[2][3] = {{1000, 2000, 3001}, {-3, 4, 10}};  // means 2000.33, 3.67
  for (int x = 0; x < 2; ++x)
    for (int c = 0; c < 3; ++c) wide.Set(x, 0, c, values[x][c]);
  Owned reduced;
  ASSERT_EQ(ConvertImageToGrayUint8(reduced.get(), wide.get()), 0);
  EXPECT_EQ(reduced.image.element_type, TYP_INT16);
  EXPECT_EQ(reduced.image.channels, 1);
  EXPECT_EQ(reduced.At<int16_t>(0, 0), 2000);
  EXPECT_EQ(reduced.At<int16_t>(1, 0), 4);
}

TEST(ImageConversion, StandardSize) {
  struct Case {
    int width, height, channels, type;
  };
  for (const Case& c : {Case{100, 50, 1, TYP_UINT8}, Case{800, 600, 3, TYP_REAL32}, Case{7, 5, 1, TYP_INT16}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " type " << c.type);
    tro_test::TestImage source(c.width, c.height, c.channels, c.type);
    Owned dst;
    ASSERT_EQ(ResizeImageToStandardSize(dst.get(), source.get()), 0);
    EXPECT_EQ(dst.image.width, 640);
    EXPECT_EQ(dst.image.height, 480);
    EXPECT_EQ(dst.image.channels, c.channels);
    EXPECT_EQ(dst.image.element_type, c.type);
  }
  // Growing takes the nearest pixel: 2 x 1 to 640 x 480 is two halves.
  TypedImage<uint8_t> two(2, 1, 1);
  two.Set(0, 0, 0, 10);
  two.Set(1, 0, 0, 200);
  Owned dst;
  ASSERT_EQ(ResizeImageToStandardSize(dst.get(), two.get()), 0);
  EXPECT_EQ(dst.At<uint8_t>(319, 479), 10);
  EXPECT_EQ(dst.At<uint8_t>(320, 0), 200);
}

TEST(ImageFiles, LoadAndSave) {
  tro_test::TempDir dir;
  TypedImage<uint8_t> bytes(5, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) bytes.Set(x, y, 0, static_cast<uint8_t>(50 * x + y));
  const std::string tiff = dir.file("bytes.tif");
  ASSERT_EQ(SaveDizImage(tiff.c_str(), bytes.get(), 0), 0);

  Owned loaded, paged, real;
  ASSERT_EQ(LoadImage(loaded.get(), tiff.c_str()), 0);
  ASSERT_EQ(LoadImage(paged.get(), tiff.c_str(), 0), 0);
  ASSERT_EQ(LoadImageAsFloat(real.get(), tiff.c_str()), 0);
  EXPECT_EQ(real.image.element_type, TYP_REAL32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(loaded.At<uint8_t>(x, y), bytes.Get(x, y, 0));
      EXPECT_EQ(paged.At<uint8_t>(x, y), bytes.Get(x, y, 0));
      EXPECT_EQ(real.At<float>(x, y), static_cast<float>(bytes.Get(x, y, 0)) * (1.0f / 255.0f)) << x << "," << y;
    }

  // A missing file: the file layer's code, nothing allocated.
  const std::string missing = dir.file("missing.tif");
  for (int page : {-1, 0, 1}) {
    Owned image;
    const int status = page < 0 ? LoadImage(image.get(), missing.c_str())
                                : LoadImage(image.get(), missing.c_str(), page);
    EXPECT_LT(status, 0);
    EXPECT_EQ(image.image.data, nullptr);
  }
  Owned none;
  EXPECT_LT(LoadImageAsFloat(none.get(), missing.c_str()), 0);
  EXPECT_EQ(none.image.data, nullptr);
  EXPECT_LT(LoadImage(none.get(), tiff.c_str(), 3), 0);
  EXPECT_EQ(none.image.data, nullptr);
  EXPECT_EQ(LoadImage(nullptr, tiff.c_str()), -1);
  EXPECT_EQ(LoadImage(none.get(), nullptr), -1);
  EXPECT_EQ(LoadImage(none.get(), nullptr, 0), -1);
  EXPECT_EQ(LoadImageAsFloat(nullptr, tiff.c_str()), -1);
  EXPECT_EQ(SaveFloatImageAsUint8(nullptr, tiff.c_str()), -1);
  EXPECT_EQ(SaveFloatImageAsUint8(real.get(), nullptr), -1);
}

TEST(ImageFiles, FloatImagesSavedAsBytesReadBackByImageMagick) {
  tro_test::TempDir dir;
  struct Case {
    const char* map;
    int channels;
  };
  for (const Case& c : {Case{"gray", 1}, Case{"rgb", 3}}) {
    SCOPED_TRACE(c.map);
    TypedImage<float> real(4, 3, c.channels);
    std::vector<uint8_t> expected;
    const float values[] = {0.0f, 0.2f, 0.5f, 1.0f, 2.0f, -0.5f, 0.004f};
    const uint8_t bytes[] = {0, 51, 128, 255, 255, 0, 1};
    int i = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < c.channels; ++ch, ++i) {
          real.Set(x, y, ch, values[i % 7]);
          expected.push_back(bytes[i % 7]);
        }
    const std::string path = dir.file(std::string(c.map) + ".tif");
    ASSERT_EQ(SaveFloatImageAsUint8(real.get(), path.c_str()), 0);
    std::string decoded;
    ASSERT_TRUE(Shell("convert '" + path + "' -depth 8 " + c.map + ":-", &decoded)) << "ImageMagick's convert";
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.end()), expected);
  }
}

TEST(ImageConversion, RepeatedGreyReductionsMapNoFreshPages) {
  // The 8-bit temporary of a real source comes from scratch memory. (The file helpers are not
  // measured: the image file layer itself maps fresh pages for every file it reads or writes.)
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under AddressSanitizer";
  TypedImage<float> colour(752, 480, 3);
  const auto reduce = [&] {
    DizImg dst{};
    EXPECT_EQ(ConvertImageToGrayUint8(&dst, colour.get()), 0);
    FreeDizImage(&dst);
  };
  // The destination is the caller's malloc'ed block: the first release of a mapped block moves
  // malloc's mapping threshold, and the second call takes the block from the heap. One more
  // call before the count, so that only the call's own temporary is measured.
  reduce();
  const long faults = tro_test::FaultsAfterWarmUp(reduce);
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace
