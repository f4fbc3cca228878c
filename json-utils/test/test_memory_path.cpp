// In-memory file paths: the text written, and the image file layer reading a registered block
// through it (and nothing through a path whose block it does not know).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "image-files/image-file-props.h"
#include "image-files/image-files.h"
#include "json-utils/file-contents.h"
#include "nyrimgapi/nyrimgapi.h"
#include "test-support/temp-dir.h"

namespace {

using qx::utils::MakePathToFileInMemory;
using qx::utils::ReadBinaryFileToMemory;

// Checks the text form of a path to a block of memory, which holds the block's address and size,
// and then uses such paths to load an image. The fixture saves a small image to disk and keeps the
// file's bytes. A load succeeds when those bytes are registered first and the path gives their
// real size; the block is unregistered after use. Without registration, or with a wrong size, the
// same calls return an error.
TEST(MemoryPath, Text) {
  const char data[4] = {1, 2, 3, 4};
  char buffer[64];
  ASSERT_EQ(MakePathToFileInMemory(buffer, sizeof buffer, data, 4), 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "mem://%p.4.", static_cast<const void*>(data));
  EXPECT_STREQ(buffer, expected);

  // The largest 32-bit unsigned value must be printed as such and not as -1. The array has only 4
  // bytes, so the size is taken as told.
  ASSERT_EQ(MakePathToFileInMemory(buffer, sizeof buffer, data, 4294967295u), 0);
  std::snprintf(expected, sizeof expected, "mem://%p.4294967295.", static_cast<const void*>(data));
  EXPECT_STREQ(buffer, expected);

  // Size 0 is formatted too; it names no readable block.
  ASSERT_EQ(MakePathToFileInMemory(buffer, sizeof buffer, data, 0), 0);
  std::snprintf(expected, sizeof expected, "mem://%p.0.", static_cast<const void*>(data));
  EXPECT_STREQ(buffer, expected);
}

TEST(MemoryPath, RefusedArgumentsWriteNothing) {
  const char data[1] = {0};
  char buffer[16];
  // The fill character makes any stray write visible in the final loop.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(MakePathToFileInMemory(buffer, 0, data, 1), -1);
  EXPECT_EQ(MakePathToFileInMemory(buffer, -3, data, 1), -1);
  EXPECT_EQ(MakePathToFileInMemory(buffer, sizeof buffer, nullptr, 1), -1);
  EXPECT_EQ(MakePathToFileInMemory(nullptr, sizeof buffer, data, 1), -1);
  for (char c : buffer) EXPECT_EQ(c, '#');
}

// The size counts the terminator: size 5 leaves "mem:" and size 1 an empty string. Cutting still
// returns 0, so the status does not tell a caller that the path is incomplete. Bytes from index
// size onwards must stay untouched.
TEST(MemoryPath, CutToBufferAndTerminated) {
  const char data[1] = {0};
  char full[64];
  ASSERT_EQ(MakePathToFileInMemory(full, sizeof full, data, 123), 0);
  for (int size = 1; size <= 12; ++size) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(MakePathToFileInMemory(buffer, size, data, 123), 0);
    EXPECT_EQ(std::string(buffer), std::string(full, static_cast<size_t>(size - 1)));
    for (int i = size; i < 16; ++i) EXPECT_EQ(buffer[i], '#');
  }
}

class MemoryPathLoad : public testing::Test {
 protected:
  void SetUp() override {
    // A small TIFF made by the image file layer itself, held in memory.
    DizImg image{};
    ASSERT_EQ(NewDizImagePrototype(&image, 5, 3, 1, TYP_UINT8, 0, 1), 0);
    for (int y = 0; y < 3; ++y) {
      // Rows are stepped by stride, which may be larger than the width. The values 10 * y + x run
      // from 0 to 24 and differ for each pixel, so a shifted or swapped row would be noticed.
      auto* row = image.data + y * image.stride;
      for (int x = 0; x < 5; ++x) row[x] = static_cast<uint8_t>(10 * y + x);
    }
    const std::string file = dir_.file("small.tif");
    ASSERT_EQ(SaveDizImage(file.c_str(), &image, 0), 0);
    FreeDizImage(&image);
    ASSERT_EQ(ReadBinaryFileToMemory(file.c_str(), bytes_), 0);
  }

  // The size is a parameter so that a test can claim more or fewer bytes than the block really
  // has.
  std::string Path(unsigned size) const {
    char path[64];
    EXPECT_EQ(MakePathToFileInMemory(path, sizeof path, bytes_.data(), size), 0);
    return path;
  }

  tro_test::TempDir dir_;
  // Both the registration and the path use the address of this string's data, so it must not be
  // changed while registered.
  std::string bytes_;
};

TEST_F(MemoryPathLoad, RegisteredBlockLoads) {
  ASSERT_EQ(RegisterImageMemoryBlock(bytes_.data(), bytes_.size()), 0);
  const std::string path = Path(static_cast<unsigned>(bytes_.size()));
  DizImg image{};
  // The steps are chained through status instead of asserted, because a failed ASSERT would return
  // before the block is unregistered, leaving an entry for memory that is freed with the fixture.
  int status = GetDizImageFileProps(&image, path.c_str(), 0);
  if (status == 0) status = AllocDizImage(&image, 16);
  if (status == 0) status = LoadDizImage(&image, path.c_str(), 0);
  UnregisterImageMemoryBlock(bytes_.data());
  ASSERT_EQ(status, 0);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.element_type, TYP_UINT8);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(image.data[y * image.stride + x], 10 * y + x);
  }
  FreeDizImage(&image);
}

TEST_F(MemoryPathLoad, UnregisteredBlockGivesFileError) {
  const std::string path = Path(static_cast<unsigned>(bytes_.size()));
  DizImg props{};
  EXPECT_EQ(GetDizImageFileProps(&props, path.c_str(), 0), -5);
  DizImg image{};
  // The image gets its memory beforehand, so the error that follows comes from the path and not
  // from a missing pixel buffer.
  ASSERT_EQ(NewDizImagePrototype(&image, 5, 3, 1, TYP_UINT8, 0, 1), 0);
  EXPECT_EQ(LoadDizImage(&image, path.c_str(), 0), -5);
  // Registered, but the path claims more bytes than the block holds, or none at all.
  ASSERT_EQ(RegisterImageMemoryBlock(bytes_.data(), bytes_.size()), 0);
  EXPECT_EQ(LoadDizImage(&image, Path(static_cast<unsigned>(bytes_.size()) + 1).c_str(), 0), -5);
  EXPECT_LT(LoadDizImage(&image, Path(0).c_str(), 0), 0);
  UnregisterImageMemoryBlock(bytes_.data());
  FreeDizImage(&image);
}

}  // namespace
