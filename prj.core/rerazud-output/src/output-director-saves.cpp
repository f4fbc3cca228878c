// The output director's saved images, objects, snapshots and settings dumps, the two save tasks,
// the free-space watch and the sending service it publishes.
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include "image-files/image-files.h"
#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-output/output-director.h"
#include "rerazud-services/core-monitoring.h"
#include "sendobject/factory.h"
#include "sendobject/json-line.h"
#include "sendobject/sendobject.h"
#include "stopwatch/dizstopwatch.h"
#include "subsystem-framework/frame-part.h"
#include "utils/file-writing.h"

namespace tro {
namespace {

// Saves images and JSON objects without making the caller wait for the disk. saveImage() and
// saveObject() ask whether recording is allowed and whether the key's period has passed, then
// queueNamedSave() numbers a path and queues a task whose execute() writes the file later, so a
// returned path may name a file that does not exist yet. Settings dumps skip the queue and are
// written on the calling thread. A separate thread refreshes the two output checkers, whose stored
// state the saves consult, and passes the results to the monitoring service.
constexpr const char* kLogger = "OutputDirector";
// A stalled disk is reported at most this often while saves are refused.
constexpr std::chrono::seconds kQueueFullWarningPeriod{60};

DizStopwatch gsw_saveImage("gsw_saveImage", __FILE__, __LINE__, "OutputDirector::saveImage");
DizStopwatch gsw_saveObject("gsw_saveObject", __FILE__, __LINE__, "OutputDirector::saveObject");

// Decides both the file extension in saveImage() and the encoder in SaveImageTask::execute(), so
// the two cannot disagree. Anything but 8-bit images of one or three channels goes to TIFF.
bool isJpegImage(const DizImg* image) {
  return image->element_type == TYP_UINT8 && (image->channels == 1 || image->channels == 3);
}

// Frees a pixel buffer that this file allocated, on every path.
struct OwnedImage {
  // Zeroed at the start, so the destructor finds a null data pointer and frees nothing when no
  // buffer was allocated.
  DizImg image{};
  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() {
    if (image.data != nullptr) FreeDizImage(&image);
  }
};

// Expects userData to point to a JSON array, to which it appends one entry. "spa" is seconds per
// activation: 3,000,000 ticks at 1,000,000 per second over 6 activations give 0.5.
void collectStopwatch(const char* name, const char* /*file*/, int /*line*/, const char* /*comment*/,
                      std::int64_t activations, std::int64_t ticks, double ticksPerSecond, void* userData) {
  // A stopwatch that never ran is left out, which also keeps the division below from dividing by
  // zero.
  if (activations <= 0) return;
  Json::Value entry(Json::objectValue);
  entry["name"] = name;
  entry["activations"] = Json::Int64(activations);
  entry["spa"] = static_cast<double>(ticks) / ticksPerSecond / static_cast<double>(activations);
  entry["ticks"] = static_cast<double>(ticks);
  static_cast<Json::Value*>(userData)->append(entry);
}

}  // namespace

SaveImageTask::SaveImageTask(tbf::PImage image, std::string path, bool transpose)
    : image_(std::move(image)), path_(std::move(path)), transpose_(transpose) {}

std::string SaveImageTask::getDescription() const { return "Save image: " + path_; }

// Runs from the save queue, after saveImage() has returned, so a failure can only be logged; the
// caller already holds the path.
void SaveImageTask::execute() {
  try {
    if (!image_) {
      MXLOG(mxlog::WARNING, kLogger, "Unable to save null image to %s", path_.c_str());
      return;
    }
    const DizImg* source = *image_;
    const ExtImgProps eip{isJpegImage(source) ? FMT_JPEG : FMT_TIFF, COMP_PACKBITS, 0.0F, 0.0F, 100};
    // Declared outside the branch because toSave may point into it until the encoder has finished.
    OwnedImage transposed;
    const DizImg* toSave = source;
    if (transpose_) {
      // The first call sets up and allocates the target, the second fills in the pixels. If the
      // second fails, the destructor of OwnedImage still frees the buffer.
      int status = CloneTransposedDizImagePrototype(&transposed.image, source, AO_ALLOCATE);
      if (status >= 0) status = TransposeDizImage(&transposed.image, source);
      if (status < 0) {
        MXLOG(mxlog::WARNING, kLogger, "Unable to transpose image for %s: %d", path_.c_str(), status);
        return;
      }
      toSave = &transposed.image;
    }
    // Encoded under the ".part" name and renamed when complete: a reader never finds half an image.
    utils::PartFile file(path_);
    if (!file.isOpen()) {
      MXLOG(mxlog::WARNING, kLogger, "Unable to write image %s: %s", path_.c_str(), file.error().c_str());
      return;
    }
    const int status = SaveDizImageEx(file.partPath().c_str(), toSave, &eip, 0);
    if (status < 0) {
      MXLOG(mxlog::WARNING, kLogger, "QEL_LOGGED_WARNED_CALL(%s) => %d", "SaveDizImageEx(filename.c_str(), toSave, &eip)",
            status);
      // Abandoned rather than committed, so a partly encoded file never gets the final name.
      file.abandon();
      return;
    }
    const utils::WriteResult written = file.commit();
    if (!written.ok) MXLOG(mxlog::WARNING, kLogger, "Unable to write image %s: %s", path_.c_str(), written.error.c_str());
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Exception in SaveImageTask: %s", e.what());
  }
}

SaveObjectTask::SaveObjectTask(Json::Value object, std::string path) : object_(std::move(object)), path_(std::move(path)) {}

std::string SaveObjectTask::getDescription() const { return "Save object: " + path_; }

// Writes the object as one line: added to the end of a file that exists, otherwise as a new file.
void SaveObjectTask::execute() {
  try {
    const std::string line = sendobject::toJsonLine(object_);
    boost::system::error_code error;
    // With an error code the query does not throw; if the path cannot be examined it yields false,
    // and the task takes the whole-file branch, whose own failure is then logged.
    const bool exists = boost::filesystem::exists(path_, error);
    const utils::WriteResult written = exists ? utils::appendRecord(path_, line) : utils::writeWholeFile(path_, line);
    if (!written.ok) {
      MXLOG(mxlog::ERROR, kLogger, "Exception in SaveObjectTask: %s%s (%s)",
            exists ? "Unable to open file for appending: " : "Unable to write file: ", path_.c_str(),
            written.error.c_str());
    }
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Exception in SaveObjectTask: %s", e.what());
  }
}

bool OutputDirector::isImageRecordingEnabled() {
  // The setting is tested first, so disabled logging never touches the checker. The check is
  // unforced and answers from the stored state while its interval lasts.
  return imageLoggingEnabled_ && allowsWriting(outputChecker_.check(false));
}

// Returns the path the task was given, or an empty string when the save is refused. With directory
// "/out", prefix "P", key "wi-xy", counter 7 and extension ".json" the path is
// "/out/P_wi-xy_7.json".
std::string OutputDirector::queueNamedSave(const std::string& key, const char* extension,
                                           const std::function<async::PTask(const std::string&)>& makeTask) {
  // Keys are the callers' words ("pass-frame", "wi-xy"); one that would name another directory is
  // a caller's fault, refused before it costs a number.
  if (key.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    MXLOG(mxlog::ERROR, kLogger, "Refusing to save under the key \"%s\": not part of a file name", key.c_str());
    return "";
  }
  // Directory and prefix are fetched before saveNameLock_ is taken, so that lock is never held
  // while waiting for prefixLock_.
  const std::string directory = getCurrentOutputDir();
  const std::string prefix = generateOutputFileNamePrefix(clock_(), nullptr);
  // The length test, the number and the push share one lock: callers cannot pass the limit
  // together, two saves cannot get the same number, and tasks are queued in the order of their
  // numbers.
  const std::lock_guard<std::mutex> guard(saveNameLock_);
  const std::size_t waiting = saveTasks_.length();
  if (waiting >= kMaxWaitingSaveTasks) {
    const auto now = std::chrono::steady_clock::now();
    // The first refusal is logged at once and later ones at most once per period; the refusals in
    // between are silent.
    if (!queueFullWarned_ || now - lastQueueFullWarning_ >= kQueueFullWarningPeriod) {
      MXLOG(mxlog::WARNING, kLogger, "%zu saves wait for the disk, refusing %s", waiting, key.c_str());
      queueFullWarned_ = true;
      lastQueueFullWarning_ = now;
    }
    return "";
  }
  std::string path = directory + "/" + prefix + "_" + key + "_" + std::to_string(saveCounter_) + extension;
  // Raised before the task is made, so if makeTask throws, the number is skipped and not used
  // twice. Refused saves return earlier and take none.
  ++saveCounter_;
  saveTasks_.push(makeTask(path));
  return path;
}

std::string OutputDirector::saveImage(tbf::PImage image, const std::string& key, const std::string& comment) {
  DizStopwatchControl timing(gsw_saveImage);
  try {
    // The order matters: shouldSave() records the moment as the key's last save, so asking it
    // while recording is off would use up the key's turn for nothing.
    if (!isImageRecordingEnabled() || !rateLimiter_.shouldSave(key)) return "";
    // A null image still gets a number and a path, without an extension; the task later logs that
    // there was nothing to save.
    const char* extension = !image ? "" : isJpegImage(*image) ? ".jpg" : ".tif";
    // Images under these two keys are stored with rows and columns exchanged.
    const bool transpose = key == "vp-slit" || key == "raw-slit";
    // Capturing by reference works because queueNamedSave() calls the function before it returns;
    // the task itself takes its own image pointer and path.
    const std::string path = queueNamedSave(key, extension, [&](const std::string& name) {
      return std::make_shared<SaveImageTask>(image, name, transpose);
    });
    if (path.empty()) return "";
    // The cast gives null for a null image or a plain one, and both take the shorter log line.
    if (const auto* part = dynamic_cast<const tbf::FramePart*>(image.get())) {
      const ruvo::TRect<int>& rect = part->getSourceRect();
      MXLOG(mxlog::TRACE, kLogger, "Saving image with key=%s FramePart(frameNo=%d timestamp=%s rect=%d,%d,%d,%d) at %s (%s)",
            key.c_str(), part->getFrameNo(), boost::posix_time::to_iso_string(part->getCaptureTime()).c_str(), rect.x,
            rect.y, rect.width, rect.height, path.c_str(), comment.c_str());
    } else {
      MXLOG(mxlog::TRACE, kLogger, "Saving image with key=%s at %s (%s)", key.c_str(), path.c_str(), comment.c_str());
    }
    return path;
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "saveImage(%s) failed: %s", key.c_str(), e.what());
    return "";
  }
}

