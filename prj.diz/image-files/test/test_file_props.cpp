// Locations and the registry behind pseudo-paths, the EXIF orientation reader, orient_image_special
// against a plain reference for all eight orientations, the bit-row converters and atob.
#include "image-files/src/image-files-internal.h"
#include "image_files_test_support.h"

namespace {

using namespace imgtest;

// ---- Locations and the registry -------------------------------------------------------------

TEST(FileLocation, PrefixDecidesCaseSensitively) {
  const struct {
    const char* path;
    int location;
  } cases[] = {{"mem://0x1000.2048.jpg", LOC_MEMORY}, {"dev://0x1000", LOC_DEVICE}, {"MEM://0x1000.2048.", LOC_FILE},
               {"Dev://0x1000", LOC_FILE},           {"/tmp/a.jpg", LOC_FILE},     {"mem:/x", LOC_FILE},
               {"", LOC_FILE},                       {nullptr, LOC_FILE}};
  for (const auto& c : cases) EXPECT_EQ(DeduceFileLocation(c.path), c.location) << (c.path ? c.path : "null");
}

// Follows one address through its life in the registry: unknown, registered with 2048 bytes,
// removed again. The same path text gives FILE_ERROR, then NO_ERRORS, then FILE_ERROR, so the
// answer depends on the registry and not on the path alone. FILE_ERROR means a well-formed path
// that names no registered block, BAD_ARGS a path that cannot be parsed.
TEST(MemoryLocation, ResolvesOnlyRegisteredBlocks) {
  // The address is only a registry key here: it is never dereferenced.
  const auto* fake = reinterpret_cast<const void*>(uintptr_t{0x1000});
  // Both outputs start from odd values that no path here carries, so a write on the failing path
  // would show up in the two checks after the call.
  uint8_t* address = reinterpret_cast<uint8_t*>(uintptr_t{0x77});
  size_t size = 77;
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1000.2048.jpg", &address, &size), FILE_ERROR);
  EXPECT_EQ(address, reinterpret_cast<uint8_t*>(uintptr_t{0x77}));  // untouched on failure
  EXPECT_EQ(size, 77u);

  // The registered size is an upper bound for what a path may claim: 100 and 2048 bytes resolve,
  // 2049 does not. The size handed back is the one in the path, not the one registered.
  ASSERT_EQ(RegisterImageMemoryBlock(fake, 2048), NO_ERRORS);
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1000.2048.jpg", &address, &size), NO_ERRORS);
  EXPECT_EQ(address, fake);
  EXPECT_EQ(size, 2048u);
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1000.100", &address, &size), NO_ERRORS);  // final dot optional
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1000.2049.", &address, &size), FILE_ERROR);  // beyond the block
  // The lookup goes by start address. 0x1008 with 16 bytes would lie wholly inside the 2048 bytes
  // at 0x1000, yet it is refused because no block was registered under that address.
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1008.16.", &address, &size), FILE_ERROR);    // inside, not its start
  // After the address comes "jpg" where the digits of the size are expected, so this is a parsing
  // failure and the registry has no say in it.
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1000.jpg", &address, &size), BAD_ARGS);      // no size
  EXPECT_EQ(ExtractMemoryLocation("mem://banana", &address, &size), BAD_ARGS);
  EXPECT_EQ(ExtractMemoryLocation(nullptr, &address, &size), BAD_ARGS);
  // A null address or an empty block names nothing; callers refuse them with their own status.
  EXPECT_EQ(ExtractMemoryLocation("mem://0x0.0.", &address, &size), NO_ERRORS);
  EXPECT_EQ(address, nullptr);

  // Removing the block works once. The second call finds no such key and reports BAD_ARGS, so a
  // caller has to pair registration and removal one to one.
  EXPECT_EQ(UnregisterImageMemoryBlock(fake), NO_ERRORS);
  EXPECT_EQ(UnregisterImageMemoryBlock(fake), BAD_ARGS);
  EXPECT_EQ(ExtractMemoryLocation("mem://0x1000.2048.jpg", &address, &size), FILE_ERROR);
  EXPECT_EQ(RegisterImageMemoryBlock(nullptr, 10), BAD_ARGS);
  EXPECT_EQ(RegisterImageMemoryBlock(fake, 0), BAD_ARGS);
  EXPECT_EQ(RegisterImageDevice(nullptr), BAD_ARGS);
}

// ---- EXIF orientation -----------------------------------------------------------------------

TEST(ExifOrientation, ReadsTheFirstMatchingEntryWithinTheData) {
  // The fields are tag, type, count and value. A usable orientation entry has tag 0x0112, type 3
  // (SHORT) and count 1; the table below changes one of these at a time and expects 0, the answer
  // for "no orientation found".
  const ExifEntry orientation6{0x0112, 3, 1, 6};
  const ExifEntry other{0x010F, 2, 4, 0x4142};
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    uint16_t expected;
  } cases[] = {
      {"little-endian", ExifPayload(false, {orientation6}), 6},
      {"big-endian", ExifPayload(true, {orientation6}), 6},
      {"after another entry", ExifPayload(true, {other, {0x0112, 3, 1, 3}}), 3},
      {"first of two", ExifPayload(false, {{0x0112, 3, 1, 8}, orientation6}), 8},
      {"directory further on", ExifPayload(false, {orientation6}, 20), 6},
      {"type LONG", ExifPayload(false, {{0x0112, 4, 1, 6}}), 0},
      {"count 2", ExifPayload(false, {{0x0112, 3, 2, 6}}), 0},
      {"directory offset below 8", ExifPayload(false, {orientation6}, 4), 0},
      {"declared count beyond the data", ExifPayload(false, {other}, 8, 40), 0},
  };
  // The directory offset counts from the byte-order mark, not from the start of the payload, and
  // the header itself takes 8 bytes. That is why an offset of 4 is refused while 20 is followed.
  // In the last case 40 entries are declared but one is present, so the reader has to stop at the
  // end of the data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image_files::ReadExifOrientation(c.data.data(), c.data.size()), c.expected);
  }

  // In this little-endian payload the signature takes bytes 0 to 5, the byte order 6 and 7, the
  // number 42 bytes 8 and 9, and the directory offset starts at 10. The patches below hit one
  // field each, starting from a fresh copy.
  std::vector<uint8_t> data = ExifPayload(false, {orientation6});
  auto broken = data;
  broken[4] = 'X';  // not "Exif\0\0"
  EXPECT_EQ(image_files::ReadExifOrientation(broken.data(), broken.size()), 0);
  broken = data;
  broken[6] = 'X';  // neither II nor MM
  EXPECT_EQ(image_files::ReadExifOrientation(broken.data(), broken.size()), 0);
  broken = data;
  broken[8] = 43;  // not 42
  EXPECT_EQ(image_files::ReadExifOrientation(broken.data(), broken.size()), 0);
  broken = data;
  // The low byte of the offset becomes 0xF0, which places the directory 240 bytes after the
  // byte-order mark, far past the end of this small payload.
  broken[10] = 0xF0;  // directory far beyond the data
  EXPECT_EQ(image_files::ReadExifOrientation(broken.data(), broken.size()), 0);
  // Every prefix that cuts the one entry short reads nothing and stays inside the data.
  for (size_t length = 0; length < data.size() - 4; ++length) {
    // The prefix is copied into a vector of its own, so its end is the end of an allocation and a
    // memory checker can notice a read beyond it. The last four bytes of the payload stay out of
    // the loop because the entry is complete without them.
    std::vector<uint8_t> prefix(data.begin(), data.begin() + long(length));
    EXPECT_EQ(image_files::ReadExifOrientation(prefix.data(), prefix.size()), 0) << length;
  }
  // A null pointer gives 0 even when the length claims 100 bytes.
  EXPECT_EQ(image_files::ReadExifOrientation(nullptr, 100), 0);
}

