/*
 * Estimates the speed between consecutive frames by matching vertical edges. Each significant
 * frame is cropped, converted and scaled down, and its edge tracks are compared with those of the
 * frame before: static edges are removed, the remaining positions become point lists, and the
 * distances between them fill a histogram whose peak is the speed. Speeds, weights and directions
 * collect over the pass, and the exit frame turns them into an entry and an exit direction. State
 * carries over from frame to frame, so frames must come in order and a pass must begin with an
 * enter frame.
 */
#include "direction-analyzer/new-direction-analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "direction-analyzer/img-utils.h"
#include "mxlog/mxlog.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/subsystem-status.h"
#include "ruvoimgprc/image-stack.h"

namespace tro::diranalyzer {

namespace {

// Bins and thresholds in this class count pixels of the scaled frame, while the speeds it reports
// are in pixels of the full one.
constexpr const char* kLogger = "NewDirectionAnalyzer";
// A histogram of more bins is no speed range a frame can fill; its size would not fit either.
constexpr std::int64_t kMaxHistogramBins = 1000000;

// True, after an ERROR naming the key, when the value breaks its constraint.
bool violates(bool bad, const char* key, const char* rule) {
  if (bad) MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" must be %s", key, rule);
  return bad;
}

// The caller answers for T matching the element type and for y being inside the image; nothing is
// checked here. T may be non-const even though the descriptor is const.
template <class T>
T* rowOf(const DizImg* image, int y) {
  return reinterpret_cast<T*>(image->data + static_cast<std::ptrdiff_t>(y) * image->stride);
}

}  // namespace

// Takes a signed speed in scaled pixels, not a histogram index: at a scale of 0.5, 12 becomes 24.
// An index needs minSpeed added first.
float EdgesDirAnalyzer::rescaleSpeed(int bin) const { return static_cast<float>(bin / frameScale); }

// Reads all settings, checks them, and only then derives the range and the region, so a bad
// configuration never reaches the histogram size.
int EdgesDirAnalyzer::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  frameScale = config.get<double>("frame-scale", 0.5);
  const int minSpeedPx = config.get<int>("min-speed", -100);
  const int maxSpeedPx = config.get<int>("max-speed", 100);
  const int minTrackLengthPx = config.get<int>("min-edge-track-length", 20);
  frameGaussSmoothingSigmaX = config.get<double>("frame-gauss-sigma-x", 3.0);
  frameGaussSmoothingSigmaY = config.get<double>("frame-gauss-sigma-y", 1.0);
  wheelsRoiHeightMul = config.get<double>("wheels-roi-height-mul", 1.3);
  dxEdgeThreshold = config.get<double>("edges-dx-threshold", 0.01);
  intensityRidgeThreshold = config.get<double>("ridges-intensity-threshold", 0.01);
  xDilateWing = config.get<int>("x-dilate-wing", 1);
  edgesSmoothingSigma = config.get<double>("edges-smoothing-sigma", 1.0);
  minSpeedWeightThreshold = config.get<double>("min-speed-weight-threshold", 2.0);
  const double changeSpeedPx = config.get<double>("change-speed-threshold", 15.0);
  avgFramesCount = config.get<int>("avg-frames-count", 10);
  histogramGaussSigma = config.get<double>("histogramsigma", 1.0);
  // Without these the thresholds stayed 0 and every frame of every pass read as interrupted.
  minSpeedDiffToPassInterrupt = config.get<double>("min-speed-diff-to-pass-interrupt", 8.0);
  minMoveFramesCountToPassInterrupt = config.get<int>("min-move-frames-count-to-pass-interrupt", 8);
  minStaticFramesCountToPassInterrupt = config.get<int>("min-static-frames-count-to-pass-interrupt", 5);

  // The scaled range is computed in 64 bits: its size must not wrap.
  const std::int64_t lowest = round(minSpeedPx * frameScale);
  const std::int64_t highest = round(maxSpeedPx * frameScale);
  // Conditions of the form !(x >= 0) also reject NaN, which x < 0 would let through. The chain
  // stops at the first broken rule, so one ERROR is logged per attempt.
  if (violates(!(frameScale > 0.0 && frameScale <= 1.0), "frame-scale", "above 0 and at most 1") ||
      violates(minSpeedPx > maxSpeedPx || highest - lowest + 1 > kMaxHistogramBins, "min-speed",
               "at most \"max-speed\", within 1000000 bins of it") ||
      violates(minTrackLengthPx < 0, "min-edge-track-length", "at least 0") ||
      violates(!(frameGaussSmoothingSigmaX >= 0.0), "frame-gauss-sigma-x", "at least 0") ||
      violates(!(frameGaussSmoothingSigmaY >= 0.0), "frame-gauss-sigma-y", "at least 0") ||
      violates(!(wheelsRoiHeightMul > 0.0), "wheels-roi-height-mul", "above 0") ||
      violates(!(dxEdgeThreshold >= 0.0), "edges-dx-threshold", "at least 0") ||
      violates(!(intensityRidgeThreshold >= 0.0), "ridges-intensity-threshold", "at least 0") ||
      violates(xDilateWing < 0, "x-dilate-wing", "at least 0") ||
      violates(!(edgesSmoothingSigma >= 0.0), "edges-smoothing-sigma", "at least 0") ||
      violates(!(minSpeedWeightThreshold >= 0.0), "min-speed-weight-threshold", "at least 0") ||
      violates(!(changeSpeedPx >= 0.0), "change-speed-threshold", "at least 0") ||
      violates(!(histogramGaussSigma >= 0.0), "histogramsigma", "at least 0"))
    return kStatusBadConfig;

  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  const int frameWidth = root.get<int>("core.corrected-frame-width");
  const int top = root.get<int>("core.wheel-roi-y-top");
  const int bottom = root.get<int>("core.wheel-roi-y-bottom");
  const int bandHeight = bottom - top;
  // Moves the top edge and keeps the bottom one. A band from 200 to 300 with a multiplier of 1.3
  // gives -30, so it starts at 170 and is 130 high. With a top of 20 the shift stops at -20, which
  // keeps the region from starting above the frame. A multiplier below 1 gives a positive shift
  // and a lower band.
  const int grow = std::max(-top, round((1.0 - wheelsRoiHeightMul) * bandHeight));
  roi = readRoi(config, Roi{0, top + grow, frameWidth, bandHeight - grow});
  minSpeed = static_cast<std::int32_t>(lowest);
  maxSpeed = static_cast<std::int32_t>(highest);
  histogramSize = maxSpeed - minSpeed + 1;
  minTrackLength = round(minTrackLengthPx * frameScale);
  // Scaled like the bins it is compared with: the default 15 becomes 7.5. It stays fractional,
  // while the track length is rounded to whole pixels.
  changeSpeedThreshold = changeSpeedPx * frameScale;
  // The track, edge and point images are all created with this channel count, and the later steps
  // refuse images with another.
  trackChannels = 4;
  return NO_ERRORS;
}

