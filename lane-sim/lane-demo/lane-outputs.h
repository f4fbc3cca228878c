// What the lane's processes leave behind, read back for the report: rerazud's output folder (the
// ENCP sets its log tells of, its vehicle log, its stopwatches, the frame road's times) and the
// lane controller's log of what reached it.
#pragma once

#include "lane-report/lane-passes.h"
#include "lane-report/output-names.h"
#include "lane-report/report-time.h"
#include "vehicle-log/vehicle-log.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lane_demo {

// Mean seconds per activation of one stopwatch of rerazud's timing file (nothing when missing).
std::optional<std::pair<long, double>> stopwatch(const std::filesystem::path& timingFile, const std::string& name);

// The sets of vehicle events rerazud's ENCP client logged (lane-report/lane-passes.h), in order.
std::vector<EncpSet> encpSets(const std::filesystem::path& tree);

std::vector<LoggedPass> vehicleLog(const std::filesystem::path& tree);

// When the core, back on its camera after `sinceNs` (monotonic), had set it up again: the first
// time its log says so after then, on the monotonic clock.
std::optional<std::int64_t> cameraSetUpAfterNs(const std::filesystem::path& tree, std::int64_t sinceNs);

// The frame road's own line per processed frame (TRO_FRAME_TIMES_FILE): start and duration by
// rerazud's stream (a reconnected camera numbers its frames from 1 again) and frame number.
struct FrameRoad {
  std::map<std::pair<int, long long>, std::pair<long long, long long>> frames;
  long long streamDropped = 0, warmUpDropped = 0;
  // Where it dropped frames, warm-up or not: the stream and the numbers of the frames it processed
  // either side.
  struct Gap {
    int stream = 0;
    long long before = 0, after = 0;
  };
  std::vector<Gap> droppedGaps;
  // The ends (monotonic ns) of the exit work the exit worker did after its pass's exit frame, by
  // that frame's number (TRO_EXIT_TIMES_FILE; several where a reconnected camera numbered again).
  std::multimap<long long, long long> exitWorkEnds;

  // The end of the exit work of the frame (stream, number), the first that ended after its start.
  std::optional<long long> exitWorkEndNs(int stream, long long number) const;
};

// The frame road and, from `exitTimes` where there is one, its exit work's ends.
FrameRoad frameRoad(const std::filesystem::path& file, const std::filesystem::path& exitTimes = {});

struct LcEvent {
  std::string op, axis;
  std::int64_t ns = 0;
  std::string query;
};

// Arrival times on the clock of the frame times: monotonic in real time, the real-time clock
// offline.
std::vector<LcEvent> lcEvents(const std::filesystem::path& log, bool realTime);

// A phantom (a pass the core dropped as no vehicle) tells the lane controller to forget it and
// belongs to no vehicle.
bool isPhantom(const LcEvent& event);

// A PassInfo's class and wheels (-1 when it has none).
int passClass(const LcEvent& event);
int passWheels(const LcEvent& event);

// Per axis the entries the lane controller had opened (VehicleEnter) that no vehicle's pass
// closed: closed by a PassInfo of no vehicle (a phantom, or one marked aborted) or left open, the
// next VehicleEnter (or the run's end) coming first.
struct OpenEntries {
  long closedWithoutVehicle = 0, leftOpen = 0;
};

OpenEntries openEntries(const std::vector<LcEvent>& events, const std::string& axis);

}  // namespace lane_demo