// ---- orient_image_special -------------------------------------------------------------------

struct OrientCase {
  int type;
  int channels;
};

class Orient : public testing::TestWithParam<OrientCase> {};

// Compares orient_image_special with UprightBytes, the plain reference, for orientations 0 to 9.
// Values 2 to 4 keep the image size and are run in place; 5 to 8 exchange width and height and
// need a second image; 0, 1 and 9 must succeed without writing anything.
TEST_P(Orient, TurnsEveryOrientationUpright) {
  const auto [type, channels] = GetParam();
  // Two different odd sizes: a mix-up of width and height cannot go unnoticed, and a flip has a
  // middle row and column that must stay where they are.
  const int width = 13, height = 7;
  const int pixel_bytes = channels * GetDizTypeBytes(type);
  for (int orientation = 0; orientation <= 9; ++orientation) {
    SCOPED_TRACE(orientation);
    Image stored(width, height, channels, type);
    stored.FillPattern(uint32_t(orientation + 1));
    // Taken before the call, because an in-place turn overwrites the only other copy of the stored
    // pixels.
    const std::vector<uint8_t> original = stored.Packed();
    const bool exchanged = orientation >= 5 && orientation <= 8;
    const bool in_place = orientation >= 2 && orientation <= 4;  // as the codecs call them
    // For orientation 6 the 13 x 7 image needs a destination of 7 x 13; for 0 to 4 and 9 the size
    // stays 13 x 7.
    Image separate(exchanged ? height : width, exchanged ? width : height, channels, type);
    // A known filling lets the no-op cases prove that the destination was left alone, not merely
    // that the call returned NO_ERRORS.
    separate.FillPattern(99);
    const std::vector<uint8_t> untouched = separate.Packed();
    DizImg* destination = in_place ? stored.get() : separate.get();

    ASSERT_EQ(orient_image_special(destination, stored.get(), uint16_t(orientation)), NO_ERRORS);
    if (orientation < 2 || orientation > 8) {
      EXPECT_EQ(separate.Packed(), untouched);
      continue;
    }
    const Image& result = in_place ? stored : separate;
    EXPECT_EQ(result.Packed(), UprightBytes(original, width, height, pixel_bytes, orientation));
  }
}