// The task takes a copy of the object, so the caller may change or drop its own as soon as this
// returns.
std::string OutputDirector::saveObject(const Json::Value& object, const std::string& key, const std::string& comment) {
  DizStopwatchControl timing(gsw_saveObject);
  try {
    if (!isImageRecordingEnabled() || !rateLimiter_.shouldSave(key)) return "";
    const std::string path = queueNamedSave(key, ".json", [&](const std::string& name) {
      return std::make_shared<SaveObjectTask>(object, name);
    });
    if (path.empty()) return "";
    MXLOG(mxlog::TRACE, kLogger, "Saving object with key=%s at %s (%s)", key.c_str(), path.c_str(), comment.c_str());
    return path;
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "saveObject(%s) failed: %s", key.c_str(), e.what());
    return "";
  }
}

// Goes through saveObject(), so besides its own setting it depends on image recording being
// enabled and on the rate limit of the key "nsw".
std::string OutputDirector::takeNyrstopwatchSnapshot() {
  if (!recordStopwatchSnapshots_) return "";
  Json::Value snapshot(Json::objectValue);
  snapshot["what"] = "nyrstopwatch-snapshot";
  Json::Value stopwatches(Json::arrayValue);
  _enumerateDizStopwatchStats(&collectStopwatch, &stopwatches);
  snapshot["stopwatches"] = stopwatches;
  return saveObject(snapshot, "nsw", "");
}


