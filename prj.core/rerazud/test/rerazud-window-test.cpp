// rerazud with its visualizer on, its window on an X server of the test's own (Xvfb), over a
// generated movie with one car and the network adapter on: during the pass the window shows
// "PASS" and the pass rectangle, and it shows the render that a remote viewer reads as "frame2"
// at that moment; Shift+q typed into the window ends the run, and the program exits with 0.
#include "rerazud/test/program-tree.h"
#include "test-support/frame-text.h"
#include "test-support/loopback.h"
#include "test-support/xvfb.h"
#include "variable-protocol/client.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using namespace std::chrono_literals;
using rerazud_test::hasRecord;

// The demo's scene with one car, slow enough to stay in view for about 40 frames, entering after
// the demo's second (25 frames) of set-up mode.
constexpr const char* kScene = R"({"width": 752, "height": 480, "fps": 25, "frames": 100,
  "seed": 7, "noise": 2, "ground-row": 420, "scale-px-per-m": 80,
  "shield": {"x": 300, "y": 230, "rows": 4, "cols": 4, "cell-px": 22},
  "vehicles": [{"kind": "car", "enter-frame": 35, "speed-kmh": 30}]})";

// A variable of the program's ENCP server read as an anonymous viewer; nothing when the read
// failed.
std::optional<std::string> get(int port, const char* name) {
  std::vector<char> buffer(1 << 20);
  int resCode = 0;
  if (encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name, buffer.data(),
                                   static_cast<std::uint32_t>(buffer.size()), &resCode) != 0)
    return std::nullopt;
  return std::string(buffer.data());
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

double lumaPsnr(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat lumaA, lumaB;
  cv::cvtColor(a, lumaA, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, lumaB, cv::COLOR_BGR2GRAY);
  return cv::PSNR(lumaA, lumaB);
}

