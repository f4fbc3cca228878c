// The live view of the real program under Xvfb: the window's pixels byte-equal to the frame drawn
// again in Python (found in a screenshot by exact search), zone picking by two clicks at display
// points, and two clicks on one point.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench-fixtures.h"
#include "terminal-fixtures.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace {

using iris_bench_test::shellQuoted;
using iris_bench_test::TmuxSession;
using iris_bench_test::XvfbServer;

const std::vector<std::string> kDefaultZone = {"zone", "140", "400", "200", "300", "400", "140", "300", "200", "1.00"};

// The program with its live view on a lock-step, noise-free, still two-level scene: every frame
// is the same, so the window shows one image.
class LiveViewSession {
 public:
  LiveViewSession()
      : setup_((dir_.path() / "cameras.json").string()),
        session_((writeSetup(setup_), "cd " + shellQuoted(dir_.path().string()) + " && DISPLAY=" + server_.display() +
                                          " XDG_RUNTIME_DIR=" + shellQuoted(dir_.path().string()) +
                                          " TSAN_OPTIONS=\"${TSAN_OPTIONS:-} suppressions=" TSAN_WINDOW_SUPPRESSIONS "\"" +
                                          " LSAN_OPTIONS=\"${LSAN_OPTIONS:-} suppressions=" LSAN_WINDOW_SUPPRESSIONS "\"" +
                                          " TRO_CAMERA_SIM_SETUP=" + shellQuoted(setup_) + " " + shellQuoted(IRISBENCH) +
                                          " -e")) {
    EXPECT_TRUE(session_.waitFor("enter your selection:", std::chrono::seconds(30))) << session_.pane();
    const auto window = tro_test::runProgram(
        {"/bin/sh", "-c", "DISPLAY=" + server_.display() + " timeout 20 xdotool search --sync --name iris-calibrator"});
    EXPECT_EQ(window.exitStatus, 0);
    // The first frame still shows the settings of before the connection; ten frames later every
    // frame is the same.
    session_.type("7");
    EXPECT_TRUE(session_.waitFor("  average = ", std::chrono::seconds(30))) << session_.pane();
    session_.type("8");
    EXPECT_TRUE(session_.waitFor("saving image to '_frame.tif'", std::chrono::seconds(30))) << session_.pane();
    frame_ = (dir_.path() / "_frame.tif").string();
  }

  // Draws the view again from the saved frame and finds it in a screenshot taken now; the
  // window takes a few frames to show a change, so a few screenshots are tried.
  Json::Value find(const std::vector<std::string>& drawing) {
    Json::Value answer;
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string shot = (dir_.path() / "shot.xwd").string();
      tro_test::runProgram({"xwd", "-root", "-silent", "-display", server_.display(), "-out", shot});
      std::vector<std::string> argv = {"/usr/bin/python3", LIVE_VIEW_SCRIPT, shot, frame_};
      argv.insert(argv.end(), drawing.begin(), drawing.end());
      answer = iris_bench_test::jsonOfProgram(argv);
      if (answer["found"].asBool()) break;
    }
    return answer;
  }
  // Where the window shows the frame with the default zone (camera x 400, y 140, width 300,
  // height 200, shown transposed); false when it is not on the screen.
  bool locate(int& left, int& top) {
    const Json::Value shown = find(kDefaultZone);
    left = shown["x"].asInt();
    top = shown["y"].asInt();
    return shown["found"].asBool();
  }
  int zoneMean(int x, int y, int width, int height) {
    return iris_bench_test::jsonOfProgram({"/usr/bin/python3", LIVE_VIEW_SCRIPT, frame_, "mean", std::to_string(x),
                                           std::to_string(y), std::to_string(width), std::to_string(height)})["mean"]
        .asInt();
  }
  // A left click at a point of the screen.
  void click(int x, int y) {
    const auto run = tro_test::runProgram(
        {"env", "DISPLAY=" + server_.display(), "xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
         "click", "1"});
    EXPECT_EQ(run.exitStatus, 0);
  }
  TmuxSession& session() { return session_; }

 private:
  static void writeSetup(const std::string& path) {
    std::ofstream(path) << R"({"cameras": [{"id": 1, "source": {"kind": "levels", "levels": [200, 120], )"
                        << R"("splitColumn": 500}, "model": {"noiseSigma": 0, "light": 1.2}, )"
                        << R"("clock": {"mode": "lock-step"}}]})";
  }

  tro_test::TempDir dir_;
  XvfbServer server_;
  std::string setup_;
  TmuxSession session_;
  std::string frame_;
};

bool haveLiveViewTools() {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xwd", "/usr/bin/tmux", "/usr/bin/convert"})
    if (!iris_bench_test::haveProgram(tool)) return false;
  return tro_test::runProgram({"/usr/bin/python3", "-c", "import cv2, numpy"}).exitStatus == 0;
}


