// Damaged input: truncated, corrupt and oversized JPEG and TIFF data, from files and memory
// blocks. Every case ends in a status (-5 or -6 where the data are at fault), never in a crash, a
// read outside a buffer (run under AddressSanitizer) or a success with made-up pixels; a failed
// load through the usual sequence leaves nothing allocated (LeakSanitizer checks at exit).
#include "image-files/jpeg-files.h"
#include "image-files/tiff-files.h"
#include "image_files_test_support.h"

namespace {

using namespace imgtest;

bool IsStatus(int status) { return status <= NO_ERRORS && status >= NOT_SUPPORTED; }

// A small real file of each kind, written by ImageMagick.
class DamagedInput : public testing::Test {
 protected:
  void SetUp() override {
    const std::string source = dir_.file("source.ppm");
    ASSERT_TRUE(Shell("convert -seed 3 -size 24x18 plasma:fractal -depth 8 " + Quoted(source)));
    ASSERT_TRUE(Shell("convert " + Quoted(source) + " -quality 90 " + Quoted(dir_.file("baseline.jpg"))));
    ASSERT_TRUE(Shell("convert " + Quoted(source) + " -interlace JPEG " + Quoted(dir_.file("progressive.jpg"))));
    ASSERT_TRUE(Shell("convert " + Quoted(source) + " -colorspace Gray " + Quoted(dir_.file("grey.jpg"))));
    ASSERT_TRUE(Shell("convert " + Quoted(source) + " " + Quoted(dir_.file("plain.tif"))));
    ASSERT_TRUE(Shell("convert " + Quoted(source) + " -compress lzw " + Quoted(dir_.file("lzw.tif"))));
  }
  std::vector<uint8_t> Bytes(const std::string& name) const { return ReadBytes(dir_.file(name)); }
  TempDir dir_;
};

// Loads through a memory block with the usual sequence; the pixels on success.
int LoadBlock(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* pixels = nullptr) {
  const MemoryFile block(bytes);
  Image image;
  const int status = image.Load(block.path());
  EXPECT_TRUE(image->data == nullptr || status == NO_ERRORS);  // a failed load freed its pixels
  if (pixels != nullptr) *pixels = status == NO_ERRORS ? image.Packed() : std::vector<uint8_t>();
  return status;
}

TEST_F(DamagedInput, TruncatedDataNeverLoadsAsSuccess) {
  for (const char* name : {"baseline.jpg", "progressive.jpg", "grey.jpg", "plain.tif", "lzw.tif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = Bytes(name);
    std::vector<uint8_t> complete;
    ASSERT_EQ(LoadBlock(whole, &complete), NO_ERRORS);
    for (size_t length = 0; length < whole.size(); ++length) {
      std::vector<uint8_t> prefix(whole.begin(), whole.begin() + long(length));
      if (prefix.empty()) prefix.push_back(0);  // a block is never empty
      std::vector<uint8_t> pixels;
      const int status = LoadBlock(prefix, &pixels);
      ASSERT_TRUE(status == FILE_ERROR || status == NOT_SUPPORTED || (status == NO_ERRORS && pixels == complete))
          << "length " << length << " status " << status;
    }
  }
  // The same through a file: a JPEG cut after its header describes, then fails to load.
  const std::vector<uint8_t> whole = Bytes("baseline.jpg");
  const std::string cut = dir_.file("cut.jpg");
  WriteBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() * 2 / 3)));
  DizImg prototype{};
  EXPECT_EQ(GetDizImageFileProps(&prototype, cut.c_str(), 0), NO_ERRORS);
  Image image;
  EXPECT_EQ(image.Load(cut), FILE_ERROR);
}

TEST_F(DamagedInput, CorruptBytesEndInAStatus) {
  uint32_t state = 12345;
  for (const char* name : {"baseline.jpg", "progressive.jpg", "plain.tif", "lzw.tif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = Bytes(name);
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<uint8_t> bytes = whole;
      for (int k = 0; k < 1 + trial % 4; ++k) {
        state = state * 1664525u + 1013904223u;
        const size_t at = (state >> 8) % bytes.size();
        bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (state % 8)) ^ (trial % 7 == 0 ? 0xFF : 0));
      }
      const int status = LoadBlock(bytes);
      ASSERT_TRUE(IsStatus(status)) << trial << ": " << status;
    }
  }
}

// ---- Headers that claim huge sizes --------------------------------------------------------------

// The JPEG with the frame size in its SOF marker replaced.
std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = uint8_t(height >> 8);
      jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8);
      jpeg[i + 8] = uint8_t(width);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

