// The steps keep the shapes the chain hands on: the zone image (zone width x "y-start", REAL32),
// then one row of "y-start" values. The edge search runs in single precision throughout, like the
// running sums it reads, so the same profile always gives the same split.
#include "height-meter/new-height-meter.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/subsystem-status.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/image-correlation.h"
#include "stopwatch/dizstopwatch.h"
#include "row-sums.h"

namespace tro::heightmeter {

namespace {

using detail::isRealRow;
using detail::isValid;
using detail::samePrototype;
using detail::valuesOf;
using detail::zeroFill;
using diz::ScratchCloneOf;
using diz::ScratchImage;

constexpr const char* kLogger = "NewHeightMeter";

DizStopwatch gsw_HeightMeter("gsw_HeightMeter", __FILE__, __LINE__, "NewHeightMeter");

#define NEW_GUARDED_CALL(call) QEL_LOGGED_GUARDED_CALL_AS(kLogger, call)


// Looks the text up by exact, case-sensitive match and casts its index to the enum. This relies on
// each enum listing its values in the table's order, with the invalid one right after them:
// "DIR_GRAD" has index 2, and an unknown word gives count, here 4, which init refuses.
template <class E>
E fromTable(const std::string& text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (text == names[i]) return static_cast<E>(i);
  return static_cast<E>(count);
}

}  // namespace

// The count passed on must equal the number of names: a larger one would read past the table, a
// smaller one would make the last names unknown.
NewHeightMeter::func_image NewHeightMeter::func_imageFromString(const std::string& text) {
  static const char* const names[] = {"VAL", "MOD_GRAD", "DIR_GRAD", "SUM_VAL_GRAD"};
  return fromTable<func_image>(text, names, 4);
}
NewHeightMeter::inter_frame NewHeightMeter::inter_frameFromString(const std::string& text) {
  static const char* const names[] = {"AVG", "INTER_FRAME"};
  return fromTable<inter_frame>(text, names, 2);
}
NewHeightMeter::reduction_x NewHeightMeter::reduction_xFromString(const std::string& text) {
  static const char* const names[] = {"MAX_X", "SUM_MOD", "SUM_QUADR"};
  return fromTable<reduction_x>(text, names, 3);
}
NewHeightMeter::filter_signal NewHeightMeter::filter_signalFromString(const std::string& text) {
  static const char* const names[] = {"MAX_FILTER", "NO_FILTER"};
  return fromTable<filter_signal>(text, names, 2);
}
NewHeightMeter::concatenation_signal NewHeightMeter::concatenation_signalFromString(const std::string& text) {
  static const char* const names[] = {"SUM_CONC", "MAX_CONC", "NO_CONC"};
  return fromTable<concatenation_signal>(text, names, 3);
}
NewHeightMeter::concatenation_y NewHeightMeter::concatenation_yFromString(const std::string& text) {
  static const char* const names[] = {"MAX_Y", "NO_CONC_Y"};
  return fromTable<concatenation_y>(text, names, 2);
}

// The gradient filters keep their images for the size they were first given; a zone of another
// size (only the steps driven on their own see one) gets a fresh pair.
struct GradientFilters {
  ruvo::ImgVGradSmoothFilter vertical;
  ruvo::ImgHGradSmoothFilter horizontal;
};

// Working state that outlives a frame. fImg and CalcEdge are const but still write to it through
// the pointer, so two threads must not run them on the same meter.
struct NewHeightMeter::Workspace {
  // The reference, and the images its filters hand out, last only until a call with another zone
  // size, because emplace destroys the old pair.
  GradientFilters& gradientsFor(const DizImg* zone) {
    if (!gradients || width != zone->width || height != zone->height) {
      gradients.emplace();
      width = zone->width;
      height = zone->height;
    }
    return *gradients;
  }

