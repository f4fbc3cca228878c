// ISlitRecorder: what the recognition pipeline asks of its slit recorder, which writes one line
// of every corrected frame into a segment image of consecutive frames. Frame thread only.
#pragma once

#include <memory>

#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/image.h"
#include "subsystem-framework/subsystem-services.h"

class ISlitRecorder {
 public:
  ISlitRecorder() = default;
  ISlitRecorder(const ISlitRecorder&) = delete;
  ISlitRecorder& operator=(const ISlitRecorder&) = delete;
  virtual ~ISlitRecorder() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  // 1 when the frame completed a segment (then read by the two getters below), 0 otherwise,
  // negative on failure.
  virtual int pushFrame(const DizImg* frame, int frameNo) = 0;
  // Completes the current segment and starts a new one at frame 0: 1 or negative.
  virtual int forceSegmentChange() = 0;
  // The last completed segment; empty when none.
  virtual tbf::PImage getLastSegment() const = 0;
  // The frame number of the last completed segment's first row.
  virtual int getLastSegmentStartFrameNo() const = 0;
};

using PSlitRecorder = std::shared_ptr<ISlitRecorder>;
