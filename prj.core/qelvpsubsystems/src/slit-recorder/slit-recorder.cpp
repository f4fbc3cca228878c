/*
 * Builds an image over time from one pixel column or row of each frame. pushFrame cuts out that
 * slit, transposes it if vertical, and scales it into the segment row given by the frame number
 * less the segment's start. When a segment ends, newSegment copies its filled rows to lastSegment_
 * and clears the working image for reuse. The first valid frame fixes the segment's format.
 */
#include "qelvpsubsystems/slit-recorder.h"

#include <algorithm>
#include <cmath>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/subsystem-status.h"

namespace {
constexpr const char* kLogger = "SlitRecorder";
}  // namespace

SlitRecorder::SlitRecorder() = default;
SlitRecorder::~SlitRecorder() = default;

int SlitRecorder::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = services().getMyConfig();
  slitPosition_ = config.get<int>("slit-position", -1);
  vertical_ = config.get<bool>("vertical", true);
  spatialScale_ = config.get<double>("spatial-scale", 0.2);
  segmentSize_ = config.get<int>("segment-size", 2400);
  // A scale that is no number or not positive, or an empty segment, gives no image to write into.
  if (!std::isfinite(spatialScale_) || spatialScale_ <= 0) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"spatial-scale\" must be a number above 0, not %g", spatialScale_);
    return tro::kStatusFailed;
  }
  if (segmentSize_ < 1) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"segment-size\" must be at least 1, not %d", segmentSize_);
    return tro::kStatusFailed;
  }
  initialized = true;
  return 0;
}

int SlitRecorder::initSegmentProto(const DizImg* frame) {
  if (frame == nullptr) return tro::kStatusBadArgument;
  // A negative position, the default, becomes the middle of the first frame and is kept for later
  // frames.
  if (slitPosition_ < 0) slitPosition_ = vertical_ ? frame->width / 2 : frame->height / 2;
  const double length = vertical_ ? frame->height : frame->width;
  // The added 0.5 makes the cast below round to nearest: 1083 pixels at scale 0.2 give 217.1, so
  // 217.
  const double width = length * spatialScale_ + 0.5;
  // Tested before the cast, which is undefined for a value outside int. A slit of 2 pixels at 0.2
  // gives 0.9 and is refused.
  if (!(width >= 1) || width > 1 << 30) {
    MXLOG(mxlog::ERROR, kLogger, "A segment row of width %g pixels cannot be made (slit of %d pixels, scale %g)", width,
          static_cast<int>(length), spatialScale_);
    return tro::kStatusFailed;
  }
  return CloneResizedDizImagePrototype(&segmentProto_, frame, static_cast<int>(width), segmentSize_, AO_EMPTY);
}

int SlitRecorder::pushFrame(const DizImg* img, int frameNo) {
  const int valid = AssureDizImageIsValid(img);
  // A positive status must not leak out, because a result of 1 tells the caller that a segment was
  // completed.
  if (valid != 0) return valid < 0 ? valid : tro::kStatusBadArgument;
  if (segmentProto_.width == 0) {
    const int status = initSegmentProto(img);
    if (status < 0) return status;
  }
  int result = 0;
  int line = frameNo - segmentStartFrameNo_;
  if (currentSegment_.get()->data == nullptr) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, newSegment(frameNo));
    line = 0;
  } else if (line >= segmentSize_ || line < lastLine_) {
    // A row beyond the end, or a frame number that went back, closes the segment. With start 100
    // and size 2400, frame 2499 fills row 2399 and frame 2500 opens the next segment. A repeated
    // number overwrites its row.
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, newSegment(frameNo));
    line = 0;
    result = 1;
  }
  // Set only after newSegment, which still needs the old value to know how many rows were filled.
  lastLine_ = line;
  DizImg imgRoi{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, cutSourceRoi(&imgRoi, img));
  DizImg currentSegmentRoi{};
  const int lineNo = line;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, cutSegmentRoi(&currentSegmentRoi, lineNo));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, transferLine(currentSegmentRoi, imgRoi));
  return result;
}

int SlitRecorder::forceSegmentChange() {
  // Before the first frame there is neither a format nor a segment to complete.
  if (currentSegment_.get()->data == nullptr) return 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, newSegment(0));
  // The new segment fills from row 0 again; an index kept from before would complete it at once.
  lastLine_ = 0;
  return 1;
}

int SlitRecorder::newSegment(int frameNo) {
  DizImg* segment = currentSegment_.get();
  if (segment->data != nullptr) {
    // Only rows up to the last one written are handed on: a last row of 9 gives 10 rows.
    const int rows = std::min(lastLine_ + 1, segment->height);
    DizImg view{};
    tbf::PImage completed;
    if (GetDizImageRegion(&view, segment, 0, 0, segment->width, rows) == NO_ERRORS &&
        AssureDizImageIsValid(&view) == NO_ERRORS)
      completed = tbf::Image::createByCopy(&view);
    // Null if the copy could not be made, so an older segment is not mistaken for this one.
    lastSegment_ = completed;
  } else {
    if (CloneDizImagePrototype(segment, &segmentProto_, AO_ALLOCATE) != NO_ERRORS) {
      // Back to an empty image, so that the next frame sees null data and tries the allocation
      // again.
      FreeDizImage(segment);
      *segment = DizImg{};
      return tro::kStatusFailed;
    }
  }
  // Must precede the assignment of the new start below, which overwrites the completed segment's
  // start.
  lastSegmentStartFrameNo_ = segmentStartFrameNo_;
  // Rows whose frame numbers are skipped stay zero instead of showing the previous segment.
  if (ZeroFillDizImage(segment) != NO_ERRORS) return tro::kStatusFailed;
  segmentStartFrameNo_ = frameNo;
  MXLOG(mxlog::DEBUG, kLogger, "Starting new segment at frame %d", frameNo);
  return 0;
}

int SlitRecorder::cutSourceRoi(DizImg* roi, const DizImg* frame) const {
  if (vertical_) return GetDizImageRegion(roi, frame, slitPosition_, 0, 1, frame->height) == NO_ERRORS ? 0 : tro::kStatusBadArgument;
  return GetDizImageRegion(roi, frame, 0, slitPosition_, frame->width, 1) == NO_ERRORS ? 0 : tro::kStatusBadArgument;
}

int SlitRecorder::cutSegmentRoi(DizImg* roi, int lineNo) {
  const DizImg* segment = currentSegment_.get();
  return GetDizImageRegion(roi, segment, 0, lineNo, segment->width, 1) == NO_ERRORS ? 0 : tro::kStatusBadArgument;
}

int SlitRecorder::transferLine(const DizImg& segmentRow, const DizImg& line) {
  const DizImg* source = &line;
  if (vertical_) {
    if (line.width != 1) return tro::kStatusBadArgument;
    // Allocated from the first slit and reused for the following ones.
    if (transposedLine_.get()->data == nullptr &&
        CloneTransposedDizImagePrototype(transposedLine_.get(), &line, AO_ALLOCATE) != NO_ERRORS)
      return tro::kStatusBadArgument;
    if (TransposeDizImage(transposedLine_.get(), &line) != NO_ERRORS) return tro::kStatusBadArgument;
    source = transposedLine_.get();
  }
  if (source->data == nullptr || GetDizImageType(source) != GetDizImageType(&segmentRow) ||
      source->channels != segmentRow.channels)
    return tro::kStatusBadArgument;
  DizImg row = segmentRow;
  return ScaleImage(&row, source, QO_PIXEL) == 0 ? 0 : tro::kStatusBadArgument;
}
