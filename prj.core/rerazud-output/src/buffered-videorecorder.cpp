/*
 * Records passes to video files that begin before the pass is announced. Incoming frames wait in
 * `buffer_`, and while a file is open the oldest one is written as a new one arrives, so the video
 * runs behind the live frames by the buffer's length. `processEnter` and `processExit` only leave
 * requests in fields guarded by `lock_`; `recordFrame` acts on them, opening, splitting and
 * closing files. The period's logs in `writers_` follow the same delayed frames and begin and end
 * with the video file.
 */
#include "rerazud-output/buffered-videorecorder.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cctype>
#include <exception>
#include <limits>
#include <tuple>
#include <utility>

#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"
#include "rerazud-output/output-director.h"
#include "rerazud-output/videorecorder.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {

namespace {
constexpr const char* kLogger = "BufferedVideoRecorder";
}  // namespace

BufferedVideoRecorder::BufferedVideoRecorder() = default;
BufferedVideoRecorder::~BufferedVideoRecorder() = default;

int BufferedVideoRecorder::init(const tbf::PSubsystemServices& ss, POutputDirector director, char letter) {
  if (!director) return kStatusBadArgument;
  director_ = std::move(director);
  // The writers exist even when the rest of init fails, as the core expects of every recorder.
  if (director_->isPassSignalsRecordingEnabled()) writers_.create(true, true);
  writers_.reportVehicleLogFailures(ss);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  // The cast is needed because `isalnum` is undefined for a negative `char`. The letter becomes
  // part of the video file's suffix.
  if (!std::isalnum(static_cast<unsigned char>(letter))) return kStatusBadArgument;
  letter_ = letter;
  const mxprops::PTree::ConstRef config = this->services().getMyConfig();
  // "buffer-size" counts frames kept after decimation, while "stop-delay" is a distance in source
  // frame numbers. At 40 fps, 200 of each is 5 s; with decimation 2 the buffer spans 10 s and the
  // stop delay still 5 s.
  bufferSize_ = config.get<int>("buffer-size", 200);
  stopDelay_ = config.get<int>("stop-delay", 200);
  bitrate_ = config.get<int>("bitrate", 4000000);
  fps_ = config.get<int>("fps", 40);
  decimation_ = config.get<int>("decimation", 1);
  maxFramesPerFile_ = config.get<int>("max-frames-per-file", 120000);
  // An empty buffer would have a frame taken out of it; a negative delay would stop before the
  // exit; the others as the continuous recorder refuses them.
  for (const auto& [key, value, least] :
       {std::tuple<const char*, int, int>{"buffer-size", bufferSize_, 1}, {"stop-delay", stopDelay_, 0},
        {"decimation", decimation_, 1}, {"fps", fps_, 1}, {"bitrate", bitrate_, 1},
        {"max-frames-per-file", maxFramesPerFile_, 1}}) {
    if (!mxprops::withinRange(config, key, value, least, std::numeric_limits<int>::max())) {
      MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" must be at least %d, not %d", key, least, value);
      return kStatusBadArgument;
    }
  }
  // The file's frame rate is this integer quotient: 40 fps with decimation 3 gives 13, with
  // decimation 41 gives 0, which is refused here.
  if (fps_ / decimation_ == 0) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"decimation\" (%d) leaves no frame per second of \"fps\" (%d)",
          decimation_, fps_);
    return kStatusBadArgument;
  }
  MXLOG(mxlog::DEBUG, kLogger, "Initialized (decimation=%d, bitrate=%d, fps=%d, maxFramesPerFile=%d)", decimation_,
        bitrate_, fps_, maxFramesPerFile_);
  initialized = true;
  return 0;
}

void BufferedVideoRecorder::processEnter() {
  try {
    const std::lock_guard<std::mutex> guard(lock_);
    // Cancels a pending stop, so a pass that enters during the stop delay of the last one
    // continues in the same file. This happens even when the director forbids recording.
    breakFrame_ = -1;
    if (!director_ || !director_->isVideoRecordingEnabled()) {
      MXLOG(mxlog::TRACE, kLogger, "processEnter: OutputDirector tells me not to record");
    } else if (recording_) {
      MXLOG(mxlog::TRACE, kLogger, "processEnter: Already recording");
    } else {
      startRequested_ = true;
    }
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "processEnter: %s", e.what());
  }
}

void BufferedVideoRecorder::processExit() {
  const std::lock_guard<std::mutex> guard(lock_);
  if (recording_) {
    // The break is a source frame number and is compared with the delayed frame being written, not
    // with the one arriving. An exit at frame 1000 with a delay of 200 gives 1200; with 200
    // consecutive frames buffered, frame 1200 is written when 1399 arrives, and the file closes
    // then.
    breakFrame_ = currentFrame_ + stopDelay_;
    MXLOG(mxlog::DEBUG, kLogger, "processExit: currentFileName: %s", currentFileName_.c_str());
    MXLOG(mxlog::TRACE, kLogger, "processExit: Shall break at frame %d", breakFrame_);
  } else {
    MXLOG(mxlog::TRACE, kLogger, "processExit: Not recording");
  }
}

