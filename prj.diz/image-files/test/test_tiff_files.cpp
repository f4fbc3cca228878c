// TIFF files: multi-page saving and loading of every element type, compressions as mapped, page
// names and counts, memory blocks, page replacement; tiffinfo and ImageMagick as independent
// readers and writers in both directions; hand-made pages (odd depths, photometric kinds, sample
// formats, planes) written with libtiff itself.
#include <sys/stat.h>
#include <tiffio.h>

#include <memory>

#include "image-files/tiff-files.h"
#include "image_files_test_support.h"
#include "nyrimgapi/dizimg-transform.h"

namespace {

using namespace imgtest;

// The pixels of both images agree bit for bit within their rows (bits of a partial last byte
// beyond the row do not count).
bool SamePixels(const Image& a, const Image& b) {
  // Size and type must agree before the rows are compared, because the row length below is taken
  // from the first image and used to read both.
  if (CompareDizImage3DSizes(a.get(), b.get()) != 0 || CompareDizImageTypes(a.get(), b.get()) != 0) return false;
  // Counts only the bits that belong to pixels, so row padding is left out: 13 one-channel one-bit
  // samples give 13 bits, which is one whole byte and 5 bits of the next.
  const int64_t bits = int64_t{a->width} * a->channels * GetDizTypeBits(a->element_type);
  for (int y = 0; y < a->height; ++y) {
    if (std::memcmp(a.row(y), b.row(y), size_t(bits / 8)) != 0) return false;
    if (bits % 8 != 0) {
      // Keeps the leading bits of the last byte, as samples are packed from the most significant
      // bit. For 13 bits, 0xFF00 >> 5 is 0x07F8, and its low byte 0xF8 selects the top five.
      const auto mask = uint8_t(0xFF00 >> (bits % 8));
      if ((a.row(y)[bits / 8] & mask) != (b.row(y)[bits / 8] & mask)) return false;
    }
  }
  return true;
}

// tiffinfo's description of each directory.
std::vector<std::string> TiffInfo(const std::string& path) {
  std::string text;
  EXPECT_TRUE(Shell("tiffinfo " + Quoted(path), &text)) << "tiffinfo (package libtiff-tools) is needed";
  std::vector<std::string> directories;
  size_t at = 0;
  while ((at = text.find("=== TIFF directory", at)) != std::string::npos) {
    // The search starts one character later so that it finds the next heading and not the current
    // one. Each piece runs from its own heading up to the next, or to the end of the text for the
    // last directory.
    const size_t next = text.find("=== TIFF directory", at + 1);
    directories.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    // Starting the next search at the end of the text finds nothing, which ends the loop.
    at = next == std::string::npos ? text.size() : next;
  }
  return directories;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Pages to append one after another: the image's shape and the props to save it with.
struct PageSpec {
  int width;
  int height;
  int channels;
  int type;
  // The pointer is borrowed: the props must live until SavePages has run. Null saves the page
  // without props.
  const ExtImgProps* props = nullptr;
};

// Saves page i of the file as an image shaped by specs[i] with pattern i + 1; the images, in page order.
std::vector<std::unique_ptr<Image>> SavePages(const std::string& path, const std::vector<PageSpec>& specs) {
  std::vector<std::unique_ptr<Image>> images;
  for (size_t i = 0; i < specs.size(); ++i) {
    images.push_back(std::make_unique<Image>(specs[i].width, specs[i].height, specs[i].channels, specs[i].type));
    // Each page gets a pattern of its own, so a load that returns the wrong page fails the pixel
    // comparison even where the shapes are equal.
    images.back()->FillPattern(uint32_t(i + 1));
    // Index i is the number of pages already written, which is the one index that appends. The
    // path must not exist beforehand, since page 0 of a readable file is replaced and the next
    // pages would then not line up.
    EXPECT_EQ(SaveTiffEx(path.c_str(), images.back()->get(), specs[i].props, int(i)), NO_ERRORS) << "page " << i;
  }
  return images;
}

// ---- Hand-made pages ------------------------------------------------------------------------------

struct RawPage {
  // The defaults describe a grey page of 8 bits with 4 x 3 pixels, which matches the twelve values
  // of the hand-made cases.
  uint32_t width = 4;
  uint32_t height = 3;
  uint16_t samples = 1;
  int bits = 8;  // -1: no BitsPerSample tag
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  int sample_format = -1;  // -1: no SampleFormat tag
  uint16_t planar = PLANARCONFIG_CONTIG;
  // A negative value writes no Orientation tag.
  int orientation = -1;
  std::vector<uint8_t> scanlines;  // every row (every plane's rows for separate planes)
};

// Returns void because the ASSERT macros need it. They leave only this function, so after a
// failure here the calling test runs on.
void WriteRawTiff(const std::string& path, const std::vector<RawPage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (const RawPage& page : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    if (page.bits > 0) TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(page.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
    if (page.sample_format >= 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(page.sample_format));
    if (page.orientation >= 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(page.orientation));
    // Puts all rows into one strip, or into one strip per plane when the planes are separate.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    // Must follow the fields above, from which libtiff computes the row length. With separate
    // planes a row holds one sample per pixel: three 8-bit planes of 4 x 3 pixels need 4 * 3 * 3 =
    // 36 bytes.
    const auto line = size_t(TIFFScanlineSize(tif));
    const uint16_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
    ASSERT_EQ(page.scanlines.size(), line * page.height * planes);
    // TIFFWriteScanline takes a buffer that is not const, while the page is const here, so each
    // row is written from a copy.
    std::vector<uint8_t> scratch(line);
    for (uint16_t plane = 0; plane < planes; ++plane)
      for (uint32_t row = 0; row < page.height; ++row) {
        // Rows lie plane after plane. With height 3 and rows of 4 bytes, row 2 of plane 1 starts
        // at (1 * 3 + 2) * 4 = 20.
        std::memcpy(scratch.data(), &page.scanlines[(size_t(plane) * page.height + row) * line], line);
        ASSERT_EQ(TIFFWriteScanline(tif, scratch.data(), row, plane), 1);
      }
    // Ends this page and begins an empty directory, which is why every pass of the loop sets all
    // fields again.
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
}

// Fields of `count` values of `bits` bits, most significant bit first, padded per row.
std::vector<uint8_t> PackFields(const std::vector<uint64_t>& values, int bits, size_t per_row) {
  std::vector<uint8_t> packed;
  // Takes one row of values per pass. The number of values must be a multiple of per_row, or the
  // last pass reads past their end.
  for (size_t start = 0; start < values.size(); start += per_row) {
    // The row starts as zeros and is rounded up to whole bytes: four 20-bit fields fill 10 bytes,
    // four one-bit fields take one byte with four unused bits.
    std::vector<uint8_t> row((per_row * size_t(bits) + 7) / 8);
    for (size_t i = 0; i < per_row; ++i)
      for (int k = 0; k < bits; ++k)
        if ((values[start + i] >> (bits - 1 - k)) & 1) {
          // Position of the bit in the row, counted from the most significant bit of byte 0. For
          // 12-bit fields, the highest set bit of 300 has k = 3; in field 1 that is bit 15, so
          // byte 1 is combined with 0x80 >> 7 = 1.
          const size_t bit = i * size_t(bits) + size_t(k);
          row[bit / 8] = uint8_t(row[bit / 8] | (0x80 >> (bit % 8)));
        }
    packed.insert(packed.end(), row.begin(), row.end());
  }
  return packed;
}

// ---- Every element type, page by page -------------------------------------------------------------

TEST(TiffSave, EveryElementTypeRoundTripsAsOneMultiPageFile) {
  TempDir dir;
  const std::string path = dir.file("types.tif");
  struct Page {
    int type;
    int channels;
    const char* sample_format;  // tiffinfo's words
  };
  // An empty text means that the words for the sample format are not checked for that page.
  const Page pages[] = {{TYP_UINT1, 1, ""},     {TYP_UINT1, 3, ""},     {TYP_UINT8, 1, ""},     {TYP_UINT8, 3, ""},
                        {TYP_UINT16, 2, ""},    {TYP_UINT32, 1, ""},    {TYP_UINT64, 1, ""},    {TYP_INT8, 1, "signed"},
                        {TYP_INT16, 3, "signed"}, {TYP_INT32, 1, "signed"}, {TYP_INT64, 1, "signed"},
                        {TYP_REAL16, 1, "IEEE"}, {TYP_REAL32, 4, "IEEE"}, {TYP_REAL64, 1, "IEEE"}};
  const int width = 13, height = 5;  // 13 one-bit samples end inside a byte
  std::vector<PageSpec> specs;
  // Every page is one pixel wider than the one before, so a description or a load that picks the
  // wrong directory shows up in the width, even between pages of the same type.
  for (size_t i = 0; i < std::size(pages); ++i) specs.push_back({width + int(i), height, pages[i].channels, pages[i].type});
  const auto saved = SavePages(path, specs);
  ASSERT_EQ(GetTiffPages(path.c_str()), int(std::size(pages)));
  const std::vector<std::string> info = TiffInfo(path);
  ASSERT_EQ(info.size(), std::size(pages));
  for (size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(testing::Message() << "page " << i << " type " << pages[i].type);
    DizImg prototype{};
    ASSERT_EQ(GetTiffPropsEx(&prototype, nullptr, path.c_str(), int(i)), NO_ERRORS);
    EXPECT_EQ(prototype.width, width + int(i));
    EXPECT_EQ(prototype.height, height);
    EXPECT_EQ(prototype.channels, pages[i].channels);
    EXPECT_EQ(prototype.element_type, pages[i].type);
    Image loaded;
    ASSERT_EQ(loaded.Load(path, int(i)), NO_ERRORS);
    EXPECT_TRUE(SamePixels(loaded, *saved[i]));

    const std::string& d = info[i];
    EXPECT_TRUE(Has(d, "Image Width: " + std::to_string(width + int(i)) + " Image Length: " + std::to_string(height))) << d;
    EXPECT_TRUE(Has(d, "Bits/Sample: " + std::to_string(GetDizTypeBits(pages[i].type)))) << d;
    EXPECT_TRUE(Has(d, "Samples/Pixel: " + std::to_string(pages[i].channels))) << d;
    // Appending does not touch the pages already there, so each one keeps the total of the moment
    // it was saved: page 0 says 0-1 and the last of the fourteen says 13-14.
    EXPECT_TRUE(Has(d, "Page Number: " + std::to_string(i) + "-" + std::to_string(i + 1))) << d;
    // Three channels are written as RGB; the pages with one, two or four channels are written as
    // min-is-black.
    EXPECT_TRUE(Has(d, pages[i].channels == 3 ? "RGB color" : "min-is-black")) << d;
    if (*pages[i].sample_format != '\0') {
      EXPECT_TRUE(Has(d, std::string("Sample Format: ") + pages[i].sample_format)) << d;
    }
  }
  // The index equals the number of pages and is thus one past the last. It must be refused even
  // when nothing is asked for through the two null pointers.
  EXPECT_EQ(GetTiffPropsEx(nullptr, nullptr, path.c_str(), int(std::size(pages))), BAD_ARGS);
}

TEST(TiffSave, ImageMagickReadsTheWrittenPixels) {
  TempDir dir;
  const std::string path = dir.file("magick.tif");
  const ExtImgProps lzw{FMT_TIFF, COMP_LZW, 300.0f, 150.0f, 0};
  // The first page has two different densities so that an exchange of x and y would show. The
  // other two are saved without props.
  const auto pages = SavePages(path, {{17, 9, 1, TYP_UINT8, &lzw}, {11, 7, 3, TYP_UINT8}, {10, 4, 1, TYP_UINT16}});
  const Image &grey = *pages[0], &colour = *pages[1], &deep = *pages[2];

  std::string scene;
  ASSERT_TRUE(Shell("identify -format '%w %h %z %x %y|' " + Quoted(path), &scene));
  EXPECT_EQ(scene, "17 9 8 300 150|11 7 8 72 72|10 4 16 72 72|");  // 72: identify's default
  // The bracketed number is ImageMagick's way to pick one page of a file, counted from 0 like the
  // page index used here.
  EXPECT_EQ(MagickPixels(path + "[0]", "gray"), grey.Packed());
  EXPECT_EQ(MagickPixels(path + "[1]", "rgb"), colour.Packed());
  // Packed gives the elements as they lie in memory, so ImageMagick is asked for 16-bit samples
  // with the low byte first to make the byte vectors comparable.
  EXPECT_EQ(MagickPixels(path + "[2]", "-endian LSB gray", 16), deep.Packed());
}

// ---- Files written by ImageMagick -----------------------------------------------------------------

TEST(TiffLoad, PagesWrittenByImageMagickLoadLikeImageMagickDecodesThem) {
  TempDir dir;
  const std::string grey = dir.file("grey.pgm");
  const std::string colour = dir.file("colour.ppm");
  ASSERT_TRUE(Shell("convert -size 23x11 gradient:black-white " + Quoted(grey)));
  // The fixed seed makes the random picture the same on each run.
  ASSERT_TRUE(Shell("convert -seed 4 -size 19x13 plasma:fractal " + Quoted(colour)));
  const std::string path = dir.file("pages.tif");
  // ImageMagick's write settings hold for a whole file, so each page is written alone and
  // tiffcp (which keeps compression, orientation and resolution) joins them.
  const std::string page_options[] = {
      Quoted(grey) + " -depth 8", Quoted(colour) + " -depth 16 -compress lzw",
      Quoted(colour) + " -depth 8 -orient RightTop -compress zip", Quoted(grey) + " -threshold 50% -depth 1",
      Quoted(colour) + " -depth 8 -density 300 -units PixelsPerCentimeter -orient BottomLeft"};
  std::string joined;
  for (size_t i = 0; i < std::size(page_options); ++i) {
    const std::string single = dir.file("page" + std::to_string(i) + ".tif");
    ASSERT_TRUE(Shell("convert " + page_options[i] + " " + Quoted(single)));
    joined += Quoted(single) + " ";
  }
  ASSERT_TRUE(Shell("tiffcp " + joined + Quoted(path)));
  ASSERT_EQ(GetTiffPages(path.c_str()), 5);
  // Sizes are those after turning: the 19 x 13 picture marked RightTop becomes 13 x 19, while
  // BottomLeft only flips the rows and keeps 19 x 13.
  const struct {
    int channels;
    int type;
    int depth;
    const char* map;
    int width;
    int height;
  } expected[] = {{1, TYP_UINT8, 8, "gray", 23, 11},  {3, TYP_UINT16, 16, "-endian LSB rgb", 19, 13},
                  {3, TYP_UINT8, 8, "rgb", 13, 19},    {1, TYP_UINT1, 1, "gray", 23, 11},
                  {3, TYP_UINT8, 8, "rgb", 19, 13}};
  for (int page = 0; page < 5; ++page) {
    SCOPED_TRACE(page);
    const auto& e = expected[page];
    DizImg prototype{};
    ASSERT_EQ(GetTiffPropsEx(&prototype, nullptr, path.c_str(), page), NO_ERRORS);
    EXPECT_EQ(prototype.channels, e.channels);
    EXPECT_EQ(prototype.element_type, e.type);
    EXPECT_EQ(prototype.width, e.width);
    EXPECT_EQ(prototype.height, e.height);
    if (e.type == TYP_UINT1) {
      // One-bit pages load as 0 / 255 into bytes, which is ImageMagick's 8-bit view of them.
      Image bytes(e.width, e.height, 1, TYP_UINT8);
      ASSERT_EQ(LoadTiff(bytes.get(), path.c_str(), page), NO_ERRORS);
      EXPECT_EQ(bytes.Packed(), MagickPixels(path + "[" + std::to_string(page) + "]", "gray"));
      // The same page is loaded as bits and unpacked afterwards. Both ways must give the same
      // bytes, which ties the packed load to the one just compared with ImageMagick.
      Image bits(e.width, e.height, 1, TYP_UINT1);
      ASSERT_EQ(LoadTiff(bits.get(), path.c_str(), page), NO_ERRORS);
      Image unpacked(e.width, e.height, 1, TYP_UINT8);
      ASSERT_EQ(UnpackDizImage(unpacked.get(), bits.get()), NO_ERRORS);
      EXPECT_EQ(unpacked.Packed(), bytes.Packed());
      continue;
    }
    Image image;
    ASSERT_EQ(image.Load(path, page), NO_ERRORS);
    EXPECT_EQ(image.Packed(), MagickPixels(path + "[" + std::to_string(page) + "]", e.map, e.depth));
  }
  ExtImgProps props{};
  ASSERT_EQ(GetTiffPropsEx(nullptr, &props, path.c_str(), 4), NO_ERRORS);
  // The file's unit is converted to dots per inch: 300 * 2.54 = 762.
  EXPECT_FLOAT_EQ(props.x_dpi, 762.0f);  // 300 dots per centimetre
  EXPECT_FLOAT_EQ(props.y_dpi, 762.0f);
  ASSERT_EQ(GetTiffPropsEx(nullptr, &props, path.c_str(), 1), NO_ERRORS);
  EXPECT_EQ(props.compression, COMP_LZW);
}

TEST(TiffLoad, TwelveBitPagesLoadIntoSixteenBitImages) {
  TempDir dir;
  const std::string grey = Convert(dir, "-size 9x5 gradient:black-white", "grey.pgm");
  const std::string path = Convert(dir, Quoted(grey) + " -depth 12", "deep.tif");
  DizImg prototype{};
  ASSERT_EQ(GetTiffPropsEx(&prototype, nullptr, path.c_str(), 0), NO_ERRORS);
  // The page can be described, but no element type has 12 bits, so the type is -1 and the
  // prototype cannot be allocated as it is. The caller has to choose a wider type, as the 16-bit
  // image below does.
  EXPECT_EQ(prototype.element_type, -1);
  EXPECT_EQ(AllocDizImage(&prototype), -1);
  Image image(9, 5, 1, TYP_UINT16);
  ASSERT_EQ(LoadTiff(image.get(), path.c_str(), 0), NO_ERRORS);
  // ImageMagick scales the 12-bit samples to 16 bits (v * 65535 / 4095); scaling back is exact.
  const std::vector<uint8_t> magick = MagickPixels(path, "-endian LSB gray", 16);
  ASSERT_EQ(magick.size(), size_t(9 * 5 * 2));
  for (int i = 0; i < 45; ++i) {
    // Puts the sample together from its two bytes, low byte first, as requested from ImageMagick
    // above.
    const int wide = magick[size_t(2 * i)] | (magick[size_t(2 * i + 1)] << 8);
    uint16_t loaded = 0;
    std::memcpy(&loaded, image.row(i / 9) + 2 * (i % 9), 2);
    // Adding 32767 rounds the division to the nearest value. A sample of 300 was scaled to 4801,
    // and (4801 * 4095 + 32767) / 65535 gives 300 again. The largest product, 65535 * 4095, still
    // fits an int.
    EXPECT_EQ(loaded, (wide * 4095 + 32767) / 65535) << i;
    EXPECT_LE(loaded, 4095);
  }
}

TEST(TiffLoad, YCbCrJpegPagesLoadAsRgba) {
  TempDir dir;
  const std::string rgb = Convert(dir, "-seed 9 -size 32x16 plasma:fractal -depth 8", "rgb.tif");
  const std::string path = dir.file("ycc.tif");
  ASSERT_TRUE(Shell("tiffcp -c jpeg " + Quoted(rgb) + " " + Quoted(path)));
  // Makes sure that tiffcp really converted the page to YCbCr; an RGB page would not reach the
  // path under test.
  ASSERT_TRUE(Has(TiffInfo(path).at(0), "YCbCr"));
  Image image;
  ASSERT_EQ(image.Load(path), NO_ERRORS);
  // Load chose the four channels itself, following the description. The index p * 4 below relies
  // on them, so the test must stop if the count differs.
  ASSERT_EQ(image->channels, 4);
  const std::vector<uint8_t> rgba = image.Packed();
  const std::vector<uint8_t> magick = MagickPixels(path, "rgb");
  ASSERT_EQ(magick.size(), size_t(32 * 16 * 3));
  int worst = 0;
  for (size_t p = 0; p < size_t(32 * 16); ++p) {
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(rgba[p * 4 + c]) - int(magick[p * 3 + c])));
    // The source has no alpha channel, so every pixel must come out opaque.
    EXPECT_EQ(rgba[p * 4 + 3], 255);
  }
  EXPECT_LE(worst, 3);  // two YCbCr-to-RGB conversions, both rounded
}

TEST(TiffLoad, OrientedPageIntoLargerImageFillsOnlyTheTopLeft) {
  TempDir dir;
  const std::string path = dir.file("turned.tif");
  Image stored(7, 4, 1, TYP_UINT8);
  stored.FillPattern(5);
  RawPage page;
  page.width = 7;
  page.height = 4;
  page.orientation = ORIENTATION_RIGHTTOP;
  // The rows are given in stored order, 7 bytes each and 28 in all, which is the size WriteRawTiff
  // demands.
  page.scanlines = stored.Packed();
  WriteRawTiff(path, {page});
  DizImg prototype{};
  ASSERT_EQ(GetTiffPropsEx(&prototype, nullptr, path.c_str(), 0), NO_ERRORS);
  EXPECT_EQ(prototype.width, 4);
  EXPECT_EQ(prototype.height, 7);
  // ORIENTATION_RIGHTTOP is the value 6 that the helper takes here; both share the numbering of
  // the TIFF tag.
  const std::vector<uint8_t> upright = UprightBytes(stored.Packed(), 7, 4, 1, 6);
  Image large(10, 9, 1, TYP_UINT8);
  // Marks the whole destination, so that a loader writing the stored 7 x 4 shape before turning it
  // would leave traces in columns 4 to 6.
  std::memset(large->data, 0xCD, size_t(large->stride) * 9);
  ASSERT_EQ(LoadTiff(large.get(), path.c_str(), 0), NO_ERRORS);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(large.row(y)[x], x < 4 && y < 7 ? upright[size_t(y * 4 + x)] : 0xCD) << x << "," << y;
  // An image of the stored size is wide enough but holds only 4 of the 7 upright rows, so it must
  // be refused.
  Image stored_size(7, 4, 1, TYP_UINT8);
  EXPECT_EQ(LoadTiff(stored_size.get(), path.c_str(), 0), BAD_ARGS);
}

// ---- Hand-made pages: what loads, what is refused -------------------------------------------------

TEST(TiffLoad, HandMadePagesByDepthPhotometricAndSampleFormat) {
  TempDir dir;
  const std::vector<uint64_t> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // 4 x 3
  // The scale spreads the values over the wider fields without overflowing them: 11 * 300 = 3300
  // stays below 4096, and 11 * 80000 = 880000 below 1048576.
  auto fields = [&](int bits, uint64_t scale) {
    std::vector<uint64_t> scaled;
    for (const uint64_t v : values) scaled.push_back(v * scale);
    return PackFields(scaled, bits, 4);
  };
  struct Case {
    const char* name;
    RawPage page;
    int described_type;  // element type of the description (-1: none), or a status when negative below -1
    int load_type;
    int load_channels;
    int load_status;
    uint64_t scale;  // loaded element i = values[i] * scale
  };
  // Photometric and sample format are given as TIFF's own numbers: 0 is min-is-white, 1
  // min-is-black and 2 RGB, while the sample formats 1, 2 and 5 are unsigned, signed and complex
  // integers.
  auto raw = [](int bits, uint16_t photometric, int sample_format, uint16_t samples, std::vector<uint8_t> lines,
                uint16_t planar = PLANARCONFIG_CONTIG) {
    RawPage p;
    p.bits = bits;
    p.photometric = photometric;
    p.sample_format = sample_format;
    p.samples = samples;
    p.planar = planar;
    p.scanlines = std::move(lines);
    return p;
  };
  // Unsigned samples of an odd depth go unscaled into a wider type: 4 bits into 8, 12 into 16 and
  // 20 into 32. The 12-bit signed page has no such way and is refused even for a signed 16-bit
  // image.
  const std::vector<Case> cases = {
      {"4-bit grey", raw(4, 1, -1, 1, fields(4, 1)), -1, TYP_UINT8, 1, NO_ERRORS, 1},
      {"12-bit grey", raw(12, 1, 1, 1, fields(12, 300)), -1, TYP_UINT16, 1, NO_ERRORS, 300},
      {"20-bit grey", raw(20, 1, 1, 1, fields(20, 80000)), -1, TYP_UINT32, 1, NO_ERRORS, 80000},
      {"12-bit signed", raw(12, 1, 2, 1, fields(12, 1)), -1, TYP_INT16, 1, NOT_SUPPORTED, 0},
      {"24-bit grey (byte order ambiguous)", raw(24, 1, 1, 1, fields(24, 1)), TYP_UINT8, TYP_UINT32, 1,
       NOT_SUPPORTED, 0},
      {"white is zero", raw(8, 0, -1, 1, fields(8, 1)), TYP_UINT8, TYP_UINT8, 1, NOT_IMPLEMENTED, 0},
      {"8-bit signed into unsigned", raw(8, 1, 2, 1, fields(8, 1)), TYP_INT8, TYP_UINT8, 1, BAD_ARGS, 0},
      {"8-bit signed", raw(8, 1, 2, 1, fields(8, 1)), TYP_INT8, TYP_INT8, 1, NO_ERRORS, 1},
      {"complex samples", raw(8, 1, 5, 1, fields(8, 1)), NOT_IMPLEMENTED, TYP_UINT8, 1, NOT_IMPLEMENTED, 0},
      {"no BitsPerSample", raw(-1, 1, -1, 1, PackFields(values, 1, 4)), NOT_IMPLEMENTED, TYP_UINT8, 1,
       NOT_IMPLEMENTED, 0},
      {"separate planes", raw(8, 2, -1, 3, std::vector<uint8_t>(36, 9), PLANARCONFIG_SEPARATE), NOT_IMPLEMENTED,
       TYP_UINT8, 3, NOT_IMPLEMENTED, 0},
      {"16-bit CIE L*a*b* (read as RGBA)", raw(16, PHOTOMETRIC_CIELAB, -1, 3, std::vector<uint8_t>(72, 0)),
       TYP_UINT16, TYP_UINT16, 4, NOT_SUPPORTED, 0},
      {"8-bit CIE L*a*b* (read as RGBA)", raw(8, PHOTOMETRIC_CIELAB, -1, 3, std::vector<uint8_t>(36, 0)), TYP_UINT8,
       TYP_UINT8, 4, NO_ERRORS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("page.tif");
    WriteRawTiff(path, {c.page});
    DizImg prototype{};
    const int described = GetTiffPropsEx(&prototype, nullptr, path.c_str(), 0);
    // Splits the two meanings of the field. -1 is a successful description without an element type
    // and takes the other branch; lower values are the status the description itself must return.
    if (c.described_type < -1) {
      EXPECT_EQ(described, c.described_type);
    } else {
      ASSERT_EQ(described, NO_ERRORS);
      EXPECT_EQ(prototype.element_type, c.described_type);
      EXPECT_EQ(prototype.channels, c.load_channels);
    }
    Image image(4, 3, c.load_channels, c.load_type);
    std::memset(image->data, 0, size_t(image->stride) * 3);
    ASSERT_EQ(LoadTiff(image.get(), path.c_str(), 0), c.load_status);
    // A scale of 0 stands for unchecked pixels: the 8-bit L*a*b* page has to load, but its
    // converted colours are not compared.
    if (c.load_status != NO_ERRORS || c.scale == 0) continue;
    const int bytes = GetDizTypeBytes(c.load_type);
    for (size_t i = 0; i < values.size(); ++i) {
      uint64_t loaded = 0;
      // Copies the element into the low bytes of a zeroed 64-bit value, which works for every
      // width on a little-endian host. In the 12-bit case, i = 5 reads row 1, column 1 and expects
      // 5 * 300 = 1500.
      std::memcpy(&loaded, image.row(int(i / 4)) + (i % 4) * size_t(bytes), size_t(bytes));
      EXPECT_EQ(loaded, values[i] * c.scale) << i;
    }
  }
}

// ---- Compressions ---------------------------------------------------------------------------------

TEST(TiffSave, CompressionsAsMapped) {
  TempDir dir;
  Image grey(40, 16, 1, TYP_UINT8), words(40, 16, 1, TYP_UINT16), bits(40, 16, 1, TYP_UINT1);
  // A checkerboard of cells 5 wide and 4 high, bright where the sum of the cell indices is odd.
  // Cells of 5 pixels do not line up with bytes or with 8 x 8 blocks.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 40; ++x) grey.row(y)[x] = uint8_t((x / 5 + y / 4) % 2 ? 200 : 30);
  words.FillPattern(4);
  // With the threshold 128 the bright cells become 1 and the dark ones 0, so the one-bit image
  // shows the same board.
  ASSERT_EQ(PackDizImage(bits.get(), grey.get(), 128), NO_ERRORS);
  // bits_written is the depth in the file, which the scheme may change: the CCITT schemes turn the
  // 8-bit picture into one bit, and JPEG widens the one-bit picture to eight. The code 42 is not
  // mapped and must fall back to no compression.
  const struct {
    int code;
    const char* scheme;  // tiffinfo's name
    const Image& image;
    int bits_written;
  } cases[] = {{COMP_NONE, "None", words, 16},           {COMP_LZW, "LZW", words, 16},
               {COMP_DEFLATE, "Deflate", words, 16},     {COMP_PACKBITS, "PackBits", words, 16},
               {COMP_JPEG, "JPEG", grey, 8},             {COMP_JPEG, "JPEG", bits, 8},
               {COMP_CCITT_RLE, "CCITT RLE", grey, 1},
               {COMP_CCITT_FAX3, "CCITT Group 3", grey, 1}, {COMP_CCITT_FAX4, "CCITT Group 4", grey, 1},
               {COMP_CCITT_FAX4, "CCITT Group 4", bits, 1}, {42, "None", grey, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scheme << " from type " << c.image->element_type);
    const std::string path = dir.file("compressed.tif");
    // All cases use one path. Without the removal, page 0 would replace a page in the file of the
    // case before instead of starting a new file.
    fs::remove(path);
    const ExtImgProps props{FMT_TIFF, c.code, 0.0f, 0.0f, 95};
    ASSERT_EQ(SaveTiffEx(path.c_str(), c.image.get(), &props, 0), NO_ERRORS);
    const std::string info = TiffInfo(path).at(0);
    EXPECT_TRUE(Has(info, "Compression Scheme: " + std::string(c.scheme))) << info;
    EXPECT_TRUE(Has(info, "Bits/Sample: " + std::to_string(c.bits_written))) << info;
    ExtImgProps read{};
    ASSERT_EQ(GetTiffPropsEx(nullptr, &read, path.c_str(), 0), NO_ERRORS);
    // The unmapped code 42 lies above the last known one, and what is read back is then the
    // compression really used.
    EXPECT_EQ(read.compression, c.code > COMP_CCITT_FAX4 ? COMP_NONE : c.code);
    EXPECT_EQ(read.format, FMT_TIFF);

    Image loaded;
    ASSERT_EQ(loaded.Load(path), NO_ERRORS);
    // Only a lossless scheme that kept the depth can give back the same bits. This covers the
    // one-bit image with Group 4 too, so the next branch is left with the 8-bit picture that was
    // packed while saving.
    if (c.bits_written == GetDizTypeBits(c.image->element_type) && c.code != COMP_JPEG) {
      EXPECT_TRUE(SamePixels(loaded, c.image));
    } else if (c.bits_written == 1) {  // packed at 128: 200 is white, 30 black
      ASSERT_EQ(loaded->element_type, TYP_UINT1);
      Image bytes(40, 16, 1, TYP_UINT8);
      // Unpacking to 0 and 255 also tests which way round black and white are: a file with the two
      // exchanged would fail at the first pixel.
      ASSERT_EQ(UnpackDizImage(bytes.get(), loaded.get()), NO_ERRORS);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(bytes.row(y)[x], grey.row(y)[x] >= 128 ? 255 : 0);
    } else {  // JPEG: close to the 8-bit picture (one-bit images expanded to 0 / 255)
      Image expected(40, 16, 1, TYP_UINT8);
      if (c.image->element_type == TYP_UINT1)
        ASSERT_EQ(UnpackDizImage(expected.get(), c.image.get()), NO_ERRORS);
      else
        ASSERT_EQ(CopyDizImage(expected.get(), c.image.get()), NO_ERRORS);
      // Hard steps between 0 and 255 ring more in JPEG than those between 30 and 200, so the
      // expanded one-bit picture gets the wider limit.
      EXPECT_LE(MaxDifference(loaded.Packed(), expected.Packed()), c.image->element_type == TYP_UINT1 ? 90 : 40);
    }
  }
  const ExtImgProps rle{FMT_TIFF, COMP_CCITT_RLE, 0.0f, 0.0f, 0};
  const std::string refused = dir.file("refused.tif");
  // The CCITT schemes store one bit per pixel. A one-channel picture of 8 bits can be reduced to
  // that, but 16-bit and three-channel pictures are refused.
  EXPECT_EQ(SaveTiffEx(refused.c_str(), words.get(), &rle, 0), NOT_IMPLEMENTED);
  Image colour(8, 8, 3, TYP_UINT8);
  EXPECT_EQ(SaveTiffEx(refused.c_str(), colour.get(), &rle, 0), NOT_IMPLEMENTED);
  EXPECT_FALSE(fs::exists(refused));  // refused before the file is touched
}

// ---- Pages: counts, names, appending, replacing ---------------------------------------------------

TEST(TiffPages, AppendCountNameAndRefuse) {
  TempDir dir;
  const std::string path = dir.file("pages.tif");
  Image image(6, 4, 1, TYP_UINT8);
  image.FillPattern(1);
  EXPECT_EQ(GetTiffPages(path.c_str()), FILE_ERROR);
  // The index may be at most the number of pages present, and a missing file has none.
  EXPECT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 1), BAD_ARGS);  // a new file starts at page 0
  ASSERT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 0), NO_ERRORS);
  ASSERT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 1), NO_ERRORS);
  // Two pages exist, so index 2 is the next to append and 3 would leave a gap.
  EXPECT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 3), BAD_ARGS);
  ASSERT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 2), NO_ERRORS);
  EXPECT_EQ(GetTiffPages(path.c_str()), 3);
  // Page 1 still names the total of 2 from the time it was written, although a third page has
  // followed.
  EXPECT_TRUE(Has(TiffInfo(path).at(1), "Page Number: 1-2"));
  Image loaded(6, 4, 1, TYP_UINT8);
  EXPECT_EQ(LoadTiff(loaded.get(), path.c_str(), 3), BAD_ARGS);
  EXPECT_EQ(LoadTiff(loaded.get(), path.c_str(), -1), BAD_ARGS);
  EXPECT_EQ(LoadTiff(loaded.get(), dir.file("missing.tif").c_str(), 0), FILE_ERROR);
  EXPECT_EQ(LoadTiff(loaded.get(), "dev://0x1234", 0), FILE_ERROR);
  EXPECT_EQ(GetTiffPages(nullptr), BAD_ARGS);
  char name[8];
  // Eight bytes hold seven characters and the terminating null, so the path is cut. A size of 0
  // has no room even for the null and is refused below.
  ASSERT_EQ(GetTiffPageName(name, sizeof name, path.c_str(), 2), NO_ERRORS);
  EXPECT_EQ(std::string(name), path.substr(0, 7));
  EXPECT_EQ(GetTiffPageName(name, 0, path.c_str(), 0), BAD_ARGS);
  EXPECT_EQ(GetTiffPageName(name, 8, "", 0), BAD_ARGS);
  DizImg described{6, 4, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  EXPECT_EQ(SaveTiffEx(path.c_str(), &described, nullptr, 0), BAD_ARGS);
  // The struct keeps the size and pixels of a good image, and index 3 is the next free page, so
  // only the element type can cause the refusal.
  DizImg invalid_type = *image;
  invalid_type.element_type = 12;
  EXPECT_EQ(SaveTiffEx(path.c_str(), &invalid_type, nullptr, 3), BAD_ARGS);
}