  std::optional<GradientFilters> gradients;
  int width = 0;
  int height = 0;
  detail::RowSums sums;
};

// Constructor and destructor stand below Workspace because the type is complete only from there
// on.
NewHeightMeter::NewHeightMeter() : workspace(std::make_unique<Workspace>()) {}

NewHeightMeter::~NewHeightMeter() {
  FreeDizImage(&fncPrevFrame);
  FreeDizImage(&concFrames);
}

// Reads the settings and turns the six method names into enum values. A single unknown name
// refuses the whole configuration, and initialized is set only once all of them are known.
int NewHeightMeter::init(const tbf::PSubsystemServices& ss) {
  NEW_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  // A centre below 1, such as this default, is replaced by the middle column when the first frame
  // arrives.
  zoneCenter = config.get<int>("zone-center", -1);
  controlZoneWidth = config.get<int>("zone-width", 32);
  signalMargin = config.get<int>("signal-v-margin", 10);
  yStart = config.get<int>("y-start", 450);
  FuncImage = func_imageFromString(config.get<std::string>("function_from_frame", "DIR_GRAD"));
  InterFrame = inter_frameFromString(config.get<std::string>("inter_frame", "AVG"));
  ReductionX = reduction_xFromString(config.get<std::string>("reduction_x", "SUM_QUADR"));
  FilterSignal = filter_signalFromString(config.get<std::string>("filter_signal", "NO_FILTER"));
  ConcatenationSignal = concatenation_signalFromString(config.get<std::string>("concatenation_signal", "MAX_CONC"));
  ConcatenationY = concatenation_yFromString(config.get<std::string>("concatenation_y", "NO_CONC_Y"));
  gradSigmaX = config.get<double>("grad-sigma-x", 2.0);
  gradSigmaY = config.get<double>("grad-sigma-y", 1.0);
  prevYTop = yStart - 1;
  if (FuncImage == INVALID_FUNC_IMAGE || InterFrame == INVALID_INTER_FRAME || ReductionX == INVALID_REDUCTION_X ||
      FilterSignal == INVALID_FILTER_SIGNAL || ConcatenationSignal == INVALID_CONCATENATION_SIGNAL ||
      ConcatenationY == INVALID_CONCATENATION_Y) {
    MXLOG(mxlog::ERROR, kLogger, "Unknown method");
    return kStatusBadConfig;
  }
  initialized = true;
  return 0;
}

// Needs no frame images, so pushFrame may call it before initFrames has allocated them. Setting
// processedFrames to 0 is enough to make the next measure clear both accumulators.
void NewHeightMeter::reset() {
  processedFrames = 0;
  prevYTop = yStart - 1;
  signal.points.clear();
}

// Sets up what depends on the frame, once. A positive status from the validity check becomes
// BAD_ARGS because pushFrame stops only on negative values and would otherwise measure without
// images.
int NewHeightMeter::initFrames(const DizImg* frame) {
  if (framesInitialized) return INTERNAL_ERROR;
  if (const int status = AssureDizImageIsValid(frame); status != 0) return status < 0 ? status : BAD_ARGS;
  // Checked before allocating, so that a refused first frame leaves nothing behind and the next
  // one is judged the same way.
  if (frame->height < signalMargin) return kStatusBadConfig;
  // A frame 752 wide gives column 376. The value is kept, so later frames use the same column.
  if (zoneCenter < 1) zoneCenter = frame->width / 2;
  signal.zoneCenterX = zoneCenter;
  // fncPrevFrame has the size of the zone; concFrames holds one value for each of the zone's rows,
  // laid out as a single row.
  NEW_GUARDED_CALL(NewDizImagePrototype(&fncPrevFrame, controlZoneWidth, yStart, frame->channels, TYP_REAL32));
  NEW_GUARDED_CALL(NewDizImagePrototype(&concFrames, yStart, 1, frame->channels, TYP_REAL32));
  reset();
  framesInitialized = true;
  return 0;
}

int NewHeightMeter::pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) {
  DizStopwatchControl timing(gsw_HeightMeter);
  // Frames without an object are skipped before the null check, so even a null frame answers 0
  // here. An exit frame is measured whether or not it has an object.
  if (!hasObject && control != VPC_EXIT) return 0;
  // Comes before the frame is checked, so an enter with a bad frame still drops the points of the
  // previous pass.
  if (control == VPC_ENTER) reset();
  if (frame == nullptr) return BAD_ARGS;
  if (!framesInitialized)
    if (const int status = initFrames(frame); status < 0) return status;
  return measure(frame, frameNo);
}

