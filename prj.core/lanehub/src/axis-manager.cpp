// The axis manager: the event cycle and the request texts of enter, exit and pass.
#include "lanehub/axis-manager.h"

#include "efc/protocol.h"
#include "mxlog/mxlog.h"

#include <algorithm>
#include <utility>

namespace tro::dispatcher {

namespace {

constexpr const char* kLogger = "AxisManager";

// The reversal kinds name the entry direction first and the exit direction second.
// ReversalForwardBackward also takes the pairs where both directions are unknown or both are
// other.
enum class PassKind { Forward, Backward, ReversalBackwardForward, ReversalForwardBackward };

// Rows: enter direction, columns: exit direction, each unknown, backward, forward, other.
constexpr PassKind kPassKinds[4][4] = {
    {PassKind::ReversalForwardBackward, PassKind::Backward, PassKind::Forward, PassKind::ReversalForwardBackward},
    {PassKind::Backward, PassKind::Backward, PassKind::ReversalBackwardForward, PassKind::ReversalBackwardForward},
    {PassKind::Forward, PassKind::ReversalForwardBackward, PassKind::Forward, PassKind::ReversalForwardBackward},
    {PassKind::ReversalForwardBackward, PassKind::ReversalForwardBackward, PassKind::ReversalBackwardForward,
     PassKind::ReversalForwardBackward},
};

// The code itself is the index into kPassKinds, so the three direction constants have to be 0, 1
// and 2 in the table's order. A code outside them, 7 or -1 for instance, becomes 3, which keeps
// the lookup inside the table.
int directionIndex(int code) {
  return code == kDirectionUnknown || code == kDirectionBackward || code == kDirectionForward ? code : 3;
}

AxisManager::PassState successor(AxisManager::PassState event) {
  switch (event) {
    case AxisManager::ENTER:
      return AxisManager::EXIT;
    case AxisManager::EXIT:
      return AxisManager::PASS;
    case AxisManager::PASS:
      return AxisManager::ENTER;
  }
  return AxisManager::ENTER;
}

}  // namespace

// A limit of 0 is raised to 1, as send would otherwise refuse each event. The thread starts in the
// body, once the members it reads are initialised.
AxisManager::AxisManager(std::string name, std::size_t queueLimit)
    : name_(std::move(name)), queueLimit_(std::max<std::size_t>(queueLimit, 1)) {
  sender_ = std::thread([this] { run_sender(); });
}

// Gives the sender until stopBy_ to empty the queue, then waits for it to end. A request already
// handed to the lane controller is not cut short, so the join can outlast kStopDrainMs.
AxisManager::~AxisManager() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopBy_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopDrainMs);
  }
  // One wakes the sender from its idle wait or retry pause, the other wakes callers still waiting
  // in send.
  work_.notify_all();
  settled_.notify_all();
  sender_.join();
}

// The sender copies this pointer under the lock but calls through it unlocked, so a replaced
// controller may still be serving a request. While it is null, events stay queued and are retried.
void AxisManager::set_lane_controller(ILaneControllerInterface* controller) {
  std::lock_guard<std::mutex> lock(mutex_);
  laneController_ = controller;
}

void AxisManager::set_forwarding_monitor(tro::sendobject::ISendingServiceStateMonitor* monitor) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitor_ = monitor;
}

// Includes the event being sent, which leaves the queue only once answered.
std::size_t AxisManager::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

// Adds up two cases: events turned away at a full queue and events the lane controller answered
// with a refusal.
std::uint64_t AxisManager::refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

// Grows only when the stop runs out of time with events still queued.
std::uint64_t AxisManager::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

const char* AxisManager::expected_event_name(PassState state) {
  switch (state) {
    case ENTER:
      return "ENTER";
    case EXIT:
      return "EXIT";
    case PASS:
      return "PASS";
  }
  return "UNKNOWN_PASS_STATE";
}