TEST(RerazudWindow, ShowsThePassAsFrame2AndStopsOnShiftQ) {
  if (!tro_test::haveXvfbTools()) GTEST_SKIP() << "no Xvfb, xdotool or ImageMagick";
  tro_test::XvfbDisplay display;
  ASSERT_TRUE(display.started());
  tro_test::TempDir movieDir;
  const std::string movie = rerazud_test::makeLaneMovie(movieDir, kScene);

  // In synchronous mode the pipeline waits for every render, so a held visualizer holds the pass;
  // at most 20 renders a second leave the test time to act within the pass. With the adapter on,
  // the movie's end starts it again instead of ending the run; nobody listens on its dispatcher's
  // port.
  rerazud_test::ProgramTree tree;
  const int port = tro_test::freePort();
  const auto core = tree.start(tree.settingsArgs({{"core.source.wheel-camera-name", movie},
                                                  {"core.encp.port", std::to_string(port)},
                                                  {"core.encp.dispatcher-encp-port", std::to_string(tro_test::freePort())},
                                                  {"core.encp.visualizer-jpeg-quality", "100"},
                                                  {"core.visualizer-enabled", "true"},
                                                  {"core.visualizer.synchronous-mode", "true"},
                                                  {"core.visualizer.max-fps", "20"}}));
  const auto console = [&] { return tree.read("console.txt"); };
  const tro_test::XWindow window("DEMO_01_pre_left");
  ASSERT_TRUE(window.found()) << console();

  // 'n' during the pass holds the loop after its current render. A "frame2" read waits half a
  // second for a render (after the adapter's second of sharing the last one), so two empty reads
  // in a row tell that the loop holds. A key the window missed is typed again ('n' while held
  // steps one render and holds again); a hold that came after the pass had ended is let go (' ')
  // for the next pass, the movie's next round.
  const auto holds = [&] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    int empty = 0;
    while (empty < 2 && std::chrono::steady_clock::now() < end) {
      empty = get(port, "frame2") == "" ? empty + 1 : 0;
      if (empty == 0) std::this_thread::sleep_for(50ms);
    }
    return empty == 2;
  };
  bool heldInPass = false;
  for (int pass = 0; pass < 3 && !heldInPass; ++pass) {
    if (pass > 0) window.key("space");
    ASSERT_TRUE(waitFor([&] { return get(port, "passInProgress") == "true"; }, 60s)) << console();
    bool held = false;
    for (int attempt = 0; attempt < 3 && !held; ++attempt) {
      window.key("n");
      held = holds();
    }
    ASSERT_TRUE(held) << console();
    heldInPass = get(port, "passInProgress") == "true";
  }
  ASSERT_TRUE(heldInPass) << console();

  // One step while "frame2" is read again and again: the adapter keeps asking for a render after
  // a read gave up, and hands the render to the next read within its second, so the first text
  // read is the step's render, which the window shows while the loop holds again.
  std::atomic<bool> stopReading{false};
  std::future<std::string> read = std::async(std::launch::async, [&] {
    std::string text;
    while (text.empty() && !stopReading) text = get(port, "frame2").value_or("");
    return text;
  });
  for (int attempt = 0; attempt < 3 && read.wait_for(0s) != std::future_status::ready; ++attempt) {
    window.key("n");
    read.wait_for(5s);
  }
  stopReading = true;
  const cv::Mat frame2 = tro_test::decodeFrameText(read.get());
  ASSERT_EQ(frame2.size(), cv::Size(564, 360)) << console();
  ASSERT_EQ(frame2.type(), CV_8UC3);
  // JPEG halves the colour's resolution at any quality, which holds the colour near 25 dB on the
  // many thin coloured items; quality 100 shows in the luma (about 50 dB; another render of the
  // same frame, with or without the mask's tint, stays near 25 dB).
  cv::Mat seen;
  EXPECT_TRUE(window.shows(frame2, [&](const cv::Mat& view) {
    seen = view.clone();
    return lumaPsnr(view, frame2) >= 40.0;
  })) << "luma " << lumaPsnr(seen, frame2) << " dB";

  // "PASS" in pure red on its bar at the top right, where nothing else draws that colour and the
  // grey frame has none (the text is about 110 such pixels), and the pass rectangle's dark red
  // along the top edge and the upper sides (the wheel zones are drawn over its lower part).
  const auto count = [&](const cv::Rect& part, const cv::Vec3b& colour) {
    int n = 0;
    for (int y = part.y; y < part.y + part.height; ++y)
      for (int x = part.x; x < part.x + part.width; ++x) n += seen.at<cv::Vec3b>(y, x) == colour;
    return n;
  };
  EXPECT_GE(count({seen.cols - 72, 14, 56, 20}, {0, 0, 255}), 60);
  for (const cv::Rect edge : {cv::Rect(0, 0, seen.cols, 3), cv::Rect(0, 0, 3, seen.rows / 2),
                              cv::Rect(seen.cols - 3, 0, 3, seen.rows / 2)})
    EXPECT_GE(count(edge, {0, 0, 128}), edge.area() * 9 / 10) << edge;

  // Shift+q: the loop reads Shift, then the letter as 'Q' (81), and ends; the pipeline's next
  // frame meets the stopped visualizer, which ends the run as a terminate does. The letter goes
  // once the program has logged the Shift it read (225 or 226); typed again if the window missed
  // it.
  const auto shiftsRead = [&] {
    const std::string log = console();
    std::size_t n = 0;
    for (std::size_t at = log.find(" AsyncOCVRovadezazadaVisualizer: Key: "); at != std::string::npos;
         at = log.find(" AsyncOCVRovadezazadaVisualizer: Key: ", at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      n += line.find(" (225)") != std::string::npos || line.find(" (226)") != std::string::npos;
    }
    return n;
  };
  std::optional<int> status;
  for (int attempt = 0; attempt < 3 && !status; ++attempt) {
    const std::size_t shifts = shiftsRead();
    window.keyWithModifier("shift", "q", [&] { return shiftsRead() > shifts; });
    status = core->waitExit(60000);
  }
  ASSERT_TRUE(status && WIFEXITED(*status)) << console();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << console();
  const std::string log = console();
  EXPECT_TRUE(hasRecord(log, "TRACE", "AsyncOCVRovadezazadaVisualizer", " (81)")) << log;
  EXPECT_TRUE(hasRecord(log, "INFO", "TROCore", "Expected program interrupt: ret=-23")) << log;
  EXPECT_TRUE(hasRecord(log, "INFO", "rerazud_main", "Finished in ")) << log;
}

}  // namespace
