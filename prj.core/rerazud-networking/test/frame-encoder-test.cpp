// Frames for remote viewing: the text decodes (Base64, then JPEG by OpenCV's reader) to the
// normalised, scaled frame; its lines and padding; sharing within the refresh period; the waits.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "rerazud-networking/test/adapter-fixture.h"
#include "test-support/frame-text.h"
#include "test-support/owned-image.h"

namespace adapter_test {
namespace {

// The bytes of the text, which must decode whole.
std::vector<std::uint8_t> decodeBase64(const std::string& text) {
  bool whole = false;
  std::vector<std::uint8_t> bytes = tro_test::decodeBase64(text, &whole);
  EXPECT_TRUE(whole);
  return bytes;
}

// A grey frame with a horizontal and a vertical ramp, shifted by `phase`, so that every frame
// differs and nearest-pixel sampling of it is smooth.
struct Frames {
  Frames(int width, int height) : image(width, height, 1, 1) {}
  tbf::PFramePart next() {
    const int n = ++number;
    for (int y = 0; y < image.header.height; ++y)
      for (int x = 0; x < image.header.width; ++x) image.at(x, y) = static_cast<std::uint8_t>((x + y + n) % 200 + 20);
    return tbf::FramePart::createByCopy(&image, n, {0, 0, image.header.width, image.header.height});
  }
  tro_test::OwnedImage<std::uint8_t> image;
  int number = 0;
};

// Camera frames at about 40 per second while it lives.
class FramePump {
 public:
  FramePump(tro::EncpAdapter& adapter, int width, int height) : frames_(width, height) {
    thread_ = std::thread([this, &adapter] {
      while (!stop_) {
        adapter.pushFrame(nullptr, frames_.next());
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
  }
  ~FramePump() {
    stop_ = true;
    thread_.join();
  }

 private:
  Frames frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FrameEncoderTest : public AdapterTest {};

TEST_F(FrameEncoderTest, Frame1IsTheScaledFrameAsJpeg) {
  set("core.encp.frame-scale-factor", "0.3");
  ASSERT_EQ(initAdapter(), 0);
  std::string text;
  {
    FramePump pump(*adapter_, 321, 241);
    text = get("frame1");
  }
  ASSERT_FALSE(text.empty());
  const std::vector<std::uint8_t> jpeg = decodeBase64(text);
  const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.channels(), 1);
  EXPECT_EQ(decoded.cols, static_cast<int>(321 * 0.3));
  EXPECT_EQ(decoded.rows, static_cast<int>(241 * 0.3));

  // Lines of 76 characters, the last one shorter or equal; padding by the JPEG's length.
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    EXPECT_EQ(end - start, 76u);
    start = end + 1;
  }
  EXPECT_LE(text.size() - start, 76u);
  const std::size_t padding = (3 - jpeg.size() % 3) % 3;
  EXPECT_EQ(text.substr(text.size() - padding), std::string(padding, '='));
  if (padding < 2) {
    EXPECT_NE(text[text.size() - padding - 1], '=');
  }

  // The content: some frame of the ramp, sampled to the smaller size (JPEG loses a little).
  cv::Mat best;
  double bestError = 1e9;
  Frames frames(321, 241);
  for (int n = 0; n < 400; ++n) {
    const tbf::PFramePart frame = frames.next();
    const DizImg* image = *frame;
    const cv::Mat whole(image->height, image->width, CV_8UC1, image->data, static_cast<std::size_t>(image->stride));
    cv::Mat small;
    cv::resize(whole, small, decoded.size(), 0, 0, cv::INTER_NEAREST);
    const double error = cv::norm(small, decoded, cv::NORM_L1) / static_cast<double>(small.total());
    if (error < bestError) bestError = error;
  }
  EXPECT_LT(bestError, 4.0);
}

TEST_F(FrameEncoderTest, RawFrameKeepsTheSize) {
  ASSERT_EQ(initAdapter(), 0);
  FramePump pump(*adapter_, 200, 120);
  const cv::Mat decoded = cv::imdecode(decodeBase64(get("rawFrame")), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(decoded.cols, 200);
  EXPECT_EQ(decoded.rows, 120);
}

TEST_F(FrameEncoderTest, ReadsWithinThePeriodShareOneEncoding) {
  set("core.encp.camera1-refresh-period", "60000");
  ASSERT_EQ(initAdapter(), 0);
  FramePump pump(*adapter_, 160, 120);
  const std::string first = get("frame1");
  ASSERT_FALSE(first.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several new frames meanwhile
  EXPECT_EQ(get("frame1"), first);
}

TEST_F(FrameEncoderTest, WithoutFramesOrWhenDisabledTheValueIsEmpty) {
  ASSERT_EQ(initAdapter(), 0);
  EXPECT_EQ(get("frame1"), "");
  EXPECT_EQ(get("frame2"), "");
  EXPECT_EQ(get("frameShield"), "");
  FramePump pump(*adapter_, 160, 120);
  ASSERT_EQ(setAsCore("enabled", "false"), 0);
  EXPECT_EQ(get("rawFrame"), "");
}

TEST_F(FrameEncoderTest, ScaleZeroFailsInit) {
  set("core.encp.frame-scale-factor", "0");
  EXPECT_EQ(initAdapter(), tro::kStatusFailed);
}

// A normalising encoder prepared for the frames' size and one that prepares with its first image
// give the same text image after image (the frames' normaliser settings of the fixture, a warp
// included so that the layout matters); one prepared for another size gives what an unprepared
// one gives too. prepare refuses before init, twice, and after the first image.
TEST_F(FrameEncoderTest, PreparedAheadGivesTheSameText) {
  set("core.wheel-camera-frame-normalizer.projective-matrix", "1 0.02 -3 0.01 1 2 0 0 1");
  const auto make = [&] {
    auto encoder = std::make_unique<tro::EncpFrameEncoder>(false);
    EXPECT_TRUE(encoder->init(services_->getForSubId("encp-frame-encoder", ""), 0, "frame1", 0.4));
    return encoder;
  };
  const auto textOf = [](tro::EncpFrameEncoder& encoder) {
    std::vector<char> buffer(1 << 20, '\0');
    encoder.storeCodeIfEnoughSpace(buffer.data(), static_cast<unsigned>(buffer.size()));
    return std::string(buffer.data());
  };
  tro::EncpFrameEncoder idle(false);
  EXPECT_FALSE(idle.prepare(321, 241));
  auto ahead = make();
  auto otherSize = make();
  auto atFirst = make();
  ASSERT_TRUE(ahead->prepare(321, 241));
  EXPECT_FALSE(ahead->prepare(321, 241));
  ASSERT_TRUE(otherSize->prepare(400, 300));
  EXPECT_FALSE(ahead->hasBuffer());
  Frames frames(321, 241);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const tbf::PFramePart frame = frames.next();
    ASSERT_TRUE(atFirst->pushFrame(*frame, n));
    ASSERT_TRUE(ahead->pushFrame(*frame, n));
    ASSERT_TRUE(otherSize->pushFrame(*frame, n));
    const std::string expected = textOf(*atFirst);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(textOf(*ahead), expected);
    EXPECT_EQ(textOf(*otherSize), expected);
  }
  EXPECT_FALSE(atFirst->prepare(321, 241));
}

// A raw encoder on empty settings, initialised.
class RawEncoder : public ::testing::Test {
 protected:
  RawEncoder() { EXPECT_TRUE(encoder.init(services_, 1000, "test", -1)); }
  mxprops::PTree tree_;
  tbf::PSubsystemServices services_ = std::make_shared<tbf::SubsystemServicesProvider>(
      "", tree_.root("").getSubtree("config"), tree_.root("").getSubtree("config"), tree_.root("").getSubtree("data"),
      tree_.root("").getSubtree("data"), std::make_shared<tbf::ObjectRegistry>());
  tro::EncpFrameEncoder encoder{true};
};

TEST_F(RawEncoder, TerminateFreesAWaitingReader) {
  EXPECT_FALSE(encoder.init(services_, 1000, "test", -1));
  std::vector<char> buffer(1000, 'x');
  std::atomic<bool> terminated{false};
  auto reader = std::async(std::launch::async, [&] {
    // Readers give up after 500 ms without a frame; this one asks again until it was terminated.
    while (!encoder.waitForFreshFrameAndStoreCode(buffer.data(), 1000))
      if (terminated) return false;
    return true;
  });
  while (!encoder.freshImageRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  terminated = true;
  encoder.terminate();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(reader.get());
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(RawEncoder, ATextExactlyTheBufferSizeIsNotCopied) {
  Frames frames(120, 80);
  const tbf::PFramePart frame = frames.next();
  ASSERT_TRUE(encoder.pushFrame(*frame, 1));
  std::vector<char> buffer(100000, '\0');
  encoder.storeCodeIfEnoughSpace(buffer.data(), static_cast<unsigned>(buffer.size()));
  const std::size_t length = std::strlen(buffer.data());
  ASSERT_GT(length, 0u);
  std::vector<char> exact(length, 'x');
  encoder.storeCodeIfEnoughSpace(exact.data(), static_cast<unsigned>(length));
  EXPECT_EQ(std::string(exact.begin(), exact.end()), std::string(length, 'x'));
  std::vector<char> fits(length + 1, 'x');
  encoder.storeCodeIfEnoughSpace(fits.data(), static_cast<unsigned>(length + 1));
  EXPECT_EQ(std::string(fits.data()), std::string(buffer.data()));
  // Uninitialised encoders refuse everything.
  tro::EncpFrameEncoder idle(true);
  EXPECT_FALSE(idle.pushFrame(*frame, 1));
  EXPECT_FALSE(idle.waitForFreshFrameAndStoreCode(buffer.data(), 10));
}

// An image whose text cannot fit the buffer fails the push, leaves the text empty, and a later
// smaller one succeeds again.
TEST_F(RawEncoder, ATextLargerThanTheBufferFailsThatPush) {
  tro_test::OwnedImage<std::uint8_t> flat(64, 64, 1, 1, 128);
  ASSERT_TRUE(encoder.pushFrame(&flat, 1));  // the buffer is sized by this one
  tro_test::OwnedImage<std::uint8_t> noise(64, 64, 1, 1);
  cv::Mat noiseMat(64, 64, CV_8UC1, noise.pixels.data());
  cv::randu(noiseMat, 0, 256);
  EXPECT_FALSE(encoder.pushFrame(&noise, 2));
  std::vector<char> buffer(100000, 'x');
  encoder.storeCodeIfEnoughSpace(buffer.data(), static_cast<unsigned>(buffer.size()));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(encoder.pushFrame(&flat, 3));
}

}  // namespace
}  // namespace adapter_test