// Moves the event cycle on and writes the parameters common to enter, exit and pass; the caller
// adds its own afterwards and then sends.
void AxisManager::begin_event(efc::client::Request& request, const char* kind, PassState event, const char* operation,
                              const tro::Vehicle& vehicle) {
  MXLOG(mxlog::INFO, kLogger, "%s event: where=%s core_pass_uuid=%s side=%s", kind, name_.c_str(),
        vehicle.uuid.c_str(), vehicle.coreSide.c_str());
  // An event out of turn is logged but still sent, and the cycle follows it: an exit while ENTER
  // is expected leaves PASS as the next expected event.
  if (expected_ != event) MXLOG(mxlog::ERROR, kLogger, "Expected %s event", expected_event_name(expected_));
  expected_ = successor(event);
  // Enter records whose pass is open, exit leaves that as it is, and pass clears it.
  openSide_ = event == ENTER ? vehicle.coreSide : event == PASS ? std::string() : openSide_;
  openUuid_ = event == ENTER ? vehicle.uuid : event == PASS ? std::string() : openUuid_;
  request.addParam("version", efc::protocol::kVersion);
  request.addParam("op", operation);
  request.addParam("where", name_);
}

// Queues the request text and waits for the sender thread to settle it. The result is 0 when the
// event was taken, but also when it is merely queued and the wait ended early; the sender then
// goes on trying. Nonzero means it was not queued, or that the lane controller refused this very
// event.
int AxisManager::send(efc::client::Request& request, Deadline deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_) return efc::api::kStateError;
  if (queue_.size() >= queueLimit_) {
    ++refused_;
    forwarding_changed(false);
    MXLOG(mxlog::ERROR, kLogger, "%s event refused: %zu events wait for the lane controller (%llu refused so far)",
          name_.c_str(), queue_.size(), static_cast<unsigned long long>(refused_));
    return efc::api::kStateError;
  }
  const std::uint64_t id = nextId_++;
  queue_.push_back({id, request.query.str()});
  // Read before the lock is released, so a failed try that happens between the unlock and the wait
  // still ends the wait.
  const std::uint64_t failuresBefore = failures_;
  lock.unlock();
  work_.notify_one();
  lock.lock();
  // Waiting ends when this event is answered, or when an answer is not to be expected soon:
  // forwarding already failing, an earlier wait overdue, a try failed since queueing, or the stop.
  const auto settled = [&] {
    return doneUpTo_ >= id || failing_ || overdue_ || failures_ != failuresBefore || stop_;
  };
  // Deadline::max() means no time limit, so the plain wait is used and no arithmetic touches the
  // largest time point.
  if (deadline == Deadline::max())
    settled_.wait(lock, settled);
  else if (!settled_.wait_until(lock, deadline, settled) && !overdue_) {
    // Every later event of the axis would wait for the same request, each until its own deadline,
    // holding up the cores' answers (and the other axis's events behind them) all that time.
    overdue_ = true;
    MXLOG(mxlog::WARNING, kLogger,
          "%s: the lane controller has not answered within the cores' answer bound; events are "
          "acknowledged once queued until it answers (%zu waiting)",
          name_.c_str(), queue_.size());
  }
  // The id comparison keeps a refusal of another event from being reported for this one.
  return doneUpTo_ >= id && lastRefusedId_ == id ? lastRefusedResult_ : 0;
}

// Call with mutex_ held, as send and run_sender do. The monitor hears of changes only, and is
// called under that lock, so it must not call back into methods such as queued() that take it.
void AxisManager::forwarding_changed(bool working) {
  if (working == !failing_) return;
  failing_ = !working;
  if (working)
    MXLOG(mxlog::INFO, kLogger, "%s events reach the lane controller again (%zu waiting)", name_.c_str(), queue_.size());
  if (monitor_ != nullptr) monitor_->sendingServiceStateChanged(working);
}