// An exception costs this frame only: it is logged and 0 is returned, as for a recorded frame. A
// negative result of `recordFrame` is passed on.
int BufferedVideoRecorder::pushFrame(IVideoSource* /*source*/, const tbf::PFramePart& framePart) {
  if (!framePart) return kStatusBadArgument;
  try {
    return recordFrame(framePart);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Frame %d not recorded: %s", framePart->getFrameNo(), e.what());
  } catch (...) {
    MXLOG(mxlog::ERROR, kLogger, "Frame %d not recorded", framePart->getFrameNo());
  }
  return 0;
}

void BufferedVideoRecorder::doProcessEnter() {
  {
    // A request made while the last one was being served finds its file open: the pass joins it
    // instead of splitting it.
    const std::lock_guard<std::mutex> guard(lock_);
    // The exchange clears the request even when a file is already open, so it cannot start another
    // file later. The lock is released before `newFile`, which takes it again.
    if (!std::exchange(startRequested_, false) || recording_) return;
  }
  if (!buffer_.empty() && buffer_.front()) {
    // The oldest buffered frame gives the file its time, so the name tells when the recorded
    // lead-in starts rather than when the pass entered.
    const int status = newFile(*buffer_.front());
    if (status < 0) MXLOG(mxlog::ERROR, kLogger, "No video file for the pass (%d)", status);
  }
}

int BufferedVideoRecorder::recordFrame(const tbf::PFramePart& part) {
  doProcessEnter();
  if (AssureDizImageIsValid(*part) != 0) return kStatusBadArgument;
  if (!director_) return kStatusFailed;
  const int frameNo = part->getFrameNo();
  if (frameNo % decimation_ != 0) return 0;

  // Keeps the buffer at its limit while nothing is recorded. During recording each kept frame adds
  // one and takes one out, so the delay stays at what the buffer held when the file was started,
  // even if it was not yet full.
  if (static_cast<int>(buffer_.size()) >= bufferSize_) buffer_.pop_front();
  buffer_.push_back(part);
  {
    const std::lock_guard<std::mutex> guard(lock_);
    currentFrame_ = frameNo;
    if (!recording_) return 0;
  }
  const tbf::PFramePart delayed = std::move(buffer_.front());
  buffer_.pop_front();
  {
    const DizImg* frame = *delayed;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, grey2rgb.pushFrame(frame));
  }
  try {
    stream_->pushFrame(grey2rgb.getValue());
  } catch (const VStreamException& e) {
    recover(e, __LINE__, __FILE__);
    return 0;
  }
  // The count includes the frame just written, so the first frame of a file has count 1 and
  // relative number 0.
  const int written = stream_->frameCount();
  const int relFrameNo = written - 1;
  bool reachedBreak = false;
  {
    // Deciding the stop and marking the file closed is one step, so that an enter coming
    // meanwhile either cancels the stop or asks for a new file, never joins the file being closed.
    const std::lock_guard<std::mutex> guard(lock_);
    fileFrames_ = written;
    // At or past, not equal: with decimation 3 a break at 1201 is met by frame 1203, as 1201 is
    // never buffered.
    reachedBreak = breakFrame_ != -1 && delayed->getFrameNo() >= breakFrame_;
    if (reachedBreak) {
      breakFrame_ = -1;
      markClosedLocked();
    }
  }
  // Logs the delayed frame, so that record numbers match the video's frames, and does so before
  // `finishClosed` ends the period, so that the last frame is still logged.
  writers_.push(*delayed, relFrameNo);
  director_->setRelFrameNo(frameNo, relFrameNo);
  if (reachedBreak) {
    finishClosed(false);
    return 0;
  }
  // A file that ends here anyway is not split into an empty one.
  if (written >= maxFramesPerFile_) QEL_LOGGED_GUARDED_CALL_AS(kLogger, newFile(*delayed));
  return 0;
}

bool BufferedVideoRecorder::markClosed() {
  const std::lock_guard<std::mutex> guard(lock_);
  return markClosedLocked();
}

// The caller holds `lock_`. Only the call that finds a file open gets true, and it must then call
// `finishClosed`, because the stream and the writers are left untouched here.
bool BufferedVideoRecorder::markClosedLocked() {
  if (!recording_) return false;
  MXLOG(mxlog::DEBUG, kLogger, "Closing current stream (frame=%d, count=%d)", currentFrame_, fileFrames_);
  recording_ = false;
  fileFrames_ = 0;
  currentFileName_.clear();
  return true;
}

