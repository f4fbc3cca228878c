// The vehicle log builder: the pairing of enter, exit and result across the recorded frames.
#include "rerazud-output/vehiclelog-builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <string_view>

#include "mxlog/mxlog.h"
#include "rerazud-services/pass-log-barrier.h"
#include "rovadezazada/json-forms.h"
#include "utils/file-writing.h"

namespace tro {
namespace {

constexpr const char* kLogger = "VehicleLogBuilder";
constexpr const char* kTailgater = "tailgater";

}  // namespace

void VehicleLogBuilder::begin(const PeriodName& period) {
  state_ = 0;
  lastEnterSeen_.reset();
  enterFrame_.reset();
  lastExitSeen_.reset();
  exitFrame_.reset();
  lastResultSeen_.reset();
  resultFrame_.reset();
  period_ = period;
  log_ = PeriodLog{period.file(kSuffix)};
  lastBeforeRestart_.reset();
  formWarned_ = false;
  saveErrorLogged_ = false;
  PassLogBarrier::instance().setWriting(true);
}

VehicleLogBuilder::~VehicleLogBuilder() { PassLogBarrier::instance().setWriting(false); }

void VehicleLogBuilder::restart(const PeriodName& period) {
  save();
  period_ = period;
  log_ = PeriodLog{period.file(kSuffix)};
  lastBeforeRestart_ = lastPushed_;
  formWarned_ = false;
  saveErrorLogged_ = false;
  PassLogBarrier::instance().setWriting(true);
}

namespace {

// The text around the vehicles of a log the builder wrote (no attributes on the root).
constexpr std::string_view kHead = "<?xml version=\"1.0\"?>\n<vehicle_log>\n";
constexpr std::string_view kTail = "</vehicle_log>\n";
constexpr std::string_view kEmptyTail = "<vehicle_log/>\n";

// The vehicles' elements as a log of them would hold them.
bool vehicleElements(const std::vector<Vehicle>& vehicles, const std::string& path, std::string& text, std::string& error) {
  VehicleLog log;
  log.vehicles = vehicles;
  std::string whole;
  const auto append = [&whole](std::string_view chunk) {
    whole.append(chunk);
    return true;
  };
  if (!log.write(append, path.c_str()) || whole.size() < kHead.size() + kTail.size() ||
      whole.compare(0, kHead.size(), kHead) != 0 || whole.compare(whole.size() - kTail.size(), kTail.size(), kTail) != 0) {
    error = "cannot make the text of " + path;
    return false;
  }
  text.assign(whole, kHead.size(), whole.size() - kHead.size() - kTail.size());
  return true;
}

}  // namespace

bool VehicleLogBuilder::copyWritten(const PeriodLog& log, utils::PartFile& file, std::string& error) {
  const int fd = ::open(log.savedAs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = log.savedAs + ": " + std::strerror(errno);
    return false;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = log.savedAs + ": " + std::strerror(errno);
    return false;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // A file holding passes ends with the closing tag; one without any, as an empty element.
  const std::string_view tail = log.written > 0 ? kTail : kEmptyTail;
  char end[kTail.size() > kEmptyTail.size() ? kTail.size() : kEmptyTail.size()];
  if (size < tail.size() || ::pread(fd, end, tail.size(), static_cast<off_t>(size - tail.size())) != static_cast<ssize_t>(tail.size()) ||
      std::string_view(end, tail.size()) != tail) {
    error = log.savedAs + " does not end as it was written";
    return false;
  }
  copyBuffer_.resize(64 * 1024);
  std::size_t left = size - tail.size();
  while (left > 0) {
    const ssize_t got = ::read(fd, copyBuffer_.data(), std::min(left, copyBuffer_.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = log.savedAs + ": " + (got < 0 ? std::strerror(errno) : "shorter than it was");
      return false;
    }
    if (!file.write(std::string_view(copyBuffer_.data(), static_cast<std::size_t>(got)))) {
      error = file.error();
      return false;
    }
    left -= static_cast<std::size_t>(got);
  }
  if (log.written == 0 && !file.write("<vehicle_log>\n")) {
    error = file.error();
    return false;
  }
  return true;
}

bool VehicleLogBuilder::write(PeriodLog& log) {
  utils::WriteResult written;
  if (log.savedAs.empty()) {
    // The first write: the whole log as the file's first content.
    VehicleLog whole;
    whole.vehicles = log.unsaved;
    utils::PartFile file(log.fileName);
    if (!whole.write(file, log.fileName.c_str()))
      written.error = file.error().empty() ? "cannot make the text of " + log.fileName : file.error();
    else
      written = file.commit(true);
  } else if (!log.unsaved.empty()) {
    std::string elements;
    bool replacing = true;
    {
      utils::PartFile file(log.savedAs);
      std::string copyError;
      if (!vehicleElements(log.unsaved, log.savedAs, elements, written.error)) {
      } else if (copyWritten(log, file, copyError)) {
        if (file.write(elements) && file.write(kTail))
          written = file.commitReplacing(true);
        else
          written.error = file.error();
      } else if (!file.isOpen() || !file.error().empty()) {
        written.error = file.error().empty() ? copyError : file.error();
      } else {
        // The file is no longer the one written here: it stays, and the passes not in it start
        // a file of their own.
        MXLOG(mxlog::ERROR, kLogger, "%s; its %d later vehicles go to a new file", copyError.c_str(),
              static_cast<int>(log.unsaved.size()));
        replacing = false;
      }
    }
    if (!replacing) {
      const std::string earlier = log.savedAs;
      const std::size_t earlierCount = log.written;
      log.savedAs.clear();
      log.written = 0;
      if (write(log)) return true;
      log.savedAs = earlier;
      log.written = earlierCount;
      return false;
    }
  } else {
    return true;  // everything listed is on disk
  }
  // A file renamed into place whose directory could not be synced is still there under its name.
  if (!written.path.empty()) {
    log.savedAs = written.path;
    log.written += log.unsaved.size();
    log.unsaved.clear();
  }
  if (written.ok) return true;
  if (onFailure_) onFailure_(written.error);
  return false;
}

bool VehicleLogBuilder::saveWaiting() {
  // Logs that failed earlier go first, so that files appear in period order once space returns.
  while (!waiting_.empty()) {
    PeriodLog& oldest = waiting_.front();
    if (!write(oldest)) return false;
    MXLOG(mxlog::INFO, kLogger, "Saved %d vehicles to %s after an earlier failure", static_cast<int>(oldest.written),
          oldest.savedAs.c_str());
    waiting_.pop_front();
  }
  return true;
}

void VehicleLogBuilder::logSaveError(const char* detail) {
  if (saveErrorLogged_) return;
  saveErrorLogged_ = true;
  MXLOG(mxlog::ERROR, kLogger, "Unable to save %d vehicles to %s%s", static_cast<int>(listed()),
        log_.fileName.c_str(), detail);
}

void VehicleLogBuilder::nameLog() {
  // A builder stopped without a period saves under the name of the period it has (the working
  // directory's).
  if (log_.fileName.empty()) log_.fileName = period_.file(kSuffix);
}

void VehicleLogBuilder::savePass() {
  nameLog();
  if (!saveWaiting()) {
    // Written after the waiting ones, at the period's end or a later pass.
    logSaveError(": earlier logs still wait");
    return;
  }
  if (!write(log_)) logSaveError("");
}

void VehicleLogBuilder::fflush() {
  save();
  // The period is over: a result the recorder has not seen by now will not be listed.
  PassLogBarrier::instance().setWriting(false);
}

void VehicleLogBuilder::save() {
  nameLog();
  MXLOG(mxlog::DEBUG, kLogger, "Saving log to %s", log_.fileName.c_str());
  const bool noneWaits = saveWaiting();
  if (noneWaits && write(log_)) return;
  logSaveError(noneWaits ? "" : ": earlier logs still wait");
  PeriodLog next{log_.fileName};
  waiting_.push_back(std::move(log_));
  log_ = std::move(next);
  if (waiting_.size() > kMaxWaitingLogs) {
    MXLOG(mxlog::ERROR, kLogger, "Dropping %d vehicles of %s: too many logs wait to be saved",
          static_cast<int>(waiting_.front().unsaved.size()), waiting_.front().fileName.c_str());
    waiting_.pop_front();
  }
}

std::optional<int> VehicleLogBuilder::memberInt(const Json::Value& meta, const char* key, const char* inner) {
  if (!meta.isObject()) {
    if (!meta.isNull() && !formWarned_) {
      formWarned_ = true;
      MXLOG(mxlog::WARNING, kLogger, "frame metadata is not an object; taken as empty");
    }
    return std::nullopt;
  }
  const Json::Value* value = &meta[key];
  bool wrongForm = false;
  if (inner != nullptr && !value->isNull()) {
    if (value->isObject())
      value = &(*value)[inner];
    else
      wrongForm = true;
  }
  if (!wrongForm && value->isNull()) return std::nullopt;
  if (!wrongForm && value->isInt()) return value->asInt();
  if (!formWarned_) {
    formWarned_ = true;
    MXLOG(mxlog::WARNING, kLogger, "frame metadata member %s%s%s has another form; taken as absent", key,
          inner != nullptr ? "." : "", inner != nullptr ? inner : "");
  }
  return std::nullopt;
}

void VehicleLogBuilder::push(const Json::Value& meta, int n) {
  if (lastBeforeRestart_) {
    // The owner's numbering began again with the new period: move the kept frames into it.
    if (n <= *lastBeforeRestart_) {
      const long long shift = static_cast<long long>(*lastBeforeRestart_) + 1 - n;
      for (std::optional<int>* frame : {&enterFrame_, &exitFrame_})
        if (*frame) **frame = static_cast<int>(std::max<long long>(INT_MIN, **frame - shift));
    }
    lastBeforeRestart_.reset();
  }
  lastPushed_ = n;
  const std::optional<int> enter = memberInt(meta, "last_enter", nullptr);
  const std::optional<int> exit = memberInt(meta, "last_v_exit", "f");
  const std::optional<int> result = memberInt(meta, "last_v_result", "f");
  if (state_ == 0) {
    lastEnterSeen_ = enter;
    lastExitSeen_ = exit;
    lastResultSeen_ = result;
    state_ = 1;
  }
  // The states are tried in the order the changes come (exit, result, the next enter), so that
  // one frame may carry several of them: a result that came with its exit, and the result of a
  // pass whose exit work ran beside the frames, which may come as late as the next pass's enter.
  if (state_ == 2) {
    if (!exit || exit == lastExitSeen_) return;
    lastExitSeen_ = exit;
    MXLOG(mxlog::DEBUG, kLogger, "frame difference on exit: %lld", static_cast<long long>(*exit) - n);
    recordExit(meta["last_v_exit"], n);
    state_ = 3;
  }
  bool resultOnThisFrame = false;
  if (state_ == 3) {
    if (!result || result == lastResultSeen_) return;
    resultOnThisFrame = true;
    MXLOG(mxlog::DEBUG, kLogger, "resultAbsF=%d, last=%d", *result, lastResultSeen_.value_or(-1));
    lastResultSeen_ = result;
    if (recordResult(meta["last_v_result"], n))
      MXLOG(mxlog::DEBUG, kLogger, "frame difference on result: %lld", static_cast<long long>(*result) - n);
    state_ = 1;
  }
  if (state_ == 1) {
    if (!enter || enter == lastEnterSeen_) return;
    lastEnterSeen_ = enter;
    // An exit or result from before this enter belongs to an earlier pass (one that began before
    // the period did): it is not this pass's.
    if (exit && *exit < *enter) lastExitSeen_ = exit;
    if (result && *result < *enter) lastResultSeen_ = result;
    MXLOG(mxlog::DEBUG, kLogger, "frame difference on enter: %lld", static_cast<long long>(*enter) - n);
    recordEnter(n);
    // The next pass began after this one's exit, though the recorder saw both on one frame.
    if (resultOnThisFrame && resultFrame_ && *enterFrame_ <= *resultFrame_) enterFrame_ = *resultFrame_ + 1;
    state_ = 2;
  }
}

void VehicleLogBuilder::recordEnter(int n) { enterFrame_ = n - 1; }

void VehicleLogBuilder::recordExit(const Json::Value&, int n) { exitFrame_ = n - 1; }

bool VehicleLogBuilder::recordResult(const Json::Value& result, int n) {
  resultFrame_ = n - 1;
  Vehicle v;
  try {
    v = ConvertibleFromJsonTraits<Vehicle>::fromJson(result);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "frame %d: the result's vehicle cannot be read (%s); not listed", n, e.what());
    if (result.isObject() && result["uuid"].isString()) PassLogBarrier::instance().done(result["uuid"].asString());
    return false;
  }
  if (enterFrame_) v.frameIn = *enterFrame_;
  if (exitFrame_) v.framePreOut = *exitFrame_;
  // The result names the pipeline's frame it belongs to (the pass's exit frame), which the recorder
  // may see frames later: the exit work runs beside the frames. The exit's own offset between the
  // two numberings places it, never later than where it was seen.
  const long long resultF = result["f"].isInt() ? result["f"].asInt() : static_cast<long long>(n) - 1;
  long long out = static_cast<long long>(n) - 1;
  if (exitFrame_ && lastExitSeen_ && resultF >= *lastExitSeen_)
    out = std::min(out, static_cast<long long>(*exitFrame_) + (resultF - *lastExitSeen_));
  resultFrame_ = static_cast<int>(out);
  v.frameOut = *resultFrame_;
  if (v.tgFirstType != -1 && v.tgSecondType != -1) {
    // The border is a pipeline frame number; the offset that placed the result moves it into ours.
    const long long offset = out - resultF;
    const long long border = v.tgBorderFrame + offset;
    if (border > static_cast<long long>(v.frameIn) + 1 && border <= v.framePreOut && border < v.frameOut) {
      Vehicle leading = v;
      leading.type = v.tgFirstType;
      leading.wheels = v.tgFirstWheels;
      leading.frameOut = static_cast<int>(border) - 1;
      leading.labels.insert(kTailgater);
      log_.unsaved.push_back(leading);
      v.frameIn = static_cast<int>(border);
    } else {
      MXLOG(mxlog::WARNING, kLogger, "frame %d: tailgating border %lld lies outside the pass [%d, %d]; listed as one",
            n, border, v.frameIn, v.framePreOut);
    }
    v.labels.insert(kTailgater);
  }
  log_.unsaved.push_back(v);
  savePass();
  PassLogBarrier::instance().done(v.uuid);
  return true;
}

}  // namespace tro
