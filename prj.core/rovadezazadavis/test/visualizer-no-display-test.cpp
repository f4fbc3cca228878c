// The visualizer asked for its window where there is no display: in a process of its own, started
// with DISPLAY left out of its environment or naming no server, it runs without the window (one
// WARNING), records and serves the remote view, and the process ends normally. Without the check
// Debian's highgui aborts the process at its first window call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "test-support/log-capture.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "test-support/video-files.h"
#include "visualizer-test-support.h"

namespace {

using namespace vis_test;

// Set in the child's environment: the child's part runs only there.
constexpr const char* kChildVariable = "TRO_VIS_NO_DISPLAY_CHILD";

TEST(VisualizerNoDisplayChild, RunsWithoutWindow) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by VisualizerNoDisplay in a child process";
  tro_test::TempDir dir;
  const std::string file = dir.file("no-display.avi");
  Rig rig;
  rig.vis.set("show-window", true);
  rig.vis.set("synchronous-mode", true);
  rig.vis.set("visibility.xt-img", true);
  rig.vis.set("record-file-name", file);
  tro_test::ScopedLogCapture log("AsyncOCVRovadezazadaVisualizer");
  auto v = rig.make(false);
  ASSERT_EQ(v->init(rig.services()), 0);
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"No display: the visualizer runs without its window"});
  EXPECT_FALSE(v->isShowingWindow());
  // The image item is shown only in a window of its own.
  EXPECT_TRUE(v->imgItems().empty());
  const cv::Mat image(40, 60, CV_8UC3, cv::Scalar(1, 2, 3));
  const DizImg d{image.cols, image.rows, static_cast<int32_t>(image.step[0]), 3, TYP_UINT8, 0, image.data, nullptr};
  EXPECT_EQ(v->showImage(&d, tro::visitems::kXtImg), 0);
  // Recorded and handed to the remote view, frame after frame; grey 40, 120, 200.
  const std::vector<int> greys = {40, 120, 200};
  for (size_t k = 0; k < greys.size(); ++k) {
    v->requestUpdate();
    EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(static_cast<int>(k) + 1, static_cast<uint8_t>(greys[k]))), 0);
  }
  const auto views = rig.observer->seen();
  ASSERT_EQ(views.size(), greys.size());
  for (size_t k = 0; k < greys.size(); ++k)
    EXPECT_EQ(views[k].main.at<cv::Vec3b>(350, 280), cv::Vec3b(greys[k], greys[k], greys[k])) << k;
  EXPECT_EQ(v->stopThread(), 0);
  EXPECT_EQ(v->getLoopResult(), 0);
  v.reset();
  const auto decoded = tro_test::decodeGrey(file, 564, 360);
  ASSERT_EQ(decoded.size(), greys.size());
  for (size_t k = 0; k < greys.size(); ++k)
    EXPECT_NEAR(decoded[k][350 * 564 + 280], greys[k], 3) << k;
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
}

// The child's gtest run passes its one test and exits with 0, not by a signal.
TEST(VisualizerNoDisplay, InAChildProcess) {
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "the child's own run";
  struct Case {
    const char* name;
    std::vector<std::string> env;
  };
  for (const Case& c : {Case{"DISPLAY unset", {}}, Case{"DISPLAY naming no server", {"DISPLAY=:31999"}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.push_back(std::string(kChildVariable) + "=1");
    tro_test::ChildProcess child({"/proc/self/exe", "--gtest_filter=VisualizerNoDisplayChild.*"}, env, {"DISPLAY"});
    // Up to gtest's summary line; at the end of the output every read answers "" at once.
    std::string out;
    for (int lines = 0, empty = 0; lines < 1000 && empty < 5; ++lines) {
      const std::string line = child.readLine(60000);
      out += line + "\n";
      empty = line.empty() ? empty + 1 : 0;
      if (line.rfind("[  PASSED  ]", 0) == 0 || line.rfind("[  FAILED  ]", 0) == 0) break;
    }
    const std::optional<int> status = child.waitExit(60000);
    ASSERT_TRUE(status.has_value()) << out;
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  }
}

}  // namespace
