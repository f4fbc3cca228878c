/*
 * Turns incoming frames into video files with matching side logs, one set per period. Each frame
 * that passes the decimation is checked against the director's file change signal, converted to
 * RGB, pushed into the stream and then handed to the period writers under its number within the
 * file. A changed signal closes the current file and opens the next, and the vehicle log can be
 * carried across that change. recording_ tells the methods whether a file is open, and stream
 * failures meet in one handler that can give the file up.
 */
#include "rerazud-output/videorecorder.h"

#include <cctype>
#include <exception>
#include <limits>
#include <utility>

#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"
#include "rerazud-output/output-director.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {

namespace {

constexpr const char* kLogger = "VideoRecorder";

// newFile's close keeps the vehicle log open for the next period; whatever way newFile returns
// without starting one, the log is ended after all.
class CarriedVehicles {
 public:
  // Raising the flag here means the object has to exist before newFile closes the old file, since
  // ensureFileClosed reads it there.
  CarriedVehicles(PeriodWriterSet& writers, bool& handOver, bool& handedOver)
      : writers_(writers), handOver_(handOver), handedOver_(handedOver) {
    handOver_ = true;
  }
  ~CarriedVehicles() {
    handOver_ = false;
    // Still set only if the close kept the log open and takeOver was not reached; the exchange
    // clears it so that the log is not ended twice.
    if (std::exchange(handedOver_, false)) writers_.endVehicles();
  }
  CarriedVehicles(const CarriedVehicles&) = delete;
  CarriedVehicles& operator=(const CarriedVehicles&) = delete;
  // The new period takes the log over; whether it was kept open at all.
  bool takeOver() {
    handOver_ = false;
    return std::exchange(handedOver_, false);
  }

 private:
  PeriodWriterSet& writers_;
  bool& handOver_;
  bool& handedOver_;
};

}  // namespace

VideoRecorder::VideoRecorder() = default;
VideoRecorder::~VideoRecorder() = default;

// The decimation shows in the name only from 2 up: letter 'a' gives "a.avi" with 1 and "a%4.avi"
// with 4.
std::string VideoRecorder::videoSuffix(char letter, int decimation) {
  std::string suffix(1, letter);
  if (decimation >= 2) suffix += "%" + std::to_string(decimation);
  return suffix + ".avi";
}

int VideoRecorder::init(const tbf::PSubsystemServices& ss, POutputDirector director, char letter) {
  if (!director) return kStatusBadArgument;
  director_ = std::move(director);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  // The cast matters because isalnum is undefined for a negative char.
  if (!std::isalnum(static_cast<unsigned char>(letter))) return kStatusBadArgument;
  letter_ = letter;
  const mxprops::PTree::ConstRef config = this->services().getMyConfig();
  bitrate_ = config.get<int>("bitrate", 4000000);
  fps_ = config.get<int>("fps", 40);
  decimation_ = config.get<int>("decimation", 1);
  maxFramesPerFile_ = config.get<int>("max-frames-per-file", 120000);
  // A decimation below 1 divides by zero, a file rate of 0 cannot be opened, and a limit below 1
  // would start a period at every frame.
  for (const auto& [key, value] : {std::pair<const char*, int>{"decimation", decimation_}, {"fps", fps_},
                                   {"bitrate", bitrate_}, {"max-frames-per-file", maxFramesPerFile_}}) {
    if (!mxprops::withinRange(config, key, value, 1, std::numeric_limits<int>::max())) {
      MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" must be at least 1, not %d", key, value);
      return kStatusBadArgument;
    }
  }
  // The file's rate is this integer quotient: 40 / 3 gives 13, while 40 / 50 gives 0 and is
  // refused here.
  if (fps_ / decimation_ == 0) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"decimation\" (%d) leaves no frame per second of \"fps\" (%d)",
          decimation_, fps_);
    return kStatusBadArgument;
  }
  const bool signals = director_->isPassSignalsRecordingEnabled();
  writers_.create(signals, signals);
  writers_.reportVehicleLogFailures(ss);
  MXLOG(mxlog::DEBUG, kLogger, "Initialized (decimation=%d, bitrate=%d, fps=%d, maxFramesPerFile=%d)", decimation_,
        bitrate_, fps_, maxFramesPerFile_);
  initialized = true;
  return 0;
}

// A bad argument or a missing director gives an error status, but an exception costs just this
// frame: it is logged and the caller gets 0.
int VideoRecorder::pushFrame(IVideoSource* /*source*/, const tbf::PFramePart& framePart) {
  if (!framePart) return kStatusBadArgument;
  if (AssureDizImageIsValid(*framePart) != 0) return kStatusBadArgument;
  if (!director_) return kStatusFailed;
  try {
    return recordFrame(*framePart);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Frame %d not recorded: %s", framePart->getFrameNo(), e.what());
  } catch (...) {
    MXLOG(mxlog::ERROR, kLogger, "Frame %d not recorded", framePart->getFrameNo());
  }
  return 0;
}