// The pixel size varies with type and channels, for example 1 byte for one 8-bit channel and 3 for
// three, so copying has to move whole pixels rather than single samples.
INSTANTIATE_TEST_SUITE_P(Types, Orient,
                         testing::Values(OrientCase{TYP_UINT8, 1}, OrientCase{TYP_UINT8, 3},
                                         OrientCase{TYP_UINT16, 4}, OrientCase{TYP_REAL64, 1}),
                         [](const auto& param_info) {
                           return "type" + std::to_string(param_info.param.type) + "x" + std::to_string(param_info.param.channels);
                         });

// A hand-checked case that does not lean on the reference. A pixel holds 10 * y + x, so its value
// tells where it came from. Upright row r, column c comes from stored row 2 - c, column r: row 3,
// column 0 takes stored row 2, column 3, which is 23.
TEST(Orient, SixPutsTheBottomLeftPixelTopLeft) {
  Image stored(4, 3, 1, TYP_UINT8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) stored.row(y)[x] = uint8_t(10 * y + x);
  Image upright(3, 4, 1, TYP_UINT8);
  ASSERT_EQ(orient_image_special(upright.get(), stored.get(), 6), NO_ERRORS);
  EXPECT_EQ(upright.row(0)[0], 20);  // stored (0, 2)
  EXPECT_EQ(upright.row(0)[2], 0);   // stored (0, 0)
  EXPECT_EQ(upright.row(3)[0], 23);  // stored (3, 2)
  // A destination of the stored prototype does not fit a transposed result.
  Image wrong(4, 3, 1, TYP_UINT8);
  EXPECT_LT(orient_image_special(wrong.get(), stored.get(), 6), 0);
}

// ---- Bit rows ---------------------------------------------------------------------------------

TEST(LineConverters, WorkedExamples) {
  // The threshold is inclusive and the first sample goes to the highest bit. With 128 the samples
  // give 0, 0, 1, 1, so the byte is 0011 0000 = 0x30; inverted, the four bits are 1100 and the
  // byte is 0xC0.
  const uint8_t bytes[] = {0, 127, 128, 255};
  uint8_t bits = 0;
  ASSERT_EQ(PackLine(&bits, bytes, 128, 4, false), NO_ERRORS);
  EXPECT_EQ(bits, 0x30);
  bits = 0;
  ASSERT_EQ(PackLine(&bits, bytes, 128, 4, true), NO_ERRORS);
  EXPECT_EQ(bits, 0xC0);
  bits = 0x0F;  // bits beyond the count keep their values
  PackLine(&bits, bytes, 128, 4, false);
  EXPECT_EQ(bits, 0x3F);

  // 0x55 is 0101 0101, so reading from the highest bit gives 0 first and then 255 in turn; the
  // inverted call starts with 255.
  const uint8_t pattern = 0x55;
  uint8_t unpacked[8];
  ASSERT_EQ(UnpackLine(unpacked, &pattern, 8, false), NO_ERRORS);
  EXPECT_EQ(std::vector<uint8_t>(unpacked, unpacked + 8), (std::vector<uint8_t>{0, 255, 0, 255, 0, 255, 0, 255}));
  UnpackLine(unpacked, &pattern, 8, true);
  EXPECT_EQ(unpacked[0], 255);
  EXPECT_EQ(unpacked[1], 0);

  // Ten bits cover one full byte and the top two bits of the next. The second destination byte
  // starts as 0xFF so that a cleared tail would be visible.
  const uint8_t source[] = {0xA5, 0xC0};
  uint8_t destination[] = {0x00, 0xFF};
  ASSERT_EQ(CopyBits(destination, source, 10, false), NO_ERRORS);
  EXPECT_EQ(destination[0], 0xA5);
  EXPECT_EQ(destination[1], 0xFF);  // bits 8, 9 = 1, 1; the low six stay set
  uint8_t inverted[] = {0x00, 0x00};
  // 0xA5 inverts to 0x5A. Bits 8 and 9 are ones in the source and become zeros, and the six bits
  // after them keep the zeros they had, so the second byte stays 0x00.
  CopyBits(inverted, source, 10, true);
  EXPECT_EQ(inverted[0], 0x5A);
  EXPECT_EQ(inverted[1], 0x00);

  EXPECT_EQ(PackLine(nullptr, bytes, 1, 1, false), BAD_ARGS);
  EXPECT_EQ(UnpackLine(unpacked, nullptr, 1, false), BAD_ARGS);
  EXPECT_EQ(CopyBits(destination, nullptr, 1, false), BAD_ARGS);
}

