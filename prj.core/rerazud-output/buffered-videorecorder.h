// tro::BufferedVideoRecorder: the wheel-camera recorder of lanes that record only around passes.
// It keeps the most recent recorded frames in a pre-pass buffer; a pass enter (when the director
// allows video) makes the next frame open a file named after the capture time of the oldest
// buffered frame, and from then on every recorded frame goes into the buffer while the oldest one
// is written, so the video runs one buffer behind and shows the vehicle's approach. After the exit
// writing goes on until the written frames reach the newest frame number seen at the exit plus
// "stop-delay"; a new enter before that cancels the stop, so close passes share one file.
//
// Beside each video the same per-file logs as the continuous recorder, fed with the frames
// actually written and numbered from 0. A file that cannot be written is given up with one ERROR
// and a forced re-check of the output locations; recording resumes at the next enter. No exception
// leaves the frame or pass calls.
//
// Settings under the recorder's configuration: "buffer-size" (200), "stop-delay" (200), "bitrate"
// (4000000), "fps" (40), "decimation" (1), "max-frames-per-file" (120000). Frames arrive on the
// frame-delivery thread, pass events on the pipeline's; one lock guards what they share, never
// held while a file is opened, written or closed. Logger "BufferedVideoRecorder".
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "rerazud-output/ivideorecorder.h"
#include "rerazud-output/period-writer-set.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"
#include "vstream/ovstream.h"

namespace tro {

class BufferedVideoRecorder : public tbf::AbstractSubsystem, public IVideoRecorder {
 public:
  using tbf::AbstractSubsystem::init;

  BufferedVideoRecorder();
  ~BufferedVideoRecorder() override;

  int init(const tbf::PSubsystemServices& services, POutputDirector director, char letter) override;
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  void streamStarted() override {}
  void streamStopped() override {}
  void processEnter() override;
  void processExit() override;
  int ensureFileClosed() override;
  int getCurrentFrameNo() override;
  bool doesRecordVideo() const override { return true; }

  // Closes the open file and opens one named after `frame`'s capture time; 0 or kStatusFailed. The vehicle
  // log of a closed file passes into the new one, so a pass open across the split is kept.
  int newFile(const tbf::FramePart& frame);
  // Serves a start request: opens a file for the oldest buffered frame, if there is one.
  void doProcessEnter();
  // Logs a writer failure caught at `file`:`line` and gives the file up.
  void recover(const VStreamException& e, int line, const char* file);

 private:
  int recordFrame(const tbf::PFramePart& part);
  // Finishes the open file; with `keepVehicles` the vehicle log stays open for the next file.
  // Whether a file was open.
  bool closeFile(bool keepVehicles);
  // The two halves of closing: marking the file closed for the pass events (false when none was
  // open), then ending the writers and finishing the video on the frame thread.
  bool markClosed();
  bool markClosedLocked();
  void finishClosed(bool keepVehicles);

  char letter_ = '%';
  int fps_ = 40;
  int bitrate_ = 4000000;
  int maxFramesPerFile_ = 120000;
  int decimation_ = 1;
  // Touched by the frame-delivery thread only; `recording_` says under the lock whether it is open.
  std::unique_ptr<OVStream> stream_;
  bool startRequested_ = false;
  ruvo::ImgGrey2RGB grey2rgb;
  POutputDirector director_;
  std::string currentFileName_;
  std::deque<tbf::PFramePart> buffer_;
  int bufferSize_ = 200;
  int stopDelay_ = 200;
  // -1: none; any other value closes the file once the written frame reaches it.
  int breakFrame_ = -1;
  int currentFrame_ = -1;
  bool recording_ = false;
  // Frames in the open file, for the other threads' `getCurrentFrameNo`.
  int fileFrames_ = 0;
  PeriodWriterSet writers_;
  mutable std::mutex lock_;
};

}  // namespace tro
