// The vehicle log builder: the pairing of enter, exit and result across the recorded frames.
#include "rerazud-output/vehiclelog-builder.h"

#include <climits>
#include <exception>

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
  log_.clear();
  lastBeforeRestart_.reset();
  formWarned_ = false;
  savedAs_.clear();
  saveErrorLogged_ = false;
  PassLogBarrier::instance().setWriting(true);
}

VehicleLogBuilder::~VehicleLogBuilder() { PassLogBarrier::instance().setWriting(false); }

void VehicleLogBuilder::restart(const PeriodName& period) {
  save();
  log_.clear();
  period_ = period;
  lastBeforeRestart_ = lastPushed_;
  formWarned_ = false;
  savedAs_.clear();
  saveErrorLogged_ = false;
  PassLogBarrier::instance().setWriting(true);
}

bool VehicleLogBuilder::write(const std::string& fileName, std::string& savedAs, const VehicleLog& log) {
  const std::string& target = savedAs.empty() ? fileName : savedAs;
  utils::WriteResult written;
  {
    utils::PartFile file(target);
    if (!log.write(file, target.c_str()))
      written.error = file.error().empty() ? "cannot make the text of " + target : file.error();
    else
      written = savedAs.empty() ? file.commit(true) : file.commitReplacing(true);
  }
  // A file renamed into place whose directory could not be synced is still there under its name.
  if (!written.path.empty()) savedAs = written.path;
  if (written.ok) return true;
  if (onFailure_) onFailure_(written.error);
  return false;
}

bool VehicleLogBuilder::saveWaiting() {
  // Logs that failed earlier go first, so that files appear in period order once space returns.
  while (!waiting_.empty()) {
    WaitingLog& oldest = waiting_.front();
    if (!write(oldest.fileName, oldest.savedAs, oldest.log)) return false;
    MXLOG(mxlog::INFO, kLogger, "Saved %d vehicles to %s after an earlier failure",
          static_cast<int>(oldest.log.vehicles.size()), oldest.savedAs.c_str());
    waiting_.pop_front();
  }
  return true;
}

void VehicleLogBuilder::logSaveError(const char* detail) {
  if (saveErrorLogged_) return;
  saveErrorLogged_ = true;
  MXLOG(mxlog::ERROR, kLogger, "Unable to save %d vehicles to %s%s", static_cast<int>(log_.vehicles.size()),
        period_.file(kSuffix).c_str(), detail);
}

void VehicleLogBuilder::savePass() {
  if (!saveWaiting()) {
    // Written after the waiting ones, at the period's end or a later pass.
    logSaveError(": earlier logs still wait");
    return;
  }
  if (!write(period_.file(kSuffix), savedAs_, log_)) logSaveError("");
}

void VehicleLogBuilder::fflush() {
  save();
  // The period is over: a result the recorder has not seen by now will not be listed.
  PassLogBarrier::instance().setWriting(false);
}

void VehicleLogBuilder::save() {
  const std::string fileName = period_.file(kSuffix);
  MXLOG(mxlog::DEBUG, kLogger, "Saving log to %s", fileName.c_str());
  const bool noneWaits = saveWaiting();
  if (noneWaits && write(fileName, savedAs_, log_)) return;
  logSaveError(noneWaits ? "" : ": earlier logs still wait");
  waiting_.push_back(WaitingLog{fileName, savedAs_, log_});
  if (waiting_.size() > kMaxWaitingLogs) {
    MXLOG(mxlog::ERROR, kLogger, "Dropping %d vehicles of %s: too many logs wait to be saved",
          static_cast<int>(waiting_.front().log.vehicles.size()), waiting_.front().fileName.c_str());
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
  if (state_ == 1) {
    if (!enter || enter == lastEnterSeen_) return;
    lastEnterSeen_ = enter;
    // An exit or result from before this enter belongs to an earlier pass (one that began before
    // the period did): it is not this pass's.
    if (exit && *exit < *enter) lastExitSeen_ = exit;
    if (result && *result < *enter) lastResultSeen_ = result;
    MXLOG(mxlog::DEBUG, kLogger, "frame difference on enter: %lld", static_cast<long long>(*enter) - n);
    recordEnter(n);
    state_ = 2;
    return;
  }
  if (state_ == 2) {
    if (!exit || exit == lastExitSeen_) return;
    lastExitSeen_ = exit;
    MXLOG(mxlog::DEBUG, kLogger, "frame difference on exit: %lld", static_cast<long long>(*exit) - n);
    recordExit(meta["last_v_exit"], n);
    state_ = 3;
  }
  if (state_ == 3) {
    if (!result || result == lastResultSeen_) return;
    MXLOG(mxlog::DEBUG, kLogger, "resultAbsF=%d, last=%d", *result, lastResultSeen_.value_or(-1));
    lastResultSeen_ = result;
    if (recordResult(meta["last_v_result"], n))
      MXLOG(mxlog::DEBUG, kLogger, "frame difference on result: %lld", static_cast<long long>(*result) - n);
    state_ = 1;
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
  v.frameOut = *resultFrame_;
  if (v.tgFirstType != -1 && v.tgSecondType != -1) {
    // The border is a pipeline frame number; the result's own offset moves it into ours.
    const long long offset = static_cast<long long>(n) - 1 - result["f"].asInt();
    const long long border = v.tgBorderFrame + offset;
    if (border > static_cast<long long>(v.frameIn) + 1 && border <= v.framePreOut && border < v.frameOut) {
      Vehicle leading = v;
      leading.type = v.tgFirstType;
      leading.wheels = v.tgFirstWheels;
      leading.frameOut = static_cast<int>(border) - 1;
      leading.labels.insert(kTailgater);
      log_.vehicles.push_back(leading);
      v.frameIn = static_cast<int>(border);
    } else {
      MXLOG(mxlog::WARNING, kLogger, "frame %d: tailgating border %lld lies outside the pass [%d, %d]; listed as one",
            n, border, v.frameIn, v.framePreOut);
    }
    v.labels.insert(kTailgater);
  }
  log_.vehicles.push_back(v);
  savePass();
  PassLogBarrier::instance().done(v.uuid);
  return true;
}

}  // namespace tro
