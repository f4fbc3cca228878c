/*
 * Replays a movie file through source, with settings to start late, end early, loop, skip frames
 * or follow a file of frame numbers. init() reads the settings and opens the files; run() then
 * calls readNextFrame() until the range ends, a push fails or stop() sets idle. Of the two
 * counters, currentFrameNo numbers the frames and includes skipped ones, while framesDelivered
 * counts pushed ones and shows whether a pass through the movie gave anything.
 */
#include "videosources/offline-video-source-provider.h"

#include <filesystem>
#include <ios>
#include <system_error>

#include "mxlog/mxlog.h"
#include "videosources/video-source-status.h"

namespace {

constexpr const char* kLogger = "VideoSources";

}  // namespace

using namespace videosources;

OfflineVideoSourceProvider::OfflineVideoSourceProvider() = default;

OfflineVideoSourceProvider::~OfflineVideoSourceProvider() { deleteVideoReader(reader); }

int OfflineVideoSourceProvider::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  brightnessCorrection = config.get<bool>("brightness-correction-enabled");
  if (brightnessCorrection) MXLOG(mxlog::TRACE, kLogger, "Brightness correction enabled");
  // A repeated init after a failed one starts from a new reader.
  deleteVideoReader(reader);
  reader = createVideoReader(VideoReader::TYPE_FFMPEG, brightnessCorrection);
  if (reader == nullptr) return kInternalError;

  startupDelay = config.get<int>("startup-delay", 0);
  // breakAtFrame moves on with each pass of a loop, so the configured value is kept beside it.
  breakAtFrame = breakAtFrameSetting = config.get<int>("break-at-frame", -1);
  skipAfterProcessFrame = config.get<int>("skip-after-process-frame", 0);
  if (skipAfterProcessFrame != 0)
    MXLOG(mxlog::TRACE, kLogger, "skip-after-process-frame is %d", skipAfterProcessFrame);

  const std::string sequenceFile = config.get("frameno-sequence-file", "");
  useFrameNoSequence = !sequenceFile.empty();
  if (useFrameNoSequence) {
    // A FIFO would be read frame by frame during the run, where a writer that never writes would
    // hold the run for ever (a stop included).
    std::error_code error;
    if (std::filesystem::is_fifo(sequenceFile, error)) {
      MXLOG(mxlog::ERROR, kLogger, "frameNoSequenceFile %s is a FIFO: a file is needed", sequenceFile.c_str());
      return kFileError;
    }
    // A repeated init may find the stream open, and open() fails on a stream that already has a
    // file. On a stream without a file close() sets failbit, which clear() removes.
    frameNoSequenceFile.close();
    frameNoSequenceFile.clear();
    frameNoSequenceFile.open(sequenceFile);
    if (!frameNoSequenceFile.is_open()) {
      MXLOG(mxlog::ERROR, kLogger, "Cannot open frameNoSequenceFile %s", sequenceFile.c_str());
      return kFileError;
    }
    MXLOG(mxlog::TRACE, kLogger, "Using frameNoSequenceFile %s", sequenceFile.c_str());
  }
  if (skipAfterProcessFrame != 0 && useFrameNoSequence) {
    MXLOG(mxlog::ERROR, kLogger, "skipAfterProcessFrame and useFrameNoSequence cannot be used simultaneously");
    return kContradictorySettings;
  }

  loop = config.get<bool>("loop", false);
  wheelCameraName = config.get<std::string>("wheel-camera-name");
  MXLOG(mxlog::TRACE, kLogger, "wheel-camera-name=%s", wheelCameraName.c_str());
  // The reader logs why, naming the movie.
  if (!reader->open(wheelCameraName.c_str())) return kFileError;
  services().getMyData().set("frame-count", reader->getTotalFrames());

  writeFrameTiming = config.get<bool>("write-frame-timing", false);
  if (writeFrameTiming) {
    MXLOG(mxlog::TRACE, kLogger, "frameTimingFileName=%s", kFrameTimingFileName);
    frameTimingFile.close();
    frameTimingFile.clear();
    frameTimingFile.open(kFrameTimingFileName, std::ios::out | std::ios::trunc);
    if (!frameTimingFile.is_open()) {
      MXLOG(mxlog::ERROR, kLogger, "Cannot open frameTimingFile %s", kFrameTimingFileName);
      return kFileError;
    }
  }
  initialized = true;
  return kOk;
}

