// SlitRecorder: turns a sequence of frames into line-scan (slit) images. From every frame it takes
// one line of pixels at a fixed position (a column, or a row), scales its length by
// "spatial-scale" and writes it as row (frame number - segment start) of a segment image of
// "segment-size" rows. A segment is completed when a frame falls beyond its last row, when the
// frame numbers go backwards, or when a change is forced at the end of a stream; the completed
// segment is copied into a shared image the owner then saves (possibly on another thread).
//
// Settings under the services' configuration: "slit-position" (-1: the middle, fixed at the first
// frame), "vertical" (true), "spatial-scale" (0.2), "segment-size" (2400). The format is taken
// from the first frame and kept; frames of another size or format then fail. One thread at a
// time; nothing is locked. Logger "SlitRecorder".
#pragma once

#include "qelvpsubsystems/islit-recorder.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

class SlitRecorder : public tbf::AbstractSubsystem, public ISlitRecorder {
 public:
  SlitRecorder();
  ~SlitRecorder() override;

  int init(const tbf::PSubsystemServices& services) override;
  // 0: written into the current segment; 1: written after a segment was completed (then in
  // getLastSegment); negative on failure.
  int pushFrame(const DizImg* frame, int frameNo) override;
  // 1 after completing the current segment (the next starts at frame 0); 0 before any frame, when
  // there is nothing to complete; kStatusFailed on failure.
  int forceSegmentChange() override;
  tbf::PImage getLastSegment() const override { return lastSegment_; }
  int getLastSegmentStartFrameNo() const override { return lastSegmentStartFrameNo_; }

  // The steps of a frame, each 0 or a negative status.
  int initSegmentProto(const DizImg* frame);
  int newSegment(int frameNo);
  int cutSourceRoi(DizImg* roi, const DizImg* frame) const;
  int cutSegmentRoi(DizImg* roi, int lineNo);
  int transferLine(const DizImg& segmentRow, const DizImg& line);

 private:
  int slitPosition_ = -1;
  bool vertical_ = true;
  double spatialScale_ = 0.2;
  int segmentSize_ = 2400;
  DizImg segmentProto_{};
  int segmentStartFrameNo_ = 0;
  int lastSegmentStartFrameNo_ = 0;
  int lastLine_ = 0;
  Scoped_DizImg currentSegment_;
  tbf::PImage lastSegment_;
  Scoped_DizImg transposedLine_;
};