TEST_F(DamagedInput, JpegHeadersClaimingHugeSizes) {
  const struct {
    const char* name;
    const char* file;
    uint16_t width;
    uint16_t height;
    int described;  // the status of describing it
  } cases[] = {
      {"65500 x 65500 colour: more than a DizImg holds", "baseline.jpg", 65500, 65500, NOT_SUPPORTED},
      {"progressive 65000 x 65000: working memory refused", "progressive.jpg", 65000, 65000, FILE_ERROR},
      {"1500 x 1000 with the data of 24 x 18", "baseline.jpg", 1500, 1000, NO_ERRORS},
      {"progressive 1500 x 1000 with the data of 24 x 18", "progressive.jpg", 1500, 1000, FILE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryFile block(WithFrameSize(Bytes(c.file), c.width, c.height));
    DizImg prototype{};
    EXPECT_EQ(GetDizImageFileProps(&prototype, block.c_str(), 0), c.described);
    Image image;
    EXPECT_EQ(image.Load(block.path()), c.described == NO_ERRORS ? FILE_ERROR : c.described);
  }
}

// A one-strip little-endian TIFF written byte by byte, so that its fields can lie.
std::vector<uint8_t> HandMadeTiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                                  uint32_t strip_bytes, uint32_t data_bytes, uint32_t strip_offset = 0) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const uint32_t entries = 9;
  const uint32_t data_offset = 8 + 2 + entries * 12 + 4;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  put16(entries);
  entry(256, 4, width);
  entry(257, 4, height);
  entry(258, 3, bits);
  entry(259, 3, 1);
  entry(262, 3, samples == 3 ? 2 : 1);
  entry(273, 4, strip_offset != 0 ? strip_offset : data_offset);
  entry(277, 3, samples);
  entry(278, 4, height);
  entry(279, 4, strip_bytes);
  put32(0);
  for (uint32_t i = 0; i < data_bytes; ++i) out.push_back(uint8_t(i * 37));
  return out;
}

TEST_F(DamagedInput, TiffHeadersClaimingHugeSizesOrMissingData) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int described;
    int loaded;  // through the usual sequence
  } cases[] = {
      {"a fitting page", HandMadeTiff(6, 4, 8, 1, 24, 24), NO_ERRORS, NO_ERRORS},
      {"width 2^32 - 1", HandMadeTiff(0xFFFFFFFF, 4, 8, 1, 24, 24), NOT_SUPPORTED, NOT_SUPPORTED},
      {"width 2^31", HandMadeTiff(0x80000000, 1, 8, 1, 24, 24), NOT_SUPPORTED, NOT_SUPPORTED},
      {"100000 x 100000", HandMadeTiff(100000, 100000, 8, 1, 24, 24), NOT_SUPPORTED, NOT_SUPPORTED},
      {"46341 x 46341 of 64-bit samples", HandMadeTiff(46341, 46341, 64, 1, 24, 24), NOT_SUPPORTED, NOT_SUPPORTED},
      {"3000 x 2000 with 24 bytes of data", HandMadeTiff(3000, 2000, 8, 1, 6000000, 24), NO_ERRORS, FILE_ERROR},
      {"strip beyond the file", HandMadeTiff(6, 4, 8, 1, 24, 24, 1u << 30), NO_ERRORS, FILE_ERROR},
      // The rows need 24 bytes and the file has them: libtiff reads what the rows need.
      {"strip byte count beyond the file", HandMadeTiff(6, 4, 8, 1, 0xFFFFFFF0u, 24), NO_ERRORS, NO_ERRORS},
      {"rows beyond the data", HandMadeTiff(6, 8, 8, 1, 48, 24), NO_ERRORS, FILE_ERROR},
      {"65535 samples per pixel", HandMadeTiff(6, 4, 8, 65535, 24, 24), NO_ERRORS, FILE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryFile block(c.bytes);
    DizImg prototype{};
    const int described = GetDizImageFileProps(&prototype, block.c_str(), 0);
    // libtiff itself refuses some fields when it opens the directory: -5 is then as good as -6.
    if (c.described == NOT_SUPPORTED)
      EXPECT_TRUE(described == NOT_SUPPORTED || described == FILE_ERROR) << described;
    else
      EXPECT_EQ(described, c.described);
    Image image;
    const int loaded = image.Load(block.path());
    if (c.loaded == NOT_SUPPORTED)
      EXPECT_TRUE(loaded == NOT_SUPPORTED || loaded == FILE_ERROR) << loaded;
    else
      EXPECT_EQ(loaded, c.loaded);
  }
}

TEST_F(DamagedInput, DamagedPagesRefuseReplacementAndKeepTheFile) {
  Image image(6, 4, 1, TYP_UINT8);
  image.FillPattern(2);
  const std::string damaged = dir_.file("damaged.tif");
  WriteBytes(damaged, HandMadeTiff(6, 8, 8, 1, 48, 24));  // eight rows claimed, four present
  const std::vector<uint8_t> before = ReadBytes(damaged);
  EXPECT_EQ(SaveTiffEx(damaged.c_str(), image.get(), nullptr, 0), FILE_ERROR);
  EXPECT_EQ(ReadBytes(damaged), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 7);  // no temporary left
}

}  // namespace
