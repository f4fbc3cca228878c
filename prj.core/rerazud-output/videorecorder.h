// tro::VideoRecorder: the continuous wheel-camera recorder. Every recorded frame (those whose
// number the decimation divides) goes into one AVI file per file period of the output director,
// named by the director's heavy-output prefix followed by the letter ("u.avi", or "u%3.avi" at
// decimation 3); beside each video the period's signal, pass-sensor and vehicle logs, whose frame
// numbers are the file's own, counted from -1.
//
// A new file starts at the first recorded frame after the director's file-change signal moved;
// after "max-frames-per-file" frames the recorder asks for a new period (which a pass in progress
// defers to its exit). A file that can no longer be written is given up with one ERROR and a
// forced re-check of the output locations; the next file opens with the next period. Disk trouble
// never fails a frame: `pushFrame` then answers 0, and no exception leaves it.
//
// Settings under the recorder's configuration: "bitrate" (4000000), "fps" (40), "decimation" (1),
// "max-frames-per-file" (120000). Runs on the frame-delivery thread; no lock of its own. Logger
// "VideoRecorder".
#pragma once

#include <string>

#include "rerazud-output/ivideorecorder.h"
#include "rerazud-output/period-writer-set.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "vstream/ovstream.h"

namespace tro {

class VideoRecorder : public tbf::AbstractSubsystem, public IVideoRecorder {
 public:
  using tbf::AbstractSubsystem::init;

  VideoRecorder();
  ~VideoRecorder() override;

  int init(const tbf::PSubsystemServices& services, POutputDirector director, char letter) override;
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  void streamStarted() override {}
  void streamStopped() override {}
  void processEnter() override {}
  void processExit() override {}
  int ensureFileClosed() override;
  int getCurrentFrameNo() override;
  bool doesRecordVideo() const override { return true; }

  // Closes the open file and starts the next one for the frame `frameTemplate`; 0 or kStatusFailed.
  int newFile(const DizImg* frameTemplate, int frameNo);

  // The suffix of the video files: "%c.avi", or "%c%%%d.avi" from decimation 2 on.
  static std::string videoSuffix(char letter, int decimation);

 private:
  int recordFrame(const tbf::FramePart& part);
  // Logs the writer's failure, closes the file when it can no longer be written and asks the
  // director to look at the disks again.
  void handleStreamFailure(const VStreamException& e, bool giveUp);
  void closeStream();

  char letter_ = '%';
  int fps_ = 40;
  int bitrate_ = 4000000;
  int maxFramesPerFile_ = 120000;
  int decimation_ = 1;
  OVStream stream_;
  bool recording_ = false;
  ruvo::ImgGrey2RGB grey2rgb;
  POutputDirector director_;
  int lastFileChangeSignal_ = -1;
  bool firstFileRequested_ = false;
  PeriodWriterSet writers_;
  // Set by newFile around its close: the vehicle log passes into the next period instead of
  // ending, so that a pass whose exit comes with the file change is still listed.
  bool handOverVehicles_ = false;
  bool vehiclesHandedOver_ = false;
};

}  // namespace tro