// Packs at threshold 100 and unpacks again, which leaves 255 where a sample was at least 100 and 0
// elsewhere. A row has 11 * 3 = 33 samples, so the last packed byte holds a single used bit.
TEST(ImageConverters, PackAndUnpackOverTheSourceRows) {
  Image bytes(11, 5, 3, TYP_UINT8);
  bytes.FillPattern(7);
  Image bits(11, 5, 3, TYP_UINT1);
  ASSERT_EQ(PackDizImage(bits.get(), bytes.get(), 100), NO_ERRORS);
  Image back(11, 5, 3, TYP_UINT8);
  ASSERT_EQ(UnpackDizImage(back.get(), bits.get()), NO_ERRORS);
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < 33; ++i) EXPECT_EQ(back.row(y)[i], bytes.row(y)[i] >= 100 ? 255 : 0) << y << "," << i;

  // A larger destination receives the source in its top-left part and keeps the rest.
  Image large(20, 8, 3, TYP_UINT8);
  // Fills whole strides, padding included, with a value that unpacking cannot produce, since it
  // writes only 0 or 255.
  std::memset(large->data, 0x42, size_t(large->stride) * 8);
  ASSERT_EQ(UnpackDizImage(large.get(), bits.get()), NO_ERRORS);
  for (int y = 0; y < 8; ++y)
    for (int i = 0; i < 60; ++i) {
      const bool inside = y < 5 && i < 33;
      EXPECT_EQ(large.row(y)[i], inside ? back.row(y)[i] : 0x42) << y << "," << i;
    }
}

// The pixel types are fixed by direction: packing goes from 8-bit to one-bit, unpacking the other
// way. The destination may be larger than the source but not smaller, and the channel counts must
// agree.
TEST(ImageConverters, RefuseMismatchedImages) {
  Image bytes(4, 4, 1, TYP_UINT8), bits(4, 4, 1, TYP_UINT1), small_bits(3, 4, 1, TYP_UINT1);
  Image two_channels(4, 4, 2, TYP_UINT1), words(4, 4, 1, TYP_UINT16);
  DizImg described{4, 4, 0, 1, TYP_UINT1, 0, nullptr, nullptr};
  EXPECT_EQ(PackDizImage(nullptr, bytes.get(), 1), BAD_ARGS);
  EXPECT_EQ(PackDizImage(&described, bytes.get(), 1), BAD_ARGS);         // no pixels
  EXPECT_EQ(PackDizImage(small_bits.get(), bytes.get(), 1), BAD_ARGS);   // source wider
  EXPECT_EQ(PackDizImage(bytes.get(), bytes.get(), 1), BAD_ARGS);        // destination not one-bit
  EXPECT_EQ(PackDizImage(bits.get(), words.get(), 1), BAD_ARGS);         // source not 8-bit
  EXPECT_EQ(PackDizImage(two_channels.get(), bytes.get(), 1), BAD_ARGS); // channel counts
  EXPECT_EQ(UnpackDizImage(bits.get(), bytes.get()), BAD_ARGS);
  // The accepted call at the end shows that the same two images are fine in the right order, so
  // the refusals above come from the arguments and not from the images.
  EXPECT_EQ(UnpackDizImage(bytes.get(), bits.get()), NO_ERRORS);
}

// ---- atob ---------------------------------------------------------------------------------------

TEST(Atob, TrueOrANonZeroLeadingNumber) {
  // Either the exact lower-case word "true" or a leading decimal number other than zero counts as
  // true. "0x10" is false because its number ends at the x and is 0, " 7abc" is true because
  // blanks before and letters after are skipped, and a number too long for an integer still counts
  // as non-zero.
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"true", true},   {"True", false}, {"TRUE", false}, {"1", true},  {"12", true},   {"2", true},
               {" 7abc", true},  {"-3", true},    {"+0", false},   {"0", false}, {"000", false}, {"false", false},
               {"yes", false},   {"", false},     {"  ", false},   {"0x10", false},
               {"99999999999999999999999", true}, {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(atob(c.text), c.expected) << (c.text ? c.text : "null");
}

}  // namespace
