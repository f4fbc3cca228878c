// The image directory device through the flat functions, on numbered TIFF pictures of the lane
// scene: numbering from 0 or 1, gaps up to the limit, files that do not load skipped with an
// ERROR naming them, the end of the material, and the path patterns a connect accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dd/dd-dir.h"
#include "dd/dd.h"
#include "dd-test-support.h"
#include "image-files/image-files.h"
#include "lane-scene/frame-files.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/image.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

constexpr int kDirWidth = 96;
constexpr int kDirHeight = 64;

// Small lane frames, each rendered on demand.
class LaneFrames {
 public:
  LaneFrames() : world_(scenario()), renderer_(world_) {}

  // Frame k of the scene, 8-bit RGB, or with `channels` 1 its grey form.
  const DizImg* frame(int k, int channels = 3) {
    image_.release();
    EXPECT_EQ(NewDizImagePrototype(image_.get(), kDirWidth, kDirHeight, channels, TYP_UINT8), NO_ERRORS);
    EXPECT_EQ(channels == 3 ? renderer_.render(k, image_.get()) : renderer_.renderGrey(k, image_.get()), 0);
    return image_.get();
  }

 private:
  static lane_scene::Scenario scenario() {
    lane_scene::Scenario s;
    s.width = kDirWidth;
    s.height = kDirHeight;
    s.frames = 8;
    s.seed = 3;
    s.noiseSigma = 3;
    s.groundRow = 60;
    s.scalePxPerM = 12;
    s.shield = lane_scene::ShieldGrid{4, 4, 2, 3, 6};
    lane_scene::VehicleDescription car;
    car.shape = lane_scene::vehicleShape("car");
    car.law.speedMps = 90 / 3.6;
    s.vehicles = {car};
    return s;
  }

  lane_scene::LaneWorld world_;
  lane_scene::Renderer renderer_;
  Scoped_DizImg image_;
};

// A scratch directory of numbered TIFF pictures "frame-NNNNNN.tif", written by the lane scene's
// picture writer.
class PictureDir {
 public:
  // Frame k of the scene as picture `number`; its content is kept for the comparison.
  void write(int number, int k, int channels = 3) {
    lane_scene::FrameDirectoryWriter writer(dir_.file("pictures"), FMT_TIFF, number);
    const std::string written = writer.write(frames_.frame(k, channels));
    EXPECT_EQ(written, path(number));
  }
  std::string path(int number) const { return lane_scene::FrameDirectoryWriter(dir_.file("pictures"), FMT_TIFF, 0).pathOf(number); }
  std::string pattern() const { return dir_.file("pictures") + "/frame-%06d.tif"; }
  // The bytes of frame k as the device must deliver it.
  std::vector<uint8_t> expected(int k) { return tro_test::SnapshotOf(*frames_.frame(k)); }
  const tro_test::TempDir& dir() const { return dir_; }

 private:
  tro_test::TempDir dir_;
  LaneFrames frames_;
};

int RecordBytes(const DizImg* frame, ddStreamHandle, void* user) {
  static_cast<std::vector<std::vector<uint8_t>>*>(user)->push_back(tro_test::SnapshotOf(*frame));
  return 0;
}

// A directory device playing into one stream that records the pixels of every frame.
class DirDevice : public dd_test::PlayingDevice {
 public:
  explicit DirDevice(const std::string& pattern) : PlayingDevice(DD_IMAGE_DIR, pattern.c_str(), RecordBytes, &frames_) {}
  const std::vector<std::vector<uint8_t>>& frames() const { return frames_; }

 private:
  std::vector<std::vector<uint8_t>> frames_;
};

TEST(DirDevice, NumberedFromOneThenTheEnd) {
  PictureDir pictures;
  for (int k = 0; k < 4; ++k) pictures.write(1 + k, k);
  tro_test::ScopedLogCapture log("dd");
  DirDevice device(pictures.pattern());
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  ddCapabilities capabilities{};
  ASSERT_EQ(ddGetCapabilities(device.handle(), &capabilities), DD_OK);
  EXPECT_EQ(capabilities.width, kDirWidth);
  EXPECT_EQ(capabilities.height, kDirHeight);
  EXPECT_EQ(capabilities.channels, 3);
  EXPECT_EQ(capabilities.element_type, TYP_UINT8);
  EXPECT_EQ(capabilities.data, nullptr);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(device.wait(), DD_OK) << k;
    EXPECT_EQ(device.frames().back(), pictures.expected(k)) << "number " << k + 1;
  }
  EXPECT_EQ(device.runningState(), DD_RUNNING);
  EXPECT_EQ(device.wait(), DD_FILE_UNREADABLE);
  EXPECT_EQ(device.runningState(), DD_ABORTED);
  EXPECT_EQ(device.frames().size(), 4u);
  EXPECT_EQ(ddGetTotalFrames(device.handle()), 4);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "no image of \"" + pictures.pattern() + "\""));
  EXPECT_TRUE(log.messages(mxlog::ERROR).size() == 1) << "missing numbers are not errors";
  char uuid[4096];
  ASSERT_EQ(ddGetUuid(device.handle(), uuid, sizeof uuid), DD_OK);
  EXPECT_EQ(uuid, pictures.pattern());
}

TEST(DirDevice, GapOf2500IsCrossedAndGapOf2501Ends) {
  PictureDir pictures;
  pictures.write(1, 0);
  pictures.write(2502, 1);  // 2 .. 2501 missing: 2500 numbers
  pictures.write(5004, 2);  // 2503 .. 5003 missing: 2501 numbers
  DirDevice device(pictures.pattern());
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  ASSERT_EQ(device.wait(), DD_OK);
  ASSERT_EQ(device.wait(), DD_OK);
  EXPECT_EQ(device.frames().back(), pictures.expected(1));
  EXPECT_EQ(device.wait(), DD_FILE_UNREADABLE);
  EXPECT_EQ(device.runningState(), DD_ABORTED);
  EXPECT_EQ(device.frames().size(), 2u);
}

