// The output checker: free space, then a probe file written, read back and removed.
#include "rerazud-output/output-checker.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {
namespace {

// Judges whether an output directory can take files: it measures free space, then writes, reads
// back and removes a small probe file. check() decides whether a new measurement is due,
// carryOutCheck() makes it and stores the outcome, and probe() does the file work. checkMutex_
// lets one check run at a time, while lock_ guards the fields and is released during disk work, so
// the getters do not wait for a slow disk. The owner must force the first check, because an
// unforced one returns the initial state until then.
constexpr const char* kLogger = "OutputChecker";
// Probe names drawn before a directory that refuses every fresh name counts as unwritable.
constexpr int kProbeNameAttempts = 100;

std::chrono::steady_clock::time_point systemMonotonic() { return std::chrono::steady_clock::now(); }
boost::posix_time::ptime systemLocal() { return boost::posix_time::microsec_clock::local_time(); }
std::uintmax_t systemSpace(const std::string& directory, boost::system::error_code& error) {
  return boost::filesystem::space(directory, error).available;
}

}  // namespace

OutputChecker::OutputChecker(std::string name)
    : name_(std::move(name)),
      monotonicClock_(&systemMonotonic),
      localClock_(&systemLocal),
      spaceQuery_(&systemSpace),
      probeNames_(std::random_device{}()) {}

int OutputChecker::init(int minFreeSpaceMb, double lowSpaceFactor, int minCheckIntervalS) {
  bool valid = false;
  {
    // The lock ends with this block because checkParams() takes lock_ again, and a std::mutex
    // locked twice by one thread deadlocks. The values are stored before they are judged, so a
    // rejected call leaves them in place.
    const std::lock_guard<std::mutex> guard(lock_);
    minFreeSpaceMb_ = minFreeSpaceMb;
    lowSpaceFactor_ = lowSpaceFactor;
    // Widened before multiplying: 3600 s is 3,600,000,000 microseconds, more than a 32-bit int
    // holds.
    minCheckInterval_ = boost::posix_time::microseconds(static_cast<std::int64_t>(minCheckIntervalS) * 1000000);
  }
  valid = checkParams();
  if (valid) return 0;
  MXLOG(mxlog::ERROR, kLogger, "%s: bad params", name_.c_str());
  return kStatusBadArgument;
}

bool OutputChecker::checkParams() const {
  const std::lock_guard<std::mutex> guard(lock_);
  // With a factor below 1 the low-space threshold would lie under the minimum, and kLowSpace could
  // never be reported.
  return minFreeSpaceMb_ > 0 && lowSpaceFactor_ >= 1.0 && !minCheckInterval_.is_special();
}

void OutputChecker::setDirectory(const std::string& directory) {
  const std::lock_guard<std::mutex> guard(lock_);
  directory_ = directory;
}

std::string OutputChecker::getDirectory() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return directory_;
}

int OutputChecker::getFreeSpaceMb() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return freeSpaceMb_;
}

OutputChecker::State OutputChecker::getState() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

boost::posix_time::ptime OutputChecker::getLastCheckTime() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return lastCheckTime_;
}

void OutputChecker::setClocks(MonotonicClock monotonic, LocalClock local) {
  const std::lock_guard<std::mutex> guard(lock_);
  monotonicClock_ = monotonic ? monotonic : &systemMonotonic;
  localClock_ = local ? local : &systemLocal;
}

void OutputChecker::setSpaceQuery(SpaceQuery query) {
  const std::lock_guard<std::mutex> guard(lock_);
  spaceQuery_ = query ? query : &systemSpace;
}

// A forced call waits for a running check and then makes its own. An unforced call never queues
// behind another check: it returns the stored state while the interval lasts. An exception gives
// kError but leaves the time of the last check alone, so the retry is not put off by a further
// interval.
OutputChecker::State OutputChecker::check(bool force) {
  try {
    std::unique_lock<std::mutex> checking(checkMutex_, std::defer_lock);
    if (force) {
      checking.lock();
    } else {
      {
        const std::lock_guard<std::mutex> guard(lock_);
        // Never checked: the initial state until the owner forces the first check.
        if (!checked_ || monotonicClock_() - lastCheckMonotonic_ <
                             std::chrono::microseconds(minCheckInterval_.total_microseconds()))
          return state_;
      }
      // Another thread is already probing; its predecessor's result is good enough for an unforced
      // caller.
      if (!checking.try_lock()) return getState();
    }
    return carryOutCheck();
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "%s: check failed: %s", name_.c_str(), e.what());
  } catch (...) {
    MXLOG(mxlog::ERROR, kLogger, "%s: check failed", name_.c_str());
  }
  const std::lock_guard<std::mutex> guard(lock_);
  state_ = kError;
  return state_;
}