// Allocates the working images from the first converted region. They outlive reset(), so later
// passes reuse them. The flag falls first and rises last: if an allocation fails halfway, the next
// significant frame starts over instead of using a partial set.
int EdgesDirAnalyzer::initFrames(const DizImg* frame) {
  framesInitialized = false;
  for (Scoped_DizImg* image : {&scaledFrame, &currTracks, &prevTracks, &currMoveEdges, &prevMoveEdges, &currPoints,
                               &prevPoints, &currHistogram})
    image->release();
  // Kept on one line each: the call's text is what a failure logs.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(scaledFrame, frame, round(frame->width * frameScale), round(frame->height * frameScale)));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, NewDizImagePrototype(currTracks, scaledFrame.get()->width, scaledFrame.get()->height, trackChannels, TYP_UINT8));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prevTracks, currTracks));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(currMoveEdges, currTracks));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prevMoveEdges, currTracks));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneRetypifiedDizImagePrototype(currPoints, currTracks, TYP_INT32));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prevPoints, currPoints));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, NewDizImagePrototype(currHistogram, histogramSize, 1, 1, TYP_REAL32));
  framesInitialized = true;
  return NO_ERRORS;
}

// The first significant frame of a pass only leaves its tracks for the next one, so n such frames
// give n - 1 speeds. Frames that are not significant are skipped, yet an exit among them still
// settles the directions, as no later frame would.
int EdgesDirAnalyzer::pushFrame(const DizImg* frame, PWheelPack, VPControl control, bool significFrame) {
  if (const int fits = AssureDizImageFits(frame, TYP_UINT8, 1)) return fits < 0 ? fits : BAD_ARGS;
  if (control == VPC_ENTER) {
    reset();
    if (!significFrame) return NO_ERRORS;
  }
  if (!significFrame) {
    if (control == VPC_EXIT)
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcPassDirections(passInfo.directions.first.dir, passInfo.directions.second.dir));
    return NO_ERRORS;
  }
  DizImg czFrame{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, createRoi(&czFrame, frame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, bgConverter.pushFrame(&czFrame));
  if (!framesInitialized) QEL_LOGGED_GUARDED_CALL_AS(kLogger, initFrames(bgConverter.getValue()));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(scaledFrame, bgConverter.getValue(), QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ruvo::getOneDimensionalBoundaryTracks(currTracks, scaledFrame, ruvo::BoundaryTracksType::VERTICAL, minTrackLength, frameGaussSmoothingSigmaX, frameGaussSmoothingSigmaY, dxEdgeThreshold, intensityRidgeThreshold));
  if (frameCount > 0) {
    // Cleared before the calls that may fail, so that an error does not leave the last frame's
    // weight and direction standing as this one's.
    currWeight = 0.0f;
    currLocalMax = -1;
    speedBin = 0;
    currDirection = UNKNOWN;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, deleteStaticEdges(prevMoveEdges, currMoveEdges, prevTracks, currTracks));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, selectPoints(currPoints, currMoveEdges));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, selectPoints(prevPoints, prevMoveEdges));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcCorrelation(currHistogram, currPoints, prevPoints));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcOffset(currLocalMax, currWeight, currHistogram));
    // Turns the index back into a signed speed: with minSpeed -50, index 62 is 12, a forward move,
    // and rescaleSpeed() makes it 24 at a scale of 0.5.
    speedBin = minSpeed + currLocalMax;
    currOffset = rescaleSpeed(speedBin);
    // The three lists grow together, and only after every step has succeeded, so that one index
    // means the same frame in each; calcPassDirections() depends on this.
    speeds.push_back(currOffset);
    weights.push_back(currWeight);
    currDirection = calcDirection(speedBin);
    frameDirections.push_back(currDirection);
    // The constructor leaves the length NaN, and NaN plus a number stays NaN, so no sum can form
    // until reset() has replaced passInfo.
    passInfo.passLength += currOffset;
  }
  // The full tracks are kept, not just the moving edges, because the next frame needs the static
  // ones to recognize them again. After a failed step this line is not reached, and the next frame
  // is compared with the last one that succeeded.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CopyDizImage(prevTracks, currTracks));
  ++frameCount;
  if (control == VPC_EXIT)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcPassDirections(passInfo.directions.first.dir, passInfo.directions.second.dir));
  return NO_ERRORS;
}