// Capabilities come from image 1 in every case: a larger image 0 does not fit the frame and is
// skipped with an ERROR naming it, as are a grey picture and a file that is no image.
TEST(DirDevice, FilesThatDoNotLoadAreSkippedNamingThem) {
  PictureDir pictures;
  {
    // Image 0 twice the size.
    Scoped_DizImg large;
    ASSERT_EQ(NewDizImagePrototype(large.get(), 2 * kDirWidth, 2 * kDirHeight, 3, TYP_UINT8), NO_ERRORS);
    ASSERT_EQ(SaveDizImage(pictures.path(0).c_str(), large.get(), 0), NO_ERRORS);
  }
  pictures.write(1, 1);
  pictures.write(2, 2, 1);
  pictures.dir().write("pictures/frame-000003.tif", std::string("II*\0garbage that is no image", 28));
  pictures.write(4, 4);
  tro_test::ScopedLogCapture log("dd");
  DirDevice device(pictures.pattern());
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  ASSERT_EQ(device.wait(), DD_OK);
  EXPECT_EQ(device.frames().back(), pictures.expected(1));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "\"" + pictures.path(0) + "\" does not load"));
  ASSERT_EQ(device.wait(), DD_OK);
  EXPECT_EQ(device.frames().back(), pictures.expected(4));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "\"" + pictures.path(2) + "\" does not load"));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "\"" + pictures.path(3) + "\" does not load"));
  EXPECT_EQ(device.wait(), DD_FILE_UNREADABLE);
}

TEST(DirDevice, WithoutImageOneConnectFails) {
  PictureDir pictures;
  pictures.write(0, 0);
  pictures.write(2, 1);
  tro_test::ScopedLogCapture log("dd");
  ddHandle handle = nullptr;
  EXPECT_EQ(ddConnect(&handle, DD_IMAGE_DIR, pictures.pattern().c_str()), DD_INTERNAL_ERROR);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "image 1 of \"" + pictures.pattern() + "\" cannot be described"));
  EXPECT_EQ(ddWaitForNextFrame(handle), DD_CONNECT_FAILED);
  ddCapabilities capabilities{};
  EXPECT_EQ(ddGetCapabilities(handle, &capabilities), DD_INTERNAL_ERROR);
  EXPECT_EQ(ddGetCapabilities(handle, nullptr), DD_BAD_ARGUMENT);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
}

// A "%%" stands for a percent sign of the path.
TEST(DirDevice, PercentSignInTheDirectory) {
  tro_test::TempDir root;
  LaneFrames frames;
  lane_scene::FrameDirectoryWriter writer(root.file("100%"), FMT_TIFF, 1);
  writer.write(frames.frame(0));
  DirDevice device(root.file("100%%") + "/frame-%06d.tif");
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  EXPECT_EQ(device.wait(), DD_OK);
  EXPECT_EQ(device.frames().back(), tro_test::SnapshotOf(*frames.frame(0)));
}

struct PatternCase {
  const char* pattern;
  bool accepted;
};

class DirPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(DirPattern, ExactlyOneIntegerConversion) {
  EXPECT_EQ(dd::isNumberPattern(GetParam().pattern), GetParam().accepted);
  if (GetParam().accepted) return;
  // Refused before any file is looked at.
  ddHandle handle = nullptr;
  EXPECT_EQ(ddConnect(&handle, DD_IMAGE_DIR, GetParam().pattern), DD_BAD_ARGUMENT);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirPattern,
    testing::Values(PatternCase{"/d/frame-%06d.tif", true}, PatternCase{"%d", true}, PatternCase{"%i.jpg", true},
                    PatternCase{"/d/%-+ #0u.tif", true}, PatternCase{"%x", true}, PatternCase{"%08X", true},
                    PatternCase{"%o", true}, PatternCase{"/d/100%%/%4095d", true}, PatternCase{"%%%d%%", true},
                    PatternCase{"/d/frame.tif", false}, PatternCase{"/d/100%%.tif", false}, PatternCase{"%d-%d", false},
                    PatternCase{"%s", false}, PatternCase{"%06d%s", false}, PatternCase{"%n%d", false},
                    PatternCase{"%.3d", false}, PatternCase{"%ld", false}, PatternCase{"%hhd", false},
                    PatternCase{"%*d", false}, PatternCase{"%1$d", false}, PatternCase{"%4096d", false},
                    PatternCase{"%f", false}, PatternCase{"%c", false}, PatternCase{"%p", false},
                    PatternCase{"%d%", false}, PatternCase{"%", false}, PatternCase{"", false}),
    [](const testing::TestParamInfo<PatternCase>& p) { return "Case" + std::to_string(p.index); });

TEST(DirDevice, NullPatternIsRefused) {
  EXPECT_FALSE(dd::isNumberPattern(nullptr));
  ddHandle handle = nullptr;
  EXPECT_EQ(ddConnect(&handle, DD_IMAGE_DIR, nullptr), DD_BAD_ARGUMENT);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
}

// A width that makes the path longer than 4095 characters: no file can have that name.
TEST(DirDevice, PathLongerThanTheLimitIsNoFile) {
  ddHandle handle = nullptr;
  EXPECT_EQ(ddConnect(&handle, DD_IMAGE_DIR, "/tmp/%4095d.tif"), DD_INTERNAL_ERROR);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
}

}  // namespace