void BufferedVideoRecorder::finishClosed(bool keepVehicles) {
  writers_.end(keepVehicles);
  // Moving the stream out leaves `stream_` null whatever `close` does, so the same stream is not
  // closed twice.
  const std::unique_ptr<OVStream> stream = std::move(stream_);
  if (!stream) return;
  try {
    stream->close();
  } catch (const VStreamException& e) {
    // The file is still renamed and plays to its last whole frame.
    MXLOG(mxlog::ERROR, kLogger, "recover: VStreamException: %s @ %s:%d @@ %s:%d", e.message.c_str(), e.file.c_str(),
          e.line, __FILE__, __LINE__);
    director_->reCheckOutputLocations();
  }
}

bool BufferedVideoRecorder::closeFile(bool keepVehicles) {
  if (!markClosed()) return false;
  finishClosed(keepVehicles);
  return true;
}

// Frames still waiting in the buffer are not written to the file; they stay buffered. The result
// is 0 even when closing fails.
int BufferedVideoRecorder::ensureFileClosed() {
  try {
    closeFile(false);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Closing the video file: %s", e.what());
  }
  return 0;
}

int BufferedVideoRecorder::getCurrentFrameNo() {
  const std::lock_guard<std::mutex> guard(lock_);
  // Three frames written give 2; a file just opened, with none written, gives -1.
  return recording_ ? fileFrames_ - 1 : kNoFrame;
}

int BufferedVideoRecorder::newFile(const tbf::FramePart& frame) {
  const bool carried = closeFile(true);
  // Whatever way this returns without a new file, the carried vehicle log is ended after all.
  bool begun = false;
  // Holds references, so the destructor sees the value `begun` has on leaving the function, by a
  // return or an exception alike.
  struct EndCarried {
    PeriodWriterSet& writers;
    const bool& carried;
    const bool& begun;
    ~EndCarried() {
      if (carried && !begun) writers.endVehicles();
    }
  } endCarried{writers_, carried, begun};

  if (!director_) return kStatusFailed;
  if (!director_->isVideoRecordingEnabled()) return 0;
  boost::posix_time::ptime time = frame.getCaptureTime();
  if (time.is_not_a_date_time()) {
    MXLOG(mxlog::WARNING, kLogger, "Frame %d has no capture time: its video file is named by the time now",
          frame.getFrameNo());
    time = boost::posix_time::microsec_clock::local_time();
  }
  const std::string suffix = VideoRecorder::videoSuffix(letter_, decimation_);
  const std::string prefix = director_->getHeavyOutputFileNamePrefix(time);
  if (prefix.empty() || !OutputDirector::ensureDirExists(prefix)) {
    MXLOG(mxlog::ERROR, kLogger, "Unable to ensure dir exists for %s", prefix.c_str());
    return 0;
  }
  // The video's suffix is passed along so that the number chosen is free for the video as well as
  // for the logs.
  const PeriodName period = writers_.name(prefix, {suffix});
  writers_.begin(period, carried);
  begun = true;
  const std::string fileName = period.file(suffix);
  MXLOG(mxlog::TRACE, kLogger, "Starting new video file (absFrameNo=%d, t=%s): %s", frame.getFrameNo(),
        boost::posix_time::to_iso_string(time).c_str(), fileName.c_str());
  const DizImg* image = frame;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, grey2rgb.pushFrame(image));
  auto stream = std::make_unique<OVStream>();
  try {
    stream->open(fileName.c_str(), grey2rgb.getValue(), OVSettings{bitrate_, fps_ / decimation_});
  } catch (const VStreamException& e) {
    // The failed stream is handed over so that `recover` closes it and ends the writers begun
    // above.
    stream_ = std::move(stream);
    recover(e, __LINE__, __FILE__);
    return 0;
  }
  stream_ = std::move(stream);
  {
    const std::lock_guard<std::mutex> guard(lock_);
    // Set only once `stream_` is in place, because `recordFrame` uses the stream whenever it finds
    // this flag set.
    recording_ = true;
    fileFrames_ = 0;
    currentFileName_ = fileName;
  }
  MXLOG(mxlog::INFO, kLogger, "Started new video file (absFrameNo=%d): %s", frame.getFrameNo(), fileName.c_str());
  return 0;
}

// Does not go through `closeFile`, which would return early after a failed open: `recording_` is
// still false then, though the writers have begun. No new file is requested here; later frames are
// only buffered until the next `processEnter`.
void BufferedVideoRecorder::recover(const VStreamException& e, int line, const char* file) {
  MXLOG(mxlog::ERROR, kLogger, "recover: VStreamException: %s @ %s:%d @@ %s:%d", e.message.c_str(), e.file.c_str(),
        e.line, file, line);
  // The file is given up as a whole: its writers end with it, so no period's logs are left open.
  {
    const std::lock_guard<std::mutex> guard(lock_);
    recording_ = false;
    fileFrames_ = 0;
    currentFileName_.clear();
  }
  writers_.end();
  if (stream_) {
    try {
      stream_->close();
    } catch (const VStreamException&) {
      // Fails as the write did; the one ERROR above says why.
    }
    stream_.reset();
  }
  if (director_) director_->reCheckOutputLocations();
}

}  // namespace tro