// Written directly rather than queued, so a returned path names a finished file. Neither the
// image-logging setting nor the rate limiter applies; an empty string means disabled, not yet
// initialized or failed.
std::string OutputDirector::takeSettingsSnapshot() {
  try {
    if (!services_ || !services().getMyConfig().get<bool>("save-settings-dump", true)) return "";
    const std::string path = absoluteInCurrentDir(generateOutputFileNamePrefix(clock_(), nullptr) + "_settings.cfg");
    MXLOG(mxlog::DEBUG, kLogger, "Saving settings dump to %s", path.c_str());
    utils::PartFile file(path);
    if (!file.isOpen()) {
      MXLOG(mxlog::ERROR, kLogger, "Unable to write settings dump %s: %s", path.c_str(), file.error().c_str());
      return "";
    }
    if (mxprops::saveToCfg(file.partPath(), services().getRootConfig(), false) != 0) {
      file.abandon();
      return "";
    }
    const utils::WriteResult written = file.commit();
    if (!written.ok) {
      MXLOG(mxlog::ERROR, kLogger, "Unable to write settings dump %s: %s", path.c_str(), written.error.c_str());
      return "";
    }
    return written.path;
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "takeSettingsSnapshot failed: %s", e.what());
    return "";
  }
}

// Refreshes both checkers and reports them. The current directory is read before
// recordingStateLock_ is taken, so prefixLock_ is not requested under it; the lock then keeps each
// setDirectory() together with its check when several threads call this.
void OutputDirector::checkFreeSpace(bool force) {
  try {
    const std::string directory = getCurrentOutputDir();
    const std::lock_guard<std::recursive_mutex> guard(recordingStateLock_);
    outputChecker_.setDirectory(directory);
    const OutputChecker::State outputState = outputChecker_.check(force);
    // Without a separate heavy path both checkers look at the same directory, each with its own
    // minimum and factor.
    heavyOutputChecker_.setDirectory(heavyOutputPathPrefix_.empty() ? directory : heavyOutputPathPrefix_);
    const OutputChecker::State heavyState = heavyOutputChecker_.check(force);
    // Before the services are set the checks still update the stored states; only the report is
    // left out.
    if (!services_) return;
    if (const PCoreMonitoringService monitor = lookupCoreMonitoringService(services()))
      monitor->setStorageSpace(outputState, outputChecker_.getFreeSpaceMb());
    if (const PCoreMonitoringService monitor = lookupCoreMonitoringService(services()))
      monitor->setAltStorageSpace(heavyState, heavyOutputChecker_.getFreeSpaceMb());
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "checkFreeSpace failed: %s", e.what());
  }
}

