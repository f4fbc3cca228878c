// The remote view with the real visualizer: "frame2" and "frameShield" ask it for a render and
// carry its views as JPEG text; "visualizerProps" reads and sets its properties.
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "rerazud-networking/test/adapter-fixture.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "test-support/frame-text.h"

namespace adapter_test {
namespace {

using tro_test::decodeFrameText;

tbf::PFramePart laneFrame(int frameNo) {
  cv::Mat m(480, 752, CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>((x + y + frameNo) % 200 + 20);
  DizImg d{m.cols, m.rows, static_cast<std::int32_t>(m.step[0]), 1, TYP_UINT8, 0, m.data, nullptr};
  return tbf::FramePart::createByCopy(&d, frameNo, {0, 0, m.cols, m.rows});
}

// Registered as "encp-adapter" in the adapter's place: keeps the last renders the visualizer hands
// over, as BGR, and hands each on to the adapter.
class RenderTap : public tbf::Object, public tro::IFrameObserver {
 public:
  explicit RenderTap(std::shared_ptr<tro::EncpAdapter> adapter) : adapter_(std::move(adapter)) {}
  void observeVisualizerFrame(const tbf::PImage& full, const tbf::PImage& shield) override {
    if (full) {
      const DizImg* d = *full;
      cv::Mat bgr;
      cv::cvtColor(cv::Mat(d->height, d->width, CV_8UC3, d->data, static_cast<std::size_t>(d->stride)), bgr,
                   cv::COLOR_RGB2BGR);
      std::lock_guard<std::mutex> lock(mutex_);
      renders_.push_back(bgr);
      if (renders_.size() > 64) renders_.pop_front();
    }
    adapter_->observeVisualizerFrame(full, shield);
  }
  // The PSNR of the image against the render it comes from, the best among those kept (renders
  // of other frames stay far below: their diagonal pattern is shifted), of all channels and of
  // the luma alone.
  struct Psnr {
    double all = 0, luma = 0;
  };
  Psnr psnrAgainstRender(const cv::Mat& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    Psnr best;
    for (const cv::Mat& render : renders_) {
      if (render.size() != image.size() || cv::PSNR(render, image) <= best.all) continue;
      best.all = cv::PSNR(render, image);
      cv::Mat renderLuma, imageLuma;
      cv::cvtColor(render, renderLuma, cv::COLOR_BGR2GRAY);
      cv::cvtColor(image, imageLuma, cv::COLOR_BGR2GRAY);
      best.luma = cv::PSNR(renderLuma, imageLuma);
    }
    return best;
  }

 private:
  std::shared_ptr<tro::EncpAdapter> adapter_;
  std::mutex mutex_;
  std::deque<cv::Mat> renders_;
};

class VisualizerRemoteTest : public AdapterTest {
 protected:
  VisualizerRemoteTest() {
    set("core.encp.vis-refresh-period", "1");
    set("core.visualizer.show-window", "false");
  }
  ~VisualizerRemoteTest() override {
    stop_ = true;
    if (pump_.joinable()) pump_.join();
    visualizer_.reset();
  }

  // The adapter and the visualizer published as the core does, frames at about 40 per second;
  // with `tap`, the renders reach the adapter through it.
  void start(bool tap = false) {
    ASSERT_EQ(initAdapter(), 0);
    if (tap) tap_ = std::make_shared<RenderTap>(adapter_);
    ASSERT_TRUE(root_->registerObject("encp-adapter", tap ? std::shared_ptr<tbf::Object>(tap_) : adapter_));
    visualizer_ = tro::createRovadezazadaVisualizer();
    ASSERT_EQ(visualizer_->init(root_->getForSubId("", "core")->getForSubId("visualizer", "visualizer")), 0);
    ASSERT_TRUE(root_->registerObject("visualizer", visualizer_));
    pump_ = std::thread([this] {
      for (int n = 1; !stop_; ++n) {
        visualizer_->pushWheelCameraFrame(laneFrame(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
  }

  // A frame2 read waits half a second for a fresh render and answers empty without one: on a
  // loaded machine the visualizer's first render (and its JPEG) can take longer, so the view is
  // read again until a render comes.
  cv::Mat readFrame2() {
    cv::Mat view;
    for (int i = 0; i < 20 && view.empty(); ++i) view = decodeFrameText(get("frame2"));
    return view;
  }

  tro::PRovadezazadaVisualizer visualizer_;
  std::shared_ptr<RenderTap> tap_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

TEST_F(VisualizerRemoteTest, FramesAndProperties) {
  start();
  const cv::Mat main = readFrame2();
  EXPECT_EQ(main.size(), cv::Size(564, 360));
  EXPECT_EQ(main.channels(), 3);
  // No shield region: nothing to show.
  EXPECT_EQ(get("frameShield"), "");

  const std::string initial = get("visualizerProps");
  tro::VisualizerParams read;
  ASSERT_TRUE(tro::VisualizerParams::deserialize(read, initial));
  EXPECT_EQ(read.scale, 0.75);
  for (const char* bad : {"<visProps><visItems/><scale>0</scale></visProps>",
                          "<visProps><visItems/><scale>1.5</scale></visProps>",
                          "<visProps><visItems/><scale>abc</scale></visProps>", "<oops"})
    EXPECT_NE(setAnonymous("visualizerProps", bad), 0) << bad;
  EXPECT_EQ(get("visualizerProps"), initial);

  const std::string wanted = "<visProps><visItems><i n=\"cur-fps\" v=\"false\"/></visItems><scale>0.5</scale></visProps>";
  ASSERT_EQ(setAnonymous("visualizerProps", wanted), 0);
  cv::Mat half;
  for (int i = 0; i < 50 && half.size() != cv::Size(376, 240); ++i) half = decodeFrameText(get("frame2"));
  EXPECT_EQ(half.size(), cv::Size(376, 240));
  tro::VisualizerParams parsed;
  ASSERT_TRUE(tro::VisualizerParams::deserialize(parsed, wanted));
  std::string expected;
  tro::VisualizerParams::serialize(expected, parsed);
  EXPECT_EQ(get("visualizerProps"), expected);

  // A shield region gives the shield view at its own scale.
  Json::Value roi(Json::objectValue);
  roi["x"] = 300;
  roi["y"] = 200;
  roi["w"] = 60;
  roi["h"] = 40;
  visualizer_->update("shield-roi", roi);
  cv::Mat shield;
  for (int i = 0; i < 50 && shield.empty(); ++i) shield = decodeFrameText(get("frameShield"));
  EXPECT_EQ(shield.size(), cv::Size(320, 280));
}

// "frame2" is the JPEG of a render. JPEG halves the colour's resolution at every quality, which
// holds the colour view near 34 dB on the render's thin coloured texts; the quality shows in the
// luma: 44 dB at 90, 54 dB at 100.
TEST_F(VisualizerRemoteTest, Frame2IsTheRenderAsJpeg) {
  start(true);
  struct Case {
    const char* quality;
    double minLumaPsnr;
  };
  for (const Case& c : {Case{"90", 32.0}, Case{"100", 40.0}}) {
    ASSERT_EQ(setAnonymous("visualizerJpegQuality", c.quality), 0);
    const cv::Mat jpeg = readFrame2();
    ASSERT_EQ(jpeg.size(), cv::Size(564, 360)) << c.quality;
    const RenderTap::Psnr psnr = tap_->psnrAgainstRender(jpeg);
    EXPECT_GE(psnr.all, 32.0) << c.quality;
    EXPECT_GE(psnr.luma, c.minLumaPsnr) << c.quality;
  }
}

TEST_F(VisualizerRemoteTest, WithoutVisualizer) {
  ASSERT_EQ(initAdapter(), 0);
  EXPECT_EQ(get("frame2"), "");
  EXPECT_EQ(get("visualizerProps"), "");
  EXPECT_NE(setAnonymous("visualizerProps", "<visProps><visItems/><scale>0.5</scale></visProps>"), 0);
}

}  // namespace
}  // namespace adapter_test