// idle serves as both running mark and stop flag: a second call during a run returns at once, and
// a stop() made before the run has no effect on it.
int OfflineVideoSourceProvider::run() {
  if (!idle) return kOk;
  if (!initialized) return kInternalError;
  idle = false;
  bool startupSeekFailed = false;
  if (startupDelay > 0) {
    startupSeekFailed = !reader->seek(startupDelay);
    if (startupSeekFailed)
      MXLOG(mxlog::ERROR, kLogger, "Cannot seek movie %s to startup-delay %d: nothing to replay",
            wheelCameraName.c_str(), startupDelay);
    else
      currentFrameNo = reader->getPos();
  }
  source.streamStarted();
  int result = kOk;
  std::int64_t passStart = framesDelivered;
  // A startup delay that cannot be sought leaves an empty range.
  bool rangeEnded = startupSeekFailed;
  while (!idle) {
    if (!rangeEnded) {
      // Tested before the read, so the frame at the limit is not delivered; >= also catches a
      // number that skipping has carried past the limit.
      if (breakAtFrame > 0 && currentFrameNo >= breakAtFrame) {
        rangeEnded = true;
      } else {
        const int rc = readNextFrame();
        if (rc == kEndOfRange) {
          rangeEnded = true;
        } else if (rc < 0) {
          result = rc;
          break;
        } else {
          result = rc;
        }
      }
    }
    if (!rangeEnded) continue;
    rangeEnded = false;
    if (!loop) {
      result = kEndOfRange;
      break;
    }
    // Without this a loop could rewind for ever, for instance once the file of frame numbers is
    // used up, as a rewind does not restart that file.
    if (framesDelivered == passStart) {
      MXLOG(mxlog::ERROR, kLogger,
            "Offline replay of %s delivered no frame since its start or last rewind (startup-delay %d, break-at-frame "
            "%d, next frame %d): the run ends instead of rewinding",
            wheelCameraName.c_str(), startupDelay, breakAtFrame, currentFrameNo);
      result = kEndOfRange;
      break;
    }
    // Frame numbers go on across passes, so the limit moves by the length of a pass: startup-delay
    // 100 and break-at-frame 300 give frames 100 to 299, then a limit of 500 for frames 300 to
    // 499.
    breakAtFrame += breakAtFrameSetting - startupDelay;
    if (!reader->seek(startupDelay)) {
      MXLOG(mxlog::ERROR, kLogger, "Cannot rewind movie %s to frame %d", wheelCameraName.c_str(), startupDelay);
      return kFileError;
    }
    passStart = framesDelivered;
    result = kOk;
  }
  source.streamStopped();
  return result;
}

int OfflineVideoSourceProvider::stop() {
  idle = true;
  return kOk;
}

// Each attempt raises currentFrameNo, even the one that meets the end of the movie. A count of
// zero or less reads nothing.
bool OfflineVideoSourceProvider::skipFrames(std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    ++currentFrameNo;
    if (reader->readNextFrame() == nullptr) return false;
  }
  return true;
}

int OfflineVideoSourceProvider::readNextFrame() {
  if (reader == nullptr) return kInternalError;
  if (useFrameNoSequence) {
    // After number 3, a 7 skips three frames and delivers the one after them. A number that
    // repeats or goes back skips nothing: the movie is read on, not rewound.
    std::int64_t n = 0;
    if (!(frameNoSequenceFile >> n)) return kEndOfRange;
    // Only forward jumps skip; n > lastSequenceNo >= 0 keeps the difference in range.
    if (lastSequenceNo >= 0 && n > lastSequenceNo && !skipFrames(n - lastSequenceNo - 1)) return kEndOfRange;
    lastSequenceNo = n;
  }
  // A grey movie's levels as decoded; other frames are reduced once, into the frame part's pixels.
  const DizImg* frame = reader->readsGreyAsDecoded() ? reader->readNextGreyFrame() : reader->readNextFrame();
  if (frame == nullptr) return kEndOfRange;
  const int rc = source.pushFrame(frame, currentFrameNo);
  ++currentFrameNo;
  ++framesDelivered;
  // A setting of 2 delivers frames 0, 3, 6 and so on.
  if (skipAfterProcessFrame > 0 && !skipFrames(skipAfterProcessFrame)) return kEndOfRange;
  return rc;
}