// Runs one frame through the chain: zone, function image f, change against earlier frames d, row
// profile r, filtered profile g, profile combined over the pass p, edge, top row. A step that
// fails before signal.put leaves no point for the frame.
int NewHeightMeter::measure(const DizImg* frame, int frameNo) {
  DizImg czFrame{};
  // With centre 376 and width 32 the zone covers columns 360 to 391 and the top yStart rows. A
  // zone that reaches outside the frame fails here.
  HM_STEP(GetDizImageRegion(&czFrame, frame, zoneCenter - controlZoneWidth / 2, 0, controlZoneWidth, yStart));
  HM_STEP(bgConverter.pushFrame(&czFrame));
  const DizImg* zone = bgConverter.getValue();
  // The first frame of a pass starts from empty accumulators, whatever the pass before left in
  // them.
  if (processedFrames == 0) {
    prevYTop = yStart - 1;
    HM_STEP(zeroFill(&concFrames));
    HM_STEP(zeroFill(&fncPrevFrame));
  }
  ScratchImage f(ScratchCloneOf(zone));
  ScratchImage d(ScratchCloneOf(zone));
  ScratchImage r(ScratchCloneOf(&concFrames));
  ScratchImage g(ScratchCloneOf(&concFrames));
  ScratchImage p(ScratchCloneOf(&concFrames));
  HM_STEP(diz::FirstScratchFailure(f, d, r, g, p));
  HM_STEP(fImg(f.get(), zone));
  HM_STEP(interImg(d.get(), &fncPrevFrame, f.get()));
  HM_STEP(reductionX(r.get(), d.get()));
  HM_STEP(filterSignal(g.get(), r.get()));
  HM_STEP(concatenSignal(p.get(), &concFrames, g.get()));
  int edge = -1;
  // processedFrames still counts only the frames before this one here. interImg divides by it and
  // CalcEdge tests it, so it must not be increased earlier.
  HM_STEP(CalcEdge(p.get(), edge));
  int y = -1;
  HM_STEP(Concatenation_y(y, prevYTop, edge));
  signal.put(frameNo, y);
  ++processedFrames;
  // fncPrevFrame holds the last function image for INTER_FRAME and the running sum of all of them
  // for AVG. It is updated after interImg has read it, so a frame is never compared with itself.
  if (InterFrame == INTER_FRAME)
    HM_STEP(CopyDizImage(&fncPrevFrame, f.get()));
  else
    HM_STEP(MergeImage(&fncPrevFrame, &fncPrevFrame, f.get(), BIOP_ADD));
  HM_STEP(CopyDizImage(&concFrames, p.get()));
  prevYTop = y;
  return 0;
}

// Computes the function image of the zone. VAL copies it, MOD_GRAD takes the vertical gradient,
// SUM_VAL_GRAD adds that gradient to the values, and DIR_GRAD takes the direction from both
// gradients.
int NewHeightMeter::fImg(DizImg* dst, const DizImg* src) const {
  if (!isValid(dst) || !isValid(src) || !samePrototype(dst, src) || dst->element_type != TYP_REAL32 || dst->channels != 1)
    return BAD_ARGS;
  if (FuncImage == VAL) return CopyDizImage(dst, src);
  if (FuncImage != MOD_GRAD && FuncImage != SUM_VAL_GRAD && FuncImage != DIR_GRAD) return BAD_ARGS;
  GradientFilters& filters = workspace->gradientsFor(src);
  ruvo::ImgVGradSmoothFilter& vertical = filters.vertical;
  // The parameters are set on every call because gradientsFor may just have built new filters.
  vertical.merge.op = BIOP_DIF;
  vertical.gauss.sigmaX = gradSigmaX;
  // For DIR_GRAD each gradient is smoothed only across its own direction: the vertical one along
  // x, the horizontal one along y. The other methods smooth the vertical gradient both ways.
  vertical.gauss.sigmaY = FuncImage == DIR_GRAD ? 0.0 : gradSigmaY;
  HM_STEP(vertical.pushFrame(src));
  if (FuncImage == MOD_GRAD) return CopyDizImage(dst, vertical.getValue());
  if (FuncImage == SUM_VAL_GRAD) return MergeImage(dst, src, vertical.getValue(), BIOP_ADD);
  ruvo::ImgHGradSmoothFilter& horizontal = filters.horizontal;
  horizontal.merge.op = BIOP_DIF;
  horizontal.gauss.sigmaX = 0.0;
  horizontal.gauss.sigmaY = gradSigmaY;
  HM_STEP(horizontal.pushFrame(src));
  ScratchImage pair([src](DizImg* header) {
    return NewDizImagePrototype(header, src->width, src->height, 2, TYP_REAL32, 0, AO_EMPTY);
  });
  HM_STEP(pair.status());
  // The order fixes the channels atan2Image reads: vertical gradient first, horizontal second.
  // Swapping them would change every angle.
  const DizImg* parts[] = {vertical.getValue(), horizontal.getValue()};
  HM_STEP(InterleaveDizImages(pair.get(), parts, 2));
  return ruvo::atan2Image(dst, pair.get());
}

