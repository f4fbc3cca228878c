// Round trips of seeded timelines through the writers and back through the readers: for every
// period's file the loop reader answers, at every frame from its first record on, the last loop
// state pushed at or before it, and the sensor reader the last sensors pushed (absent ones too);
// the height, shield and camera lines parse with Python's json and equal the pushed values (doubles
// to 16 digits), one line per change.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "rerazud-output/pass-sensors-writer.h"
#include "rerazud-output/signal-writers.h"
#include "test-support/temp-dir.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace {

using tro::BiPassDetectorSensors;
using tro::PassDetectorSensors;

// What was pushed at one frame, kept to compare with the readers. An empty loop means no state was
// given at that frame, not that the loop was free.
struct PushedFrame {
  int frame;
  std::optional<bool> loop;
  std::optional<BiPassDetectorSensors> sensors;
};

// One set of log files sharing a path prefix. The expected texts are space-separated lines built
// beside the pushes, independently of the writers' own formatting.
struct Period {
  std::string prefix;
  std::vector<PushedFrame> frames;
  std::string expectedHeight, expectedShield, expectedCamera;  // for the Python check
};

std::optional<PassDetectorSensors> randomSide(std::mt19937& rng) {
  if (rng() % 4 == 0) return std::nullopt;
  // Braces fix the order of the draws from left to right, which keeps a seed's timeline
  // reproducible.
  return PassDetectorSensors{rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0};
}

// One draw in eight is NaN and one infinity, to cover values JSON has no number for. One is a
// multiple of 0.1 up to 9.9, which binary cannot hold exactly, and the rest are 32-bit integers
// scaled down by up to 2^59 to spread the magnitudes.
double randomReal(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return 0.1 * static_cast<int>(rng() % 100);
    default: return std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 60));
  }
}