// Works in three differences whose order matters. The current tracks minus the widened previous
// ones leave the moving edges; the current tracks minus those leave the static part; and the
// previous tracks minus the static part leave the previous moving edges.
int EdgesDirAnalyzer::deleteStaticEdges(DizImg* dstPrevFrame, DizImg* dstCurrFrame, const DizImg* srcPrevFrame,
                                        const DizImg* srcCurrFrame) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, checkEqualSizeDizImg(dstPrevFrame, dstCurrFrame, srcPrevFrame, srcCurrFrame, true, true, true));
  if (AssureDizImageFits(srcCurrFrame, TYP_UINT8, trackChannels) != NO_ERRORS) return BAD_ARGS;
  // The scratch images are made again only when the track images change their prototype.
  Scoped_DizImg& dilatePrevFrame = dilateScratch_;
  Scoped_DizImg& diffFrame = diffScratch_;
  if (CompareDizImagePrototypes(dilatePrevFrame, srcPrevFrame) != 0 || !dilatePrevFrame.hasPixels()) {
    dilatePrevFrame.release();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(dilatePrevFrame, srcPrevFrame));
  }
  // Widening along the row lets an edge that trembles by up to xDilateWing pixels still count as
  // static. The vertical wing is 0, so rows do not mix.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, DilateImage(dilatePrevFrame, srcPrevFrame, xDilateWing, 0, BO_REPEAT));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(dstCurrFrame, srcCurrFrame, dilatePrevFrame, BIOP_DIF));
  if (CompareDizImagePrototypes(diffFrame, dstCurrFrame) != 0 || !diffFrame.hasPixels()) {
    diffFrame.release();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(diffFrame, dstCurrFrame));
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(diffFrame, srcCurrFrame, dstCurrFrame, BIOP_DIF));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(dstPrevFrame, srcPrevFrame, diffFrame, BIOP_DIF));
  return NO_ERRORS;
}