// Expects checkMutex_ to be held, which is also what protects probeNames_. The parameters are
// copied under lock_ so that the disk is touched without it.
OutputChecker::State OutputChecker::carryOutCheck() {
  std::string directory;
  int minimum = 0;
  double factor = 0.0;
  SpaceQuery query = nullptr;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    directory = directory_.empty() ? "." : directory_;
    minimum = minFreeSpaceMb_;
    factor = lowSpaceFactor_;
    query = spaceQuery_;
  }
  State state = kError;
  boost::system::error_code error;
  const std::uintmax_t available = query(directory, error);
  if (error) {
    MXLOG(mxlog::ERROR, kLogger, "%s: Can't bfs::space(%s)", name_.c_str(), directory.c_str());
  } else {
    // Bytes to whole megabytes, rounded down: 1,073,741,824 >> 20 is 1024.
    const int freeMb = static_cast<int>(available >> 20);
    {
      const std::lock_guard<std::mutex> guard(lock_);
      freeSpaceMb_ = freeMb;
    }
    MXLOG(mxlog::TRACE, kLogger, "%s: Checked free space: %d MB", name_.c_str(), freeMb);
    // With a minimum of 200 and a factor of 3.0, 199 MB is insufficient and skips the probe, 200
    // to 599 MB is low, and 600 MB or more is OK. The probe can still turn the last two into
    // kError.
    if (freeMb < minimum) state = kInsufficientSpace;
    else state = probe(directory, static_cast<double>(minimum) * factor > static_cast<double>(freeMb) ? kLowSpace : kOk);
  }
  const std::lock_guard<std::mutex> guard(lock_);
  state_ = state;
  checked_ = true;
  // The interval runs from the end of the check, and a check that found an error is kept for the
  // interval too.
  lastCheckMonotonic_ = monotonicClock_();
  lastCheckTime_ = localClock_();
  return state_;
}

OutputChecker::State OutputChecker::probe(const std::string& directory, State spaceState) {
  int r = 0;
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < kProbeNameAttempts && fd < 0; ++attempt) {
    // Masked to 31 bits, so the number is never negative and reads back through "%d" unchanged.
    r = static_cast<int>(probeNames_() & 0x7fffffffU);
    path = directory + "/__test." + std::to_string(r) + ".tmp";
    // O_EXCL makes an existing file of that name an error, so the probe never overwrites anything.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a name already taken is worth another draw; other errors would meet the next name as
    // well.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    MXLOG(mxlog::ERROR, kLogger, "%s: cannot open for writing: %s", name_.c_str(), path.c_str());
    return kError;
  }
  const std::string text = std::to_string(r) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Some file systems report a failed write only at close, so its result counts too.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    MXLOG(mxlog::ERROR, kLogger, "%s: cannot write: %s", name_.c_str(), path.c_str());
    ::unlink(path.c_str());
    return kError;
  }
  State state = spaceState;
  if (FILE* in = std::fopen(path.c_str(), "r")) {
    int value = 0;
    const int count = std::fscanf(in, "%d\n", &value);
    std::fclose(in);
    // A count of 1 means a number was parsed; 0 or EOF means the file held none, which is logged
    // apart from a wrong value.
    if (count == 1 && value == r) {
      MXLOG(mxlog::TRACE, kLogger, "%s: success: %s", name_.c_str(), path.c_str());
    } else if (count == 1) {
      MXLOG(mxlog::ERROR, kLogger, "%s: read-value (%d) != write-value (%d): %s", name_.c_str(), value, r,
            path.c_str());
      state = kError;
    } else {
      MXLOG(mxlog::ERROR, kLogger, "%s: fscanf failed (%d): %s", name_.c_str(), count, path.c_str());
      state = kError;
    }
  } else {
    MXLOG(mxlog::ERROR, kLogger, "%s: cannot open for reading: %s", name_.c_str(), path.c_str());
    state = kError;
  }
  ::unlink(path.c_str());
  return state;
}

}  // namespace tro