// Measures how far the current function image is from the earlier ones: from the last one for
// INTER_FRAME, from their mean for AVG. The first frame has nothing to compare with, so the result
// is zero and prev is cleared too.
int NewHeightMeter::interImg(DizImg* dst, DizImg* prev, const DizImg* cur) const {
  if (!isValid(dst) || !isValid(prev) || !isValid(cur) || dst->width != cur->width || dst->height != cur->height ||
      dst->element_type != TYP_REAL32 || cur->element_type != TYP_REAL32)
    return BAD_ARGS;
  if (InterFrame != AVG && InterFrame != INTER_FRAME) return BAD_ARGS;
  if (processedFrames == 0) {
    HM_STEP(zeroFill(prev));
    return zeroFill(dst);
  }
  if (InterFrame == INTER_FRAME) return MergeImage(dst, prev, cur, BIOP_ADF);
  // The mean goes to a separate image because prev must stay a plain sum for the next frame. After
  // 4 frames the sum is multiplied by 0.25.
  ScratchImage mean(ScratchCloneOf(prev));
  HM_STEP(mean.status());
  HM_STEP(LinTransformImage(mean.get(), prev, 1.0 / processedFrames, 0.0));
  return MergeImage(dst, mean.get(), cur, BIOP_ADF);
}

// Reduces each zone row to one value. The zone is transposed first, so a zone 32 wide and 450 high
// becomes 450 wide and 32 high, and the reduction then runs down the columns into a single row
// indexed by y.
int NewHeightMeter::reductionX(DizImg* dst, const DizImg* src) const {
  if (!isValid(dst) || !isValid(src) || dst->element_type != TYP_REAL32 || src->element_type != TYP_REAL32 || dst->height != 1 ||
      dst->width != src->height)
    return BAD_ARGS;
  if (ReductionX != MAX_X && ReductionX != SUM_MOD && ReductionX != SUM_QUADR) return BAD_ARGS;
  ScratchImage transposed([src](DizImg* header) { return CloneTransposedDizImagePrototype(header, src, AO_EMPTY); });
  HM_STEP(transposed.status());
  DizImg* t = transposed.get();
  HM_STEP(TransposeDizImage(t, src));
  if (ReductionX == MAX_X) {
    DizImg row{};
    HM_STEP(GetDizImageRegion(&row, t, 0, 0, t->width, 1));
    // Starting from the first row instead of zeros keeps the maximum right where all values are
    // negative.
    HM_STEP(CopyDizImage(dst, &row));
    for (int y = 1; y < t->height; ++y) {
      row = DizImg{};
      HM_STEP(GetDizImageRegion(&row, t, 0, y, t->width, 1));
      HM_STEP(MergeImage(dst, dst, &row, BIOP_MAX));
    }
    return 0;
  }
  // Squares in place, which is fine because t is a private copy and src stays untouched.
  if (ReductionX == SUM_QUADR) HM_STEP(MergeImage(t, t, t, BIOP_MUL));
  return ScaleImage(dst, t, QO_PIXEL);
}