TEST(TiffPages, ReplacingAPageKeepsTheOthersAndTheFileMode) {
  TempDir dir;
  const std::string path = dir.file("three.tif");
  // Compression and density differ from page to page, so properties that end up on the wrong page
  // or fall back to a default are noticed.
  const ExtImgProps first_props{FMT_TIFF, COMP_LZW, 300.0f, 200.0f, 0};
  const ExtImgProps second_props{FMT_TIFF, COMP_PACKBITS, 72.0f, 72.0f, 0};
  const ExtImgProps third_props{FMT_TIFF, COMP_DEFLATE, 10.0f, 20.0f, 0};
  const auto pages = SavePages(path, {{9, 5, 1, TYP_UINT8, &first_props},
                                      {6, 6, 1, TYP_INT16, &second_props},
                                      {4, 7, 2, TYP_REAL32, &third_props}});
  // The second page is not kept for comparison, since it is the one that gets replaced.
  const Image &first = *pages[0], &third = *pages[2];
  // Replacement writes a new file and puts it in place of the old one, so the mode has to be
  // carried over on purpose. A mode other than the usual default shows whether that happened.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  Image replacement(12, 3, 3, TYP_UINT8);
  replacement.FillPattern(4);
  const ExtImgProps replacement_props{FMT_TIFF, COMP_NONE, 96.0f, 96.0f, 0};
  // The new page differs from the old one in size, channels, type and compression: nothing of the
  // old directory may be reused.
  ASSERT_EQ(SaveTiffEx(path.c_str(), replacement.get(), &replacement_props, 1), NO_ERRORS);

  ASSERT_EQ(GetTiffPages(path.c_str()), 3);
  const Image* expected[] = {&first, &replacement, &third};
  const ExtImgProps* expected_props[] = {&first_props, &replacement_props, &third_props};
  const std::vector<std::string> info = TiffInfo(path);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    Image loaded;
    ASSERT_EQ(loaded.Load(path, page), NO_ERRORS);
    EXPECT_TRUE(SamePixels(loaded, *expected[page]));
    ExtImgProps props{};
    ASSERT_EQ(GetTiffPropsEx(nullptr, &props, path.c_str(), page), NO_ERRORS);
    EXPECT_EQ(props.compression, expected_props[page]->compression);
    EXPECT_FLOAT_EQ(props.x_dpi, expected_props[page]->x_dpi);
    EXPECT_FLOAT_EQ(props.y_dpi, expected_props[page]->y_dpi);
    // Unlike appending, a replacement writes all pages anew, so each of them now names the final
    // total of 3.
    EXPECT_TRUE(Has(info.at(size_t(page)), "Page Number: " + std::to_string(page) + "-3"));
  }
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  // Only the file itself may be in the directory; a temporary left behind would raise the count to
  // 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers
}