// Packs the edge columns of each row and channel into an ascending list at the start of the row,
// with its length in the last column. For a width of 8 and edges at 2 and 5, the slots 0 and 1
// hold 2 and 5, and slot 7 holds 2. Slots between the list and the length keep old values, so
// readers must go by the length.
int EdgesDirAnalyzer::selectPoints(DizImg* points, const DizImg* edges) const {
  if (AssureDizImageFits(edges, TYP_UINT8, trackChannels) != NO_ERRORS ||
      AssureDizImageFits(points, TYP_INT32, trackChannels, edges->width, edges->height) != NO_ERRORS)
    return BAD_ARGS;
  const int width = edges->width, channels = edges->channels;
  if (width == 0) return NO_ERRORS;
  for (int y = 0; y < edges->height; ++y) {
    const std::uint8_t* edgeRow = rowOf<const std::uint8_t>(edges, y);
    std::int32_t* pointRow = rowOf<std::int32_t>(points, y);
    for (int c = 0; c < channels; ++c) {
      std::int32_t count = 0;
      // Leaving out both border columns caps the list at width - 2 entries, so it can never run
      // into the slot that holds the length.
      for (int x = 1; x < width - 1; ++x)
        if (edgeRow[static_cast<std::ptrdiff_t>(x) * channels + c] != 0)
          pointRow[static_cast<std::ptrdiff_t>(count++) * channels + c] = x;
      pointRow[static_cast<std::ptrdiff_t>(width - 1) * channels + c] = count;
    }
  }
  return NO_ERRORS;
}

// Counts, for every speed in the range, how many pairs of a current and a previous point lie that
// far apart within one row and channel. A true shift repeats over many edges and piles up in one
// bin, while chance pairs scatter.
int EdgesDirAnalyzer::calcCorrelation(DizImg* dstLineImg, const DizImg* currPointsImg,
                                      const DizImg* prevPointsImg) {
  if (AssureDizImageFits(currPointsImg, TYP_INT32, trackChannels) != NO_ERRORS ||
      CompareDizImagePrototypes(currPointsImg, prevPointsImg) != 0 ||
      AssureDizImageFits(prevPointsImg, TYP_INT32, trackChannels) != NO_ERRORS ||
      AssureDizImageFits(dstLineImg, TYP_REAL32, 1, histogramSize, 1) != NO_ERRORS)
    return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(dstLineImg));
  pairCounts_.assign(static_cast<std::size_t>(histogramSize), 0);
  const int width = currPointsImg->width, channels = currPointsImg->channels;
  const std::int64_t lowest = minSpeed, highest = maxSpeed;
  for (int y = 0; y < currPointsImg->height && width > 0; ++y) {
    const std::int32_t* currRow = rowOf<const std::int32_t>(currPointsImg, y);
    const std::int32_t* prevRow = rowOf<const std::int32_t>(prevPointsImg, y);
    for (int c = 0; c < channels; ++c) {
      auto at = [channels, c](const std::int32_t* row, std::int64_t j) { return row[j * channels + c]; };
      const std::int64_t nC = at(currRow, width - 1), nP = at(prevRow, width - 1);
      // A count that is not a list of this image's is not read.
      if (nC < 0 || nP < 0 || nC > std::max(width - 2, 0) || nP > std::max(width - 2, 0)) return BAD_ARGS;
      // Both lists ascend. A previous point too far left for this current point is too far left
      // for every later one; the scan of one current point ends at the first previous point too
      // far right, as all after it are further right.
      std::int64_t k = 0;
      for (std::int64_t i = 0; i < nC; ++i) {
        const std::int64_t p = at(currRow, i);
        while (k < nP && p - at(prevRow, k) > highest) ++k;
        for (std::int64_t j = k; j < nP; ++j) {
          // For a range of -50 to 50, a current point at 30 and previous points at 5, 18 and 90,
          // the distances are 25, 12 and -60. The first two go to bins 75 and 62, and the third
          // ends the scan. Both limits belong to the range, so the index always fits.
          const std::int64_t d = p - at(prevRow, j);
          if (d < lowest) break;
          ++pairCounts_[static_cast<std::size_t>(d - lowest)];
        }
      }
    }
  }
  float* hist = rowOf<float>(dstLineImg, 0);
  for (std::int32_t i = 0; i < histogramSize; ++i) hist[i] = static_cast<float>(pairCounts_[static_cast<std::size_t>(i)]);
  // Smoothing joins counts spread over neighbouring bins into one peak. It comes before
  // calcOffset(), so min-speed-weight-threshold is compared with smoothed heights, not raw pair
  // counts.
  if (histogramGaussSigma != 0.0)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, GaussFilterImage(dstLineImg, dstLineImg, histogramGaussSigma, 0.0, BO_REPEAT));
  return NO_ERRORS;
}

