/*
 * Adds up how vehicles were counted, classified and measured against the truth, and writes the
 * sums as JSON. Each outcome goes through Tally::add into the totals and into groups by kind and
 * light; heights are grouped by kind but not by light. Tallies can be merged, since they hold
 * counts and raw errors, and shares and percentiles are worked out only when written.
 */
#include "lane-report/lane-tally.h"

#include "lane-report/percentile.h"

#include <cmath>

namespace lane_demo {

namespace {

// The vehicle log writes heights to the millimetre and the truth to 17 digits: a difference of
// exactly 10 cm must not fall out through the last bit of its binary fraction.
constexpr double kWithinSlackM = 1e-9;

void addHeight(HeightCounts& counts, double measuredM, double trueM) {
  // A height that is not finite counts as unmeasured and adds no error, which would spoil the
  // percentiles.
  if (!std::isfinite(measuredM)) {
    ++counts.unmeasured;
    return;
  }
  const double errorM = measuredM - trueM;
  counts.errorsM.push_back(errorM);
  counts.within += std::fabs(errorM) <= kHeightToleranceM + kWithinSlackM;
}

Json::Value countsJson(const GroupCounts& c) {
  Json::Value out;
  out["vehicles"] = static_cast<Json::Int64>(c.vehicles);
  out["lost"] = static_cast<Json::Int64>(c.lost);
  out["axles-right"] = static_cast<Json::Int64>(c.axlesRight);
  out["class-right"] = static_cast<Json::Int64>(c.classRight);
  out["heavy"] = static_cast<Json::Int64>(c.heavy);
  out["heavy-reported"] = static_cast<Json::Int64>(c.heavyReported);
  out["heavy-right"] = static_cast<Json::Int64>(c.heavyRight);
  out["heavy-in-class-1"] = static_cast<Json::Int64>(c.heavyInLowestClass);
  return out;
}

Json::Value orNull(const std::optional<double>& value) { return value ? Json::Value(*value) : Json::Value(); }

Json::Value heightJson(const HeightCounts& c, long passes) {
  Json::Value out;
  out["within-10-cm"] = static_cast<Json::Int64>(c.within);
  // The share is taken of all reported passes, so unmeasured and unlogged ones weigh against it: 8
  // within, 1 unmeasured and 1 not logged give 80%.
  out["within-share"] = orNull(percentOf(c.within, passes));
  out["unmeasured"] = static_cast<Json::Int64>(c.unmeasured);
  // Null stands for a percentile that has no errors to be taken from.
  const bool any = !c.errorsM.empty();
  out["p5-error-m"] = any ? Json::Value(percentile(c.errorsM, 0.05)) : Json::Value();
  out["p50-error-m"] = any ? Json::Value(percentile(c.errorsM, 0.5)) : Json::Value();
  out["p95-error-m"] = any ? Json::Value(percentile(c.errorsM, 0.95)) : Json::Value();
  return out;
}

Json::Value heightsJson(const HeightTally& h) {
  Json::Value out;
  out["passes"] = static_cast<Json::Int64>(h.passes);
  out["not-logged"] = static_cast<Json::Int64>(h.notLogged);
  out["top"] = heightJson(h.top, h.passes);
  out["first-axle"] = heightJson(h.firstAxle, h.passes);
  return out;
}

}  // namespace

void GroupCounts::add(const VehicleOutcome& outcome) {
  const TruthVehicle& t = outcome.truth;
  const bool heavyOne = t.axles >= kHeavyAxles;
  ++vehicles;
  heavy += heavyOne;
  // A lost vehicle stays in vehicles and heavy but has nothing to judge, so the right counts cover
  // reported vehicles only.
  if (!outcome.reported) {
    ++lost;
    return;
  }
  const bool axlesOk = outcome.wheels == t.axles, classOk = outcome.vehicleClass == t.vehicleClass;
  axlesRight += axlesOk;
  classRight += classOk;
  if (!heavyOne) return;
  ++heavyReported;
  // Both must be right: a heavy vehicle with the right class but a wrong axle count adds to
  // classRight and heavyReported, not here.
  heavyRight += axlesOk && classOk;
  heavyInLowestClass += outcome.vehicleClass == kLowestClass;
}

void GroupCounts::add(const GroupCounts& o) {
  vehicles += o.vehicles;
  lost += o.lost;
  axlesRight += o.axlesRight;
  classRight += o.classRight;
  heavy += o.heavy;
  heavyReported += o.heavyReported;
  heavyRight += o.heavyRight;
  heavyInLowestClass += o.heavyInLowestClass;
}

void HeightCounts::add(const HeightCounts& o) {
  within += o.within;
  unmeasured += o.unmeasured;
  // The errors themselves are kept, since the percentiles of two sets cannot be joined into those
  // of both.
  errorsM.insert(errorsM.end(), o.errorsM.begin(), o.errorsM.end());
}

void HeightTally::add(const VehicleOutcome& outcome) {
  if (!outcome.reported) return;
  ++passes;
  // A reported pass without a log entry has already been counted in passes, so it lowers the share
  // within tolerance.
  if (!outcome.logged) {
    ++notLogged;
    return;
  }
  addHeight(top, outcome.heightM, outcome.truth.heightM);
  addHeight(firstAxle, outcome.faHeightM, outcome.truth.firstAxleHeightM);
}

void HeightTally::add(const HeightTally& o) {
  passes += o.passes;
  notLogged += o.notLogged;
  top.add(o.top);
  firstAxle.add(o.firstAxle);
}

void Tally::add(const VehicleOutcome& outcome) {
  all.add(outcome);
  // The index creates a group on first sight, so kinds and lights that did not occur are absent
  // from the JSON.
  byKind[outcome.truth.kind].add(outcome);
  byLight[outcome.truth.light].add(outcome);
  heights.add(outcome);
  heightsByKind[outcome.truth.kind].add(outcome);
}

void Tally::add(const Tally& o) {
  all.add(o.all);
  for (const auto& [kind, counts] : o.byKind) byKind[kind].add(counts);
  for (const auto& [light, counts] : o.byLight) byLight[light].add(counts);
  heights.add(o.heights);
  for (const auto& [kind, h] : o.heightsByKind) heightsByKind[kind].add(h);
}

std::optional<double> percentOf(long part, long whole) {
  // No value rather than 0, so that callers can tell nothing to judge from nothing right.
  if (whole <= 0) return std::nullopt;
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

Json::Value tallyJson(const Tally& tally) {
  Json::Value out;
  out["totals"] = countsJson(tally.all);
  // Set up front so that a tally without groups writes an empty object and not null.
  out["by-kind"] = Json::objectValue;
  for (const auto& [kind, counts] : tally.byKind) out["by-kind"][kind] = countsJson(counts);
  out["by-light"] = Json::objectValue;
  for (const auto& [light, counts] : tally.byLight) out["by-light"][light] = countsJson(counts);
  out["heights"]["all"] = heightsJson(tally.heights);
  out["heights"]["by-kind"] = Json::objectValue;
  for (const auto& [kind, h] : tally.heightsByKind) out["heights"]["by-kind"][kind] = heightsJson(h);
  return out;
}

}  // namespace lane_demo
