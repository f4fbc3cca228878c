/*
 * Builds the lane from its settings and keeps its two axes, the schedule and the lights in step.
 * The constructor prepares the scheduler first, since both axes receive a pointer to it, and then
 * creates each axis with one or two cores. check is the periodic step: it updates the scheduler,
 * lets both axes react, and asks for new lights when something changed or the interval has run
 * out. The mutex covers the check time that the XML description reads.
 */
#include "lanehub/lane.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <string>

#include "lanehub/lights.h"
#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"

namespace core_interface {
namespace {

constexpr const char* kLogger = "core_interface";

// An integer setting that may be absent; a text that does not convert throws the tree's
// "Bad format" error rather than falling back to a default.
std::optional<int> optional_int(const mxprops::PTree::ConstRef& config, const char* key) {
  bool set = false;
  const boost::optional<int> value = config.getOptional<int>(key, &set);
  if (!set) return std::nullopt;
  if (!value) return config.get<int>(key);
  return *value;
}

// The settings keep the port as written; only 1-65535 addresses a core.
std::optional<std::uint16_t> read_port(const mxprops::PTree::ConstRef& config) {
  const std::optional<int> port = optional_int(config, "port");
  if (!port) return std::nullopt;
  // Checked before the cast below, which would silently turn 65537 into 1.
  if (!mxprops::withinRange(config, "port", *port, 1, 65535)) {
    MXLOG(mxlog::ERROR, kLogger, "Port %d of %s is outside 1-65535", *port,
          mxprops::PTree::joinPaths(config.getPrefix(), "port").c_str());
    throw InitializationException();
  }
  return static_cast<std::uint16_t>(*port);
}

// A side's own host and port win over the axis's, and those over the defaults; host and port are
// looked up separately. The account is the same for all cores. A side host that is set to a text
// too short to be used, such as "-", still wins, and init_axis then leaves that side out.
CoreAddress read_address(const mxprops::PTree::ConstRef& axis_config, Axis::Role axis, Core::Role side,
                         const CoreAddress& account) {
  const mxprops::PTree::ConstRef side_config = axis_config.getSubtree(Core::role_to_str(side));
  CoreAddress address;
  address.user = account.user;
  address.password = account.password;
  if (const boost::optional<std::string> host = side_config.getOptional<std::string>("host")) {
    address.host = *host;
  } else {
    address.host = axis_config.get<std::string>("host", Lane::kDefaultHost);
  }
  if (const std::optional<std::uint16_t> port = read_port(side_config)) {
    address.port = *port;
  } else if (const std::optional<std::uint16_t> axis_port = read_port(axis_config)) {
    address.port = *axis_port;
  } else {
    // Gives the four cores different ports: pre left gets the base port, post left +1, pre right
    // +2 and post right +3. A port set on the axis is instead shared by both its sides.
    address.port = static_cast<std::uint16_t>(Lane::kBasePort + (axis == Axis::POST ? 1 : 0) +
                                              (side == Core::RIGHT ? 2 : 0));
  }
  return address;
}

// Empty when the axis has no active core at the moment, which check treats as no reason to move
// the lights.
std::optional<Core::Role> active_role(const Axis& axis) {
  const Core* core = axis.get_active_core();
  return core != nullptr ? std::optional<Core::Role>(core->get_role()) : std::nullopt;
}

boost::posix_time::ptime to_ptime(const tro::core_scheduler::LocalTime& time) {
  return boost::posix_time::ptime(time.date, time.time_of_day);
}

}  // namespace

Lane::Lane(const mxprops::PTree::ConstRef& config) : scheduler(config.getSubtree("core_scheduler")) {
  // The strategy has to exist before reload_params, and both must succeed before an axis is made.
  // A failure throws, so there is no lane without a working schedule.
  scheduler.strategy = tro::core_scheduler::choose_switching_strategy(scheduler.props);
  if (!scheduler.strategy) throw std::runtime_error("Unable to create switching strategy");
  if (!scheduler.reload_params()) throw std::runtime_error("Unable to initialize switching strategy");
  // The axes are members: whatever leaves from here on takes them with the lane's parts.
  const std::optional<int> interval = optional_int(config, "lights-check-interval-s");
  lights_check_interval = boost::posix_time::seconds(interval.value_or(kDefaultLightsCheckIntervalS));
  CoreAddress account;
  // The account's built-in values serve as defaults, so a setting that is absent leaves them as
  // they are.
  account.user = config.get<std::string>("encp-account.user", account.user);
  account.password = config.get<std::string>("encp-account.password", account.password);
  init_axis(&scheduler, Axis::PRE, config.getSubtree("pre"), account, pre_axis);
  init_axis(&scheduler, Axis::POST, config.getSubtree("post"), account, post_axis);
  scheduler.update();
}

// The axes hold a pointer to the scheduler, so they are released here, before any member is
// destroyed and whatever the order of declaration.
Lane::~Lane() {
  pre_axis.reset();
  post_axis.reset();
}

void Lane::init_axis(tro::core_scheduler::Scheduler* lane_scheduler, Axis::Role role,
                     const mxprops::PTree::ConstRef& config, const CoreAddress& account,
                     std::unique_ptr<Axis>& axis) {
  const CoreAddress left = read_address(config, role, Core::LEFT, account);
  const CoreAddress right = read_address(config, role, Core::RIGHT, account);
  // A host of fewer than two characters leaves that side without a core.
  const bool has_left = left.host.size() >= 2;
  const bool has_right = right.host.size() >= 2;
  const char* axis_text = Axis::role_to_str(role);
  if (has_left) MXLOG(mxlog::INFO, kLogger, "%s left address: %s:%d", axis_text, left.host.c_str(), left.port);
  if (has_right) MXLOG(mxlog::INFO, kLogger, "%s right address: %s:%d", axis_text, right.host.c_str(), right.port);
  if (has_left && has_right) {
    // Matters only with two cores: it picks the mode of the passive one, standby unless the
    // setting asks for sleep.
    const boost::optional<bool> sleep = config.getOptional<bool>("passive-mode-is-sleep");
    const CoreState::Mode passive = sleep.value_or(false) ? CoreState::SLEEP : CoreState::STANDBY;
    axis = std::make_unique<DoubleCoreAxis>(lane_scheduler, role, left, right, passive);
  } else if (has_left) {
    axis = std::make_unique<SingleCoreAxis>(lane_scheduler, role, Core::LEFT, left);
  } else if (has_right) {
    axis = std::make_unique<SingleCoreAxis>(lane_scheduler, role, Core::RIGHT, right);
  } else {
    MXLOG(mxlog::ERROR, kLogger, "Both %s cores have empty address", axis_text);
    throw InitializationException();
  }
}

// The scheduler is updated before the axes are checked, so they act on the current schedule. The
// mutex is taken only after that, but it is held during the lights requests, and a description
// asked for meanwhile waits.
void Lane::check(tro::dispatcher::ILaneControllerInterface* laneController) {
  const tro::core_scheduler::LocalTime now = tro::core_scheduler::local_now();
  const bool lights_due =
      !last_lights_check ||
      boost::posix_time::microseconds((now.wall - *last_lights_check).count()) > lights_check_interval;
  scheduler.update();
  // Both results are stored first; joining the two calls with || would skip the post axis whenever
  // the pre axis had changed.
  const bool pre_changed = pre_axis->check();
  const bool post_changed = post_axis->check();

  std::lock_guard<std::mutex> guard(lock);
  check_time = to_ptime(now);
  const std::optional<Core::Role> pre_role = active_role(*pre_axis);
  const std::optional<Core::Role> post_role = active_role(*post_axis);
  // Compares with the roles noted at the last lights request. If pre was left and right is now
  // active, the lights have moved; if no core is active, they have not.
  const bool lights_moved = (pre_role && pre_role != pre_lights_role) || (post_role && post_role != post_lights_role);
  // check_time is already set, so the description shows the lane as checked even when the lights
  // need nothing.
  if (!pre_changed && !post_changed && !lights_due && !lights_moved) return;
  if (tro::dispatcher::is_lights_control_supported(laneController)) {
    MXLOG(mxlog::DEBUG, kLogger, "Lights control supported, ensuring correct lights");
    ensure_lights_for_axis(laneController, pre_axis.get());
    last_lights_check = tro::core_scheduler::wall_clock_now();
    ensure_lights_for_axis(laneController, post_axis.get());
    // A failed request is not repeated before the interval or the next change either.
    pre_lights_role = pre_role;
    post_lights_role = post_role;
  } else {
    // Neither the time nor the roles are noted here, so lights that are due or have moved are
    // still so at the next check.
    MXLOG(mxlog::DEBUG, kLogger, "Lights control not supported");
  }
}

void Lane::thread_safe_get_xml_description(pugi::xml_node node) const {
  node.set_name("cores");
  boost::posix_time::ptime checked;
  {
    // Only the copy needs the lock; it is released before the scheduler and the axes write their
    // parts.
    std::lock_guard<std::mutex> guard(lock);
    checked = check_time;
  }
  node.append_attribute("updated") =
      (checked.is_special() ? std::string("never") : boost::posix_time::to_iso_string(checked)).c_str();
  scheduler.get_xml_description(node);
  pre_axis->thread_safe_get_xml_description(node.append_child("pre"));
  post_axis->thread_safe_get_xml_description(node.append_child("post"));
}

void Lane::request_terminate() const {
  pre_axis->request_terminate();
  post_axis->request_terminate();
}

}  // namespace core_interface