// Non-finite values are expected as JSON null. Seventeen significant digits are enough to give
// back the same double.
std::string realText(double v) {
  if (!std::isfinite(v)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// One timeline: periods of random length, frames numbered from -1, from 0 or absolutely.
std::vector<Period> runTimeline(std::mt19937& rng, const std::string& dir) {
  tro::InductionLoopWriter loop;
  tro::HeightMeterSignalWriter height;
  tro::ShieldControllerSignalWriter shield;
  tro::CameraControllerLogWriter camera;
  // A fixed clock keeps the written times the same in every run.
  tro::BiPassDetectorSensorsWriter sensors([] { return boost::posix_time::ptime(boost::gregorian::date(2026, 1, 2)); });
  const int numbering = static_cast<int>(rng() % 3);  // 0: from -1, 1: from 0, 2: absolute
  // The exponent is uniform, so lengths from 1 to 10 frames are as likely as those from 1000 to
  // 10000, and short timelines are well covered.
  const int length = static_cast<int>(std::pow(10.0, std::uniform_real_distribution<double>(0.0, 4.0)(rng)));
  std::vector<Period> periods;
  bool loopState = rng() % 2 == 0;
  std::optional<BiPassDetectorSensors> sensorState;
  std::optional<HeightMeterPoint> heightPoint, shieldPoint;
  // ownFrame is shared by the height and shield points and only grows, so each new point has a
  // number of its own. absolute runs on across periods, while the other two numberings start again
  // in each.
  int ownFrame = 0, absolute = static_cast<int>(rng() % 1000);
  CameraControllerState cam;
  for (int done = 0; done < length;) {
    // At least one frame and at most what is left: with length 10 and 7 done, the period takes 1
    // to 3 frames, so the loop ends exactly at length.
    const int periodLength = 1 + static_cast<int>(rng() % static_cast<unsigned>(length - done));
    Period period{dir + "/p" + std::to_string(periods.size()), {}, {}, {}, {}};
    // Drawn apart from the flush at the end of the previous period, so both begin and restart are
    // tried after a flushed and after an unflushed period. The first period can only begin.
    const bool viaRestart = !periods.empty() && rng() % 2 == 0;
    for (tro::IBufferedInfoSaver* w : std::initializer_list<tro::IBufferedInfoSaver*>{&loop, &height, &shield, &camera}) {
      if (viaRestart) w->restart(period.prefix); else w->begin(period.prefix);
    }
    if (viaRestart) sensors.restart(period.prefix); else sensors.begin(period.prefix);
    sensors.writeVersionInfo();
    // Reset for each period while the points themselves carry over, so a point still held from the
    // last period is expected once more in the new file. Own numbers start at 1 and never equal
    // -1.
    int lastHeightOwn = -1, lastShieldOwn = -1;
    std::optional<CameraControllerState> lastCam;
    for (int i = 0; i < periodLength; ++i, ++done) {
      const int frame = numbering == 0 ? i - 1 : numbering == 1 ? i : absolute++;
      if (rng() % 50 == 0) loopState = !loopState;
      // Now and then no state is given although loopState goes on; the reader must then keep
      // answering the last state that was pushed.
      const std::optional<bool> loopPushed = rng() % 100 == 0 ? std::nullopt : std::optional<bool>(loopState);
      if (rng() % 50 == 0) {
        if (rng() % 5 == 0) sensorState.reset(); else sensorState = BiPassDetectorSensors{randomSide(rng), randomSide(rng)};
      }
      if (rng() % 30 == 0) heightPoint = HeightMeterPoint{++ownFrame, static_cast<int>(rng() % 2000) - 1000, false, false};
      if (rng() % 30 == 0)
        shieldPoint = HeightMeterPoint{++ownFrame, static_cast<int>(rng() % 500), rng() % 2 == 0, rng() % 2 == 0};
      if (rng() % 40 == 0) {
        cam.gain = static_cast<int>(rng() % 30);
        cam.gainBoost = static_cast<int>(rng() % 3);
        cam.exposure = randomReal(rng);
        cam.iris = randomReal(rng);
        cam.irisFlag = rng() % 2 == 0;
        cam.adjustment = rng() % 2 == 0 ? "nothing (0)" : "zoneSum < lower_val (+1)";
      }
      // Every writer is pushed to at every frame, though the values change rarely; leaving out the
      // repeats is the writers' task.
      loop.push(loopPushed, frame);
      sensors.push(sensorState, frame, false);
      height.push(heightPoint, frame);
      shield.push(shieldPoint, frame);
      camera.push(cam, frame);
      period.frames.push_back(PushedFrame{frame, loopPushed, sensorState});
      // A change is a new own number, not a new height: two points with equal yTop give two lines.
      // The line carries the pushed frame, not the point's own number.
      if (heightPoint && heightPoint->frameNo != lastHeightOwn) {
        lastHeightOwn = heightPoint->frameNo;
        period.expectedHeight += std::to_string(frame) + " " + std::to_string(heightPoint->yTop) + "\n";
      }
      if (shieldPoint && shieldPoint->frameNo != lastShieldOwn) {
        lastShieldOwn = shieldPoint->frameNo;
        period.expectedShield += std::to_string(frame) + " " + std::to_string(shieldPoint->yTop) + " " +
                                 std::to_string(shieldPoint->yTopOver) + " " + std::to_string(shieldPoint->yTopUnder) + "\n";
      }
      // Until the period has its first camera line, the state is compared with the reset state, so
      // a camera still in that state gives no line.
      const CameraControllerState reference = lastCam ? *lastCam : tro::CameraControllerLogWriter::resetState();
      if (!(cam == reference)) {
        lastCam = cam;
        period.expectedCamera += std::to_string(frame) + " " + std::to_string(cam.gain) + " " +
                                 std::to_string(cam.gainBoost) + " " + realText(cam.exposure) + " " + realText(cam.iris) +
                                 " " + std::to_string(cam.irisFlag) + " " + cam.adjustment + "\n";
      }
    }
    periods.push_back(std::move(period));
    const bool last = done >= length;
    // The last period is always flushed, so the files are complete before they are read back.
    if (last || rng() % 2 == 0) {  // ended here; otherwise the next period restarts from this one
      for (tro::IBufferedInfoSaver* w : std::initializer_list<tro::IBufferedInfoSaver*>{&loop, &height, &shield, &camera})
        w->fflush();
      sensors.fflush();
    }
  }
  return periods;
}

// The assertions here end only this function; the caller has to wrap the call to stop the test as
// well.
void checkReaders(const Period& period) {
  tro::InductionLoopReader loopReader;
  // If this passes, lastLoop stays empty below and the reader without a file is never queried.
  if (loopReader.load(period.prefix + "_induction.log") != 0) {
    // No file: no frame of the period carried a loop state.
    for (const PushedFrame& f : period.frames) ASSERT_FALSE(f.loop.has_value());
  }
  tro::PassSensorsReader sensorsReader;
  ASSERT_EQ(sensorsReader.load(period.prefix + "_sensors.ldj"), 0);
  std::optional<bool> lastLoop;
  std::optional<BiPassDetectorSensors> lastSensors;
  bool sensorsStarted = false;
  for (const PushedFrame& f : period.frames) {
    if (f.loop) lastLoop = f.loop;
    if (lastLoop) {
      ASSERT_EQ(loopReader.getInductionLoopValue(f.frame), *lastLoop) << f.frame;
    }
    // Frames before the first sensor record are not compared. Once that record's frame is reached
    // the flag stays set for the rest of the period.
    sensorsStarted = sensorsStarted || (!sensorsReader.records().empty() && f.frame >= sensorsReader.records()[0].first);
    lastSensors = f.sensors;
    if (sensorsStarted) {
      // Sensors pushed as absent must read back as a pair with both sides absent.
      ASSERT_EQ(sensorsReader.get_both_sensors(f.frame), lastSensors.value_or(BiPassDetectorSensors{})) << f.frame;
    }
  }
}

constexpr const char* kPythonCheck = R"(
import json, sys
def same(a, b):
    if b == 'null':
        return a is None
    return a is not None and f"{a:.15e}" == f"{float(b):.15e}"
def lines(path):
    try:
        return open(path).readlines()
    except FileNotFoundError:
        return []
failures = 0
for prefix in sys.argv[1:]:
    height = [l.split() for l in open(prefix + '.height')]
    got = [l.split() for l in lines(prefix + '_height-meter.log')]
    if got != height: failures += 1; print('height', prefix)
    shield = [l.split() for l in open(prefix + '.shield')]
    rows = [json.loads(l) for l in lines(prefix + '_shield.ldj')]
    if [[str(r['frame']), str(r['yTop']), str(int(r['yTopOver'])), str(int(r['yTopUnder']))] for r in rows] != shield:
        failures += 1; print('shield', prefix)
    camera = [l.rstrip('\n').split(' ', 6) for l in open(prefix + '.camera')]
    rows = [json.loads(l) for l in lines(prefix + '_cc_log.ldj')]
    if len(rows) != len(camera): failures += 1; print('camera count', prefix); continue
    for r, e in zip(rows, camera):
        s = r['state']
        if not (str(r['frame']) == e[0] and str(s['g']) == e[1] and str(s['g_b']) == e[2] and same(s['e'], e[3])
                and same(s['i'], e[4]) and str(int(s['i_m'])) == e[5] and s['adj'] == e[6]):
            failures += 1; print('camera', prefix, r, e); break
print('failures', failures)
sys.exit(1 if failures else 0)
)";

TEST(LogRoundTrip, SeededTimelinesReadBackThroughBothReaders) {
  tro_test::TempDir dir;
  // One generator feeds all timelines in turn, so an added or removed draw changes every timeline
  // after it.
  std::mt19937 rng(92);
  std::vector<std::string> checked;
  for (int t = 0; t < 1000; ++t) {
    const std::string sub = dir.file("t" + std::to_string(t));
    std::filesystem::create_directory(sub);
    const std::vector<Period> periods = runTimeline(rng, sub);
    for (const Period& p : periods) {
      // Passes a fatal failure in the helper on to this test, which then stops with the prefix of
      // the period.
      ASSERT_NO_FATAL_FAILURE(checkReaders(p)) << p.prefix;
      if (t % 10 != 0) continue;  // the Python check reads every tenth timeline
      std::ofstream(p.prefix + ".height") << p.expectedHeight;
      std::ofstream(p.prefix + ".shield") << p.expectedShield;
      std::ofstream(p.prefix + ".camera") << p.expectedCamera;
      checked.push_back(p.prefix);
    }
    // The files of the other nine in ten are no longer needed and go at once, to bound the disk
    // space used.
    if (t % 10 != 0) std::filesystem::remove_all(sub);
  }
  const std::string script = dir.write("check.py", kPythonCheck);
  std::string command = "/usr/bin/python3 " + script;
  for (const auto& prefix : checked) command += " " + prefix;
  // Zero means the script ran and found no difference; its printed lines name the prefixes that
  // failed.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
