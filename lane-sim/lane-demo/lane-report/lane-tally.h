// Tally: what the lane made of the truth's vehicles, counted per vehicle kind and per light preset,
// and its heights against the truth's, per kind. Filled one VehicleOutcome at a time (a vehicle of
// one axis and what it got) and added up across axes and runs, so that a run's tally is the sum of
// its axes' and a summary's the sum of its runs'.
//
// Counts per group: the truth's vehicles the lane had to report (those that enter and leave within
// the movie), lost, axles right and class right (of the reported), and of the heavy ones (three or
// more counted axles) how many were reported, how many with axles and class right, and how many in
// the lowest class (1). Heights of the reported passes, from rerazud's vehicle log, measured - true:
// how many are within 10 cm (both bounds included), the errors for their quantiles, and apart those
// logged without the height (not a number) and those not in the vehicle log at all; either counts as
// not within. Plain values, no threads.
#pragma once

#include "lane-report/scene-truth.h"

#include <json/value.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lane_demo {

inline constexpr int kHeavyAxles = 3;
inline constexpr int kLowestClass = 1;
inline constexpr double kHeightToleranceM = 0.10;

// One truth vehicle of an axis and what the lane made of it.
struct VehicleOutcome {
  TruthVehicle truth;
  bool reported = false;               // a PassInfo at the lane controller was matched to it
  int wheels = -1, vehicleClass = -1;  // that PassInfo's
  bool logged = false;                 // its pass is in rerazud's vehicle log
  double heightM = std::numeric_limits<double>::quiet_NaN();    // measured; NaN: not measured
  double faHeightM = std::numeric_limits<double>::quiet_NaN();  // first-axle height, likewise
};

struct GroupCounts {
  long vehicles = 0, lost = 0, axlesRight = 0, classRight = 0;
  long heavy = 0, heavyReported = 0, heavyRight = 0, heavyInLowestClass = 0;

  long reported() const { return vehicles - lost; }
  void add(const VehicleOutcome& outcome);
  void add(const GroupCounts& other);
};

// One height (top or first axle) of the reported passes.
struct HeightCounts {
  long within = 0;
  long unmeasured = 0;         // logged without this height
  std::vector<double> errorsM;  // measured - true, of the measured ones
  void add(const HeightCounts& other);
};

struct HeightTally {
  long passes = 0;     // reported
  long notLogged = 0;  // reported, but not in the vehicle log
  HeightCounts top, firstAxle;

  void add(const VehicleOutcome& outcome);
  void add(const HeightTally& other);
};

struct Tally {
  GroupCounts all;
  std::map<std::string, GroupCounts> byKind, byLight;
  HeightTally heights;
  std::map<std::string, HeightTally> heightsByKind;

  void add(const VehicleOutcome& outcome);
  void add(const Tally& other);
};

// part / whole in percent; nothing when whole is 0.
std::optional<double> percentOf(long part, long whole);

// {"by-kind": {KIND: counts}, "by-light": {LIGHT: counts}, "totals": counts, "heights": {"all": ...,
// "by-kind": {KIND: ...}}}; counts as {"vehicles", "lost", "axles-right", "class-right",
// "heavy", "heavy-reported", "heavy-right", "heavy-in-class-1"}, heights as {"passes",
// "not-logged", "top" and "first-axle": {"within-10-cm", "within-share" (null over no pass),
// "unmeasured", "p5-error-m", "p50-error-m", "p95-error-m" (null without a measured one)}}.
Json::Value tallyJson(const Tally& tally);

}  // namespace lane_demo