// Picks the histogram bin of this frame's speed. It runs before the speed is stored, so the end of
// speeds still belongs to the frames before this one.
int EdgesDirAnalyzer::calcOffset(std::int32_t& localMax, float& weight, const DizImg* hist) const {
  if (AssureDizImageFits(hist, TYP_REAL32, 1, -1, 1) != NO_ERRORS) return BAD_ARGS;
  const float* h = rowOf<const float>(hist, 0);
  const int n = hist->width;
  // The bin of speed 0, index 50 for a minSpeed of -50. It is the result, with weight 0, when no
  // bin reaches the threshold, so a frame without clear motion reads as still.
  const std::int32_t z = -minSpeed;
  std::int32_t i1 = z, i2 = z;
  float h1 = 0.0f, h2 = 0.0f;
  // The strict comparison keeps the lowest bin among equal heights.
  for (int i = 0; i < n; ++i)
    if (h[i] > h1 && h[i] >= minSpeedWeightThreshold) {
      h1 = h[i];
      i1 = i;
    }
  if (n >= 3)
    for (int i = 1; i <= n - 2; ++i)
      if (i != i1 && h[i] >= h[i - 1] && h[i] > h[i + 1] && h[i] > h2) {
        h2 = h[i];
        i2 = i;
      }
  std::printf("first local max: %d (%.3f), second local max: %d (%.3f)\n", minSpeed + i1, static_cast<double>(h1),
              n < 3 ? 0 : minSpeed + i2, static_cast<double>(h2));
  localMax = i1;
  weight = h1;
  if (speeds.size() >= 2) {
    const double a = speeds[speeds.size() - 2], b = speeds[speeds.size() - 1];
    const double f = minSpeed + i1, s = minSpeed + i2;
    if (std::min(std::fabs(a - f), std::fabs(b - f)) > std::max(std::fabs(a - s), std::fabs(b - s))) {
      localMax = i2;
      weight = h2;
    }
    // After two still frames a sudden high speed is taken for a false match. With a threshold of
    // 7.5, a speed of 12 is replaced by 0 and one of 7 is kept. The 0 is stored in turn, so motion
    // is recognized again only once a frame shows a speed within the threshold.
    if (a == 0.0 && b == 0.0 && std::abs(minSpeed + localMax) > changeSpeedThreshold) {
      localMax = z;
      weight = 0.0f;
    }
  }
  return NO_ERRORS;
}

// Decides by summed weight, not by the number of frames. With avgFramesCount at 2, a forward entry
// of weight 3 and a backward one of weight 5 give BACKWARD. Entries of unknown direction are
// passed over, and a pass with too few directed ones leaves both results UNKNOWN.
int EdgesDirAnalyzer::calcPassDirections(Direction& first, Direction& second) const {
  first = UNKNOWN;
  second = UNKNOWN;
  const std::size_t n = std::min(frameDirections.size(), weights.size());
  // The sums of the directed entries walked so far, and their count.
  struct Walk {
    double forward = 0.0, backward = 0.0;
    std::int64_t count = 0;
    void add(Direction dir, float weight) {
      if (dir == UNKNOWN) return;
      (dir == FORWARD ? forward : backward) += weight;
      ++count;
    }
    Direction decision() const { return forward > backward ? FORWARD : backward > forward ? BACKWARD : UNKNOWN; }
  };
  Walk enter;
  for (std::size_t i = 0; i < n; ++i) {
    enter.add(frameDirections[i], weights[i]);
    // The entry is judged once, as soon as enough directed frames are in; equal sums leave it
    // UNKNOWN.
    if (enter.count >= avgFramesCount) {
      first = enter.decision();
      break;
    }
  }
  Walk exit;
  // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
  // list skips the loop.
  for (std::size_t i = n; i-- > 0;) {
    exit.add(frameDirections[i], weights[i]);
    // Unlike the entry, a tie here does not end the walk: it goes further back until one side
    // outweighs the other or the list runs out.
    if (exit.count >= avgFramesCount && exit.decision() != UNKNOWN) {
      second = exit.decision();
      break;
    }
  }
  return NO_ERRORS;
}

// The directions must be cleared together with the speeds and weights of the base class, or their
// indices would drift apart. The previous tracks may stay, since a frame count of 0 makes the next
// frame overwrite them before they are read.
void EdgesDirAnalyzer::reset() {
  speedBin = 0;
  currDirection = UNKNOWN;
  frameDirections.clear();
  DirectionAnalyzerImpl::reset();
}

}  // namespace tro::diranalyzer
