// JPEG files: loading upright by EXIF orientation (files written by ImageMagick with -orient and
// by hand-made APP1 markers of both byte orders), from files and memory blocks, grey and colour,
// compared with ImageMagick's own decoding; saving with quality and density read back by
// identify; the statuses of every refusal.
#include "image-files/jpeg-files.h"
#include "image_files_test_support.h"
#include "nyrimgapi/dizimg-transform.h"

namespace {

using namespace imgtest;

// The two sizes differ, so a load that forgets to exchange them for orientations 5 to 8 fails the
// size checks. 37 is 4 * 8 + 5 and 23 is 2 * 8 + 7, which leaves partial blocks at the right and
// bottom edges.
constexpr int kWidth = 37;  // neither a multiple of the 8 x 8 blocks nor of the 16 x 16 MCUs
constexpr int kHeight = 23;

// A test picture with smooth areas and edges, written as binary PGM (1 channel) or PPM (3).
std::string WriteNetpbm(const TempDir& dir, int channels) {
  const std::string path = dir.file(channels == 1 ? "source.pgm" : "source.ppm");
  std::string text = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  // The XOR flips the top bit in the lower right region and so makes a hard edge inside the ramps.
  // In row 11, channel 0, x = 20 gives 140 + 33 = 173, while x = 21 gives 180 ^ 0x80 = 52.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < channels; ++c)
        text.push_back(char(((x * 7 + y * 3 + c * 80) % 256) ^ (x > 20 && y > 10 ? 0x80 : 0)));
  WriteText(path, text);
  return path;
}

// A JPEG written by ImageMagick whose EXIF block carries `orientation` (set with -orient).
std::string MagickJpeg(const TempDir& dir, int channels, int orientation) {
  // Indexed by the EXIF value itself, so 6 gives RightTop. Slot 0 is filler: callers must pass 1
  // to 8.
  static const char* const kNames[] = {"", "TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                       "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
  const std::string base = dir.file("base" + std::to_string(channels) + ".jpg");
  // The base is made once per directory and channel count, and the calls for the other
  // orientations reuse it.
  if (!fs::exists(base)) {
    // The checks are EXPECT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_TRUE(Shell("convert " + Quoted(WriteNetpbm(dir, channels)) + " -quality 95 " + Quoted(base)));
    // ImageMagick rewrites an EXIF orientation only where the file already has an EXIF block.
    WriteBytes(base, WithApp1(ReadBytes(base), OrientationExif(1)));
  }
  const std::string path = dir.file("magick" + std::to_string(channels) + "-" + std::to_string(orientation) + ".jpg");
  // convert decodes and encodes again, so the pixels of this file need not equal those of the
  // base. The expected pixels must therefore be decoded from this very file, as the test does.
  EXPECT_TRUE(Shell("convert " + Quoted(base) + " -orient " + kNames[orientation] + " " + Quoted(path)));
  std::string reported;
  // Reads the tag back, so that a convert which left it at 1 fails here instead of turning the
  // eight cases into the same upright picture.
  EXPECT_TRUE(Shell("identify -format '%[EXIF:Orientation]' " + Quoted(path), &reported));
  EXPECT_EQ(reported, std::to_string(orientation));
  return path;
}

// The parameter is the number of channels, 1 or 3, which selects the source picture and the pixel
// map asked of ImageMagick.
class JpegFromMagick : public testing::TestWithParam<int> {};

TEST_P(JpegFromMagick, LoadsEveryOrientationUprightLikeImageMagick) {
  const int channels = GetParam();
  TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string path = MagickJpeg(dir, channels, orientation);
    // Declared outside the inner loop so that the block outlives both passes: the second pass
    // knows it only by its path string.
    const MemoryFile block(ReadBytes(path), "jpg");
    for (const std::string& source : {path, block.path()}) {
    SCOPED_TRACE(testing::Message() << orientation << " " << source);

    ExtImgProps props{};
    DizImg prototype{};
    ASSERT_EQ(GetDizImageFilePropsEx(&prototype, &props, source.c_str(), 0), NO_ERRORS);
    // Orientations 5 to 8 include a quarter turn or a transposition, so a stored 37 x 23 picture
    // must be described as 23 x 37.
    const bool exchanged = orientation >= 5;
    EXPECT_EQ(prototype.width, exchanged ? kHeight : kWidth);
    EXPECT_EQ(prototype.height, exchanged ? kWidth : kHeight);
    EXPECT_EQ(prototype.channels, channels);
    EXPECT_EQ(prototype.element_type, TYP_UINT8);
    EXPECT_EQ(props.format, FMT_JPEG);

    Image image;
    ASSERT_EQ(image.Load(source), NO_ERRORS);
    // The same libjpeg decodes both: the pixels agree exactly.
    EXPECT_EQ(image.Packed(), MagickPixels(path, channels == 1 ? "gray" : "rgb"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Channels, JpegFromMagick, testing::Values(1, 3), [](const auto& param_info) {
  return std::string(param_info.param == 1 ? "grey" : "colour");
});

// The expected pixels come from the loader's own decoding of the unmarked file, turned by the test
// helper. A failure here therefore points at reading or applying the tag, not at decoding.
TEST(JpegOrientation, BothByteOrdersTurnTheStoredPixels) {
  TempDir dir;
  const std::string base = dir.file("plain.jpg");
  // The two densities differ so that their exchange under a quarter turn can be seen: orientation
  // 6 must report 100 x 200.
  ASSERT_TRUE(Shell("convert " + Quoted(WriteNetpbm(dir, 3)) + " -density 200x100 -units PixelsPerInch " + Quoted(base)));
  Image stored;
  ASSERT_EQ(stored.Load(base), NO_ERRORS);  // no APP1 marker: as stored
  const std::vector<uint8_t> plain = stored.Packed();
  for (const bool big_endian : {false, true})
    for (int orientation = 0; orientation <= 9; ++orientation) {
      SCOPED_TRACE(testing::Message() << (big_endian ? "MM " : "II ") << orientation);
      const std::string path = dir.file("oriented.jpg");
      // Each marker goes into a fresh copy of the unmarked base, so markers of earlier passes do
      // not pile up in the file.
      WriteBytes(path, WithApp1(ReadBytes(base), OrientationExif(uint16_t(orientation), big_endian)));
      ExtImgProps props{};
      DizImg prototype{};
      ASSERT_EQ(GetJpegPropsEx(&prototype, &props, path.c_str()), NO_ERRORS);
      const bool exchanged = orientation >= 5 && orientation <= 8;
      EXPECT_EQ(props.x_dpi, exchanged ? 100.0f : 200.0f);
      EXPECT_EQ(props.y_dpi, exchanged ? 200.0f : 100.0f);
      Image image;
      ASSERT_EQ(image.Load(path), NO_ERRORS);
      // 9 lies outside the EXIF range of 1 to 8, and the pixels are then expected as stored, so
      // the helper gets 1 in its place.
      EXPECT_EQ(image.Packed(), UprightBytes(plain, kWidth, kHeight, 3, orientation > 8 ? 1 : orientation));
    }
  // An Orientation entry of another type or count is no orientation.
  for (const ExifEntry entry : {ExifEntry{0x0112, 4, 1, 6}, ExifEntry{0x0112, 3, 2, 6}}) {
    // Both entries carry the value 6, which would turn the picture to 23 x 37 if it were taken.
    // The first is a LONG (type 4) instead of a SHORT (type 3), the second a SHORT with a count of
    // 2.
    const std::string path = dir.file("odd-entry.jpg");
    WriteBytes(path, WithApp1(ReadBytes(base), ExifPayload(false, {entry})));
    Image image;
    ASSERT_EQ(image.Load(path), NO_ERRORS);
    EXPECT_EQ(image.Packed(), plain);
  }
}

TEST(JpegOrientation, LargerDestinationGetsUprightPixelsTopLeftAndKeepsTheRest) {
  TempDir dir;
  const std::string base = dir.file("plain.jpg");
  ASSERT_TRUE(Shell("convert " + Quoted(WriteNetpbm(dir, 1)) + " " + Quoted(base)));
  Image stored;
  ASSERT_EQ(stored.Load(base), NO_ERRORS);
  // 1 and 3 keep the stored size and 6 and 8 exchange it. Both 37 x 23 and 23 x 37 fit into the 50
  // x 45 destination.
  for (const int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const std::string path = dir.file("oriented.jpg");
    WriteBytes(path, WithApp1(ReadBytes(base), OrientationExif(uint16_t(orientation))));
    const std::vector<uint8_t> upright = UprightBytes(stored.Packed(), kWidth, kHeight, 1, orientation);
    const int upright_width = orientation >= 5 ? kHeight : kWidth;
    const int upright_height = orientation >= 5 ? kWidth : kHeight;
    Image large(50, 45, 1, TYP_UINT8);
    // The fill marks pixels the loader must leave alone; without it, stray writes right of or
    // below the picture would go unnoticed.
    std::memset(large->data, 0xAB, size_t(large->stride) * 45);
    ASSERT_EQ(LoadJpeg(large.get(), path.c_str()), NO_ERRORS);
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 50; ++x) {
        const bool inside = x < upright_width && y < upright_height;
        // The expected pixels are packed without row padding, so their index uses the upright
        // width: for orientation 6, x = 2 and y = 3 give 3 * 23 + 2 = 71.
        ASSERT_EQ(large.row(y)[x], inside ? upright[size_t(y * upright_width + x)] : 0xAB) << x << "," << y;
      }
  }
}

TEST(JpegLoad, RefusesImagesThatDoNotFit) {
  TempDir dir;
  const std::string grey = dir.file("grey.jpg");
  const std::string colour = dir.file("colour.jpg");
  ASSERT_TRUE(Shell("convert " + Quoted(WriteNetpbm(dir, 1)) + " " + Quoted(grey)));
  ASSERT_TRUE(Shell("convert " + Quoted(WriteNetpbm(dir, 3)) + " " + Quoted(colour)));
  const std::string turned = dir.file("turned.jpg");
  // Upright this picture is 23 wide and 37 high. The 37 x 23 image is wide enough for it but 14
  // rows too low, so the check must use the turned size and not the stored one.
  WriteBytes(turned, WithApp1(ReadBytes(grey), OrientationExif(6)));

  Image grey_image(kWidth, kHeight, 1, TYP_UINT8), colour_image(kWidth, kHeight, 3, TYP_UINT8);
  Image narrow(kWidth - 1, kHeight, 1, TYP_UINT8), words(kWidth, kHeight, 1, TYP_UINT16);
  // Size, channels and type would fit the grey file, so only the null pointers can be the reason
  // for the refusal.
  DizImg described{kWidth, kHeight, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  const struct {
    const char* name;
    const DizImg* image;
    std::string path;
    int status;
  } cases[] = {
      {"grey into three channels", colour_image.get(), grey, BAD_ARGS},
      {"colour into one channel", grey_image.get(), colour, BAD_ARGS},
      {"too narrow", narrow.get(), grey, BAD_ARGS},
      {"16-bit elements", words.get(), grey, BAD_ARGS},
      {"stored size for orientation 6", grey_image.get(), turned, BAD_ARGS},
      {"no pixels", &described, grey, BAD_ARGS},
      {"null image", nullptr, grey, BAD_ARGS},
      {"missing file", grey_image.get(), dir.file("missing.jpg"), FILE_ERROR},
      {"device path", grey_image.get(), "dev://0x1234", NOT_IMPLEMENTED},
      {"unregistered block", grey_image.get(), "mem://0x1234.100.jpg", FILE_ERROR},
      {"null block", grey_image.get(), "mem://0x0.100.jpg", BAD_ARGS},
      {"memory path without size", grey_image.get(), "mem://0x1234.jpg", BAD_ARGS},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadJpeg(c.image, c.path.c_str()), c.status) << c.name;
  EXPECT_EQ(LoadJpeg(grey_image.get(), nullptr), BAD_ARGS);

  // The copied struct still points to pixels, and a prototype to be filled must not have any.
  DizImg with_pixels = *grey_image;
  EXPECT_EQ(GetJpegPropsEx(&with_pixels, nullptr, grey.c_str()), BAD_ARGS);
  EXPECT_EQ(GetJpegPropsEx(nullptr, nullptr, "dev://0x1234"), NOT_IMPLEMENTED);
  EXPECT_EQ(GetJpegPages(grey.c_str()), 1);
  // Seven characters and the terminating null fit, so the path is cut to its first seven. The page
  // index 5 is accepted although the file counts a single page.
  char name[8];
  ASSERT_EQ(GetJpegPageName(name, sizeof name, grey.c_str(), 5), NO_ERRORS);
  EXPECT_EQ(std::string(name), grey.substr(0, 7));
}

TEST(JpegLoad, TextFileNamedJpgFailsSilently) {
  TempDir dir;
  const std::string path = dir.file("notes.jpg");
  WriteText(path, "this is no JPEG stream at all\n");
  Image image(4, 4, 1, TYP_UINT8);
  DizImg prototype{};
  // libjpeg's default error handler prints to stderr and exits the process, so this test also
  // needs a reader with handlers of its own. The calls below use EXPECT so that a failure still
  // reaches the lines that end both captures.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetJpegPropsEx(&prototype, nullptr, path.c_str()), FILE_ERROR);
  EXPECT_EQ(LoadJpeg(image.get(), path.c_str()), FILE_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- Saving -------------------------------------------------------------------------------------

TEST(JpegSave, QualityAndDensityAsIdentifyReadsThem) {
  TempDir dir;
  Image image(kWidth, kHeight, 3, TYP_UINT8);
  // The largest sum is 36 * 3 + 22 * 4 + 2 * 30 = 256. Without the limit the cast would wrap that
  // corner to 0 and put a hard edge into the smooth picture.
  for (int y = 0; y < kHeight; ++y)  // smooth, so that the quality shows in the error
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) image.row(y)[x * 3 + c] = uint8_t(std::min(255, x * 3 + y * 4 + c * 30));
  int previous_error = 1 << 30;
  // The order of the cases matters: quality 75 is compared with the error of the case just before
  // it, which was saved at 90.
  const struct {
    const char* name;
    bool with_props;
    ExtImgProps props;
    std::string identified;
  } cases[] = {
      {"without props", false, {}, "90 "},
      {"quality 0 means 90", true, {FMT_JPEG, 0, 72.0f, 72.0f, 0}, "90 72 72"},
      {"quality 75, density rounded", true, {FMT_JPEG, 0, 299.6f, 150.4f, 75}, "75 300 150"},
      {"quality 100", true, {FMT_JPEG, 0, 96.0f, 48.0f, 100}, "100 96 48"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("saved.jpg");
    ASSERT_EQ(SaveJpegEx(path.c_str(), image.get(), c.with_props ? &c.props : nullptr), NO_ERRORS);
    std::string identified;
    ASSERT_TRUE(Shell("identify -format '%Q %x %y' " + Quoted(path), &identified));
    // Only the beginning is compared, so the case without props checks the quality and leaves the
    // density open. With props the density is rounded to whole dots: 299.6 gives 300 and 150.4
    // gives 150.
    EXPECT_EQ(identified.substr(0, c.identified.size()), c.identified);
    ExtImgProps read{};
    ASSERT_EQ(GetJpegPropsEx(nullptr, &read, path.c_str()), NO_ERRORS);
    // A JPEG stream holds quantisation tables and not the quality number. identify estimates the
    // quality from them, while this reader reports 0.
    EXPECT_EQ(read.quality, 0);
    if (c.with_props) {
      EXPECT_EQ(read.x_dpi, float(int(c.props.x_dpi + 0.5f)));
    }
    Image loaded;
    ASSERT_EQ(loaded.Load(path), NO_ERRORS);
    EXPECT_EQ(loaded.Packed(), MagickPixels(path, "rgb"));
    // Quality 100 comes closest; 75 furthest of the three.
    int error = 0;
    const std::vector<uint8_t> original = image.Packed(), decoded = loaded.Packed();
    for (size_t i = 0; i < original.size(); ++i) error += std::abs(int(original[i]) - int(decoded[i]));
    if (c.props.quality == 75) {
      EXPECT_GT(error, previous_error);
    } else if (c.props.quality == 100) {
      EXPECT_LT(MaxDifference(original, decoded), 8);
    }
    previous_error = error;
  }
}

TEST(JpegSave, GreyAndBottomUpImagesAreWrittenUpright) {
  TempDir dir;
  Image grey(kWidth, kHeight, 1, TYP_UINT8);
  // Rows 0 to 10 are dark and rows 11 to 22 bright. Flat areas keep their values nearly unchanged
  // through the codec, hence the tolerance of 3 below.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) grey.row(y)[x] = uint8_t(y < kHeight / 2 ? 20 : 230);
  DizImg bottom_up{};
  ASSERT_EQ(FlipDizImageVertically(&bottom_up, grey.get()), NO_ERRORS);
  const ExtImgProps best{FMT_JPEG, 0, 0.0f, 0.0f, 100};
  const std::string path = dir.file("grey.jpg");
  ASSERT_EQ(SaveJpegEx(path.c_str(), &bottom_up, &best), NO_ERRORS);
  std::string colourspace;
  ASSERT_TRUE(Shell("identify -format '%[colorspace] %w %h' " + Quoted(path), &colourspace));
  EXPECT_EQ(colourspace, "Gray 37 23");
  const std::vector<uint8_t> decoded = MagickPixels(path, "gray");
  // Must stop the test on a mismatch, since front and back of an empty vector are undefined.
  ASSERT_EQ(decoded.size(), size_t(kWidth * kHeight));
  EXPECT_NEAR(decoded.front(), 230, 3);  // the bottom half of the image is now on top
  EXPECT_NEAR(decoded.back(), 20, 3);
}

TEST(JpegSave, RefusesWhatItCannotWrite) {
  TempDir dir;
  Image words(4, 4, 1, TYP_UINT16), bytes(4, 4, 1, TYP_UINT8);
  DizImg described{4, 4, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  const std::string good = dir.file("x.jpg");
  EXPECT_EQ(SaveJpegEx(good.c_str(), words.get(), nullptr), NOT_IMPLEMENTED);
  EXPECT_EQ(SaveJpegEx("mem://0x1234.100.jpg", bytes.get(), nullptr), NOT_IMPLEMENTED);
  EXPECT_EQ(SaveJpegEx("dev://0x1234", bytes.get(), nullptr), NOT_IMPLEMENTED);
  EXPECT_EQ(SaveJpegEx(dir.file("no/such/dir/x.jpg").c_str(), bytes.get(), nullptr), FILE_ERROR);
  EXPECT_EQ(SaveJpegEx(good.c_str(), nullptr, nullptr), BAD_ARGS);
  EXPECT_EQ(SaveJpegEx(nullptr, bytes.get(), nullptr), BAD_ARGS);
  EXPECT_EQ(SaveJpegEx(good.c_str(), &described, nullptr), BAD_ARGS);
  // Three of the calls above name this path, and each must refuse before it creates the file.
  EXPECT_FALSE(fs::exists(good));
}

// In memory the writer makes the bytes it writes to a file, byte for byte.
TEST(JpegSave, InMemoryTheSameBytesAsTheFile) {
  TempDir dir;
  Image colour(kWidth, kHeight, 3, TYP_UINT8), grey(kWidth, kHeight, 1, TYP_UINT8);
  // The colour sum wraps from 256 to 0 in the last corner, which does no harm here: the two
  // encodings are compared with each other and not with the picture.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      grey.row(y)[x] = uint8_t(x * 5 + y);
      for (int c = 0; c < 3; ++c) colour.row(y)[x * 3 + c] = uint8_t(x * 3 + y * 4 + c * 30);
    }
  const ExtImgProps props{FMT_JPEG, 4, 0.0f, 0.0f, 75};
  for (const DizImg* image : {colour.get(), grey.get()}) {
    for (const ExtImgProps* p : {&props, static_cast<const ExtImgProps*>(nullptr)}) {
      const std::string path = dir.file("file.jpg");
      ASSERT_EQ(SaveJpegEx(path.c_str(), image, p), NO_ERRORS);
      // The bytes put in beforehand must be gone afterwards: the encoder replaces the contents of
      // the vector and does not append to them.
      std::vector<uint8_t> bytes = {1, 2, 3};
      ASSERT_EQ(EncodeJpegEx(image, p, &bytes), NO_ERRORS);
      EXPECT_EQ(bytes, ReadBytes(path));
    }
  }
  Image words(4, 4, 1, TYP_UINT16);
  // A refused call must leave the caller's vector as it was, which the last check of this test
  // reads back.
  std::vector<uint8_t> kept = {7};
  EXPECT_EQ(EncodeJpegEx(words.get(), nullptr, &kept), NOT_IMPLEMENTED);
  EXPECT_EQ(EncodeJpegEx(nullptr, nullptr, &kept), BAD_ARGS);
  EXPECT_EQ(EncodeJpegEx(grey.get(), nullptr, nullptr), BAD_ARGS);
  EXPECT_EQ(kept, std::vector<uint8_t>{7});
}

}  // namespace
