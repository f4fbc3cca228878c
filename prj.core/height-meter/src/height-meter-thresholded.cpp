// The exit frame's choice: with the edges sorted by increasing contrast, c is the contrast at the
// quantile "threshold" and t the middle brightness of the edge halfway up to it. A weak edge
// (below c) whose upper part is already as bright as t means structure reaches the zone's top:
// the pass's top is row 0. Otherwise the highest edge among the strong ones wins.
#include "height-meter/height-meter-thresholded.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/output.h"
#include "rerazud-services/subsystem-status.h"
#include "row-sums.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::heightmeter {

namespace {

using detail::isRealRow;
using detail::isValid;
using detail::valuesOf;

constexpr const char* kLogger = "ThresholdedHeightMeter";

DizStopwatch gsw_HeightMeter("gsw_HeightMeter", __FILE__, __LINE__, "ThresholdedHeightMeter");

#define THR_GUARDED_CALL(call) QEL_LOGGED_GUARDED_CALL_AS(kLogger, call)

// The whole text as a number, blanks around it allowed; nothing otherwise.
std::optional<double> numberOf(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace

int ThresholdedHeightMeter::init(const tbf::PSubsystemServices& ss) {
  THR_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  threshold = 0.05;
  if (const auto text = config.getOptional<std::string>("threshold"))
    if (const auto value = numberOf(*text)) threshold = *value;
  zoneCenter = config.get<int>("zone-center", -1);
  controlZoneWidth = config.get<int>("zone-width", 32);
  yStart = config.get<int>("y-start", 450);
  prevFramesCount = config.get<int>("prev-frames-count", 5);
  // Refused here rather than on every exit frame (a fraction outside [0, 1] loses each pass's
  // top) or every frame (no stored strip to compare with, or, negative, strips kept without end).
  if (!(threshold >= 0.0 && threshold <= 1.0)) {
    MXLOG(mxlog::ERROR, kLogger, "\"threshold\" must be a fraction from 0 to 1, not %g", threshold);
    return kStatusBadConfig;
  }
  if (prevFramesCount < 1) {
    MXLOG(mxlog::ERROR, kLogger, "\"prev-frames-count\" must be at least 1, not %d", prevFramesCount);
    return kStatusBadConfig;
  }
  initialized = true;
  return 0;
}

void ThresholdedHeightMeter::reset() {
  signal.points.clear();
  prevFrames.clear();
  edges.clear();
  processedFrames = 0;
  structureStack.reset();
}

int ThresholdedHeightMeter::initFrames(const DizImg* frame) {
  if (const int status = AssureDizImageIsValid(frame); status != 0) return status < 0 ? status : BAD_ARGS;
  if (zoneCenter < 1) zoneCenter = frame->width / 2;
  signal.zoneCenterX = zoneCenter;
  reset();
  framesInitialized = true;
  return 0;
}

int ThresholdedHeightMeter::pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) {
  DizStopwatchControl timing(gsw_HeightMeter);
  if (!hasObject && control != VPC_EXIT) return 0;
  if (control == VPC_ENTER) reset();
  if (frame == nullptr) return BAD_ARGS;
  if (const int status = AssureDizImageIsValid(frame); status != 0) return status < 0 ? status : BAD_ARGS;
  if (!framesInitialized)
    if (const int status = initFrames(frame); status < 0) return status;
  return measure(frame, frameNo, control);
}

int ThresholdedHeightMeter::measure(const DizImg* frame, int frameNo, VPControl control) {
  DizImg czFrame{};
  HM_STEP(GetDizImageRegion(&czFrame, frame, zoneCenter - controlZoneWidth / 2, 0, controlZoneWidth, yStart));
  Scoped_DizImg czFrameT;
  HM_STEP(CloneTransposedDizImagePrototype(czFrameT, &czFrame));
  HM_STEP(TransposeDizImage(czFrameT, &czFrame));
  THR_GUARDED_CALL(bgConverter.pushFrame(czFrameT));
  const DizImg* zone = bgConverter.getValue();

  heightEdge edge{0.0f, 0.0f, yStart - 1};
  if (processedFrames > 0) {
    Scoped_DizImg line;
    HM_STEP(NewDizImagePrototype(line, zone->width, 1, zone->channels, TYP_REAL32));
    HM_STEP(CalcInterFrameStr(zone, prevFrames, line));
    HM_STEP(structureStack.pushFrame(line, false));
    HM_STEP(CalcEdge(line, &edge));
    edges.push_back(edge);
    valuesOf(line)[edge.edgeRow] = 100.0f;
    structureStack.pushFrame(line, false);
    if (control == VPC_EXIT) {
      tro::logImage(services(), structureStack.getResult(), "hm-avg", "");
      HM_STEP(RecalcEdges(edges, edge.edgeRow, yStart, threshold));
    }
  }
  signal.put(frameNo, edge.edgeRow);
  prevFrames.push_back(isValid(zone) ? tbf::Image::createByCopy(zone) : tbf::PImage{});
  while (prevFrames.size() > static_cast<std::size_t>(prevFramesCount)) prevFrames.pop_front();
  ++processedFrames;
  return 0;
}

int ThresholdedHeightMeter::CalcInterFrameStr(const DizImg* cur, const std::deque<tbf::PImage>& prevFrames,
                                              DizImg* line) {
  if (!isValid(cur) || cur->element_type != TYP_REAL32 || !isValid(line) || line->element_type != TYP_REAL32 ||
      line->height != 1 || line->width != cur->width || prevFrames.empty())
    return BAD_ARGS;
  Scoped_DizImg acc(cur, true);
  HM_STEP(acc.status());
  HM_STEP(detail::zeroFill(acc));
  Scoped_DizImg d(cur, true);
  HM_STEP(d.status());
  for (const tbf::PImage& strip : prevFrames) {
    if (!strip) return BAD_ARGS;
    const DizImg* p = *strip;
    if (p->element_type != TYP_REAL32 || p->channels != 1 || p->width != cur->width || p->height != cur->height)
      return BAD_ARGS;
    HM_STEP(MergeImage(d, cur, p, BIOP_DIF));
    HM_STEP(MergeImage(d, d, d, BIOP_MUL));
    HM_STEP(MergeImage(acc, acc, d, BIOP_MAX));
  }
  return ScaleImage(line, acc, QO_PIXEL);
}

int ThresholdedHeightMeter::IntegrateImg(DizImg* dst, const DizImg* src) { return detail::integrateRow(dst, src); }

int ThresholdedHeightMeter::CalcEdge(const DizImg* line, heightEdge* edge) {
  if (edge == nullptr || !isRealRow(line)) return BAD_ARGS;
  detail::RowSums sums;
  HM_STEP(sums.compute(line));
  const float* S = sums.S();
  const float* Q = sums.Q();
  const int n = line->width;
  const float mean = S[n - 1] / static_cast<float>(n);
  *edge = heightEdge{mean, mean, n - 1};
  float best = Q[n - 1] - mean * S[n - 1];
  for (int k = 2; k < n; ++k) {
    const float a = S[k - 1];
    const float m1 = a / static_cast<float>(k);
    const float b = S[n - 1] - a;
    const float m2 = b / static_cast<float>(n - k);
    if (!(m2 > m1)) continue;
    const float upper = Q[k - 1] - a * m1;
    const float lower = (Q[n - 1] - Q[k - 1]) - b * m2;
    const float total = upper + lower;
    if (total < best) {
      *edge = heightEdge{m1, m2, k - 1};
      best = total;
    }
  }
  return 0;
}

int ThresholdedHeightMeter::RecalcEdges(std::vector<heightEdge> edges, int& out, int yStart, double fraction) {
  if (edges.empty() || !(fraction >= 0.0 && fraction <= 1.0)) return BAD_ARGS;
  const int m = static_cast<int>(edges.size());
  // Equal contrasts keep their frame order, so the edge at h does not depend on the sort.
  std::stable_sort(edges.begin(), edges.end(), heightEdge::rel);
  // At most the last edge: a pass of one edge, or a fraction near 1, would reach past it.
  const int q = std::min(std::max(1, static_cast<int>(m * fraction + 0.5)), m - 1);
  const float c = edges[q].contrast();
  const int h = q / 2;
  const float t = (edges[h].upperMean + edges[h].lowerMean) * 0.5f;
  out = yStart - 1;
  for (const heightEdge& e : edges) {
    if (e.contrast() >= c) {
      out = std::min(out, e.edgeRow);
    } else if (e.upperMean >= t) {
      out = 0;
      break;
    }
  }
  return 0;
}

}  // namespace tro::heightmeter