TEST(TiffPages, AFailedReplacementLeavesTheOriginalIntact) {
  TempDir dir;
  const std::string grey = dir.file("grey.pgm");
  const std::string path = dir.file("palette.tif");
  ASSERT_TRUE(Shell("convert -size 8x8 gradient:black-white " + Quoted(grey)));
  // The parentheses, escaped for the shell, build the second page from the same picture as a
  // palette image. Page 0 stays plain grey.
  ASSERT_TRUE(Shell("convert " + Quoted(grey) + " \\( " + Quoted(grey) + " -type palette \\) " + Quoted(path)));
  ASSERT_TRUE(Has(TiffInfo(path).at(1), "palette"));
  const std::vector<uint8_t> before = ReadBytes(path);
  Image image(8, 8, 1, TYP_UINT8);
  image.FillPattern(1);
  // The palette page cannot be written back with its colour map: nothing is replaced.
  EXPECT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 0), NOT_IMPLEMENTED);
  EXPECT_EQ(ReadBytes(path), before);
  // The directory holds the PGM source and the TIFF. With plain.tif added, the same count further
  // down is 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  // A failure while the new file is written (libtiff's JPEG codec takes no 16-bit samples): the
  // temporary goes, the original stays.
  const std::string plain = dir.file("plain.tif");
  ASSERT_EQ(SaveTiffEx(plain.c_str(), image.get(), nullptr, 0), NO_ERRORS);
  ASSERT_EQ(SaveTiffEx(plain.c_str(), image.get(), nullptr, 1), NO_ERRORS);
  const std::vector<uint8_t> plain_before = ReadBytes(plain);
  Image words(8, 8, 1, TYP_UINT16);
  words.FillPattern(2);
  const ExtImgProps jpeg{FMT_TIFF, COMP_JPEG, 0.0f, 0.0f, 90};
  // Page 0 can be copied, and the new page 1 is what the codec rejects, so the failure comes when
  // the replacement is already under way.
  EXPECT_EQ(SaveTiffEx(plain.c_str(), words.get(), &jpeg, 1), INTERNAL_ERROR);
  EXPECT_EQ(ReadBytes(plain), plain_before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  // A directory that cannot take the temporary file: the original stays as it was too.
  const std::string locked = dir.file("locked");
  fs::create_directory(locked);
  const std::string inside = locked + "/file.tif";
  ASSERT_EQ(SaveTiffEx(inside.c_str(), image.get(), nullptr, 0), NO_ERRORS);
  const std::vector<uint8_t> single = ReadBytes(inside);
  // Takes the write permission from the directory and not from the file: creating a temporary
  // needs the former.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  if (access(locked.c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_EQ(SaveTiffEx(inside.c_str(), image.get(), nullptr, 0), FILE_ERROR);
    EXPECT_EQ(ReadBytes(inside), single);
  }
  // Gives the permission back, since files in a directory without write permission cannot be
  // deleted by an ordinary user when the scratch directory is cleared.
  chmod(locked.c_str(), 0755);
}