TEST(IrisLiveView, TheWindowShowsTheTransposedFrameWithTheZoneAndPicksAZoneByTwoClicks) {
  if (!haveLiveViewTools()) GTEST_SKIP() << "no Xvfb, xdotool, xwd, tmux, ImageMagick or python3 with cv2";
  LiveViewSession view;
  int left = 0;
  int top = 0;
  ASSERT_TRUE(view.locate(left, top)) << view.session().pane();

  // Two clicks at display points (100, 200) and (300, 600): the camera zone x 200, y 100,
  // width 400, height 200.
  view.session().type("5");
  ASSERT_TRUE(view.session().waitFor("please, select 1st point (by clicking on image)", std::chrono::seconds(10)));
  view.click(left + 100, top + 200);
  ASSERT_TRUE(view.session().waitFor("please, select 2nd point (by clicking on image)", std::chrono::seconds(10)))
      << view.session().pane();
  const Json::Value crossed = view.find({"cross", "100", "200"});
  EXPECT_TRUE(crossed["found"].asBool());
  EXPECT_EQ(crossed["x"].asInt(), left);
  view.click(left + 300, top + 600);
  view.session().type("7");
  ASSERT_TRUE(view.session().waitFor("  average = ", std::chrono::seconds(10), 2)) << view.session().pane();
  char expected[64];
  std::snprintf(expected, sizeof expected, "  average = %d.00\n", view.zoneMean(200, 100, 400, 200));
  EXPECT_NE(view.session().pane().find(expected), std::string::npos) << expected << view.session().pane();
  const Json::Value picked = view.find({"zone", "100", "200", "200", "400", "200", "100", "400", "200", "1.00"});
  EXPECT_TRUE(picked["found"].asBool());

  // Two clicks on one point: the camera refuses the empty zone and keeps measuring the old one,
  // while the view draws the empty zone's label there.
  view.session().type("5");
  ASSERT_TRUE(view.session().waitFor("please, select 1st point (by clicking on image)", std::chrono::seconds(10), 2));
  view.click(left + 50, top + 50);
  ASSERT_TRUE(view.session().waitFor("please, select 2nd point (by clicking on image)", std::chrono::seconds(10), 2));
  view.click(left + 50, top + 50);
  view.session().type("7");
  ASSERT_TRUE(view.session().waitFor("  average = ", std::chrono::seconds(10), 3)) << view.session().pane();
  EXPECT_EQ(TmuxSession::occurrences(view.session().pane(), expected), 2) << view.session().pane();
  const Json::Value empty = view.find({"zone", "50", "50", "0", "0", "200", "100", "400", "200", "1.00"});
  EXPECT_TRUE(empty["found"].asBool());

  view.session().type("q");
  ASSERT_TRUE(view.session().waitFor("EXIT:", std::chrono::seconds(30))) << view.session().pane();
  // The window system may add its own lines at the exit of the process.
  EXPECT_NE(view.session().pane().find("\ndisconnecting from camera...\n"), std::string::npos) << view.session().pane();
  EXPECT_NE(view.session().pane().find("\nEXIT:0\n"), std::string::npos) << view.session().pane();
}

}  // namespace

namespace {

// The live view and the menu's measurements at once on a lock-step camera (frames are written
// only inside frame waits, which the camera serialises with every reading of the frame), and zone
// picking by mouse events; under ThreadSanitizer (test/run-tsan.sh) the program is built with it.
TEST(IrisThreads, TheLiveViewAndTheMenusMeasurementsAtOnce) {
  if (!haveLiveViewTools()) GTEST_SKIP() << "no Xvfb, xdotool, xwd, tmux, ImageMagick or python3 with cv2";
  LiveViewSession view;
  int left = 0;
  int top = 0;
  ASSERT_TRUE(view.locate(left, top)) << view.session().pane();
  for (const char* entry : {"7", "8", "7", "6"}) view.session().type(entry);
  view.session().type("0.5");
  ASSERT_TRUE(view.session().waitFor("ok!", std::chrono::seconds(30))) << view.session().pane();
  view.session().type("5");
  ASSERT_TRUE(view.session().waitFor("please, select 1st point (by clicking on image)", std::chrono::seconds(10)));
  view.click(left + 20, top + 30);
  ASSERT_TRUE(view.session().waitFor("please, select 2nd point (by clicking on image)", std::chrono::seconds(10)));
  view.click(left + 220, top + 330);
  view.session().type("7");
  ASSERT_TRUE(view.session().waitFor("  average = ", std::chrono::seconds(30), 4)) << view.session().pane();
  view.session().type("q");
  ASSERT_TRUE(view.session().waitFor("EXIT:", std::chrono::seconds(60))) << view.session().pane();
  const std::string pane = view.session().pane();
  EXPECT_EQ(pane.find("ThreadSanitizer"), std::string::npos) << pane;
  EXPECT_EQ(TmuxSession::occurrences(pane, "saving image to '_frame.tif'"), 2) << pane;
  EXPECT_NE(pane.find("\nEXIT:0\n"), std::string::npos) << pane;
}

}  // namespace