// MAX_FILTER replaces each value by the largest one at or above its row, so the profile never
// falls going down: 1, 3, 2 becomes 1, 3, 3.
int NewHeightMeter::filterSignal(DizImg* dst, const DizImg* src) const {
  if (!isRealRow(dst) || !isValid(src) || !samePrototype(dst, src)) return BAD_ARGS;
  if (FilterSignal != MAX_FILTER && FilterSignal != NO_FILTER) return BAD_ARGS;
  HM_STEP(CopyDizImage(dst, src));
  if (FilterSignal == MAX_FILTER) {
    float* v = valuesOf(dst);
    for (int i = 1; i < dst->width; ++i) v[i] = std::max(v[i - 1], v[i]);
  }
  return 0;
}

// Combines this frame's profile with the one accumulated over the pass. NO_CONC returns before acc
// is checked, so acc may be null in that mode only.
int NewHeightMeter::concatenSignal(DizImg* dst, const DizImg* acc, const DizImg* cur) const {
  if (!isRealRow(dst) || !isValid(cur) || !samePrototype(dst, cur)) return BAD_ARGS;
  if (ConcatenationSignal == NO_CONC) return CopyDizImage(dst, cur);
  if (!isValid(acc) || !samePrototype(dst, acc)) return BAD_ARGS;
  if (ConcatenationSignal == SUM_CONC) return MergeImage(dst, acc, cur, BIOP_ADD);
  if (ConcatenationSignal == MAX_CONC) return MergeImage(dst, acc, cur, BIOP_MAX);
  return BAD_ARGS;
}

int NewHeightMeter::IntegrateImg(DizImg* dst, const DizImg* src) { return detail::integrateRow(dst, src); }

// Finds the split of the profile into an upper and a lower part, each replaced by its mean, with
// the smallest sum of squared deviations. The running sums give each candidate in constant time,
// as Q - S * mean. For 0, 0, 4, 4 the split after index 1 leaves 0 on both sides, while its
// neighbours leave about 10.7, so edge is 1, the last row of the upper part.
int NewHeightMeter::CalcEdge(const DizImg* s, int& edge) const {
  // The first frame has no change to split, so the edge is put at the lowest row of the zone.
  if (processedFrames == 0) {
    edge = yStart - 1;
    return 0;
  }
  detail::RowSums& sums = workspace->sums;
  HM_STEP(sums.compute(s));
  const float* S = sums.S();
  const float* Q = sums.Q();
  const int n = s->width;
  edge = -1;
  float best = 1e10f;
  float bestUpper = 0.0f;
  // Stopping one short keeps at least one row in the lower part, so its divisor is never 0.
  for (int i = 0; i + 1 < n; ++i) {
    const float m1 = S[i] / static_cast<float>(i + 1);
    const float lowerSum = S[n - 1] - S[i];
    const float m2 = lowerSum / static_cast<float>(n - 1 - i);
    // Only splits with a larger mean below count. Written as a negation, the test also drops NaN
    // means.
    if (!(m2 > m1)) continue;
    const float upper = Q[i] - S[i] * m1;
    const float lower = (Q[n - 1] - Q[i]) - lowerSum * m2;
    const float total = upper + lower;
    // On equal totals the split with the smaller deviation in the upper part wins; if that is
    // equal too, the higher split stays.
    if (total < best || (total == best && upper < bestUpper)) {
      edge = i;
      best = total;
      bestUpper = upper;
    }
  }
  // No split qualifies when the profile is flat, for example. The second frame of a pass then
  // answers the lowest row, later frames row 0.
  if (edge < 0) edge = processedFrames == 1 ? yStart - 1 : 0;
  return 0;
}

// MAX_Y keeps the highest top of the pass, which is the smallest row number: prev 200 and edge 230
// give 200. NO_CONC_Y takes each edge as it comes.
int NewHeightMeter::Concatenation_y(int& out, int prev, int edge) const {
  if (edge < 0) return BAD_ARGS;
  if (ConcatenationY == MAX_Y) {
    out = std::min(prev, edge);
    return 0;
  }
  if (ConcatenationY == NO_CONC_Y) {
    out = edge;
    return 0;
  }
  return INTERNAL_ERROR;
}

}  // namespace tro::heightmeter