// Sends the queue in order, one request at a time, and is the only place that removes entries. An
// event without an answer stays at the head, so later ones cannot overtake it.
void AxisManager::run_sender() {
  constexpr int kFirstRetryMs = 250;
  constexpr int kLastRetryMs = 5000;
  int retryMs = kFirstRetryMs;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !queue_.empty() || stop_; });
    // An empty queue after the wait can only mean the stop, with nothing left to send.
    if (queue_.empty()) return;
    if (stop_ && std::chrono::steady_clock::now() >= stopBy_) {
      lost_ += queue_.size();
      MXLOG(mxlog::ERROR, kLogger, "%zu %s events lost: the lane controller did not take them before the stop",
            queue_.size(), name_.c_str());
      queue_.clear();
      lock.unlock();
      settled_.notify_all();
      return;
    }
    // Copied because the lock is released during the query, when send may add entries.
    const Pending next = queue_.front();
    ILaneControllerInterface* const controller = laneController_;
    lock.unlock();
    efc::client::Request request;
    request.query << next.query;
    const int result = controller != nullptr ? controller->queryLaneController(request) : efc::api::kStateError;
    lock.lock();
    // An answer, even a refusal, means the lane controller has the event: sending it again would
    // not change the answer.
    const bool answered = result == efc::api::kOk || result == efc::api::kServiceException ||
                          result == efc::api::kResponseCodeError;
    // Any finished try, even a failed one, ends the overdue state, so new events wait for their
    // answer again.
    overdue_ = false;
    if (answered) {
      queue_.pop_front();
      // Set together with the refusal fields under one lock, so a caller woken in send finds the
      // outcome complete.
      doneUpTo_ = next.id;
      retryMs = kFirstRetryMs;
      if (result != efc::api::kOk) {
        ++refused_;
        lastRefusedId_ = next.id;
        lastRefusedResult_ = result;
        MXLOG(mxlog::ERROR, kLogger, "The lane controller refused %s (%llu refused so far)", next.query.c_str(),
              static_cast<unsigned long long>(refused_));
      }
      // A refusal counts as failing for the monitor although the event is done and is not sent
      // again.
      forwarding_changed(result == efc::api::kOk);
      lock.unlock();
      settled_.notify_all();
      lock.lock();
      continue;
    }
    ++failures_;
    forwarding_changed(false);
    lock.unlock();
    settled_.notify_all();
    lock.lock();
    if (stop_) {
      // One try at the stop; a lane controller that fails it gets no other before the time is up.
      work_.wait_until(lock, stopBy_);
      continue;
    }
    // New events do not shorten the pause; only the stop does. The pauses run 250, 500, 1000,
    // 2000, 4000 and then 5000 ms until an answer resets them.
    work_.wait_for(lock, std::chrono::milliseconds(retryMs), [&] { return stop_; });
    retryMs = std::min(retryMs * 2, kLastRetryMs);
  }
}

// A pass is open from its enter until its pass event or abort, which is when expected_ is EXIT or
// PASS.
bool AxisManager::open_on_side_of(const tro::Vehicle& vehicle) const {
  // A side not named (an older core) is taken as the one that opened.
  return expected_ != ENTER && (vehicle.coreSide.empty() || openSide_.empty() || vehicle.coreSide == openSide_);
}

int AxisManager::process_enter(const tro::Vehicle& vehicle, Deadline deadline) {
  // The same core entering again while its pass is open lost that pass (a kill between its enter
  // and the record of it): closed first, or the lane controller would merge the two vehicles.
  if (open_on_side_of(vehicle) && vehicle.uuid != openUuid_) {
    MXLOG(mxlog::WARNING, kLogger, "Pass %s on %s closed as aborted: its %s core entered pass %s", openUuid_.c_str(),
          name_.c_str(), vehicle.coreSide.c_str(), vehicle.uuid.c_str());
    const int closed = close_aborted(deadline);
    // The new enter is not sent if the closing could not be queued or was refused; the old pass is
    // already cleared by then.
    if (closed != 0) return closed;
  }
  efc::client::Request request;
  begin_event(request, "Enter", ENTER, VEHICLE_ENTER_OP, vehicle);
  return send(request, deadline);
}

int AxisManager::process_exit(const tro::Vehicle& vehicle, Deadline deadline) {
  efc::client::Request request;
  begin_event(request, "Exit", EXIT, VEHICLE_EXIT_OP, vehicle);
  return send(request, deadline);
}

int AxisManager::process_pass(const tro::Vehicle& vehicle, const std::vector<tro::Vehicle>& merged,
                              Deadline deadline) {
  efc::client::Request request;
  begin_event(request, "Pass", PASS, PASS_INFO_OP, vehicle);
  prepare_pass_info_request(request, vehicle, merged);
  return send(request, deadline);
}