int VideoRecorder::recordFrame(const tbf::FramePart& part) {
  const int frameNo = part.getFrameNo();
  if (frameNo % decimation_ != 0) return 0;
  if (!firstFileRequested_) {
    firstFileRequested_ = true;
    director_->requestNewFile();
  }
  const int signal = director_->getFileChangeSignal();
  if (signal != lastFileChangeSignal_) {
    MXLOG(mxlog::DEBUG, kLogger, "fileChangeSignal(%d) != lastFileChangeSignal(%d)", signal, lastFileChangeSignal_);
    const DizImg* frame = part;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, newFile(frame, frameNo));
    // newFile also returns 0 when the directory or the stream cannot be opened, so such a failure
    // is not tried again until the signal changes once more.
    lastFileChangeSignal_ = signal;
  }
  if (!director_->isVideoRecordingEnabled()) ensureFileClosed();
  if (!recording_) return 0;

  // Taken before the push, and used below for both the writers and the director, so that the two
  // agree on this frame's number.
  const int relFrameNo = getCurrentFrameNo();
  {
    const DizImg* frame = part;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, grey2rgb.pushFrame(frame));
  }
  try {
    stream_.pushFrame(grey2rgb.getValue());
  } catch (const VStreamException& e) {
    // A frame the writer refuses costs that frame; a file it can no longer write is given up.
    handleStreamFailure(e, e.code == VSR_FILE_ERROR || e.message == "av_interleaved_write_frame() failed");
    // Leaving here keeps a refused frame away from the writers, whose entries would otherwise
    // refer to a picture the video lacks.
    return 0;
  }
  writers_.push(part, relFrameNo);
  director_->setRelFrameNo(frameNo, relFrameNo);
  // The signal is compared at the top of recordFrame, so this request takes effect on a later
  // frame; the one that reached the limit stays in the old file.
  if (stream_.frameCount() >= maxFramesPerFile_) director_->requestNewFile();
  return 0;
}

// With giveUp the file and the period's writers are ended here; without it the caller keeps charge
// of recording_ and the writers. The output locations are checked again either way.
void VideoRecorder::handleStreamFailure(const VStreamException& e, bool giveUp) {
  MXLOG(mxlog::ERROR, kLogger, "VStreamException: %s @ %s:%d", e.message.c_str(), e.file.c_str(), e.line);
  if (giveUp && recording_) {
    // The close fails the same way; it still renames what plays, and the one ERROR above says why.
    try {
      stream_.close();
    } catch (const VStreamException&) {
    }
    recording_ = false;
    writers_.end();
  }
  director_->reCheckOutputLocations();
}

int VideoRecorder::ensureFileClosed() {
  try {
    if (!recording_) return 0;
    MXLOG(mxlog::TRACE, kLogger, "Closing video file");
    try {
      stream_.close();
      MXLOG(mxlog::TRACE, kLogger, "Closed video file");
    } catch (const VStreamException& e) {
      // giveUp is false because the lines below end the recording themselves and must still pass
      // on whether the vehicle log stays open.
      handleStreamFailure(e, false);
    }
    recording_ = false;
    writers_.end(handOverVehicles_);
    // Tells CarriedVehicles that a log really was left open; with no file open the early return
    // above leaves this untouched.
    vehiclesHandedOver_ = handOverVehicles_;
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Closing the video file: %s", e.what());
  }
  return 0;
}

int VideoRecorder::getCurrentFrameNo() { return recording_ ? stream_.frameCount() - 1 : kNoFrame; }

int VideoRecorder::newFile(const DizImg* frameTemplate, int frameNo) {
  CarriedVehicles carried(writers_, handOverVehicles_, vehiclesHandedOver_);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ensureFileClosed());
  // Just the close above may keep the vehicle log open, so the request is withdrawn before any of
  // the early returns.
  handOverVehicles_ = false;
  if (!director_) return kStatusFailed;
  if (!director_->isVideoRecordingEnabled()) return 0;

  const std::string suffix = videoSuffix(letter_, decimation_);
  const std::string prefix = director_->getHeavyOutputFileNamePrefix();
  if (!OutputDirector::ensureDirExists(prefix)) {
    MXLOG(mxlog::ERROR, kLogger, "Unable to ensure dir exists for %s", prefix.c_str());
    return 0;
  }
  const PeriodName period = writers_.name(prefix, {suffix});
  const std::string fileName = period.file(suffix);
  MXLOG(mxlog::TRACE, kLogger, "Starting new video file (absFrameNo=%d): %s", frameNo, fileName.c_str());
  // Gives open a converted picture to start from; recordFrame converts the same frame again and
  // pushes it as content.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, grey2rgb.pushFrame(frameTemplate));
  try {
    stream_.open(fileName.c_str(), grey2rgb.getValue(), OVSettings{bitrate_, fps_ / decimation_});
  } catch (const VStreamException& e) {
    handleStreamFailure(e, false);
    return 0;
  }
  MXLOG(mxlog::INFO, kLogger, "Started new video file (absFrameNo=%d): %s", frameNo, fileName.c_str());
  recording_ = true;
  // takeOver clears the flags, so the destructor of carried leaves the log to the new period, and
  // its result tells begin whether the log was kept open.
  writers_.begin(period, carried.takeOver());
  return 0;
}

}  // namespace tro
