// Manual switching: fixed turn-on times of the left and the right core per axis, read from the
// keys "<axis>.left-on" and "<axis>.right-on" below the strategy's settings; the same schedules
// serve every date. An axis with one time keeps that side all day; an axis with none is refused.
#pragma once

#include "core_scheduler/schedule.h"

#include <boost/optional.hpp>

#include <string>

namespace tro::core_scheduler {

class ManualSwitchingStrategy : public ISwitchingStrategy {
 public:
  struct Params {
    boost::optional<boost::posix_time::time_duration> left_on;
    boost::optional<boost::posix_time::time_duration> right_on;

    // Reads one axis from `props` (the handle on that axis's subtree). Throws std::runtime_error
    // for a time that does not parse and for an axis without any time, after logging it.
    void load(const std::string& axis, const mxprops::PTree::ConstRef& props);
  };

  bool reload_params(const mxprops::PTree::ConstRef& props) override;
  void get_schedule(Schedule& pre, Schedule& post, const boost::gregorian::date& date) const override;
  void get_xml_description(pugi::xml_node node) const override;

  // The schedule that a pair of turn-on times plans.
  static Schedule make_schedule(const Params& params);

 private:
  Schedule pre_schedule_;
  Schedule post_schedule_;
};

PSwitchingStrategy create_manual_switching_strategy();

}  // namespace tro::core_scheduler
