// Plays the recording harness's lane movie through the frame buffer into the continuous recorder
// until it is killed, for the crash test of the recorded files (the first twelve seconds' traffic).
//   recording-harness-kill-child DIR START-SECONDS FRAMES
// Periods and videos go below DIR; the director's clock and the capture times begin START-SECONDS
// after the harness's start, so a restart makes periods of its own. Prints each frame's number once
// the frame is delivered, and "done" after FRAMES frames and a clean stop.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/frame-buffer-impl.h"
#include "rerazud-output/output-director.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "rerazud-output/videorecorder.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recording-movie.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string dir = argv[1];
  const int startSeconds = std::stoi(argv[2]);
  const int frames = std::stoi(argv[3]);
  std::filesystem::create_directories(dir + "/tro_pre_left");
  if (::chdir(dir.c_str()) != 0) return 3;
  mxlog::setConsoleLogEnabled(false);
  const boost::posix_time::ptime start =
      boost::posix_time::time_from_string("2026-03-29 01:59:58") + boost::posix_time::seconds(startSeconds);
  // The movie's first passes are enough for the kills and the restart.
  tro_test::RecordingMovie movie(tro_test::recordingTraffic(12, 94), start);
  const tro_test::SettingsTree tree("");
  const mxprops::PTree::Ref config = tree.config();
  output_director_test::setChildDirectorSettings(config, dir);
  config.set("core.output.heavy-output-dir", dir);
  config.set("core.recorder.max-frames-per-file", 200);
  config.set("core.frame-buffer.max-frames", 400);
  const auto core = tree.core();
  // The director's time is the capture time of the frame being delivered.
  auto frameNow = std::make_shared<std::atomic<int>>(0);
  auto director = std::make_shared<tro::OutputDirector>([&movie, frameNow] { return movie.captureTime(*frameNow); });
  if (director->init(core->getForSubId("output-director", "output")) != 0) return 4;
  tro::VideoRecorder recorder;
  if (recorder.init(core->getForSubId("recorder", "recorder"), director, 'u') != 0) return 5;
  tro::FrameBufferImpl buffer;
  buffer.setChainedConsumer(&recorder);
  if (buffer.init(core->getForSubId("frame-buffer", "frame-buffer")) != 0) return 6;
  buffer.streamStarted();
  for (int k = 0; k < frames && k < movie.frames(); ++k) {
    *frameNow = k;
    for (const auto& p : movie.passes()) {
      if (p.enter == k) director->processEnter();
      if (p.exit == k) director->processExit();
    }
    if (buffer.pushFrame(nullptr, movie.frame(k, [k](DizImg& image) { tro_test::stampCode(image, k); })) != 0) return 7;
    std::printf("%d\n", k);
    std::fflush(stdout);
  }
  buffer.streamStopped();
  recorder.ensureFileClosed();
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