// The side decides, not the uuid: the open pass is closed even if the core reports another uuid,
// hence both in the log. With nothing open on that side it returns 0 and sends nothing.
int AxisManager::process_abort(const tro::Vehicle& vehicle, Deadline deadline) {
  if (!open_on_side_of(vehicle)) {
    MXLOG(mxlog::INFO, kLogger, "Aborted pass %s of the %s core: no pass of it open on %s", vehicle.uuid.c_str(),
          vehicle.coreSide.c_str(), name_.c_str());
    return 0;
  }
  MXLOG(mxlog::WARNING, kLogger, "Pass %s on %s closed as aborted (its %s core reported pass %s cut)",
        openUuid_.c_str(), name_.c_str(), vehicle.coreSide.c_str(), vehicle.uuid.c_str());
  return close_aborted(deadline);
}

// Clears the cycle before sending, so the axis expects an enter next even if the send fails. It
// bypasses begin_event, which would log an order error for a pass cut before its exit.
int AxisManager::close_aborted(Deadline deadline) {
  expected_ = ENTER;
  openSide_.clear();
  openUuid_.clear();
  efc::client::Request request;
  request.addParam("version", efc::protocol::kVersion);
  request.addParam("op", PASS_INFO_OP);
  request.addParam("where", name_);
  request.addParam("phantom", 1);
  request.addParam("aborted", 1);
  return send(request, deadline);
}

// Adds the pass details after the parameters of begin_event. A vehicle with no type and no known
// direction is sent as a phantom, with nothing further.
void AxisManager::prepare_pass_info_request(efc::client::Request& request, const tro::Vehicle& vehicle,
                                            const std::vector<tro::Vehicle>& merged) {
  if (vehicle.type <= 0 && vehicle.enterDir == kDirectionUnknown && vehicle.exitDir == kDirectionUnknown) {
    request.addParam("phantom", 1);
    return;
  }
  // An unknown direction takes the other one's value: enter unknown with exit forward is row 0,
  // column 2, Forward, and both are sent as forward.
  switch (kPassKinds[directionIndex(vehicle.enterDir)][directionIndex(vehicle.exitDir)]) {
    case PassKind::Forward: {
      request.addParam("enterDir", "forward");
      request.addParam("exitDir", "forward");
      int vehicleClass = vehicle.type;
      if (vehicleClass < 1 || vehicleClass > 4) {
        MXLOG(mxlog::ERROR, kLogger, "Forward pass with incorrect class (%d), setting it to 1", vehicleClass);
        vehicleClass = 1;
      }
      request.addParam("class", vehicleClass);
      // Summed in 64 bits: wheel counts come from the network.
      long long wheels = vehicle.wheels;
      for (const tro::Vehicle& m : merged) wheels += m.wheels;
      request.addParam("wheels", wheels);
      if (!merged.empty()) {
        // Digits, "-" and "," go unencoded, so the text's length is what the lane controller reads.
        std::string classes;
        std::size_t sent = 0;
        for (const tro::Vehicle& m : merged) {
          // Types 2, 3 and 1 give "2,3,1". An entry that does not fit ends the list whole, never
          // in the middle of a number, while the wheel sum above still covers all merged vehicles.
          const std::string next = (classes.empty() ? "" : ",") + std::to_string(m.type);
          if (classes.size() + next.size() > kMaxParameterChars) break;
          classes += next;
          ++sent;
        }
        if (sent < merged.size())
          MXLOG(mxlog::WARNING, kLogger,
                "Pass %s: %zu merged vehicles, the classes of the first %zu sent (a parameter holds %zu characters)",
                vehicle.uuid.c_str(), merged.size(), sent, kMaxParameterChars);
        request.addParam("mergedClasses", classes);
      }
      if ((vehicle.topBoundMarginal || vehicle.faTopBoundMarginal) && vehicle.marginalType > 0)
        request.addParam("marginal", vehicle.marginalType);
      if (vehicle.distanceBetweenWheelsHeuristicFired) request.addParam("removedwheeltrack", 1);
      break;
    }
    // Only a forward pass carries a class and the merged vehicles; a backward one sends its own
    // wheels, and the reversals send directions alone.
    case PassKind::Backward:
      request.addParam("enterDir", "backward");
      request.addParam("exitDir", "backward");
      request.addParam("wheels", vehicle.wheels);
      break;
    case PassKind::ReversalBackwardForward:
      request.addParam("enterDir", "backward");
      request.addParam("exitDir", "forward");
      break;
    case PassKind::ReversalForwardBackward:
      request.addParam("enterDir", "forward");
      request.addParam("exitDir", "backward");
      break;
  }
}

}  // namespace tro::dispatcher