// ---- Memory blocks --------------------------------------------------------------------------------

TEST(TiffMemory, BlocksDescribeAndLoadLikeTheFileAndCannotBeWritten) {
  TempDir dir;
  const std::string path = dir.file("two.tif");
  const ExtImgProps props{FMT_TIFF, COMP_DEFLATE, 300.0f, 300.0f, 0};
  // The pages differ in depth, channels and compression, and the second one ends inside a byte, so
  // the comparison covers both kinds of row.
  const auto pages = SavePages(path, {{9, 5, 3, TYP_UINT16, &props}, {5, 3, 1, TYP_UINT1}});
  const Image& first = *pages[0];
  const MemoryFile block(ReadBytes(path), "tif");
  EXPECT_EQ(GetTiffPages(block.c_str()), 2);
  for (int page = 0; page < 2; ++page) {
    DizImg from_file{}, from_memory{};
    ExtImgProps file_props{}, memory_props{};
    ASSERT_EQ(GetTiffPropsEx(&from_file, &file_props, path.c_str(), page), NO_ERRORS);
    ASSERT_EQ(GetTiffPropsEx(&from_memory, &memory_props, block.c_str(), page), NO_ERRORS);
    // Descriptions are compared with each other and not with fixed values, because all that
    // matters here is that memory and file give the same answer.
    EXPECT_EQ(CompareDizImagePrototypes(&from_file, &from_memory), 0);
    EXPECT_EQ(std::memcmp(&file_props, &memory_props, sizeof file_props), 0);
    Image a, b;
    ASSERT_EQ(a.Load(path, page), NO_ERRORS);
    ASSERT_EQ(b.Load(block.path(), page), NO_ERRORS);
    EXPECT_TRUE(SamePixels(a, b));
  }
  // Index 2 would append a page to an ordinary file with two pages, so the refusal is due to the
  // memory path alone.
  EXPECT_EQ(SaveTiffEx(block.c_str(), first.get(), nullptr, 2), FILE_ERROR);
  EXPECT_EQ(GetTiffPages(block.c_str()), 2);

  // The same bytes at an address nobody registered are out of reach.
  std::vector<uint8_t> copy = ReadBytes(path);
  char unregistered[64];
  // Builds a path of the same form as a registered one, with address, size and extension. The
  // address and size are real, so the refusal below must come from the missing registration and
  // not from unreadable memory.
  std::snprintf(unregistered, sizeof unregistered, "mem://%p.%zu.tif", static_cast<void*>(copy.data()), copy.size());
  EXPECT_EQ(GetTiffPages(unregistered), FILE_ERROR);
  DizImg prototype{};
  EXPECT_EQ(GetTiffPropsEx(&prototype, nullptr, unregistered, 0), FILE_ERROR);
}

}  // namespace
