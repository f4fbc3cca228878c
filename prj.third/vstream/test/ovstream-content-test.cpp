/*
 * Encodes numbered frames with OVStream and decodes the resulting files to check that no picture
 * is lost, reordered or badly damaged. Each source frame carries its index as a block code, which
 * readCode() recovers from the decoded grey picture, and PSNR against the grey source measures the
 * coding loss. The cases cover an ordinary video, packets above the warning size, and writers
 * killed in the middle of a video.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mxlog/mxlog.h"
#include "ovstream-frames.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/log-capture.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "test-support/video-files.h"
#include "vstream/ovstream.h"

namespace {

using ovstream_test::CodedFrames;
using ovstream_test::readCode;

// Every frame comes back in order with its code and close to its source.
TEST(OVStreamContent, CodesInOrderAndPsnr) {
  constexpr int kWidth = 320, kHeight = 240, kPushes = 60;
  tro_test::TempDir dir;
  const std::string file = dir.file("c.avi");
  CodedFrames frames(kWidth, kHeight, kPushes);
  std::vector<std::vector<uint8_t>> sources;
  {
    OVStream stream(file.c_str(), frames.frame(0), OVSettings{4000000, 40});
    for (int k = 0; k < kPushes; ++k) {
      stream.pushFrame(frames.frame(k));
      // grey() holds the source of the frame just rendered and is overwritten by the next frame()
      // call, so it is copied now. Rows are copied one at a time because the stride may exceed the
      // width.
      const DizImg* g = frames.grey();
      std::vector<uint8_t> copy(static_cast<std::size_t>(kWidth * kHeight));
      for (int y = 0; y < kHeight; ++y) std::copy_n(g->data + y * g->stride, kWidth, copy.begin() + y * kWidth);
      sources.push_back(std::move(copy));
    }
    stream.close();
  }
  const auto decoded = tro_test::decodeGrey(file, kWidth, kHeight);
  ASSERT_EQ(decoded.size(), sources.size());
  for (int k = 0; k < kPushes; ++k) {
    EXPECT_EQ(readCode(decoded[k], kWidth), k);
    EXPECT_GE(tro_test::psnr(decoded[k].data(), sources[k].data(), sources[k].size()), 30.0) << k;
  }
}

// Uniform noise at 4 Mbit/s makes packets far above 200,000 bytes: every one is written (one
// WARNING), and the clean frames after them decode intact.
TEST(OVStreamContent, OversizedPacketsAreWrittenWhole) {
  // 4 Mbit/s at 40 frames per second leaves 4000000 / 40 / 8 = 12,500 bytes per picture on
  // average, far less than a picture of noise needs.
  constexpr int kWidth = 752, kHeight = 480, kNoisy = 3, kClean = 6;
  tro_test::TempDir dir;
  const std::string file = dir.file("noise.avi");
  tro_test::ScopedLogCapture log("ovstream");
  CodedFrames frames(kWidth, kHeight, kNoisy + kClean);
  Scoped_DizImg noise;
  NewDizImagePrototype(noise.get(), kWidth, kHeight, 3, TYP_UINT8);
  std::mt19937 random(7);
  {
    OVStream stream(file.c_str(), frames.frame(0), OVSettings{4000000, 40});
    for (int k = 0; k < kNoisy; ++k) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 3 * kWidth; ++x) noise.get()->data[y * noise.get()->stride + x] = uint8_t(random());
      stream.pushFrame(noise.get());
    }
    for (int k = kNoisy; k < kNoisy + kClean; ++k) stream.pushFrame(frames.frame(k));
    stream.close();
  }
  const std::vector<int> sizes = tro_test::packetSizes(file);
  const int largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  // Proves that the threshold was really crossed; without it the check for the warning would not
  // show what caused it.
  EXPECT_GT(largest, OVStream::kPacketWarningBytes);
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
  std::string errors;
  const auto decoded = tro_test::decodeGrey(file, kWidth, kHeight, &errors);
  EXPECT_EQ(errors, "");
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kNoisy + kClean));
  for (int k = kNoisy; k < kNoisy + kClean; ++k) EXPECT_EQ(readCode(decoded[k], kWidth), k);
  const auto last = decoded.back();
  // Renders frame 8, the last one pushed, so that grey() holds its source for the comparison.
  frames.frame(kNoisy + kClean - 1);
  std::vector<uint8_t> source(static_cast<std::size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) std::copy_n(frames.grey()->data + y * frames.grey()->stride, kWidth, source.begin() + y * kWidth);
  EXPECT_GE(tro_test::psnr(last.data(), source.data(), source.size()), 30.0);
}

// A writer killed after k frames leaves no file under the final name and a ".part" that decodes to
// exactly k frames.
TEST(OVStreamContent, KilledWriterLeavesAPlayablePart) {
  constexpr int kRuns = 20;
  std::mt19937 random(11);
  tro_test::TempDir dir;
  // The children run side by side; each is killed once it has reported its frames.
  std::vector<std::unique_ptr<tro_test::ChildProcess>> children;
  std::vector<int> pushes;
  for (int run = 0; run < kRuns; ++run) {
    // Between 1 and 40 pushes, from a fixed seed, so the children stop at repeatable points.
    pushes.push_back(1 + int(random() % 40));
    children.push_back(std::make_unique<tro_test::ChildProcess>(std::vector<std::string>{
        OVSTREAM_KILL_CHILD, dir.file("k" + std::to_string(run) + ".avi"), std::to_string(pushes[run]),
        std::to_string(run)}));
  }
  std::vector<std::string> parts;
  for (int run = 0; run < kRuns; ++run) {
    tro_test::ChildProcess& child = *children[run];
    // The child prints this line after its last push has returned and before any close, so by now
    // each of its k packets must be in the file.
    ASSERT_EQ(child.readLine(60000), "pushed " + std::to_string(pushes[run])) << run;
    // The pid is part of the part file's name, so it is kept for building the path once the child
    // is gone.
    const pid_t pid = child.pid();
    child.signal(SIGKILL);
    // Waiting for the exit makes sure that the writer has ended before its file is looked at.
    child.waitExit(60000);
    parts.push_back(dir.file("k" + std::to_string(run) + ".avi." + std::to_string(pid) + ".part"));
  }
  // ffmpeg takes most of a second to start here: the decodes run side by side too.
  std::vector<std::future<std::vector<std::vector<uint8_t>>>> decodes;
  for (const std::string& part : parts)
    decodes.push_back(std::async(std::launch::async, [part] { return tro_test::decodeGrey(part, 160, 96); }));
  // Results are collected in the order the children were started, so decodes[run], parts[run] and
  // pushes[run] belong together.
  for (int run = 0; run < kRuns; ++run) {
    const int k = pushes[run];
    SCOPED_TRACE("run " + std::to_string(run) + ", k " + std::to_string(k));
    EXPECT_FALSE(std::filesystem::exists(dir.file("k" + std::to_string(run) + ".avi")));
    EXPECT_TRUE(std::filesystem::exists(parts[run]));
    const auto decoded = decodes[run].get();
    // Must hold before the loop below indexes the pictures; both a lost last picture and a surplus
    // one fail here.
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) EXPECT_EQ(readCode(decoded[i], 160), i);
  }
}

}  // namespace