int OutputDirector::startCheckFreeSpaceThread() {
  // The flag also serves as the "not running" mark, so a second start while the thread runs does
  // nothing.
  if (!freeSpaceThreadStopped_.load()) return 0;
  // Must be cleared before the thread exists, because its loop tests the flag first and would end
  // at once.
  freeSpaceThreadStopped_.store(false);
  freeSpaceThread_ = std::thread([this] { procCheckFreeSpaceThread(); });
  return 0;
}

void OutputDirector::procCheckFreeSpaceThread() {
  // At least a second apart: an interval of 0 would otherwise probe the disk without pause.
  const auto pause = std::chrono::seconds(std::max(1, minOutputCheckIntervalS_));
  while (!freeSpaceThreadStopped_.load()) {
    checkFreeSpace(false);
    std::unique_lock<std::mutex> lock(freeSpaceWakeLock_);
    // The condition is tested before sleeping and after each wake-up, so a stop ends the pause
    // early and a spurious wake-up does not shorten it.
    freeSpaceWake_.wait_for(lock, pause, [this] { return freeSpaceThreadStopped_.load(); });
  }
}

int OutputDirector::stopCheckFreeSpaceThread() {
  {
    // Set under the wake lock so that the change cannot fall between the thread's test and its
    // sleep; the notification would then be lost and the join would last a full pause.
    const std::lock_guard<std::mutex> lock(freeSpaceWakeLock_);
    freeSpaceThreadStopped_.store(true);
  }
  freeSpaceWake_.notify_all();
  // Waits for a check in progress to finish. On a repeated call the thread is no longer joinable,
  // and nothing happens.
  if (freeSpaceThread_.joinable()) freeSpaceThread_.join();
  return 0;
}

// Needs the services and coreId_, so init() calls it after both are set. The code below uses
// sendingService_ even when creation reported a failure, so the factory has to return an object in
// that case too.
void OutputDirector::createSendingServices() {
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  bool failed = false;
  sendingService_ = sendobject::createSendingService(root.getSubtree("sending-service"), coreId_, &failed);
  const int level = root.get<int>("sending-service.send_log_level", mxlog::ERROR);
  // The logger keeps the adapter, and through it the service, for the rest of the program.
  if (const auto adapter = sendobject::createMxLogAdapter(sendingService_, static_cast<mxlog::Priority>(level)))
    mxlog::registerListener(adapter);
  sendingService_->setStateMonitor(lookupCoreMonitoringService(services()));
  // Creation came before the monitor was attached, so its failure is reported here by hand.
  if (failed) {
    if (const PCoreMonitoringService monitor = lookupCoreMonitoringService(services()))
      monitor->sendingServiceStateChanged(false);
  }
  services().registerObject(kSendingServiceObjectName, std::dynamic_pointer_cast<tbf::Object>(sendingService_));
}

}  // namespace tro
